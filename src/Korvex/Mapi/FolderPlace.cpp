// Where a folder stands in its store (root, IPM subtree, drafts, trash), the local-only mark, the
// reserved-name markers and the undoing of a collision rename.
#include "Mapi/Folder.h"

#include <mapiguid.h>

#include <cwctype>
#include <string>

#include "KorvexTrace.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/KorvexFolderMailItem.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "Mapi/TableRows.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\FolderPlace.cpp";
constexpr int kMaxDepth = 4096;
// PR_IPM_DRAFTS_ENTRYID, which the platform's headers lack.
constexpr ULONG kDraftsTag = PROP_TAG(PT_BINARY, 0x36D7);

// Names of one parent compare as the store compares them: ordinal, ignoring case.
bool SameName(const wchar_t *a, const wchar_t *b)
{
    return a && b && CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// An entry id of an object, held; empty (with the result) when it cannot be read.
struct ReadId {
    ScopedBuffer<SPropValue> value;
    HRESULT hr = S_OK;
    bool Of(IMAPIProp *object, ULONG tag)
    {
        hr = ReadOneProp(object, tag, MAPI_UNICODE, value);
        return static_cast<bool>(value);
    }
    SBinary &Bin() const { return value->Value.bin; }
};

bool Same(IMsgStore *store, const SBinary &a, const SBinary &b)
{
    ULONG result = FALSE;
    return SUCCEEDED(store->CompareEntryIDs(a.cb, reinterpret_cast<ENTRYID *>(a.lpb), b.cb,
                                            reinterpret_cast<ENTRYID *>(b.lpb), 0, &result)) &&
           result;
}

// A property restriction "tag equals text", over the caller's value.
SRestriction TextEquals(ULONG tag, SPropValue &value, wchar_t *text)
{
    value.ulPropTag = tag;
    value.Value.lpszW = text;
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = tag;
    restriction.res.resProperty.lpProp = &value;
    return restriction;
}

}  // namespace

bool Folder::IsIpmRootFolder()
{
    const wchar_t *function = L"Korvex::Mapi::Folder::IsIpmRootFolder";
    if (!CheckInner(function) || !m_pStore) {
        return false;
    }
    ReadId ipm, own;
    if (!ipm.Of(m_pStore, PR_IPM_SUBTREE_ENTRYID)) {
        KVX_RPC_ERROR(function)(L"Failed to get PR_IPM_SUBTREE_ENTRYID from store. Error 0x%x", ipm.hr);
        return false;
    }
    if (!own.Of(m_pInner, PR_ENTRYID)) {
        KVX_RPC_ERROR(function)(L"Failed to get PR_ENTRYID from folder. Error 0x%x", own.hr);
        return false;
    }
    return Same(m_pStore, ipm.Bin(), own.Bin());
}

bool Folder::IsDraftsFolder()
{
    if (!CheckInner(L"Korvex::Mapi::Folder::IsDraftsFolder") || !m_pStore) {
        return false;
    }
    ScopedInterface<IMAPIFolder> root(GetRootFolder(m_pStore));
    ReadId drafts, own;
    return root && drafts.Of(root.Get(), kDraftsTag) && own.Of(m_pInner, PR_ENTRYID) &&
           Same(m_pStore, drafts.Bin(), own.Bin());
}

bool Folder::IsTrashFolder()
{
    if (!CheckInner(L"Korvex::Mapi::Folder::IsTrashFolder") || !m_pStore) {
        return false;
    }
    ReadId trash, own;
    return trash.Of(m_pStore, PR_IPM_WASTEBASKET_ENTRYID) && own.Of(m_pInner, PR_ENTRYID) &&
           Same(m_pStore, trash.Bin(), own.Bin());
}

BOOL Folder::IsIPMSubtreeFolderDescendent()
{
    const wchar_t *function = L"Korvex::Mapi::Folder::IsIPMSubtreeFolderDescendent";
    if (!CheckInner(function) || !m_pStore) {
        return FALSE;
    }
    ReadId ipm, current;
    if (!ipm.Of(m_pStore, PR_IPM_SUBTREE_ENTRYID)) {
        if (FAILED(ipm.hr)) {
            KVX_RPC_ERROR(function)(L"Failed to get PR_IPM_SUBTREE_ENTRYID from store. Error 0x%x", ipm.hr);
        } else {
            KVX_RPC_ERROR(function)(L"Failed to get PR_IPM_SUBTREE_ENTRYID from GetProps.");
        }
        return FALSE;
    }
    if (!current.Of(m_pInner, PR_ENTRYID)) {
        if (FAILED(current.hr)) {
            KVX_RPC_ERROR(function)(L"Failed to get PR_ENTRYID from folder. Error 0x%x", current.hr);
        } else {
            KVX_RPC_ERROR(function)(L"Failed to get PR_ENTRYID from GetProps.");
        }
        return FALSE;
    }
    // Up the tree until the IPM subtree; the store's root, or a parent that cannot be had, ends it
    // (and so does a chain of parents deeper than any real tree).
    for (int depth = 0; !Same(m_pStore, ipm.Bin(), current.Bin()); ++depth) {
        if (depth == kMaxDepth) {
            return FALSE;
        }
        Folder here(&current.Bin(), m_pStore);
        Folder parent = here.ParentFolder();
        if (!parent.Exists()) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"error - could not get parent folder, we are done");
            return FALSE;
        }
        if (parent.IsRootFolder()) {
            return FALSE;
        }
        ReadId next;
        if (!next.Of(parent.MapiMsg(), PR_ENTRYID)) {
            if (FAILED(next.hr)) {
                KVX_RPC_ERROR(function)(L"Failed to get PR_ENTRYID from folder. Error 0x%x", next.hr);
            } else {
                KVX_RPC_ERROR(function)(L"Failed to get PR_ENTRYID from GetProps.");
            }
            return FALSE;
        }
        current.value.Attach(next.value.Get());
        next.value.m_pHeld = nullptr;
    }
    return TRUE;
}

void Folder::SetLocalFolder(BOOL local, BOOL recursive)
{
    const wchar_t *function = L"Korvex::Mapi::Folder::SetLocalFolder";
    if (!CheckInner(function)) {
        return;
    }
    const BOOL wanted = local ? TRUE : FALSE;
    if (wanted == IsLocalFolder()) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = Tag(NamedProps::PR_KORVEX_LOCAL_FOLDER, PT_BOOLEAN);
    value.Value.b = static_cast<unsigned short>(wanted);
    WriteAndSave(1, &value, function, nullptr, nullptr);
    if (!wanted && !recursive) {
        return;
    }
    IMAPITable *opened = nullptr;
    const HRESULT hr = MapiFolder()->GetHierarchyTable(MAPI_UNICODE, &opened);
    ScopedInterface<IMAPITable> table(opened);
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"GetHierarchyTable failed %x", hr);
        return;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    if (FAILED(table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0))) {
        return;
    }
    ForEachRow(table.Get(), [&](const SRow &row) {
        if (const SPropValue *entryId = Column(row, 0, PR_ENTRYID)) {
            SBinary child = entryId->Value.bin;
            Folder sub(&child, m_pStore);
            sub.SetLocalFolder(local, recursive);
        }
        return true;
    });
}

BOOL Folder::ExistsReservedSubFoldNameAssocMsg(wchar_t *name)
{
    const wchar_t *function = L"Korvex::Mapi::Folder::ExistsReservedSubFoldNameAssocMsg";
    if (!CheckInner(function) || !name) {
        return FALSE;
    }
    IMAPITable *opened = nullptr;
    HRESULT hr = MapiFolder()->GetContentsTable(MAPI_UNICODE | MAPI_ASSOCIATED, &opened);
    ScopedInterface<IMAPITable> table(opened);
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"could not get the contents table %x", hr);
        return FALSE;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
    SPropValue kind{};
    SRestriction restriction = TextEquals(PR_MESSAGE_CLASS_W, kind, const_cast<wchar_t *>(kReservedNameClass));
    if (FAILED(table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), TBL_BATCH)) ||
        FAILED(table->Restrict(&restriction, TBL_BATCH))) {
        return FALSE;
    }
    BOOL found = FALSE;
    ForEachRow(table.Get(), [&](const SRow &row) {
        const SPropValue *reserved = Column(row, 0, PR_DISPLAY_NAME_W);
        if (reserved && SameName(reserved->Value.lpszW, name)) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Folder name '%s' is reserved as a wiki/doc folder", name);
            found = TRUE;
            return false;
        }
        return true;
    });
    return found;
}

BOOL Folder::CreateReservedSubFoldNameAssocMsg(wchar_t *name, long serverId, IMessage **out)
{
    const wchar_t *function = L"Korvex::Mapi::Folder::CreateReservedSubFoldNameAssocMsg";
    if (!CheckInner(function) || !name || !out) {
        return FALSE;
    }
    if (ExistsReservedSubFoldNameAssocMsg(name)) {
        return TRUE;
    }
    IMessage *created = nullptr;
    HRESULT hr = MapiFolder()->CreateMessage(nullptr, MAPI_ASSOCIATED, &created);
    if (FAILED(hr) || !created) {
        KVX_RPC_ERROR(function)(L"could not create the message %x", hr);
        return FALSE;
    }
    ScopedInterface<IMessage> marker(created);
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(kReservedNameClass);
    values[1].ulPropTag = PR_DISPLAY_NAME_W;
    values[1].Value.lpszW = name;
    hr = marker->SetProps(2, values, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SetProps() failed %x", hr);
        return FALSE;
    }
    WrapSaveChanges(marker.Get(), KEEP_OPEN_READWRITE, FALSE);
    KorvexFolderMailItem(marker.Get(), MapiFolder()).StampKorvexId(serverId);
    *out = marker.Get();
    marker.m_pHeld = nullptr;  // the caller's now
    return TRUE;
}

void Folder::RestoreOriginalName()
{
    const wchar_t *function = L"Korvex::Mapi::Folder::RestoreOriginalName";
    if (!CheckInner(function)) {
        return;
    }
    wchar_t *current = nullptr;
    const HRESULT read = FolderName(&current);
    Util::ScopedBuffer<wchar_t> held(current);
    if (read != S_OK || !current || !*current) {
        return;
    }
    std::wstring name(current);
    size_t end = name.size();
    while (end > 0 && std::iswdigit(name[end - 1])) {
        --end;
    }
    // A name made only of digits is a name of its own, not a numbered one.
    if (end == name.size() || end == 0) {
        return;
    }
    name.resize(end);
    ScopedInterface<IMAPIFolder> parent(ParentMapiFolder());
    if (!parent) {
        return;
    }
    IMAPITable *opened = nullptr;
    HRESULT hr = parent->GetHierarchyTable(MAPI_UNICODE, &opened);
    ScopedInterface<IMAPITable> table(opened);
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"GetHierarchyTable failed %x", hr);
        return;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
    if (FAILED(table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), TBL_BATCH))) {
        return;
    }
    bool taken = false;
    hr = ForEachRow(table.Get(), [&](const SRow &row) {
        const SPropValue *sibling = Column(row, 0, PR_DISPLAY_NAME_W);
        taken = sibling && SameName(sibling->Value.lpszW, name.c_str());
        return !taken;
    });
    if (SUCCEEDED(hr) && !taken) {
        Update(name.data());
    }
}

}  // namespace Korvex::Mapi

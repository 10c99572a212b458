// The folder's tables: the server ids of its messages and sub-folders, and a sub-folder by name.
#include "Mapi/Folder.h"

#include <new>

#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Mapi/TableRows.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\FolderIds.cpp";

}  // namespace

BOOL Folder::ContentIds(IdList **out, SRestriction *restriction, const wchar_t *function)
{
    if (!CheckInner(function) || !out) {
        return FALSE;
    }
    *out = new (std::nothrow) IdList();
    if (!*out) {
        return FALSE;
    }
    IMAPITable *opened = nullptr;
    HRESULT hr = MapiFolder()->GetContentsTable(MAPI_UNICODE, &opened);
    ScopedInterface<IMAPITable> table(opened);
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"GetContentsTable failed %x", hr);
        return FALSE;
    }
    const ULONG idTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
    SizedSPropTagArray(1, columns) = {1, {idTag}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), TBL_BATCH);
    if (SUCCEEDED(hr) && restriction) {
        hr = table->Restrict(restriction, TBL_BATCH);
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetContentsTable failed %x", hr);
        return FALSE;
    }
    IdList &ids = **out;
    hr = ForEachRow(table.Get(), [&](const SRow &row) {
        if (const SPropValue *id = Column(row, 0, idTag)) {
            ids.push_back(id->Value.l);
        }
        return true;
    });
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"QueryRows failed %x", hr);
        return FALSE;
    }
    return TRUE;
}

BOOL Folder::MessageIds(IdList **out)
{
    return ContentIds(out, nullptr, L"Korvex::Mapi::Folder::MessageIds");
}

BOOL Folder::PrivateMessageIds(IdList **out)
{
    SPropValue sensitivity{};
    sensitivity.ulPropTag = PR_SENSITIVITY;
    sensitivity.Value.l = SENSITIVITY_PRIVATE;
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_SENSITIVITY;
    restriction.res.resProperty.lpProp = &sensitivity;
    return ContentIds(out, &restriction, L"Korvex::Mapi::Folder::PrivateMessageIds");
}

BOOL Folder::SubFolderIds(IdList **out, BOOL recursive)
{
    if (!out) {
        return FALSE;
    }
    *out = new (std::nothrow) IdList();
    return *out ? SubFolderIdsInternal(*out, recursive) : FALSE;
}

BOOL Folder::SubFolderIdsInternal(IdList *ids, BOOL recursive)
{
    const wchar_t *function = L"Korvex::Mapi::Folder::SubFolderIdsInternal";
    if (!CheckInner(function) || !ids) {
        return FALSE;
    }
    IMAPITable *opened = nullptr;
    HRESULT hr = MapiFolder()->GetHierarchyTable(MAPI_UNICODE, &opened);
    ScopedInterface<IMAPITable> table(opened);
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"GetHierarchyTable failed %x", hr);
        return FALSE;
    }
    const ULONG idTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
    SizedSPropTagArray(2, columns) = {2, {idTag, PR_ENTRYID}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), TBL_BATCH);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetHierarchyTable failed %x", hr);
        return FALSE;
    }
    hr = ForEachRow(table.Get(), [&](const SRow &row) {
        const SPropValue *id = Column(row, 0, idTag);
        if (!id) {
            return true;  // a sub-tree the server does not know
        }
        ids->push_back(id->Value.l);
        const SPropValue *entryId = Column(row, 1, PR_ENTRYID);
        if (recursive && entryId && entryId->Value.bin.cb) {
            SBinary child = entryId->Value.bin;
            Folder sub(&child, m_pStore);
            if (sub.Exists()) {
                sub.SubFolderIdsInternal(ids, TRUE);
            }
        }
        return true;
    });
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"QueryRows failed %x", hr);
        return FALSE;
    }
    return TRUE;
}

void Folder::FreeIds(IdList *ids)
{
    delete ids;
}

HRESULT Folder::GetSubFolderByName(wchar_t *name, SBinary *out)
{
    const wchar_t *function = L"Korvex::Mapi::Folder::GetSubFolderByName";
    if (!CheckInner(function)) {
        return E_FAIL;
    }
    if (!name) {
        return E_INVALIDARG;
    }
    IMAPITable *opened = nullptr;
    HRESULT hr = MapiFolder()->GetHierarchyTable(MAPI_UNICODE, &opened);
    ScopedInterface<IMAPITable> table(opened);
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"GetHierarchyTable failed %x", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_ENTRYID}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SetColumns failed %x", hr);
        return hr;
    }
    // The name is only a value of the restriction: its characters carry no meaning there.
    SPropValue wanted{};
    wanted.ulPropTag = PR_DISPLAY_NAME_W;
    wanted.Value.lpszW = name;
    SRestriction restriction{};
    restriction.rt = RES_CONTENT;
    restriction.res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
    restriction.res.resContent.ulPropTag = PR_DISPLAY_NAME_W;
    restriction.res.resContent.lpProp = &wanted;
    hr = table->Restrict(&restriction, 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Restrict failed %x", hr);
        return hr;
    }
    ULONG count = 0;
    hr = table->GetRowCount(0, &count);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetRowCount failed %x", hr);
        return hr;
    }
    if (count == 0) {
        return E_FAIL;
    }
    if (!out) {
        return S_OK;
    }
    SRowSet *rows = nullptr;
    hr = table->QueryRows(1, 0, &rows);
    Util::ScopedRowSet held(rows);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"QueryRows failed %x", hr);
        return hr;
    }
    const SPropValue *entryId = rows && rows->cRows ? Column(rows->aRow[0], 1, PR_ENTRYID) : nullptr;
    if (!entryId) {
        return E_FAIL;
    }
    void *block = nullptr;
    hr = Memory::AllocateBuffer(entryId->Value.bin.cb, &block);
    if (FAILED(hr) || !block) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    memcpy(block, entryId->Value.bin.lpb, entryId->Value.bin.cb);
    out->cb = entryId->Value.bin.cb;
    out->lpb = static_cast<BYTE *>(block);
    return S_OK;
}

}  // namespace Korvex::Mapi

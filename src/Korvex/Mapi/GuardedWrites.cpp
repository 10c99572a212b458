#include "Mapi/GuardedWrites.h"

#include <cstring>
#include <cwchar>
#include <iterator>

#include <mapiguid.h>

#include "Diagnostics/ErrorText.h"
#include "Diagnostics/MapiDump.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/FreeBusyUrl.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/PropRead.h"
#include "Rpc/UserSession.h"
#include "Holders/ScopedArray.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::Detailed;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\GuardedWrites.cpp";
const wchar_t kGuard[] = L"Korvex::Mapi::IsOKForDeleteOrEmtpy";

// PR_CHANGE_KEY and the store's item-pipeline bit, which the platform's headers lack.
constexpr ULONG kChangeKeyTag = PROP_TAG(PT_BINARY, 0x65E2);
constexpr LONG kStoreItemProc = 0x00200000;

bool IsFolder(IMAPIProp *object)
{
    IMAPIFolder *folder = nullptr;
    if (FAILED(object->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(&folder))) || !folder) {
        return false;
    }
    folder->Release();
    return true;
}

// PR_KORVEX_LAST_MODIFICATION_TIME of a folder set to now, unsaved; a null table is looked up.
bool StampModificationTime(IMAPIProp *folder, NamedProps *namedProps, const wchar_t *function)
{
    if (!namedProps) {
        namedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(folder);
        if (!namedProps) {
            KVX_RPC_ERROR(function)(L"Could not init named props");
            return false;
        }
    }
    SPropValue value{};
    value.ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME, namedProps);
    GetSystemTimeAsFileTime(&value.Value.ft);
    const HRESULT hr = folder->SetProps(1, &value, nullptr);
    if (FAILED(hr)) {
        ProcessLastError(folder, hr, function, __LINE__);
        return false;
    }
    return true;
}

void PutLittleEndian(BYTE *at, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

}  // namespace

BOOL GenerateChangeKey(IMAPIProp *object, SBinary &out)
{
    const wchar_t *function = L"Korvex::Mapi::GenerateChangeKey";
    if (!object) {
        KVX_RPC_ERROR(function)(L"invalid imapiprop pointer");
        return FALSE;
    }
    Util::ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadOneProp(object, PR_PARENT_ENTRYID, 0, value);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetProps() failed: %x", hr);
        return FALSE;
    }
    if (!value || value->ulPropTag != PR_PARENT_ENTRYID) {
        KVX_RPC_ERROR(function)(L"PT_ERROR returned for PR_PARENT_ENTRYID");
        return FALSE;
    }
    const SBinary &parent = value->Value.bin;
    void *block = nullptr;
    if (FAILED(Memory::AllocateBuffer(parent.cb + 8, &block)) || !block) {
        return FALSE;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    BYTE *key = static_cast<BYTE *>(block);
    PutLittleEndian(key, now.dwHighDateTime);
    PutLittleEndian(key + 4, now.dwLowDateTime);
    if (parent.cb) {
        std::memcpy(key + 8, parent.lpb, parent.cb);
    }
    out.cb = parent.cb + 8;
    out.lpb = key;
    return TRUE;
}

BOOL UpdateChangeKey(IMAPIProp *object)
{
    const wchar_t *function = L"Korvex::Mapi::UpdateChangeKey";
    if (!IsBESKVX()) {
        return TRUE;
    }
    if (!object) {
        KVX_RPC_ERROR(function)(L"invalid imapiprop pointer");
        return FALSE;
    }
    SPropValue key{};
    key.ulPropTag = kChangeKeyTag;
    if (!GenerateChangeKey(object, key.Value.bin)) {
        KVX_RPC_ERROR(function)(L" could not generate the change key");
        return FALSE;
    }
    Util::ScopedBuffer<BYTE> held(key.Value.bin.lpb);
    const HRESULT hr = object->SetProps(1, &key, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SetProps() failed: %x", hr);
        return FALSE;
    }
    return TRUE;
}

HRESULT WrapSaveChanges(IMAPIProp *object, ULONG flags, BOOL quietOnConflict)
{
    const wchar_t *function = L"Korvex::Mapi::WrapSaveChanges";
    if (!object) {
        KVX_RPC_ERROR(function)(L"invalid imapiprop pointer");
        return E_INVALIDARG;
    }
    if (IsBESKVX() && !UpdateChangeKey(object)) {
        KVX_RPC_ERROR(function)(L"could not update change key");
    }
    if (g_logger.GetLogDetailCmntMsgInfo()) {
        DumpMessageInfo(object, nullptr, "Korvex::Mapi::WrapSaveChanges");
    }
    DumpSaveChangesFlags(flags);
    const HRESULT hr = object->SaveChanges(flags);
    if (hr != S_OK && !(quietOnConflict && hr == MAPI_E_OBJECT_CHANGED)) {
        KVX_RPC_ERROR(function)(L"Failed to SaveChanges: %08X", hr);
    }
    return hr;
}

HRESULT WrapSetProps(IMAPIProp *object, ULONG count, SPropValue *values, SPropProblemArray **problems,
                     NamedProps *namedProps)
{
    const wchar_t *function = L"Korvex::Mapi::WrapSetProps";
    if (!object) {
        KVX_RPC_ERROR(function)(L"invalid imapiprop pointer");
        return E_INVALIDARG;
    }
    if (g_logger.GetLogDetailCmntMsgInfo()) {
        DumpMessageInfo(object, nullptr, "Korvex::Mapi::WrapSetProps");
    }
    const HRESULT hr = object->SetProps(count, values, problems);
    if (!UpdateChangeKey(object)) {
        KVX_RPC_ERROR(function)(L"could not update change key");
    }
    // Only a folder carries the modification time; a message write costs no more than its SetProps.
    if (IsFolder(object) && !StampModificationTime(object, namedProps, L"Korvex::Mapi::UpdateFolderModificationTime")) {
        KVX_RPC_ERROR(function)(L"Could not update PR_LOCAL_COMMIT_TIME");
    }
    return hr;
}

BOOL UpdateFolderModificationTime(IMAPIProp *object, NamedProps *namedProps)
{
    if (!object || !IsFolder(object)) {
        return FALSE;
    }
    return StampModificationTime(object, namedProps, L"Korvex::Mapi::UpdateFolderModificationTime") ? TRUE : FALSE;
}

namespace {

// An entry id read from an object, held with its buffer; empty when the read fails or finds none.
struct HeldEntryId {
    ScopedBuffer<SPropValue> value;
    HRESULT hr = S_OK;

    bool Read(IMAPIProp *object, ULONG tag)
    {
        hr = ReadOneProp(object, tag, 0, value);
        return value && value->Value.bin.cb && value->Value.bin.lpb;
    }
    ULONG Cb() const { return value->Value.bin.cb; }
    ENTRYID *Id() const { return reinterpret_cast<ENTRYID *>(value->Value.bin.lpb); }
};

void FramedWarning(const wchar_t *text, size_t plusSigns)
{
    const std::wstring frame(plusSigns, L'+');
    KVX_RPC_WARNING(kGuard)(L"%s", frame.c_str());
    KVX_RPC_WARNING(kGuard)(L"%s", text);
    KVX_RPC_WARNING(kGuard)(L"%s", frame.c_str());
}

// The same object, as the store compares entry ids; false (logged) when it cannot tell.
bool SameEntry(IMsgStore *store, ULONG cb1, ENTRYID *id1, ULONG cb2, ENTRYID *id2, bool &same, const wchar_t *failure)
{
    ULONG result = FALSE;
    const HRESULT hr = store->CompareEntryIDs(cb1, id1, cb2, id2, 0, &result);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kGuard)(failure, hr);
        return false;
    }
    same = result != FALSE;
    return true;
}

// Whether the folder named by the entry id may be deleted or emptied: only when it is shown to be
// neither the store's IPM subtree nor its root. Every doubt answers no.
bool IsOKForDeleteOrEmtpy(IMAPIFolder *folder, ULONG cbEntryId, ENTRYID *entryId)
{
    HeldEntryId storeId;
    if (!storeId.Read(folder, PR_STORE_ENTRYID)) {
        if (FAILED(storeId.hr)) {
            KVX_RPC_ERROR(kGuard)(L"could not read store entryid, hr: %x", storeId.hr);
        } else {
            KVX_RPC_ERROR(kGuard)(L"error getting store entryid");
        }
        return false;
    }
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(Rpc::UserSession::GetGlobalProfileName());
    if (!support) {
        KVX_RPC_ERROR(kGuard)(L"error getting the support object");
        return false;
    }
    ULONG type = 0;
    IUnknown *opened = nullptr;
    HRESULT hr = support->OpenEntry(storeId.Cb(), storeId.Id(), &IID_IMsgStore, MAPI_BEST_ACCESS, &type, &opened);
    ScopedInterface<IMsgStore> store(reinterpret_cast<IMsgStore *>(opened));
    if (FAILED(hr) || !store) {
        KVX_RPC_ERROR(kGuard)(L"error opening the store, hr: %x", hr);
        return false;
    }
    if (g_logger.GetLogDetailCmntProps()) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"dumping info about the folder being deleted or emptied:");
        SBinary id{cbEntryId, reinterpret_cast<BYTE *>(entryId)};
        DumpPropInfoEntryID(id, store.Get(), "Korvex::Mapi::IsOKForDeleteOrEmtpy");
    }

    HeldEntryId ipm;
    if (!ipm.Read(store.Get(), PR_IPM_SUBTREE_ENTRYID)) {
        if (FAILED(ipm.hr)) {
            KVX_RPC_ERROR(kGuard)(L"get props failed on the store, hr: %x", ipm.hr);
        } else {
            KVX_RPC_ERROR(kGuard)(L"could not retrieve PR_IPM_SUBTREE_ENTRYID from the store");
        }
        return false;
    }
    bool same = false;
    if (!SameEntry(store.Get(), ipm.Cb(), ipm.Id(), cbEntryId, entryId, same, L"CompareEntryIDs() failed, hr: %x")) {
        return false;
    }
    if (same) {
        FramedWarning(L"TRYING TO DELETE/EMPTY THE IPM SUBTREE!!!", 41);
        return false;
    }

    opened = nullptr;
    hr = store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, &opened);
    ScopedInterface<IUnknown> root(opened);
    if (FAILED(hr) || !root) {
        KVX_RPC_ERROR(kGuard)(L"could not open the mailbox root, hr: %x", hr);
        return false;
    }
    HeldEntryId rootId;
    if (!rootId.Read(reinterpret_cast<IMAPIProp *>(root.Get()), PR_ENTRYID)) {
        if (FAILED(rootId.hr)) {
            KVX_RPC_ERROR(kGuard)(L"get props failed on the mailbox root, hr: %x", rootId.hr);
        } else {
            KVX_RPC_ERROR(kGuard)(L"could not retrieve PR_ENTRYID from the mailbox root");
        }
        return false;
    }
    if (!SameEntry(store.Get(), rootId.Cb(), rootId.Id(), cbEntryId, entryId, same,
                   L"CompareEntryIDs()(2) failed, hr: %x")) {
        return false;
    }
    if (same) {
        FramedWarning(L"TRYING TO DELETE/EMPTY THE MAILBOX ROOT!!!", 42);
        return false;
    }
    return true;
}

}  // namespace

HRESULT WrapDeleteFolder(IMAPIFolder *parent, ULONG cbEntryId, ENTRYID *entryId, ULONG uiParam,
                         IMAPIProgress *progress, ULONG flags)
{
    const wchar_t *function = L"Korvex::Mapi::WrapDeleteFolder";
    KVX_RPC_COMMENT(AreaMAPI, Detailed)(L"pFolder: %p, cb: %d, lpb: %p, flags: %d", parent, cbEntryId, entryId, flags);
    if (!parent) {
        KVX_RPC_ERROR(function)(L"invalid folder pointer");
        return E_INVALIDARG;
    }
    if (!cbEntryId || !entryId) {
        KVX_RPC_ERROR(function)(L"invalid entry ID");
        return E_INVALIDARG;
    }
    if (flags & DEL_FOLDERS) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"DEL_FOLDERS is set.");
    }
    if (flags & DEL_MESSAGES) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"DEL_MESSAGES is set");
    }
    if (!IsOKForDeleteOrEmtpy(parent, cbEntryId, entryId)) {
        KVX_RPC_WARNING(function)(L"deletes for the folder in question are not supported");
        return E_INVALIDARG;
    }
    const HRESULT hr = parent->DeleteFolder(cbEntryId, entryId, uiParam, progress, flags);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"DeleteFolder() failed, hr: %x", hr);
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"pFolder: %p, cb: %d, lpb: %p, flags: %d, hr: %x", parent, cbEntryId, entryId,
                                       flags, hr);
    return hr;
}

HRESULT WrapEmptyFolder(IMAPIFolder *folder, ULONG uiParam, IMAPIProgress *progress, ULONG flags)
{
    const wchar_t *function = L"Korvex::Mapi::WrapEmptyFolder";
    KVX_RPC_COMMENT(AreaMAPI, General)(L"pFolder: %p, flags: %d", folder, flags);
    if (!folder) {
        KVX_RPC_ERROR(function)(L"invalid folder pointer");
        return E_INVALIDARG;
    }
    HeldEntryId own;
    if (!own.Read(folder, PR_ENTRYID)) {
        if (FAILED(own.hr)) {
            KVX_RPC_ERROR(function)(L"get props failed on the src folder, hr: %x", own.hr);
        } else {
            KVX_RPC_ERROR(function)(L"could not retrieve PR_ENTRYID from the src folder");
        }
        return E_FAIL;
    }
    KVX_RPC_ERROR(function)(L"calling IsOKForDeleteOrEmtpy() for an empty request");
    if (!IsOKForDeleteOrEmtpy(folder, own.Cb(), own.Id())) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"emptying the  folder in question is not supported");
        return E_INVALIDARG;
    }
    const HRESULT hr = folder->EmptyFolder(uiParam, progress, flags);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"EmptyFolder() failed, hr: %x", hr);
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"finished... pFolder: %p, flags: %d, hr: %x", folder, flags, hr);
    return hr;
}

ULONG GetSaveChangesFlags(IMAPIProp *object, ULONG flags, BOOL initialSync, BOOL primaryStore, BOOL existingItem,
                          BOOL delivered)
{
    ScopedBuffer<SPropValue> mask;
    ReadOneProp(object, PR_STORE_SUPPORT_MASK, 0, mask);
    if (!mask || !(mask->Value.l & kStoreItemProc)) {
        return flags;
    }
    const BOOL receipt = IsReceipt(object);
    const RULES_FIRE_ON rules = GetLocalRulesSettings(FALSE);
    bool feed = receipt != FALSE;
    if (!feed && !initialSync && (primaryStore || rules.bDelegateItems) && delivered && !existingItem &&
        LocalRulesEnabled()) {
        ScopedBuffer<SPropValue> messageFlags;
        ReadOneProp(object, PR_MESSAGE_FLAGS, 0, messageFlags);
        const bool read = messageFlags && (messageFlags->Value.l & MSGFLAG_READ);
        feed = rules.bReadItems || !read;
    }
    if (!feed) {
        return flags;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Item will be fed into ItemProc Pipeline");
    return flags | kItemProcSaveFlags;
}

BOOL IsReceipt(IMAPIProp *object)
{
    static const wchar_t kReceiptPrefix[] = L"Report.IPM.Note.";
    ScopedBuffer<SPropValue> value;
    ReadOneProp(object, PR_MESSAGE_CLASS_W, 0, value);
    if (!value || !value->Value.lpszW ||
        std::wcsncmp(value->Value.lpszW, kReceiptPrefix, std::size(kReceiptPrefix) - 1) != 0) {
        return FALSE;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"This is a receipt");
    return TRUE;
}

void ProcessLastError(IMAPIProp *object, HRESULT hr, const wchar_t *function, int line)
{
    const wchar_t *self = L"Korvex::Mapi::ProcessLastError";
    Util::ScopedArray<wchar_t> name(MapiErrorToString(hr));
    const wchar_t *shown = function ? function : L"";
    KVXLogging::StripNamespace(shown);
    const wchar_t *hrName = name ? name.Get() : L"";
    if (!object) {
        KVX_RPC_ERROR(self)(L"Last Error: %s. %s#%d. No prop to process.", hrName, shown, line);
        return;
    }
    MAPIERROR *error = nullptr;
    const HRESULT got = object->GetLastError(hr, MAPI_UNICODE, &error);
    ScopedBuffer<MAPIERROR> held(error);
    if (FAILED(got)) {
        KVX_RPC_ERROR(self)(L"Last Error: %s. GetLastError() failed. hr=%x", hrName, got);
        return;
    }
    if (!error) {
        KVX_RPC_ERROR(self)(L"Last Error: %s. %s#%d. No MAPIERROR to process.", hrName, shown, line);
        return;
    }
    auto text = [](LPTSTR t) { return t ? reinterpret_cast<const wchar_t *>(t) : L""; };
    KVX_RPC_ERROR(self)(L"Last Error: %s. %s#%d. version %d. low level error %d. context %d. error '%s'. "
                        L"component '%s'.",
                        hrName, shown, line, static_cast<int>(error->ulVersion), static_cast<int>(error->ulLowLevelError),
                        static_cast<int>(error->ulContext), text(error->lpszError), text(error->lpszComponent));
}

}  // namespace Korvex::Mapi

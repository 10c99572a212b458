#include "EmbeddedWrappers/IMsgStoreEmbeddedWrapperImpl.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <string>

#include "EmbeddedWrappers/IMessageEmbeddedWrapperImpl.h"
#include "EmbeddedWrappers/MappedEntryIds.h"
#include "EmbeddedWrappers/WrapEmbeddedObject.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/Memory.h"
#include "ScopedRowSet.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store::Wrappers {

using Mapi::Memory;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\EmbeddedWrappers\\IMsgStoreEmbeddedWrapperImpl.cpp";
// The receive folder's entry id on its association message, as the caller gave it.
constexpr ULONG kTagReceiveFolderEid = PROP_TAG(PT_BINARY, 0x7CFF);
constexpr ULONG kEid = EmbeddedColumnMapper::kEntryIdSize;

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

HRESULT Logged(HRESULT hr, const wchar_t *function, int line)
{
    if (FAILED(hr)) {
        ErrorLine(function, line)(L"hr: 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

#define KVX_LOGGED(hr, function) Logged((hr), L"Korvex::Store::Wrappers::IMsgStoreEmbeddedWrapperImpl::" function, __LINE__)

LPTSTR Text(const wchar_t *text) { return reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(text)); }

ULONG ClassTag(ULONG flags) { return (flags & MAPI_UNICODE) ? PR_MESSAGE_CLASS_W : PR_MESSAGE_CLASS_A; }

// The class the caller gave, in the caller's width; an absent class is the empty one.
struct ClassText {
    ClassText(LPTSTR messageClass, ULONG flags) : wide((flags & MAPI_UNICODE) != 0)
    {
        if (!messageClass) {
            return;
        }
        if (wide) {
            w = reinterpret_cast<const wchar_t *>(messageClass);
        } else {
            a = reinterpret_cast<const char *>(messageClass);
        }
    }
    bool Empty() const { return wide ? w.empty() : a.empty(); }
    // Cuts at the last "."; false when there is none.
    bool CutLast()
    {
        size_t at = wide ? w.rfind(L'.') : a.rfind('.');
        if (at == std::string::npos) {
            return false;
        }
        if (wide) {
            w.resize(at);
        } else {
            a.resize(at);
        }
        return true;
    }
    void Clear()
    {
        w.clear();
        a.clear();
    }
    LPTSTR Get() const
    {
        return wide ? reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(w.c_str()))
                    : reinterpret_cast<LPTSTR>(const_cast<char *>(a.c_str()));
    }
    bool Matches(const SPropValue &value) const
    {
        if (PROP_TYPE(value.ulPropTag) == PT_ERROR) {
            return Empty();
        }
        if (wide) {
            return value.Value.lpszW && CompareStringOrdinal(value.Value.lpszW, -1, w.c_str(), -1, TRUE) == CSTR_EQUAL;
        }
        return value.Value.lpszA && lstrcmpiA(value.Value.lpszA, a.c_str()) == 0;
    }
    void SetOn(SPropValue &value, ULONG flags) const
    {
        value.ulPropTag = ClassTag(flags);
        if (wide) {
            value.Value.lpszW = const_cast<wchar_t *>(w.c_str());
        } else {
            value.Value.lpszA = const_cast<char *>(a.c_str());
        }
    }
    // A copy in a new MAPI buffer.
    HRESULT Copy(LPTSTR *out) const
    {
        size_t bytes = wide ? (w.size() + 1) * sizeof(wchar_t) : a.size() + 1;
        void *buffer = nullptr;
        HRESULT hr = Memory::AllocateBuffer(static_cast<ULONG>(bytes), &buffer);
        if (FAILED(hr) || !buffer) {
            return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
        }
        std::memcpy(buffer, wide ? static_cast<const void *>(w.c_str()) : static_cast<const void *>(a.c_str()), bytes);
        *out = static_cast<LPTSTR>(buffer);
        return S_OK;
    }

    bool wide;
    std::wstring w;
    std::string a;
};

HRESULT CopyBytes(const SBinary &bin, ULONG *cb, LPENTRYID *out)
{
    void *buffer = nullptr;
    HRESULT hr = Memory::AllocateBuffer(bin.cb ? bin.cb : 1, &buffer);
    if (FAILED(hr) || !buffer) {
        return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(buffer, bin.lpb, bin.cb);
    *cb = bin.cb;
    *out = static_cast<LPENTRYID>(buffer);
    return S_OK;
}

IMAPIFolder *CreateOrOpen(IMAPIFolder *parent, const wchar_t *name, HRESULT &hr)
{
    IMAPIFolder *folder = nullptr;
    hr = parent->CreateFolder(FOLDER_GENERIC, Text(name), Text(name), nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, &folder);
    if (SUCCEEDED(hr) && !folder) {
        hr = MAPI_E_CALL_FAILED;
    }
    return SUCCEEDED(hr) ? folder : nullptr;
}

// Rewrites one entry id of a notification in place; an empty one is left.
HRESULT MapNotificationId(const MAPIUID &key, ULONG cb, LPENTRYID id)
{
    if (cb == 0) {
        return S_OK;
    }
    return EmbeddedColumnMapper::MapEntryId(key, cb, reinterpret_cast<BYTE *>(id));
}

}  // namespace

IMsgStoreEmbeddedWrapperImpl::IMsgStoreEmbeddedWrapperImpl(IMsgStore *inner, const Mapi::ProfileParams &params,
                                                           const BYTE (&storeEntryId)[EmbeddedColumnMapper::kStoreEntryIdSize],
                                                           const MAPIUID &embeddedKey)
    : ComWrapper(inner, FALSE)
{
    m_identity.params = params;
    std::memcpy(m_identity.storeEntryId, storeEntryId, sizeof storeEntryId);
    m_identity.embeddedKey = embeddedKey;
}

IMsgStoreEmbeddedWrapperImpl::~IMsgStoreEmbeddedWrapperImpl()
{
    m_rootFolder.Reset();
    m_accountFolder.Reset();
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::QueryInterface(REFIID iid, void **out)
{
    if (!out) {
        return E_INVALIDARG;
    }
    if (iid == IID_IMsgStore || iid == IID_IMAPIProp || iid == IID_IUnknown || iid == kIidEmbeddedStoreWrapper) {
        *out = static_cast<IMsgStore *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT IMsgStoreEmbeddedWrapperImpl::Initialize()
{
    SizedSPropTagArray(2, tags) = {2, {PR_RECORD_KEY, PR_STORE_SUPPORT_MASK}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = m_pInner->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
    if (hr != S_OK || !values || count != 2) {
        hr = E_FAIL;
    } else if (values[0].Value.bin.cb != sizeof(MAPIUID)) {
        hr = MAPI_E_INVALID_ENTRYID;
    } else {
        std::memcpy(&m_identity.parentKey, values[0].Value.bin.lpb, sizeof(MAPIUID));
        m_identity.supportMask = static_cast<ULONG>(values[1].Value.l);
        hr = OpenRootFolder();
    }
    if (values) {
        Memory::FreeBuffer(values);
    }
    return KVX_LOGGED(hr, L"Initialize");
}

HRESULT IMsgStoreEmbeddedWrapperImpl::OpenParentFolders(IMAPIFolder **root, IMAPIFolder **embeddedStores)
{
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    HRESULT hr = m_pInner->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type, &unknown);
    if (FAILED(hr) || !unknown) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    *root = static_cast<IMAPIFolder *>(unknown);
    *embeddedStores = CreateOrOpen(*root, L"Embedded Stores", hr);
    return hr;
}

HRESULT IMsgStoreEmbeddedWrapperImpl::OpenRootFolder()
{
    IMAPIFolder *rawRoot = nullptr;
    IMAPIFolder *rawStores = nullptr;
    HRESULT hr = OpenParentFolders(&rawRoot, &rawStores);
    Util::ScopedInterface<IMAPIFolder> parentRoot(rawRoot);
    Util::ScopedInterface<IMAPIFolder> stores(rawStores);
    if (SUCCEEDED(hr)) {
        const Mapi::MapiWString &name = Util::GetApplicationType() == Util::AppTypeCalHelper
                                            ? m_identity.params.wsCalHelperOwnerFullEmailAddress
                                            : m_identity.params.wsDelegateFullEmailAddress;
        m_accountFolder.Reset(CreateOrOpen(stores.Get(), name.c_str(), hr));
    }
    if (SUCCEEDED(hr)) {
        m_rootFolder.Reset(CreateOrOpen(m_accountFolder.Get(), L"Root Folder", hr));
    }
    if (SUCCEEDED(hr)) {
        SPropValue *eid = nullptr;
        hr = HrGetOneProp(m_rootFolder.Get(), PR_ENTRYID, &eid);
        if (SUCCEEDED(hr) && (!eid || eid->Value.bin.cb != kEid)) {
            hr = MAPI_E_INVALID_ENTRYID;
        }
        if (SUCCEEDED(hr)) {
            std::memcpy(&m_identity.rootNodeId, eid->Value.bin.lpb + 20, sizeof(ULONG));
        }
        if (eid) {
            Memory::FreeBuffer(eid);
        }
    }
    return KVX_LOGGED(hr, L"OpenRootFolder");
}

HRESULT IMsgStoreEmbeddedWrapperImpl::DeleteRootFolder()
{
    if (!m_accountFolder) {
        ErrorLine(L"Korvex::Store::Wrappers::IMsgStoreEmbeddedWrapperImpl::DeleteRootFolder", __LINE__)(
            L"Embedded store folder is not open.");
        return E_FAIL;
    }
    SPropValue *eid = nullptr;
    HRESULT hr = HrGetOneProp(m_accountFolder.Get(), PR_ENTRYID, &eid);
    IMAPIFolder *rawRoot = nullptr;
    IMAPIFolder *rawStores = nullptr;
    if (SUCCEEDED(hr)) {
        hr = OpenParentFolders(&rawRoot, &rawStores);
    }
    Util::ScopedInterface<IMAPIFolder> parentRoot(rawRoot);
    Util::ScopedInterface<IMAPIFolder> stores(rawStores);
    if (SUCCEEDED(hr)) {
        hr = stores->DeleteFolder(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb), 0, nullptr,
                                  DEL_MESSAGES | DEL_FOLDERS);
        if (FAILED(hr)) {
            ErrorLine(L"Korvex::Store::Wrappers::IMsgStoreEmbeddedWrapperImpl::DeleteRootFolder", __LINE__)(
                L"Failed to delete embedded store : 0x%x", static_cast<unsigned>(hr));
        } else {
            m_rootFolder.Reset();
            m_accountFolder.Reset();
        }
    }
    if (eid) {
        Memory::FreeBuffer(eid);
    }
    return KVX_LOGGED(hr, L"DeleteRootFolder");
}

// The store's own properties are the account folder's.
#define KVX_EMB_TO_ACCOUNT(Method, Params, Args)                                                                       \
    STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::Method Params                                                           \
    {                                                                                                                  \
        if (!m_accountFolder) {                                                                                        \
            return MAPI_E_INVALID_OBJECT;                                                                              \
        }                                                                                                              \
        return m_accountFolder->Method Args;                                                                           \
    }
#define KVX_EMB_FORWARD(Method, Params, Args)                                                                          \
    STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::Method Params { return m_pInner->Method Args; }

KVX_EMB_TO_ACCOUNT(GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),
                   (hResult, ulFlags, lppMAPIError))
KVX_EMB_TO_ACCOUNT(SaveChanges, (ULONG ulFlags), (ulFlags))
KVX_EMB_TO_ACCOUNT(GetPropList, (ULONG ulFlags, LPSPropTagArray *lppPropTagArray), (ulFlags, lppPropTagArray))
KVX_EMB_TO_ACCOUNT(OpenProperty,
                   (ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN *lppUnk),
                   (ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk))
KVX_EMB_TO_ACCOUNT(SetProps, (ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems),
                   (cValues, lpPropArray, lppProblems))
KVX_EMB_TO_ACCOUNT(DeleteProps, (LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems),
                   (lpPropTagArray, lppProblems))
KVX_EMB_TO_ACCOUNT(CopyTo,
                   (ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                    LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                    LPSPropProblemArray *lppProblems),
                   (ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags,
                    lppProblems))
KVX_EMB_TO_ACCOUNT(CopyProps,
                   (LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                    LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems),
                   (lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems))
KVX_EMB_TO_ACCOUNT(GetNamesFromIDs,
                   (LPSPropTagArray * lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG *lpcPropNames,
                    LPMAPINAMEID **lpppPropNames),
                   (lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames))
KVX_EMB_TO_ACCOUNT(GetIDsFromNames,
                   (ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags, LPSPropTagArray *lppPropTags),
                   (cPropNames, lppPropNames, ulFlags, lppPropTags))
KVX_EMB_FORWARD(Unadvise, (ULONG ulConnection), (ulConnection))
KVX_EMB_FORWARD(StoreLogoff, (ULONG * lpulFlags), (lpulFlags))
KVX_EMB_FORWARD(GetOutgoingQueue, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                                    LPSPropValue *lppPropArray)
{
    HRESULT hr = EmbeddedColumnMapper::GetProps(EmbeddedColumnMapper::KindStore, m_identity.rootNodeId,
                                                m_identity.supportMask, m_identity.storeEntryId, m_identity.embeddedKey,
                                                m_accountFolder.Get(), lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    return KVX_LOGGED(hr, L"GetProps");
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                                  LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    if (cbEntryID == 0 && !lpEntryID) {
        return KVX_LOGGED(m_pInner->Advise(0, nullptr, ulEventMask, lpAdviseSink, lpulConnection), L"Advise");
    }
    MappedEntryId id(m_identity.parentKey, cbEntryID, lpEntryID);
    if (FAILED(id.hr)) {
        return KVX_LOGGED(id.hr, L"Advise");
    }
    return KVX_LOGGED(m_pInner->Advise(id.cb, id.Get(), ulEventMask, lpAdviseSink, lpulConnection), L"Advise");
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                           LPENTRYID lpEntryID2, ULONG ulFlags, ULONG *lpulResult)
{
    if (cbEntryID1 == kEid && cbEntryID2 == kEid && lpEntryID1 && lpEntryID2 && lpulResult) {
        // The flags (bytes 0..3) do not make two ids of one object differ.
        *lpulResult = std::memcmp(reinterpret_cast<BYTE *>(lpEntryID1) + 4, reinterpret_cast<BYTE *>(lpEntryID2) + 4,
                                  kEid - 4) == 0;
        return S_OK;
    }
    return m_pInner->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                                     ULONG ulFlags, ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    if (!lpulObjType || !lppUnk) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppUnk = nullptr;
    bool root = (cbEntryID == 0 && !lpEntryID) ||
                (cbEntryID == kEid && lpEntryID &&
                 std::memcmp(reinterpret_cast<BYTE *>(lpEntryID) + 20, &m_identity.rootNodeId, sizeof(ULONG)) == 0);
    if (root) {
        if (!m_rootFolder) {
            return KVX_LOGGED(MAPI_E_NOT_FOUND, L"OpenEntry");
        }
        m_rootFolder->AddRef();
        *lpulObjType = MAPI_FOLDER;
        IUnknown *object = m_rootFolder.Get();
        HRESULT hr = WrapEmbeddedObject(EmbeddedColumnMapper::KindRootFolder, m_identity, &object);
        *lppUnk = object;
        return KVX_LOGGED(hr, L"OpenEntry");
    }
    MappedEntryId id(m_identity.parentKey, cbEntryID, lpEntryID);
    if (FAILED(id.hr)) {
        return KVX_LOGGED(id.hr, L"OpenEntry");
    }
    HRESULT hr = m_pInner->OpenEntry(id.cb, id.Get(), lpInterface, ulFlags, lpulObjType, lppUnk);
    if (FAILED(hr) || !*lppUnk) {
        return KVX_LOGGED(hr, L"OpenEntry");
    }
    HRESULT wrapped = WrapEmbeddedObject(static_cast<LONG>(*lpulObjType), m_identity, lppUnk);
    return KVX_LOGGED(FAILED(wrapped) ? wrapped : hr, L"OpenEntry");
}

HRESULT IMsgStoreEmbeddedWrapperImpl::OpenReceiveFolderRootFolder(IMAPIFolder **out)
{
    *out = nullptr;
    if (!m_accountFolder) {
        return KVX_LOGGED(MAPI_E_INVALID_OBJECT, L"OpenReceiveFolderRootFolder");
    }
    HRESULT hr = S_OK;
    *out = CreateOrOpen(m_accountFolder.Get(), L"Receive Folders", hr);
    return KVX_LOGGED(hr, L"OpenReceiveFolderRootFolder");
}

HRESULT IMsgStoreEmbeddedWrapperImpl::FindReceiveFolder(LPTSTR messageClass, ULONG flags, ULONG *cb, LPENTRYID *entryId,
                                                        ULONG *cbMessage, LPENTRYID *messageId)
{
    *cb = 0;
    *entryId = nullptr;
    if (cbMessage && messageId) {
        *cbMessage = 0;
        *messageId = nullptr;
    }
    IMAPIFolder *rawFolders = nullptr;
    HRESULT hr = OpenReceiveFolderRootFolder(&rawFolders);
    Util::ScopedInterface<IMAPIFolder> folders(rawFolders);
    if (FAILED(hr)) {
        return hr;
    }
    IMAPITable *rawTable = nullptr;
    hr = folders->GetContentsTable(MAPI_UNICODE | MAPI_ASSOCIATED, &rawTable);
    Util::ScopedInterface<IMAPITable> table(rawTable);
    if (FAILED(hr)) {
        return KVX_LOGGED(hr, L"FindReceiveFolder");
    }
    SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, kTagReceiveFolderEid, ClassTag(flags)}};
    SRowSet *rawRows = nullptr;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rawRows);
    Util::ScopedRowSet rows(rawRows);
    if (FAILED(hr)) {
        return KVX_LOGGED(hr, L"FindReceiveFolder");
    }
    ClassText wanted(messageClass, flags);
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
        const SRow &row = rows->aRow[r];
        if (row.cValues < 3 || row.lpProps[0].ulPropTag != PR_ENTRYID ||
            row.lpProps[1].ulPropTag != kTagReceiveFolderEid || !wanted.Matches(row.lpProps[2])) {
            continue;
        }
        hr = CopyBytes(row.lpProps[1].Value.bin, cb, entryId);
        if (SUCCEEDED(hr) && cbMessage && messageId) {
            hr = CopyBytes(row.lpProps[0].Value.bin, cbMessage, messageId);
        }
        return KVX_LOGGED(hr, L"FindReceiveFolder");
    }
    return MAPI_E_NOT_FOUND;
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::GetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG *lpcbEntryID,
                                                            LPENTRYID *lppEntryID, LPTSTR *lppszExplicitClass)
{
    if (!lpcbEntryID || !lppEntryID) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpcbEntryID = 0;
    *lppEntryID = nullptr;
    if (lppszExplicitClass) {
        *lppszExplicitClass = nullptr;
    }
    Util::AutoCriticalSection lock(m_csReceiveFolders);
    ClassText current(lpszMessageClass, ulFlags);
    HRESULT hr = MAPI_E_NOT_FOUND;
    bool triedEmpty = false;
    for (;;) {
        hr = FindReceiveFolder(current.Get(), ulFlags, lpcbEntryID, lppEntryID, nullptr, nullptr);
        if (hr != MAPI_E_NOT_FOUND) {
            break;
        }
        if (current.Empty()) {
            triedEmpty = true;
        }
        if (triedEmpty) {
            break;
        }
        if (!current.CutLast()) {
            current.Clear();
        }
    }
    if (hr == MAPI_E_NOT_FOUND) {
        // No association on the way down: the root folder receives.
        current.Clear();
        SPropValue *eid = nullptr;
        hr = m_rootFolder ? HrGetOneProp(m_rootFolder.Get(), PR_ENTRYID, &eid) : MAPI_E_INVALID_OBJECT;
        if (SUCCEEDED(hr) && eid) {
            hr = CopyBytes(eid->Value.bin, lpcbEntryID, lppEntryID);
            if (SUCCEEDED(hr)) {
                hr = EmbeddedColumnMapper::MapEntryId(m_identity.embeddedKey, *lpcbEntryID,
                                                      reinterpret_cast<BYTE *>(*lppEntryID));
            }
        }
        if (eid) {
            Memory::FreeBuffer(eid);
        }
    }
    if (SUCCEEDED(hr) && lppszExplicitClass) {
        hr = current.Copy(lppszExplicitClass);
    }
    if (FAILED(hr) && *lppEntryID) {
        Memory::FreeBuffer(*lppEntryID);
        *lppEntryID = nullptr;
        *lpcbEntryID = 0;
    }
    return KVX_LOGGED(hr, L"GetReceiveFolder");
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::SetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG cbEntryID,
                                                            LPENTRYID lpEntryID)
{
    if (cbEntryID != kEid || !lpEntryID) {
        return KVX_LOGGED(MAPI_E_INVALID_ENTRYID, L"SetReceiveFolder");
    }
    Util::AutoCriticalSection lock(m_csReceiveFolders);
    ClassText messageClass(lpszMessageClass, ulFlags);
    ULONG cbFound = 0;
    LPENTRYID found = nullptr;
    ULONG cbMessage = 0;
    LPENTRYID messageId = nullptr;
    HRESULT hr = FindReceiveFolder(messageClass.Get(), ulFlags, &cbFound, &found, &cbMessage, &messageId);
    if (found) {
        Memory::FreeBuffer(found);
    }
    SPropValue target{};
    target.ulPropTag = kTagReceiveFolderEid;
    target.Value.bin.cb = cbEntryID;
    target.Value.bin.lpb = reinterpret_cast<BYTE *>(lpEntryID);
    IMessage *rawMessage = nullptr;
    if (FAILED(hr)) {
        IMAPIFolder *rawFolders = nullptr;
        hr = OpenReceiveFolderRootFolder(&rawFolders);
        Util::ScopedInterface<IMAPIFolder> folders(rawFolders);
        if (SUCCEEDED(hr)) {
            hr = folders->CreateMessage(nullptr, MAPI_ASSOCIATED, &rawMessage);
        }
        Util::ScopedInterface<IMessage> message(rawMessage);
        if (SUCCEEDED(hr)) {
            SPropValue values[2] = {};
            messageClass.SetOn(values[0], ulFlags);
            values[1] = target;
            hr = message->SetProps(2, values, nullptr);
        }
        if (SUCCEEDED(hr)) {
            hr = message->SaveChanges(0);
        }
    } else {
        hr = EmbeddedColumnMapper::MapEntryId(m_identity.parentKey, cbMessage, reinterpret_cast<BYTE *>(messageId));
        ULONG type = 0;
        IUnknown *unknown = nullptr;
        if (SUCCEEDED(hr)) {
            hr = m_pInner->OpenEntry(cbMessage, messageId, &IID_IMessage, MAPI_MODIFY, &type, &unknown);
        }
        Util::ScopedInterface<IUnknown> message(unknown);
        if (SUCCEEDED(hr) && !message) {
            hr = MAPI_E_NOT_FOUND;
        }
        if (SUCCEEDED(hr)) {
            auto *inner = static_cast<IMessage *>(message.Get());
            hr = inner->SetProps(1, &target, nullptr);
            if (SUCCEEDED(hr)) {
                hr = inner->SaveChanges(0);
            }
        }
    }
    if (messageId) {
        Memory::FreeBuffer(messageId);
    }
    return KVX_LOGGED(hr, L"SetReceiveFolder");
}

HRESULT IMsgStoreEmbeddedWrapperImpl::OpenReceiveFolderTable(ULONG flags, LPMAPITABLE *out)
{
    *out = nullptr;
    const ULONG classTag = ClassTag(flags);
    SizedSPropTagArray(4, columns) = {4, {PR_INSTANCE_KEY, PR_ENTRYID, PR_RECORD_KEY, classTag}};
    LPTABLEDATA rawData = nullptr;
    SCODE sc = CreateTable(&IID_IMAPITableData, Memory::GetAllocateBuffer(), Memory::GetAllocateMore(),
                           Memory::GetFreeBuffer(), nullptr, TBLTYPE_DYNAMIC, PR_INSTANCE_KEY,
                           reinterpret_cast<LPSPropTagArray>(&columns), &rawData);
    Util::ScopedInterface<ITableData> data(rawData);
    if (FAILED(sc) || !data) {
        return KVX_LOGGED(FAILED(sc) ? sc : MAPI_E_CALL_FAILED, L"OpenReceiveFolderTable");
    }
    IMAPIFolder *rawFolders = nullptr;
    HRESULT hr = OpenReceiveFolderRootFolder(&rawFolders);
    Util::ScopedInterface<IMAPIFolder> folders(rawFolders);
    IMAPITable *rawTable = nullptr;
    if (SUCCEEDED(hr)) {
        hr = folders->GetContentsTable(MAPI_UNICODE | MAPI_ASSOCIATED, &rawTable);
    }
    Util::ScopedInterface<IMAPITable> table(rawTable);
    SRowSet *rawRows = nullptr;
    if (SUCCEEDED(hr)) {
        SizedSPropTagArray(2, wanted) = {2, {kTagReceiveFolderEid, classTag}};
        hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&wanted), nullptr, nullptr, 0, &rawRows);
    }
    Util::ScopedRowSet rows(rawRows);
    for (ULONG r = 0; SUCCEEDED(hr) && rows && r < rows->cRows; ++r) {
        const SRow &row = rows->aRow[r];
        // An association whose entry id is not a folder's of this store is left out.
        if (row.cValues < 2 || row.lpProps[0].ulPropTag != kTagReceiveFolderEid ||
            row.lpProps[0].Value.bin.cb != kEid) {
            continue;
        }
        ULONG number = r + 1;
        SPropValue values[4] = {};
        values[0].ulPropTag = PR_INSTANCE_KEY;
        values[0].Value.bin = {sizeof number, reinterpret_cast<BYTE *>(&number)};
        values[1].ulPropTag = PR_ENTRYID;
        values[1].Value.bin = row.lpProps[0].Value.bin;
        values[2].ulPropTag = PR_RECORD_KEY;
        values[2].Value.bin = {4, row.lpProps[0].Value.bin.lpb + 20};
        values[3] = row.lpProps[1];
        if (PROP_TYPE(values[3].ulPropTag) == PT_ERROR) {
            values[3].ulPropTag = classTag;
            if (flags & MAPI_UNICODE) {
                values[3].Value.lpszW = const_cast<wchar_t *>(L"");
            } else {
                values[3].Value.lpszA = const_cast<char *>("");
            }
        }
        SRow added = {0, 4, values};
        hr = data->HrModifyRow(&added);
    }
    if (SUCCEEDED(hr)) {
        hr = data->HrGetView(nullptr, nullptr, 0, out);
    }
    return KVX_LOGGED(hr, L"OpenReceiveFolderTable");
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::GetReceiveFolderTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    Util::AutoCriticalSection lock(m_csReceiveFolders);
    return OpenReceiveFolderTable(ulFlags, lppTable);
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::AbortSubmit(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags)
{
    MappedEntryId id(m_identity.parentKey, cbEntryID, lpEntryID);
    if (FAILED(id.hr)) {
        return KVX_LOGGED(id.hr, L"AbortSubmit");
    }
    return KVX_LOGGED(m_pInner->AbortSubmit(id.cb, id.Get(), ulFlags), L"AbortSubmit");
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::FinishedMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID)
{
    MappedEntryId id(m_identity.parentKey, cbEntryID, lpEntryID);
    if (FAILED(id.hr)) {
        return KVX_LOGGED(id.hr, L"FinishedMsg");
    }
    return KVX_LOGGED(m_pInner->FinishedMsg(ulFlags, id.cb, id.Get()), L"FinishedMsg");
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::SetLockState(LPMESSAGE lpMessage, ULONG ulLockState)
{
    IMessage *inner = InnerOfEmbeddedWrapper<IMessageEmbeddedWrapperImpl, IMessage>(lpMessage, kIidEmbeddedMessageWrapper);
    HRESULT hr = m_pInner->SetLockState(inner ? inner : lpMessage, ulLockState);
    if (inner) {
        inner->Release();
    }
    return hr;
}

STDMETHODIMP IMsgStoreEmbeddedWrapperImpl::NotifyNewMail(LPNOTIFICATION lpNotification)
{
    if (!lpNotification) {
        return m_pInner->NotifyNewMail(lpNotification);
    }
    const MAPIUID &key = m_identity.parentKey;
    HRESULT hr = S_OK;
    switch (lpNotification->ulEventType) {
    case fnevNewMail: {
        NEWMAIL_NOTIFICATION &mail = lpNotification->info.newmail;
        hr = MapNotificationId(key, mail.cbEntryID, mail.lpEntryID);
        if (SUCCEEDED(hr)) {
            hr = MapNotificationId(key, mail.cbParentID, mail.lpParentID);
        }
        break;
    }
    case fnevObjectCreated:
    case fnevObjectDeleted:
    case fnevObjectModified:
    case fnevObjectMoved:
    case fnevObjectCopied:
    case fnevSearchComplete: {
        OBJECT_NOTIFICATION &object = lpNotification->info.obj;
        hr = MapNotificationId(key, object.cbEntryID, object.lpEntryID);
        if (SUCCEEDED(hr)) {
            hr = MapNotificationId(key, object.cbParentID, object.lpParentID);
        }
        if (SUCCEEDED(hr)) {
            hr = MapNotificationId(key, object.cbOldID, object.lpOldID);
        }
        if (SUCCEEDED(hr)) {
            hr = MapNotificationId(key, object.cbOldParentID, object.lpOldParentID);
        }
        break;
    }
    default:
        break;
    }
    if (FAILED(hr)) {
        return hr;
    }
    return m_pInner->NotifyNewMail(lpNotification);
}

}  // namespace Korvex::Store::Wrappers

// The folder object: construction, classification, the interfaces, property reads and writes,
// opening entries and the tables. Recording operations are in KorvexMAPIFolderChanges.cpp, copying
// and moving in KorvexMAPIFolderCopy.cpp.
#include "Objects/KorvexMAPIFolder.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiValueText.h"
#include "Environment/ProcessIdentity.h"
#include "Errors/C_Exception.h"
#include "Holders/ScopedConvertedString.h"
#include "Locale/KorvexLocale.h"
#include "Logging/KVXLogging.h"
#include "Mapi/CMAPIUID.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/DDLWrapper.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Objects/CKorvexExchangeModifyTable.h"
#include "Objects/KorvexMAPITable.h"
#include "Objects/LoggedForwarding.h"
#include "Objects/ObjectLog.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/LoggedRelease.h"
#include "Provider/ObjectManager.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/ChangeManager.h"
#include "Ui/UiSeam.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Mapi::NamedProps;
using Util::ScopedBuffer;
using Util::ScopedInterface;

namespace {

constexpr const wchar_t *kObjSource = L"src\\Sp\\Objects\\KorvexMAPIFolder.cpp";
using Base = Wrappers::IMAPIFolderWrapperImpl;

#define KVX_FOLDER_NAME(Method) L"Korvex::Store::KorvexMAPIFolder::" #Method

// The process-wide number of folder objects; it only numbers log tags.
int g_nFolderInstances = 0;

// Folders whose name gives the calling thread a log name.
struct ThreadNameRow {
    const wchar_t *folder;
    const wchar_t *thread;
};
constexpr ThreadNameRow kThreadNames[] = {
    {L"BlackBerryHandheldInfo", L"BBHHINFO"},
    {L"Tracked Mail Processing", L"TRKDMAIL"},
    {L"ItemProcSearch", L"IPSRCH  "},
    {L"Categories Rename Search Folder", L"KEYWUPDR"},
};

constexpr GUID kPrimaryStoreGuid = {0xd00fde68, 0x3e80, 0x4f8c, {0x89, 0x9d, 0xd9, 0xdd, 0x16, 0xba, 0x7d, 0x1d}};
constexpr GUID kEmbeddedStoreGuid = {0x10314abe, 0x0b2a, 0x46dc, {0xb4, 0xb2, 0x49, 0x2a, 0xeb, 0xb3, 0x84, 0xcb}};
constexpr GUID kDelegateStoreGuid = {0xfa9628a0, 0xf223, 0x4d5d, {0xb3, 0x14, 0xe0, 0x1b, 0xc8, 0x10, 0x05, 0x72}};

void NameThread(const wchar_t *name)
{
    g_logger.SetThreadName(name, 0, 0, 0, nullptr);
}

bool Same(const wchar_t *a, const wchar_t *b) { return a && b && std::wcscmp(a, b) == 0; }

// Whether a display name value names the folder otherwise than it is named now.
bool GivenNameDiffers(const SPropValue &value, const std::wstring &current)
{
    if (PROP_TYPE(value.ulPropTag) == PT_UNICODE) {
        return !value.Value.lpszW || current != value.Value.lpszW;
    }
    Util::ScopedConvertedString<wchar_t> wide(Util::AnsiiToUnicode(value.Value.lpszA, CP_ACP));
    return !wide.Get() || current != wide.Get();
}

}  // namespace

// --- construction -------------------------------------------------------------------------------

KorvexMAPIFolder::KorvexMAPIFolder(IMAPIFolder *inner, KorvexMsgStore *store)
    : IMAPIFolderWrapperImpl(inner), m_pStore(store), m_nInstance(++g_nFolderInstances)
{
    BuildLogTag(nullptr);
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_FOLDER_NAME(KorvexMAPIFolder), IdText());
    if (m_pStore) {
        m_pStore->AddRef();
        Mapi::CMAPIUID signature(m_pStore->MappingSignature());
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromSignature(signature);
    }
    if (!m_pNamedProps && inner) {
        m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(static_cast<IMAPIProp *>(inner));
    }
    if (!m_pNamedProps) {
        ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(KorvexMAPIFolder), __LINE__)(
            L"KorvexMAPIFolder - could not init name props...");
    }
    if (!inner) {
        return;
    }
    SizedSPropTagArray(6, tags) = {
        6, {PR_MESSAGE_CLASS_W, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_SUBJECT_W, PR_PARENT_ENTRYID, PR_OBJECT_TYPE}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    if (FAILED(inner->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &values)) || !values) {
        return;
    }
    ScopedBuffer<SPropValue> held(values);
    if (count > 2 && values[2].ulPropTag == PR_DISPLAY_NAME_W && values[2].Value.lpszW) {
        BuildLogTag(values[2].Value.lpszW);
        for (const ThreadNameRow &row : kThreadNames) {
            if (Same(values[2].Value.lpszW, row.folder)) {
                NameThread(row.thread);
            }
        }
    }
}

KorvexMAPIFolder::~KorvexMAPIFolder()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_FOLDER_NAME(~KorvexMAPIFolder), IdText());
    if (m_pStore) {
        m_pStore->Release();
        m_pStore = nullptr;
    }
    Mapi::Memory::FreeBuffer(m_eid.lpb);
    m_eid = SBinary{0, nullptr};
    Mapi::Memory::FreeBuffer(m_pwszName);
    m_pwszName = nullptr;
    if (m_pDDLFolder) {
        m_pDDLFolder->Release();
        m_pDDLFolder = nullptr;
    }
}

void KorvexMAPIFolder::BuildLogTag(const wchar_t *name)
{
    std::wstring storeTag = m_pStore && m_pStore->GetObjID() ? m_pStore->GetObjID() : L"";
    std::wstring tag =
        name ? ObjectLog::Format(L"p:%p i:%p t:%-4X Folder '%s' in '%s'", static_cast<void *>(this),
                                 static_cast<void *>(m_pInner), GetCurrentThreadId(), name, storeTag.c_str())
             : ObjectLog::Format(L"p:%p i:%p t:%-4X Folder #%d in '%s'", static_cast<void *>(this),
                                 static_cast<void *>(m_pInner), GetCurrentThreadId(), m_nInstance, storeTag.c_str());
    SetIdText(tag);
}

KorvexMAPIFolder *KorvexMAPIFolder::FromObject(IUnknown *object)
{
    IKorvexFolder *own = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IKorvexFolder, reinterpret_cast<void **>(&own))) || !own) {
        return nullptr;
    }
    // Only this class answers the interface.
    return static_cast<KorvexMAPIFolder *>(own);
}

std::wstring KorvexMAPIFolder::DisplayName(IMAPIProp *object)
{
    ScopedBuffer<SPropValue> value;
    if (object && SUCCEEDED(HrGetOneProp(object, PR_DISPLAY_NAME_W, value.Out())) && value &&
        value->ulPropTag == PR_DISPLAY_NAME_W && value->Value.lpszW) {
        return value->Value.lpszW;
    }
    return {};
}

IMsgStore *KorvexMAPIFolder::InnerStore() const { return m_pStore ? m_pStore->GetInnerStore() : nullptr; }

IStoreContext *KorvexMAPIFolder::Context() const
{
    IStoreContext *context = nullptr;
    if (!m_pStore || !g_StoreContextManager.GetContextForStore(m_pStore->ContextKey(), &context, 0)) {
        return nullptr;
    }
    return context;
}

ULONG KorvexMAPIFolder::Tag(NamedProps::PropIdx index, ULONG type) const
{
    return m_pNamedProps ? m_pNamedProps->GetPropTag(index, type) : PROP_TAG(PT_ERROR, 0);
}

bool KorvexMAPIFolder::IsSystemFolder(IMAPIProp *folder, IMsgStore *store)
{
    if (!folder) {
        return false;
    }
    Mapi::KorvexMailItem item(folder, store);
    const long id = item.KorvexId();
    return id < 256 && id != static_cast<long>(MAPI_E_NOT_FOUND);
}

bool KorvexMAPIFolder::SameEntry(const SBinary &a, const SBinary &b) const
{
    IMsgStore *store = InnerStore();
    ULONG same = 0;
    return store && a.cb && b.cb &&
           SUCCEEDED(store->CompareEntryIDs(a.cb, reinterpret_cast<ENTRYID *>(a.lpb), b.cb,
                                            reinterpret_cast<ENTRYID *>(b.lpb), 0, &same)) &&
           same;
}

void KorvexMAPIFolder::RecordCorruption(HRESULT hr)
{
    if (!Mapi::IsBESKVX() || !Mapi::IsKDBCorruptErrorCode(hr)) {
        return;
    }
    ScopedInterface<IStoreContext> context(Context());
    if (context && !FAILED(context->GetLastKDBError()) ) {
        context->SetLastKDBError(hr);
    }
}

HRESULT KorvexMAPIFolder::Initialize()
{
    CLogBlock block(AreaMAPI, FnInternal, KVX_FOLDER_NAME(Initialize), IdText());
    IMsgStore *store = InnerStore();
    Mapi::Folder folder(m_pInner, store);
    HRESULT hr = folder.FolderName(&m_pwszName);
    if (FAILED(hr)) {
        return hr;
    }
    if (m_pwszName) {
        BuildLogTag(m_pwszName);
    }
    hr = folder.EntryId(&m_eid);
    if (FAILED(hr)) {
        return hr;
    }
    Mapi::Folder parent = folder.ParentFolder();
    if (!parent.MapiMsg()) {
        ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(Initialize), __LINE__)(L"could not get parent folder");
        Mapi::DumpFolderInfo(m_pInner, store, "folder without a parent", 0);
        return E_FAIL;
    }
    auto ignore = [this](const wchar_t *why) {
        ObjectLog::Comment(Detailed)(L"%s", why);
        m_bIgnoreLocalChanges = TRUE;
    };
    if (parent.IsLocalFolder()) {
        ignore(L"Ignoreable Local Folder");
        m_bLocalFolder = TRUE;
        folder.SetLocalFolder(TRUE, TRUE);
        return S_OK;
    }
    int search = 0;
    if (SUCCEEDED(folder.IsSearchFolder(&search)) && search) {
        ignore(L"Ignoreable Search Folder");
        m_bSearchFolder = TRUE;
        return S_OK;
    }
    ScopedInterface<IMAPIFolder> root(store ? Mapi::GetRootFolder(store) : nullptr);
    Mapi::CEntryID rootEid(root.Get());
    if (!rootEid.IsEmpty() && SameEntry(*static_cast<SBinary *>(rootEid), m_eid)) {
        ignore(L"Ignoreable Root Folder");
        return S_OK;
    }
    SBinary parentEid{0, nullptr};
    parent.EntryId(&parentEid);
    ScopedBuffer<BYTE> parentHeld(parentEid.lpb);
    SpecialFolderEid userRoot = m_pStore ? m_pStore->GetUserRootEid() : SpecialFolderEid();
    if (!rootEid.IsEmpty() && SameEntry(*static_cast<SBinary *>(rootEid), parentEid) && userRoot.cb &&
        !SameEntry(userRoot, m_eid)) {
        ignore(L"Ignoreable Root Child Folder");
        return S_OK;
    }
    SpecialFolderEid outbox = m_pStore ? m_pStore->GetOutboxEid() : SpecialFolderEid();
    if (outbox.cb && SameEntry(outbox, m_eid)) {
        m_bIgnoreLocalChanges = TRUE;
        m_bLocalFolder = TRUE;
        folder.SetLocalFolder(TRUE, TRUE);
    }
    ObjectLog::Comment()(L"this(%x) ignoreLocalChanges(%d)", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)),
                         m_bIgnoreLocalChanges);
    Mapi::DDLWrapper::CreateNewWrappedFolder(m_pInner, &m_pDDLFolder);
    return S_OK;
}

void KorvexMAPIFolder::MakeLocalFolder()
{
    CLogBlock block(AreaMAPI, FnInternal, KVX_FOLDER_NAME(MakeLocalFolder), IdText());
    m_bIgnoreLocalChanges = TRUE;
    m_bLocalFolder = TRUE;
    MakeLocalFolder(m_pInner, InnerStore());
}

void KorvexMAPIFolder::MakeLocalFolder(IMAPIFolder *folder, IMsgStore *innerStore)
{
    if (!folder || !innerStore) {
        return;
    }
    KorvexMAPIFolder *own = FromObject(folder);
    if (own) {
        IMAPIFolder *inner = own->InnerFolder();
        own->m_bIgnoreLocalChanges = TRUE;
        own->m_bLocalFolder = TRUE;
        own->Release();
        folder = inner;
    }
    Mapi::Folder(folder, innerStore).SetLocalFolder(TRUE, TRUE);
}

// --- IUnknown and IKorvexFolder -------------------------------------------------------------------

STDMETHODIMP KorvexMAPIFolder::QueryInterface(REFIID iid, void **out)
{
    CLogBlock block(AreaMAPI, FnIUnknown, KVX_FOLDER_NAME(QueryInterface), IdText());
    if (IsEqualIID(iid, IID_KorvexFolderRefused)) {
        ObjectLog::Comment()(L"{02813f9b-751c-4f59-8c7d-d93842db05e0} -- return no interface");
        if (out) {
            *out = nullptr;
        }
        return E_NOINTERFACE;
    }
    if (IsEqualIID(iid, IID_IKorvexFolder)) {
        ObjectLog::Comment()(L"IKorvexFolder");
        if (!out) {
            return E_POINTER;
        }
        *out = static_cast<IKorvexFolder *>(this);
        AddRef();
        return S_OK;
    }
    ObjectLog::Comment()(L"forwarding request to inner");
    return IMAPIFolderWrapperImpl::QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) KorvexMAPIFolder::AddRef() { return IMAPIFolderWrapperImpl::AddRef(); }

STDMETHODIMP_(ULONG) KorvexMAPIFolder::Release()
{
    return LoggedRelease(m_lRefCount, KVX_FOLDER_NAME(Release), IdText(),
                         [this] { return IMAPIFolderWrapperImpl::Release(); });
}

HRESULT KorvexMAPIFolder::GetWrappedFolder(IMAPIFolder **out)
{
    if (!out || !m_pDDLFolder) {
        return E_POINTER;
    }
    m_pDDLFolder->AddRef();
    *out = m_pDDLFolder;
    return S_OK;
}

// --- forwarders -----------------------------------------------------------------------------------

#define KVX_FOLDER_FORWARD(Method, Params, Args) KVX_OBJ_FORWARD(KorvexMAPIFolder, Method, Params, Args)

KVX_OBJ_PROP_SIMPLE(KorvexMAPIFolder)
KVX_FOLDER_FORWARD(SaveChanges, (ULONG ulFlags), (ulFlags))
KVX_FOLDER_FORWARD(GetSearchCriteria,
                   (ULONG ulFlags, LPSRestriction *lppRestriction, LPENTRYLIST *lppContainerList, ULONG *lpulSearchState),
                   (ulFlags, lppRestriction, lppContainerList, lpulSearchState))
KVX_FOLDER_FORWARD(GetMessageStatus, (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags, ULONG *lpulMessageStatus),
                   (cbEntryID, lpEntryID, ulFlags, lpulMessageStatus))
KVX_FOLDER_FORWARD(SaveContentsSort, (LPSSortOrderSet lpSortCriteria, ULONG ulFlags), (lpSortCriteria, ulFlags))

STDMETHODIMP KorvexMAPIFolder::SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                                 ULONG ulSearchFlags)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(SetSearchCriteria), IdText());
    ::DumpRestriction(lpRestriction, Props);
    return Base::SetSearchCriteria(lpRestriction, lpContainerList, ulSearchFlags);
}

STDMETHODIMP KorvexMAPIFolder::SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus,
                                                ULONG ulNewStatusMask, ULONG *lpulOldStatus)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(SetMessageStatus), IdText());
    const bool download = (ulNewStatus & 0x1000) && (ulNewStatusMask & 0x1000);
    ObjectLog::Comment()(L"downloadFlag(%s) name(%s)", download ? L"TRUE" : L"FALSE",
                         m_pwszName ? m_pwszName : L"");
    return Base::SetMessageStatus(cbEntryID, lpEntryID, ulNewStatus, ulNewStatusMask, lpulOldStatus);
}

// --- properties -----------------------------------------------------------------------------------

STDMETHODIMP KorvexMAPIFolder::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                        LPSPropValue *lppPropArray)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(GetProps), IdText());
    HRESULT hr = ObjectManager::GetMappedProps(m_pStore, m_pInner, lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    if (FAILED(hr) || !lpcValues || !lppPropArray || !*lppPropArray) {
        return hr;
    }
    SPropValue *values = *lppPropArray;
    const ULONG count = *lpcValues;
    if (Mapi::IsBESKVX()) {
        for (ULONG i = 0; i < count; ++i) {
            const ULONG id = PROP_ID(values[i].ulPropTag);
            if (id == PROP_ID(PR_CREATION_TIME) && PROP_TYPE(values[i].ulPropTag) != PT_SYSTIME) {
                SYSTEMTIME fixed{2008, 8, 2, 5, 10, 0, 0, 0};
                values[i].ulPropTag = PR_CREATION_TIME;
                SystemTimeToFileTime(&fixed, &values[i].Value.ft);
                ObjectLog::Comment()(L"replacing the value in PR_CREATION_TIME for BES support");
            } else if (id == 0x6709 || id == 0x670A) {
                ScopedBuffer<SPropValue> modified;
                const ULONG tag = Tag(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME);
                if (SUCCEEDED(HrGetOneProp(m_pInner, tag, modified.Out())) && modified && modified->ulPropTag == tag) {
                    values[i].ulPropTag = PROP_TAG(PT_SYSTIME, id);
                    values[i].Value.ft = modified->Value.ft;
                }
            }
        }
    }
    ScopedInterface<IStoreContext> context(Context());
    if (!context) {
        ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(GetProps), __LINE__)(L"could not get store context for our store.");
        return hr;
    }
    for (ULONG i = 0; i < count; ++i) {
        const ULONG id = PROP_ID(values[i].ulPropTag);
        if (id == PROP_ID(PR_MDB_PROVIDER)) {
            void *bytes = nullptr;
            if (FAILED(Mapi::Memory::AllocateMore(sizeof(GUID), values, &bytes)) || !bytes) {
                continue;
            }
            const GUID &guid = context->IsPrimaryStore()    ? kPrimaryStoreGuid
                               : context->IsEmbeddedStore() ? kEmbeddedStoreGuid
                                                            : kDelegateStoreGuid;
            std::memcpy(bytes, &guid, sizeof(GUID));
            values[i].ulPropTag = PR_MDB_PROVIDER;
            values[i].Value.bin = SBinary{sizeof(GUID), static_cast<BYTE *>(bytes)};
        } else if (id == 0x663D) {
            values[i].ulPropTag = PROP_TAG(PT_LONG, 0x663D);
            values[i].Value.l = 1;
        }
    }
    if (hr == MAPI_W_ERRORS_RETURNED) {
        bool errors = false;
        for (ULONG i = 0; i < count; ++i) {
            errors = errors || PROP_TYPE(values[i].ulPropTag) == PT_ERROR;
        }
        if (!errors) {
            hr = S_OK;
        }
    }
    ::DumpPropValues(Props, count, values, false);
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(GetPropList), IdText());
    HRESULT hr = Base::GetPropList(ulFlags, lppPropTagArray);
    if (FAILED(hr) || !Mapi::IsBESKVX() || !lppPropTagArray || !*lppPropTagArray) {
        return hr;
    }
    SPropTagArray *old = *lppPropTagArray;
    SPropTagArray *grown = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(CbNewSPropTagArray(old->cValues + 1), reinterpret_cast<void **>(&grown))) ||
        !grown) {
        return hr;
    }
    grown->cValues = old->cValues + 1;
    std::memcpy(grown->aulPropTag, old->aulPropTag, old->cValues * sizeof(ULONG));
    grown->aulPropTag[old->cValues] = PROP_TAG(PT_BINARY, 0x65E0);  // PR_SOURCE_KEY
    Mapi::Memory::FreeBuffer(old);
    *lppPropTagArray = grown;
    return hr;
}

bool KorvexMAPIFolder::IsInvalidFolderName(const wchar_t *name)
{
    if (!name) {
        return true;
    }
    for (const wchar_t *c = name; *c; ++c) {
        if ((*c >= 1 && *c <= 31) || *c == L'"' || *c == L'/' || *c == L':') {
            return true;
        }
    }
    return false;
}

bool KorvexMAPIFolder::IsInvalidFolderName(const char *name)
{
    if (!name) {
        return true;
    }
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c) {
        if (*c < 0x20 || *c >= 0x80 || *c == '"' || *c == '/' || *c == ':') {
            return true;
        }
    }
    return false;
}

BOOL KorvexMAPIFolder::IsReservedSubFolderName(const wchar_t *name, BOOL inParent)
{
    if (!name) {
        return FALSE;
    }
    Mapi::Folder self(m_pInner, InnerStore());
    if (!inParent) {
        return self.ExistsReservedSubFoldNameAssocMsg(const_cast<wchar_t *>(name));
    }
    Mapi::Folder parent = self.ParentFolder();
    if (!parent.MapiMsg()) {
        ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(IsReservedSubFolderName), __LINE__)(
            L"could not get the parent folder for this folder.");
        return FALSE;
    }
    return parent.ExistsReservedSubFoldNameAssocMsg(const_cast<wchar_t *>(name));
}

BOOL KorvexMAPIFolder::IsReservedSubFolderName(const char *name, BOOL inParent)
{
    if (!name) {
        return FALSE;
    }
    Util::ScopedConvertedString<wchar_t> wide(Util::AnsiiToUnicode(name, CP_ACP));
    if (inParent && !Mapi::Folder(m_pInner, InnerStore()).ParentFolder().MapiMsg()) {
        ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(IsReservedSubFolderName), __LINE__)(
            L"error - could not get the parent folder for this folder.");
        return FALSE;
    }
    return wide ? IsReservedSubFolderName(wide.Get(), inParent) : FALSE;
}

STDMETHODIMP KorvexMAPIFolder::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(SetProps), IdText());
    ObjectLog::Comment()(L"dumping prop values for this folder:");
    ::DumpPropValues(Props, cValues, lpPropArray, false);
    if (cValues && !lpPropArray) {
        return E_INVALIDARG;
    }
    IMsgStore *store = InnerStore();
    const std::wstring oldName = DisplayName(m_pInner);
    const bool system = IsSystemFolder(m_pInner, store);
    const bool primary = m_pStore && m_pStore->IsPrimary();
    // Refused values become PT_NULL on a copy; the caller's array is never changed.
    std::vector<SPropValue> values(lpPropArray, lpPropArray + cValues);
    int renameIndex = -1;
    ULONG renameTag = 0;
    bool refused = false;
    bool aclEdit = false;
    const ULONG rightsTag = Tag(NamedProps::PR_KORVEX_ACL_RIGHTS, PT_MV_LONG);
    const ULONG granteesTag = Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_IDS, PT_MV_UNICODE);
    for (ULONG i = 0; i < cValues; ++i) {
        const ULONG tag = values[i].ulPropTag;
        if (FolderChangesTracked() && PROP_ID(tag) == PROP_ID(PR_DISPLAY_NAME)) {
            bool refuse = false;
            if (PROP_TYPE(tag) == PT_STRING8) {
                refuse = IsInvalidFolderName(values[i].Value.lpszA) || IsReservedSubFolderName(values[i].Value.lpszA, TRUE);
            } else if (PROP_TYPE(tag) == PT_UNICODE) {
                refuse = IsInvalidFolderName(values[i].Value.lpszW) || IsReservedSubFolderName(values[i].Value.lpszW, TRUE);
            } else {
                continue;  // a PT_ERROR or other value renames nothing
            }
            refuse = refuse || (system && primary);
            renameIndex = static_cast<int>(i);
            renameTag = tag;
            refused = refuse;
            if (refuse) {
                values[i].ulPropTag = PT_NULL;
            }
        }
        if (m_pNamedProps && (tag == rightsTag || tag == granteesTag)) {
            aclEdit = true;
        }
    }
    // A rename accepted by the rules is recorded in two steps around the write.
    std::unique_ptr<Sync::ChangeManager> manager;
    Sync::PendingChanges pending;
    const bool pendRename = renameIndex >= 0 && !refused && m_eid.cb && store && !(system && !primary && cValues == 1);
    if (store && m_eid.cb && (pendRename || aclEdit)) {
        manager = std::make_unique<Sync::ChangeManager>(store);
        // Only a rename in a store not the user's own stays local.
        const bool localRename = pendRename && !primary && GivenNameDiffers(values[renameIndex], oldName);
        pending = manager->PendEditMetaData(&m_eid, localRename ? TRUE : FALSE);
    }
    HRESULT hr = Mapi::WrapSetProps(m_pInner, cValues, values.data(), lppProblems, m_pNamedProps);
    if (FAILED(hr) && aclEdit && cValues == 2 && values[0].ulPropTag == rightsTag &&
        values[1].ulPropTag == granteesTag && values[0].Value.MVl.cValues == 0 && values[1].Value.MVszW.cValues == 0) {
        SizedSPropTagArray(4, clear) = {
            4,
            {granteesTag, rightsTag, Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_NAMES, PT_MV_UNICODE),
             Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_INFO, PT_MV_UNICODE)}};
        hr = DeleteProps(reinterpret_cast<SPropTagArray *>(&clear), nullptr);
    }
    bool record = aclEdit;
    bool localOnly = false;
    if (FolderChangesTracked() && SUCCEEDED(hr) && renameIndex >= 0) {
        const std::wstring newName = DisplayName(m_pInner);
        if (newName != oldName) {
            Mapi::Memory::FreeBuffer(m_pwszName);
            m_pwszName = nullptr;
            Mapi::Memory::CopyString(m_pwszName, newName.c_str());
            BuildLogTag(m_pwszName);
            record = true;
            localOnly = !primary;
        }
        if (refused && lppProblems) {
            SPropProblemArray *old = *lppProblems;
            const ULONG oldCount = old ? old->cProblem : 0;
            SPropProblemArray *grown = nullptr;
            if (SUCCEEDED(Mapi::Memory::AllocateBuffer(CbNewSPropProblemArray(oldCount + 1),
                                                       reinterpret_cast<void **>(&grown))) &&
                grown) {
                grown->cProblem = oldCount + 1;
                for (ULONG i = 0; i < oldCount; ++i) {
                    grown->aProblem[i] = old->aProblem[i];
                }
                grown->aProblem[oldCount].ulIndex = static_cast<ULONG>(renameIndex);
                grown->aProblem[oldCount].ulPropTag = renameTag;
                grown->aProblem[oldCount].scode = system ? 6 : E_INVALIDARG;
                Mapi::Memory::FreeBuffer(old);
                *lppProblems = grown;
            }
        }
    }
    if (record && cValues == 1 && localOnly && system) {
        Util::UiSeam::ShowMessageBox(nullptr, Util::GetLocalizedString(L"MBOX_RENAME_LOCAL_ONLY"),
                                     Util::GetLocalizedString(L"MBOX_CAPTION_UNSYNCHRONIZED"), MB_OK | MB_ICONWARNING);
        record = false;
    }
    if (manager) {
        record ? manager->Commit(pending) : manager->Abort(pending);
    } else if (record && store && m_eid.cb) {
        Sync::ChangeManager(store).EditMetaData(&m_eid, localOnly ? TRUE : FALSE);
    }
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(DeleteProps), IdText());
    ObjectLog::Comment()(L"dumping prop tags to delete on this folder");
    ::DumpPropTags(lpPropTagArray, Props);
    bool acl = false;
    if (lpPropTagArray && m_pNamedProps) {
        const NamedProps::PropIdx aclProps[] = {
            NamedProps::PR_KORVEX_ACL_RIGHTS,        NamedProps::PR_KORVEX_ACL_GRANTEE_IDS,
            NamedProps::PR_KORVEX_ACL_GRANTEE_NAMES, NamedProps::PR_KORVEX_ACL_GRANTEE_INFO,
            NamedProps::PR_KORVEX_ACL_GRANTEE_TYPES, NamedProps::PR_KORVEX_ACL_GRANTEES_PASSWORD};
        for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
            for (NamedProps::PropIdx index : aclProps) {
                acl = acl || PROP_ID(lpPropTagArray->aulPropTag[i]) == PROP_ID(Tag(index, PT_UNSPECIFIED));
            }
        }
    }
    IMsgStore *store = InnerStore();
    std::unique_ptr<Sync::ChangeManager> manager;
    Sync::PendingChanges pending;
    if (acl && store && m_eid.cb) {
        manager = std::make_unique<Sync::ChangeManager>(store);
        pending = manager->PendEditMetaData(&m_eid, FALSE);
    }
    HRESULT hr = Base::DeleteProps(lpPropTagArray, lppProblems);
    Mapi::UpdateChangeKey(m_pInner);
    Mapi::UpdateFolderModificationTime(m_pInner, m_pNamedProps);
    if (manager) {
        SUCCEEDED(hr) ? manager->Commit(pending) : manager->Abort(pending);
    }
    ObjectLog::Comment()(L"returning hr: %x", static_cast<unsigned>(hr));
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                            LPUNKNOWN *lppUnk)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(OpenProperty), IdText());
    // The BES edition answers the Inbox's rules with the out-of-office rule the server keeps.
    if (Mapi::IsBESKVX() && Util::IsSyncEnabledForThisProcess() && ulPropTag == PR_RULES_TABLE &&
        (!lpiid || *lpiid == IID_IExchangeModifyTable) && m_pStore) {
        SpecialFolderEid inbox = m_pStore->GetInboxEid();
        if (inbox.cb && SameEntry(inbox, m_eid)) {
            if (!lppUnk) {
                return MAPI_E_INVALID_PARAMETER;
            }
            KvxAtl::CComObject<CKorvexExchangeModifyTable> *table = nullptr;
            if (FAILED(KvxAtl::CComObject<CKorvexExchangeModifyTable>::CreateInstance(&table)) || !table) {
                return E_OUTOFMEMORY;
            }
            table->AddRef();
            table->Init(m_pStore);
            HRESULT hr = table->QueryInterface(IID_IExchangeModifyTable, reinterpret_cast<void **>(lppUnk));
            table->Release();
            return hr;
        }
    }
    return Base::OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

// --- entries and tables ---------------------------------------------------------------------------

STDMETHODIMP KorvexMAPIFolder::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                         ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(OpenEntry), IdText());
    if (lpInterface) {
        ObjectLog::Comment()(L"Requested IID: %s", IIDString(*lpInterface));
    }
    ObjectLog::Comment()(L"ulFlags: 0x%x", ulFlags);
    const bool bes = Mapi::IsBESKVX() != FALSE;
    if (bes && ulFlags == 0 && Util::GetApplicationType() == Util::AppTypeCalHelper) {
        ObjectLog::Comment()(L"Upgrading to MAPI_BEST_ACCESS for CalHelper.");
        ulFlags = MAPI_BEST_ACCESS;
    }
    if (!bes && lpInterface && IsEqualIID(*lpInterface, IID_IMessage)) {
        try {
            ULONG type = 0;
            ScopedInterface<IMessage> message;
            if (FAILED(m_pInner->OpenEntry(cbEntryID, lpEntryID, &IID_IMessage, MAPI_BEST_ACCESS, &type,
                                           reinterpret_cast<IUnknown **>(message.Out()))) ||
                !message) {
                ObjectLog::Comment()(L"Requested msg couldn't be opened");
            } else {
                ScopedBuffer<SPropValue> header;
                const ULONG headerTag = Tag(NamedProps::PR_ACCT_FLAG, PT_LONG);
                if (FAILED(HrGetOneProp(message.Get(), headerTag, header.Out())) || !header ||
                    header->ulPropTag != headerTag || header->Value.l != 1) {
                    ObjectLog::Comment(Detailed)(L"Failed to read PR_HEADER_ITEM");
                } else {
                    ScopedBuffer<SPropValue> id;
                    const ULONG idTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
                    if (FAILED(HrGetOneProp(message.Get(), idTag, id.Out())) || !id || id->ulPropTag != idTag) {
                        ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(OpenEntry), __LINE__)(L"Failed to read PR_KORVEX_ID");
                    } else if (ScopedInterface<IStoreContext> context(Context()); context) {
                        context->PostSingleMessageSyncEvent(id->Value.l);
                    }
                }
            }
        } catch (Util::C_Exception &exception) {
            Util::RethrowOriginalCException(exception);
        } catch (...) {
            ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(OpenEntry), __LINE__)(
                L"exception in looking for header item properties");
        }
    } else if (!bes) {
        ObjectLog::Comment(Detailed)(L"not IMessage interface");
    }
    HRESULT hr = m_pInner->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
    if (SUCCEEDED(hr) && lpulObjType && lppUnk && *lppUnk) {
        ObjectManager::WrapObject(*lpulObjType, static_cast<IMsgStore *>(m_pStore), lppUnk);
    } else if (FAILED(hr)) {
        RecordCorruption(hr);
    }
    if (Same(m_pwszName, L"Categories Rename Search Folder")) {
        NameThread(L"KEYWUPDR");
    }
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(GetContentsTable), IdText());
    ObjectLog::Comment()(L"%s", (ulFlags & MAPI_ASSOCIATED) ? L"assoc cont" : L"norm cont");
    if (!lppTable) {
        ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(GetContentsTable), __LINE__)(L"NULL lppTable");
        return E_INVALIDARG;
    }
    HRESULT hr = m_pInner->GetContentsTable(ulFlags, lppTable);
    if (hr != S_OK) {
        ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(GetContentsTable), __LINE__)(
            L"GetContentsTable() failed. hr: 0x%x ulFlags=0x%08X, lppTable=0x%08X, *lppTable=0x%08X",
            static_cast<unsigned>(hr), ulFlags, static_cast<unsigned>(reinterpret_cast<UINT_PTR>(lppTable)),
            static_cast<unsigned>(reinterpret_cast<UINT_PTR>(*lppTable)));
        Mapi::ProcessLastError(m_pInner, hr, KVX_FOLDER_NAME(GetContentsTable), __LINE__);
        RecordCorruption(hr);
    }
    if (FAILED(hr) || !*lppTable) {
        return hr;
    }
    ObjectLog::Comment()(L"Returning wrapped (column mapped) table");
    const ULONG kind = (ulFlags & MAPI_ASSOCIATED) ? KorvexMAPITable::Assoc : KorvexMAPITable::Cont;
    auto *table = new KorvexMAPITable(kind, *lppTable, m_pNamedProps, m_pwszName ? m_pwszName : L"");
    table->AddRef();
    *lppTable = table;
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(GetHierarchyTable), IdText());
    if (!lppTable) {
        return E_INVALIDARG;
    }
    ObjectLog::Comment()(L"ulFlags = 0x%x", ulFlags);
    const bool convenient = (ulFlags & CONVENIENT_DEPTH) != 0;
    if (convenient) {
        ulFlags = CONVENIENT_DEPTH | MAPI_UNICODE;
        ObjectLog::Comment()(L"CONVENIENT_DEPTH is set ulFalgs = 0x%x", ulFlags);
    } else {
        ObjectLog::Comment()(L"CONVENIENT_DEPTH is not set");
    }
    HRESULT hr = m_pInner->GetHierarchyTable(ulFlags, lppTable);
    if (!Mapi::IsBESKVX()) {
        return hr;
    }
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, KVX_FOLDER_NAME(GetHierarchyTable), __LINE__)(
            L"Failed on m_pInner->GetHierarchyTable hr(%x)", static_cast<unsigned>(hr));
        RecordCorruption(hr);
        return hr;
    }
    if (convenient && Same(m_pwszName, L"user root")) {
        ScopedInterface<IMAPITable> inner(*lppTable);
        *lppTable = nullptr;
        hr = FlatHierarchy(inner.Get(), lppTable);
        if (FAILED(hr)) {
            return hr;
        }
    }
    ObjectLog::Comment()(L"returning column mapped table");
    auto *table = new KorvexMAPITable(KorvexMAPITable::Hier, *lppTable, m_pNamedProps, m_pwszName ? m_pwszName : L"");
    table->AddRef();
    *lppTable = table;
    return hr;
}

void KorvexMAPIFolder::WalkFlatHierarchy(SRowSet *top, const std::function<SRowSet *(const SBinary &)> &rowsOf,
                                         const std::function<void(SRow &)> &add)
{
    // Each folder once, and no deeper than the limit: a looped hierarchy ends the walk.
    std::set<std::vector<BYTE>> visited;
    std::function<void(SRowSet *, int)> walk = [&](SRowSet *rows, int depth) {
        for (ULONG r = 0; rows && r < rows->cRows; ++r) {
            SRow &row = rows->aRow[r];
            const SPropValue *eid = PpropFindProp(row.lpProps, row.cValues, PR_ENTRYID);
            if (!eid || !eid->Value.bin.cb || !eid->Value.bin.lpb ||
                !visited.insert(std::vector<BYTE>(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb)).second) {
                continue;
            }
            add(row);
            if (depth < kFlatDepthLimit) {
                walk(rowsOf(eid->Value.bin), depth + 1);
            }
        }
        if (rows) {
            FreeProws(rows);
        }
    };
    walk(top, 0);
}

HRESULT KorvexMAPIFolder::FlatHierarchy(IMAPITable *inner, IMAPITable **out)
{
    const wchar_t *function = KVX_FOLDER_NAME(GetHierarchyTable);
    ScopedBuffer<SPropTagArray> columns;
    HRESULT hr = inner->QueryColumns(TBL_ALL_COLUMNS, columns.Out());
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed on pTable->QueryColumns hr(%x)", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<ITableData> data;
    hr = CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                     TBLTYPE_DYNAMIC, PR_ENTRYID, columns.Get(), data.Out());
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed on CreateTable hr(%x)", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<IMsgStore> store;
    BOOL primary = FALSE;
    hr = GetFolderStore(this, store.Out(), &primary);
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed on GetFolderStore hr(%x)", static_cast<unsigned>(hr));
        return hr;
    }
    SRowSet *top = nullptr;
    if (FAILED(HrQueryAllRows(inner, nullptr, nullptr, nullptr, 0, &top))) {
        top = nullptr;
    }
    WalkFlatHierarchy(
        top,
        [&](const SBinary &eid) -> SRowSet * {
            ULONG type = 0;
            ScopedInterface<IMAPIFolder> child;
            ScopedInterface<IMAPITable> children;
            SRowSet *rows = nullptr;
            if (FAILED(store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, MAPI_MODIFY, &type,
                                        reinterpret_cast<IUnknown **>(child.Out()))) ||
                !child || FAILED(child->GetHierarchyTable(CONVENIENT_DEPTH | MAPI_UNICODE, children.Out())) ||
                !children || FAILED(HrQueryAllRows(children.Get(), nullptr, nullptr, nullptr, 0, &rows))) {
                return nullptr;
            }
            return rows;
        },
        [&](SRow &row) { data->HrModifyRow(&row); });
    hr = data->HrGetView(nullptr, nullptr, 0, out);
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to get view on ITalbeData object hr(%x)",
                                                          static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace Korvex::Store

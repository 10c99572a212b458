#include "EmbeddedWrappers/IMAPIFolderEmbeddedWrapperImpl.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>

#include "EmbeddedWrappers/IMAPITableEmbeddedWrapperImpl.h"
#include "EmbeddedWrappers/MappedEntryIds.h"
#include "EmbeddedWrappers/WrapEmbeddedObject.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Mapi/Memory.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

#define KVX_EMB_FORWARD(Method, Params, Args)                                                                          \
    STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::Method Params { return m_pInner->Method Args; }

namespace {

// The destination's inner folder when it is one of ours; the destination as given otherwise.
struct Destination {
    explicit Destination(void *object)
        : inner(InnerOfEmbeddedWrapper<IMAPIFolderEmbeddedWrapperImpl, IMAPIFolder>(object, kIidEmbeddedFolderWrapper)),
          target(inner ? static_cast<void *>(inner) : object)
    {
    }
    ~Destination()
    {
        if (inner) {
            inner->Release();
        }
    }
    IMAPIFolder *inner;
    void *target;
};

}  // namespace

IMAPIFolderEmbeddedWrapperImpl::IMAPIFolderEmbeddedWrapperImpl(IMAPIFolder *inner, BOOL root,
                                                               const EmbeddedIdentity &identity)
    : ComWrapper(inner, FALSE), m_bRoot(root), m_identity(identity)
{
}

IMAPIFolderEmbeddedWrapperImpl::~IMAPIFolderEmbeddedWrapperImpl() = default;

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::QueryInterface(REFIID iid, void **out)
{
    CLogBlock block(AreaMAPI, FnIUnknown, L"Korvex::Store::Wrappers::IMAPIFolderEmbeddedWrapperImpl::QueryInterface",
                    IdText());
    if (!out) {
        return E_INVALIDARG;
    }
    if (iid == IID_IMAPIFolder || iid == IID_IMAPIContainer || iid == IID_IMAPIProp || iid == IID_IUnknown ||
        iid == kIidEmbeddedFolderWrapper) {
        *out = static_cast<IMAPIFolder *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT IMAPIFolderEmbeddedWrapperImpl::Wrap(LONG kind, IUnknown **object) const
{
    return WrapEmbeddedObject(kind, m_identity, object);
}

KVX_EMB_FORWARD(GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),
                (hResult, ulFlags, lppMAPIError))
KVX_EMB_FORWARD(SaveChanges, (ULONG ulFlags), (ulFlags))
KVX_EMB_FORWARD(GetPropList, (ULONG ulFlags, LPSPropTagArray *lppPropTagArray), (ulFlags, lppPropTagArray))
KVX_EMB_FORWARD(OpenProperty,
                (ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN *lppUnk),
                (ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk))
KVX_EMB_FORWARD(DeleteProps, (LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems),
                (lpPropTagArray, lppProblems))
KVX_EMB_FORWARD(GetNamesFromIDs,
                (LPSPropTagArray * lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG *lpcPropNames,
                 LPMAPINAMEID **lpppPropNames),
                (lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames))
KVX_EMB_FORWARD(GetIDsFromNames,
                (ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags, LPSPropTagArray *lppPropTags),
                (cPropNames, lppPropNames, ulFlags, lppPropTags))
KVX_EMB_FORWARD(SaveContentsSort, (LPSSortOrderSet lpSortCriteria, ULONG ulFlags), (lpSortCriteria, ulFlags))
KVX_EMB_FORWARD(EmptyFolder, (ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags), (ulUIParam, lpProgress, ulFlags))

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                                      LPSPropValue *lppPropArray)
{
    return EmbeddedColumnMapper::GetProps(m_bRoot ? EmbeddedColumnMapper::KindRootFolder : EmbeddedColumnMapper::KindFolder,
                                          m_identity.rootNodeId, m_identity.supportMask, m_identity.storeEntryId,
                                          m_identity.embeddedKey, m_pInner, lpPropTagArray, ulFlags, lpcValues,
                                          lppPropArray);
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                                      LPSPropProblemArray *lppProblems)
{
    StampEmbeddedKey(m_pInner, m_identity.embeddedKey);  // only logged when it fails
    return m_pInner->SetProps(cValues, lpPropArray, lppProblems);
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                                    ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                                    LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    Destination destination(lpDestObj);
    return m_pInner->CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface,
                            destination.target, ulFlags, lppProblems);
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::CopyProps(LPSPropTagArray lpIncludeProps, ULONG ulUIParam,
                                                       LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                                       ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    Destination destination(lpDestObj);
    return m_pInner->CopyProps(lpIncludeProps, ulUIParam, lpProgress, lpInterface, destination.target, ulFlags,
                               lppProblems);
}

namespace {

HRESULT WrapTable(IMAPITable **table, const EmbeddedIdentity &identity)
{
    auto *wrapper = new (std::nothrow) IMAPITableEmbeddedWrapperImpl(*table, identity);
    if (!wrapper) {
        (*table)->Release();
        *table = nullptr;
        return E_OUTOFMEMORY;
    }
    wrapper->AddRef();
    *table = wrapper;
    return S_OK;
}

}  // namespace

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    HRESULT hr = m_pInner->GetContentsTable(ulFlags, lppTable);
    if (FAILED(hr) || !lppTable || !*lppTable) {
        return hr;
    }
    HRESULT wrapped = WrapTable(lppTable, m_identity);
    return FAILED(wrapped) ? wrapped : hr;
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    HRESULT hr = m_pInner->GetHierarchyTable(ulFlags, lppTable);
    if (FAILED(hr) || !lppTable || !*lppTable) {
        return hr;
    }
    HRESULT wrapped = WrapTable(lppTable, m_identity);
    return FAILED(wrapped) ? wrapped : hr;
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                                       ULONG ulFlags, ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    if (!lpulObjType || !lppUnk) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppUnk = nullptr;
    BYTE rootId[EmbeddedColumnMapper::kEntryIdSize] = {};
    bool root = false;
    HRESULT hr = S_OK;
    if (cbEntryID == 0 && !lpEntryID) {
        // The embedded store's root folder, by its node id under the parent's key.
        std::memcpy(rootId + 4, &m_identity.parentKey, sizeof(MAPIUID));
        std::memcpy(rootId + 20, &m_identity.rootNodeId, sizeof(ULONG));
        hr = m_pInner->OpenEntry(sizeof rootId, reinterpret_cast<LPENTRYID>(rootId), lpInterface, ulFlags, lpulObjType,
                                 lppUnk);
        root = true;
    } else {
        MappedEntryId id(m_identity.parentKey, cbEntryID, lpEntryID);
        if (FAILED(id.hr)) {
            return id.hr;
        }
        root = std::memcmp(reinterpret_cast<BYTE *>(id.Get()) + 20, &m_identity.rootNodeId, sizeof(ULONG)) == 0;
        hr = m_pInner->OpenEntry(id.cb, id.Get(), lpInterface, ulFlags, lpulObjType, lppUnk);
    }
    if (FAILED(hr) || !*lppUnk) {
        return hr;
    }
    HRESULT wrapped = Wrap(root ? EmbeddedColumnMapper::KindRootFolder : static_cast<LONG>(*lpulObjType), lppUnk);
    return FAILED(wrapped) ? wrapped : hr;
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                                               ULONG ulSearchFlags)
{
    LPSRestriction restriction = nullptr;
    if (lpRestriction) {
        HRESULT hr = EmbeddedColumnMapper::CopyAndMapRestrictionEntryIds(m_identity.parentKey, lpRestriction, &restriction);
        if (FAILED(hr)) {
            return hr;
        }
    }
    MappedEntryList list(m_identity.parentKey, lpContainerList);
    HRESULT hr = list.hr;
    if (SUCCEEDED(hr)) {
        hr = m_pInner->SetSearchCriteria(restriction, list.Get(), ulSearchFlags);
    }
    if (restriction) {
        Mapi::Memory::FreeBuffer(restriction);
    }
    return hr;
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::GetSearchCriteria(ULONG ulFlags, LPSRestriction *lppRestriction,
                                                               LPENTRYLIST *lppContainerList, ULONG *lpulSearchState)
{
    if (lppRestriction) {
        *lppRestriction = nullptr;
    }
    if (lppContainerList) {
        *lppContainerList = nullptr;
    }
    LPSRestriction restriction = nullptr;
    LPENTRYLIST list = nullptr;
    HRESULT hr = m_pInner->GetSearchCriteria(ulFlags, &restriction, &list, lpulSearchState);
    if (SUCCEEDED(hr) && lppRestriction && restriction) {
        hr = m_identity.Mapper().CopyAndMapRestriction(restriction, lppRestriction);
    }
    if (SUCCEEDED(hr) && lppContainerList && list) {
        hr = EmbeddedColumnMapper::MapEntryIdList(m_identity.embeddedKey, list, lppContainerList);
    }
    if (FAILED(hr) && lppRestriction && *lppRestriction) {
        Mapi::Memory::FreeBuffer(*lppRestriction);
        *lppRestriction = nullptr;
    }
    if (restriction) {
        Mapi::Memory::FreeBuffer(restriction);
    }
    if (list) {
        Mapi::Memory::FreeBuffer(list);
    }
    return hr;
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage)
{
    if (!lppMessage) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMessage = nullptr;
    IMessage *created = nullptr;
    HRESULT hr = m_pInner->CreateMessage(nullptr, ulFlags, &created);
    if (FAILED(hr) || !created) {
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    hr = StampEmbeddedKey(created, m_identity.embeddedKey);
    if (FAILED(hr)) {
        created->Release();
        return hr;
    }
    IUnknown *object = created;
    hr = Wrap(EmbeddedColumnMapper::KindMessage, &object);
    if (FAILED(hr)) {
        return hr;
    }
    hr = object->QueryInterface(lpInterface ? *lpInterface : IID_IMessage, reinterpret_cast<void **>(lppMessage));
    object->Release();
    return hr;
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName,
                                                          LPTSTR lpszFolderComment, LPCIID lpInterface, ULONG ulFlags,
                                                          LPMAPIFOLDER *lppFolder)
{
    if (!lppFolder) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppFolder = nullptr;
    IMAPIFolder *created = nullptr;
    HRESULT hr = m_pInner->CreateFolder(ulFolderType, lpszFolderName, lpszFolderComment, nullptr, ulFlags, &created);
    if (FAILED(hr) || !created) {
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    HRESULT stamped = StampEmbeddedKey(created, m_identity.embeddedKey);
    if (FAILED(stamped)) {
        created->Release();
        return stamped;
    }
    IUnknown *object = created;
    HRESULT wrapped = Wrap(EmbeddedColumnMapper::KindFolder, &object);
    if (FAILED(wrapped)) {
        return wrapped;
    }
    wrapped = object->QueryInterface(lpInterface ? *lpInterface : IID_IMAPIFolder, reinterpret_cast<void **>(lppFolder));
    object->Release();
    return FAILED(wrapped) ? wrapped : hr;
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder,
                                                          ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    MappedEntryList list(m_identity.parentKey, lpMsgList);
    if (FAILED(list.hr)) {
        return list.hr;
    }
    Destination destination(lpDestFolder);
    return m_pInner->CopyMessages(list.Get(), lpInterface, destination.target, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::DeleteMessages(LPENTRYLIST lpMsgList, ULONG ulUIParam,
                                                            LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    MappedEntryList list(m_identity.parentKey, lpMsgList);
    if (FAILED(list.hr)) {
        return list.hr;
    }
    return m_pInner->DeleteMessages(list.Get(), ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::SetReadFlags(LPENTRYLIST lpMsgList, ULONG ulUIParam,
                                                          LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    MappedEntryList list(m_identity.parentKey, lpMsgList);
    if (FAILED(list.hr)) {
        return list.hr;
    }
    return m_pInner->SetReadFlags(list.Get(), ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                                        LPVOID lpDestFolder, LPTSTR lpszNewFolderName, ULONG ulUIParam,
                                                        LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    MappedEntryId id(m_identity.parentKey, cbEntryID, lpEntryID);
    if (FAILED(id.hr)) {
        return id.hr;
    }
    Destination destination(lpDestFolder);
    return m_pInner->CopyFolder(id.cb, id.Get(), lpInterface, destination.target, lpszNewFolderName, ulUIParam,
                                lpProgress, ulFlags);
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulUIParam,
                                                          LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    MappedEntryId id(m_identity.parentKey, cbEntryID, lpEntryID);
    if (FAILED(id.hr)) {
        return id.hr;
    }
    return m_pInner->DeleteFolder(id.cb, id.Get(), ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                                                              ULONG *lpulMessageStatus)
{
    MappedEntryId id(m_identity.parentKey, cbEntryID, lpEntryID);
    if (FAILED(id.hr)) {
        return id.hr;
    }
    return m_pInner->GetMessageStatus(id.cb, id.Get(), ulFlags, lpulMessageStatus);
}

STDMETHODIMP IMAPIFolderEmbeddedWrapperImpl::SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus,
                                                              ULONG ulNewStatusMask, ULONG *lpulOldStatus)
{
    MappedEntryId id(m_identity.parentKey, cbEntryID, lpEntryID);
    if (FAILED(id.hr)) {
        return id.hr;
    }
    return m_pInner->SetMessageStatus(id.cb, id.Get(), ulNewStatus, ulNewStatusMask, lpulOldStatus);
}

}  // namespace Korvex::Store::Wrappers

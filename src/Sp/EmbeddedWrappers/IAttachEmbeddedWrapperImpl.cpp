#include "EmbeddedWrappers/IAttachEmbeddedWrapperImpl.h"

#include <mapicode.h>

#include "EmbeddedWrappers/WrapEmbeddedObject.h"

namespace Korvex::Store::Wrappers {

#define KVX_EMB_FORWARD(Method, Params, Args)                                                                          \
    STDMETHODIMP IAttachEmbeddedWrapperImpl::Method Params { return m_pInner->Method Args; }

namespace {

IAttach *InnerAttachOf(void *object)
{
    return InnerOfEmbeddedWrapper<IAttachEmbeddedWrapperImpl, IAttach>(object, kIidEmbeddedAttachWrapper);
}

}  // namespace

IAttachEmbeddedWrapperImpl::IAttachEmbeddedWrapperImpl(IAttach *inner, const EmbeddedIdentity &identity)
    : ComWrapper(inner, FALSE), m_identity(identity)
{
}

IAttachEmbeddedWrapperImpl::~IAttachEmbeddedWrapperImpl() = default;

STDMETHODIMP IAttachEmbeddedWrapperImpl::QueryInterface(REFIID iid, void **out)
{
    if (!out) {
        return E_INVALIDARG;
    }
    if (iid == IID_IAttachment || iid == IID_IMAPIProp || iid == IID_IUnknown || iid == kIidEmbeddedAttachWrapper) {
        *out = static_cast<IAttach *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

KVX_EMB_FORWARD(GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),
                (hResult, ulFlags, lppMAPIError))
KVX_EMB_FORWARD(SaveChanges, (ULONG ulFlags), (ulFlags))
KVX_EMB_FORWARD(GetPropList, (ULONG ulFlags, LPSPropTagArray *lppPropTagArray), (ulFlags, lppPropTagArray))
KVX_EMB_FORWARD(SetProps, (ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems),
                (cValues, lpPropArray, lppProblems))
KVX_EMB_FORWARD(DeleteProps, (LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems),
                (lpPropTagArray, lppProblems))
KVX_EMB_FORWARD(GetNamesFromIDs,
                (LPSPropTagArray * lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG *lpcPropNames,
                 LPMAPINAMEID **lpppPropNames),
                (lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames))
KVX_EMB_FORWARD(GetIDsFromNames,
                (ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags, LPSPropTagArray *lppPropTags),
                (cPropNames, lppPropNames, ulFlags, lppPropTags))

STDMETHODIMP IAttachEmbeddedWrapperImpl::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                                  LPSPropValue *lppPropArray)
{
    return EmbeddedColumnMapper::GetProps(EmbeddedColumnMapper::KindAttachment, m_identity.rootNodeId,
                                          m_identity.supportMask, m_identity.storeEntryId, m_identity.embeddedKey,
                                          m_pInner, lpPropTagArray, ulFlags, lpcValues, lppPropArray);
}

STDMETHODIMP IAttachEmbeddedWrapperImpl::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions,
                                                      ULONG ulFlags, LPUNKNOWN *lppUnk)
{
    HRESULT hr = m_pInner->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
    if (FAILED(hr) || !lpiid || *lpiid != IID_IMessage || !lppUnk || !*lppUnk) {
        return hr;
    }
    HRESULT wrapped = WrapEmbeddedObject(EmbeddedColumnMapper::KindMessage, m_identity, lppUnk);
    return FAILED(wrapped) ? wrapped : hr;
}

STDMETHODIMP IAttachEmbeddedWrapperImpl::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                                ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                                LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    IAttach *inner = InnerAttachOf(lpDestObj);
    HRESULT hr = m_pInner->CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface,
                                  inner ? inner : lpDestObj, ulFlags, lppProblems);
    if (inner) {
        inner->Release();
    }
    return hr;
}

STDMETHODIMP IAttachEmbeddedWrapperImpl::CopyProps(LPSPropTagArray lpIncludeProps, ULONG ulUIParam,
                                                   LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                                   ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    IAttach *inner = InnerAttachOf(lpDestObj);
    HRESULT hr = m_pInner->CopyProps(lpIncludeProps, ulUIParam, lpProgress, lpInterface, inner ? inner : lpDestObj,
                                     ulFlags, lppProblems);
    if (inner) {
        inner->Release();
    }
    return hr;
}

}  // namespace Korvex::Store::Wrappers

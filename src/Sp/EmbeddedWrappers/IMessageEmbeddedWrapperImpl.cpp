#include "EmbeddedWrappers/IMessageEmbeddedWrapperImpl.h"

#include <mapicode.h>

#include "EmbeddedWrappers/WrapEmbeddedObject.h"

namespace Korvex::Store::Wrappers {

#define KVX_EMB_FORWARD(Method, Params, Args)                                                                          \
    STDMETHODIMP IMessageEmbeddedWrapperImpl::Method Params { return m_pInner->Method Args; }

namespace {

IMessage *InnerMessageOf(void *object)
{
    return InnerOfEmbeddedWrapper<IMessageEmbeddedWrapperImpl, IMessage>(object, kIidEmbeddedMessageWrapper);
}

}  // namespace

IMessageEmbeddedWrapperImpl::IMessageEmbeddedWrapperImpl(IMessage *inner, const EmbeddedIdentity &identity)
    : ComWrapper(inner, FALSE), m_identity(identity)
{
}

IMessageEmbeddedWrapperImpl::~IMessageEmbeddedWrapperImpl() = default;

STDMETHODIMP IMessageEmbeddedWrapperImpl::QueryInterface(REFIID iid, void **out)
{
    if (!out) {
        return E_INVALIDARG;
    }
    if (iid == IID_IMessage || iid == IID_IMAPIProp || iid == IID_IUnknown || iid == kIidEmbeddedMessageWrapper) {
        *out = static_cast<IMessage *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

KVX_EMB_FORWARD(GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),
                (hResult, ulFlags, lppMAPIError))
KVX_EMB_FORWARD(GetPropList, (ULONG ulFlags, LPSPropTagArray *lppPropTagArray), (ulFlags, lppPropTagArray))
KVX_EMB_FORWARD(OpenProperty,
                (ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN *lppUnk),
                (ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk))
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
KVX_EMB_FORWARD(GetAttachmentTable, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))
KVX_EMB_FORWARD(DeleteAttach, (ULONG ulAttachmentNum, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags),
                (ulAttachmentNum, ulUIParam, lpProgress, ulFlags))
KVX_EMB_FORWARD(GetRecipientTable, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))
KVX_EMB_FORWARD(ModifyRecipients, (ULONG ulFlags, LPADRLIST lpMods), (ulFlags, lpMods))
KVX_EMB_FORWARD(SubmitMessage, (ULONG ulFlags), (ulFlags))
KVX_EMB_FORWARD(SetReadFlag, (ULONG ulFlags), (ulFlags))

STDMETHODIMP IMessageEmbeddedWrapperImpl::SaveChanges(ULONG ulFlags)
{
    HRESULT hr = StampEmbeddedKey(m_pInner, m_identity.embeddedKey);
    if (FAILED(hr)) {
        return hr;
    }
    return m_pInner->SaveChanges(ulFlags);
}

STDMETHODIMP IMessageEmbeddedWrapperImpl::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                                   LPSPropValue *lppPropArray)
{
    return EmbeddedColumnMapper::GetProps(EmbeddedColumnMapper::KindMessage, m_identity.rootNodeId,
                                          m_identity.supportMask, m_identity.storeEntryId, m_identity.embeddedKey,
                                          m_pInner, lpPropTagArray, ulFlags, lpcValues, lppPropArray);
}

STDMETHODIMP IMessageEmbeddedWrapperImpl::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                                 ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                                 LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    IMessage *inner = InnerMessageOf(lpDestObj);
    HRESULT hr = m_pInner->CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface,
                                  inner ? inner : lpDestObj, ulFlags, lppProblems);
    if (inner) {
        inner->Release();
    }
    return hr;
}

STDMETHODIMP IMessageEmbeddedWrapperImpl::CopyProps(LPSPropTagArray lpIncludeProps, ULONG ulUIParam,
                                                    LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                                    ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    IMessage *inner = InnerMessageOf(lpDestObj);
    HRESULT hr = m_pInner->CopyProps(lpIncludeProps, ulUIParam, lpProgress, lpInterface, inner ? inner : lpDestObj,
                                     ulFlags, lppProblems);
    if (inner) {
        inner->Release();
    }
    return hr;
}

STDMETHODIMP IMessageEmbeddedWrapperImpl::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags,
                                                     LPATTACH *lppAttach)
{
    HRESULT hr = m_pInner->OpenAttach(ulAttachmentNum, lpInterface, ulFlags, lppAttach);
    if (FAILED(hr) || !lppAttach || !*lppAttach) {
        return hr;
    }
    IUnknown *object = *lppAttach;
    HRESULT wrapped = WrapEmbeddedObject(EmbeddedColumnMapper::KindAttachment, m_identity, &object);
    *lppAttach = static_cast<LPATTACH>(object);
    return FAILED(wrapped) ? wrapped : hr;
}

STDMETHODIMP IMessageEmbeddedWrapperImpl::CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulAttachmentNum,
                                                       LPATTACH *lppAttach)
{
    HRESULT hr = m_pInner->CreateAttach(lpInterface, ulFlags, lpulAttachmentNum, lppAttach);
    if (FAILED(hr) || !lppAttach || !*lppAttach) {
        return hr;
    }
    IUnknown *object = *lppAttach;
    HRESULT wrapped = WrapEmbeddedObject(EmbeddedColumnMapper::KindAttachment, m_identity, &object);
    *lppAttach = static_cast<LPATTACH>(object);
    return FAILED(wrapped) ? wrapped : hr;
}

}  // namespace Korvex::Store::Wrappers

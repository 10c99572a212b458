#include "Mapi/TemporaryIMessageWrapper.h"

#include <mapiutil.h>

#include <cwchar>

#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "Threading/ThreadFlags.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kTmpMsgSource[] = L"src\\Korvex\\Mapi\\TemporaryIMessageWrapper.cpp";

}  // namespace

TemporaryIMessageWrapper::TemporaryIMessageWrapper(IMessage *inner, IMAPIFolder *folder)
    : ComWrapper(inner, FALSE), m_pFolder(folder)
{
    wchar_t id[96] = {};
    swprintf(id, 96, L"p:%p i:%p t:%-4X TmpIMsg", static_cast<void *>(static_cast<IMessage *>(this)),
             static_cast<void *>(inner), static_cast<unsigned>(GetCurrentThreadId()));
    SetIdText(id);
    if (m_pFolder) {
        m_pFolder->AddRef();
    }
}

TemporaryIMessageWrapper::~TemporaryIMessageWrapper()
{
    const wchar_t *function = L"Korvex::Mapi::TemporaryIMessageWrapper::~TemporaryIMessageWrapper";
    const wchar_t *kSource = kTmpMsgSource;  // the wrapper base has a source text of its own
    if (m_pFolder && m_pInner) {
        LPSPropValue value = nullptr;
        if (SUCCEEDED(HrGetOneProp(m_pInner, PR_ENTRYID, &value)) && value) {
            Util::ScopedBuffer<SPropValue> held(value);
            HRESULT hr = m_pInner->SetReadFlag(CLEAR_RN_PENDING | CLEAR_NRN_PENDING);
            if (FAILED(hr)) {
                KVX_RPC_ERROR(function)(L"Failed to SetReadFlag. %08X", static_cast<unsigned>(hr));
            }
            ENTRYLIST list{1, &value->Value.bin};
            if (FAILED(hr = m_pFolder->DeleteMessages(&list, 0, nullptr, 0))) {
                KVX_RPC_ERROR(function)(L"Failed to delete tmp msg from ~Temporary. %08X", static_cast<unsigned>(hr));
            }
        } else {
            KVX_RPC_ERROR(function)(L"Failed to read PR_ENTRY_ID");
        }
    }
    if (m_pFolder) {
        m_pFolder->Release();
        m_pFolder = nullptr;
    }
}

STDMETHODIMP TemporaryIMessageWrapper::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    return m_pInner->GetLastError(hResult, ulFlags, lppMAPIError);
}

STDMETHODIMP TemporaryIMessageWrapper::SaveChanges(ULONG ulFlags)
{
    Util::IgnoreChangesSection ignore;
    return m_pInner->SaveChanges(ulFlags);
}

STDMETHODIMP TemporaryIMessageWrapper::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                                LPSPropValue *lppPropArray)
{
    return m_pInner->GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
}

STDMETHODIMP TemporaryIMessageWrapper::GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray)
{
    return m_pInner->GetPropList(ulFlags, lppPropTagArray);
}

STDMETHODIMP TemporaryIMessageWrapper::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions,
                                                    ULONG ulFlags, LPUNKNOWN *lppUnk)
{
    return m_pInner->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

STDMETHODIMP TemporaryIMessageWrapper::SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                                LPSPropProblemArray *lppProblems)
{
    return m_pInner->SetProps(cValues, lpPropArray, lppProblems);
}

STDMETHODIMP TemporaryIMessageWrapper::DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems)
{
    return m_pInner->DeleteProps(lpPropTagArray, lppProblems);
}

STDMETHODIMP TemporaryIMessageWrapper::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                              ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                              LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    return m_pInner->CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj,
                            ulFlags, lppProblems);
}

STDMETHODIMP TemporaryIMessageWrapper::CopyProps(LPSPropTagArray lpIncludeProps, ULONG ulUIParam,
                                                 LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                                 ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    return m_pInner->CopyProps(lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems);
}

STDMETHODIMP TemporaryIMessageWrapper::GetNamesFromIDs(LPSPropTagArray *lppPropTags, LPGUID lpPropSetGuid,
                                                       ULONG ulFlags, ULONG *lpcPropNames,
                                                       LPMAPINAMEID **lpppPropNames)
{
    return m_pInner->GetNamesFromIDs(lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames);
}

STDMETHODIMP TemporaryIMessageWrapper::GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags,
                                                       LPSPropTagArray *lppPropTags)
{
    return m_pInner->GetIDsFromNames(cPropNames, lppPropNames, ulFlags, lppPropTags);
}

STDMETHODIMP TemporaryIMessageWrapper::GetAttachmentTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return m_pInner->GetAttachmentTable(ulFlags, lppTable);
}

STDMETHODIMP TemporaryIMessageWrapper::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags,
                                                  LPATTACH *lppAttach)
{
    return m_pInner->OpenAttach(ulAttachmentNum, lpInterface, ulFlags, lppAttach);
}

STDMETHODIMP TemporaryIMessageWrapper::CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulAttachmentNum,
                                                    LPATTACH *lppAttach)
{
    return m_pInner->CreateAttach(lpInterface, ulFlags, lpulAttachmentNum, lppAttach);
}

STDMETHODIMP TemporaryIMessageWrapper::DeleteAttach(ULONG ulAttachmentNum, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                                    ULONG ulFlags)
{
    return m_pInner->DeleteAttach(ulAttachmentNum, ulUIParam, lpProgress, ulFlags);
}

STDMETHODIMP TemporaryIMessageWrapper::GetRecipientTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return m_pInner->GetRecipientTable(ulFlags, lppTable);
}

STDMETHODIMP TemporaryIMessageWrapper::ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods)
{
    return m_pInner->ModifyRecipients(ulFlags, lpMods);
}

STDMETHODIMP TemporaryIMessageWrapper::SubmitMessage(ULONG ulFlags)
{
    return m_pInner->SubmitMessage(ulFlags);
}

STDMETHODIMP TemporaryIMessageWrapper::SetReadFlag(ULONG ulFlags)
{
    return m_pInner->SetReadFlag(ulFlags);
}

}  // namespace Korvex::Mapi

#include "CXPLogon.h"

#include "SubmissionRecord.h"
#include "common/HResultError.h"

namespace KvxXprt {

using KvxPlatform::HResultError;

namespace {

// The one address type, in both character sets; the arrays live as long as the module.
wchar_t g_smtpW[] = L"SMTP";
char g_smtpA[] = "SMTP";
wchar_t *g_typesW[] = {g_smtpW};
char *g_typesA[] = {g_smtpA};

}  // namespace

CXPLogon::CXPLogon(IMAPISupport *support, std::wstring profile, bool unicode)
    : m_support(support), m_profile(std::move(profile)), m_unicode(unicode)
{
    m_support->AddRef();
}

CXPLogon::~CXPLogon() { m_support->Release(); }

STDMETHODIMP CXPLogon::AddressTypes(ULONG *lpulFlags, ULONG *lpcAdrType, LPTSTR **lpppAdrTypeArray,
                                    ULONG *lpcMAPIUID, LPMAPIUID **lpppUIDArray)
{
    if (!lpulFlags || !lpcAdrType || !lpppAdrTypeArray || !lpcMAPIUID || !lpppUIDArray) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulFlags = m_unicode ? MAPI_UNICODE : 0;
    *lpcAdrType = 1;
    *lpppAdrTypeArray = m_unicode ? reinterpret_cast<LPTSTR *>(g_typesW) : reinterpret_cast<LPTSTR *>(g_typesA);
    *lpcMAPIUID = 0;
    *lpppUIDArray = nullptr;
    return S_OK;
}

STDMETHODIMP CXPLogon::RegisterOptions(ULONG *, ULONG *, LPOPTIONDATA *) { return MAPI_E_NO_SUPPORT; }
STDMETHODIMP CXPLogon::TransportNotify(ULONG *, LPVOID *) { return MAPI_E_NO_SUPPORT; }
STDMETHODIMP CXPLogon::Idle(ULONG) { return MAPI_E_NO_SUPPORT; }
STDMETHODIMP CXPLogon::TransportLogoff(ULONG) { return S_OK; }

STDMETHODIMP CXPLogon::SubmitMessage(ULONG, LPMESSAGE lpMessage, ULONG *lpulMsgRef, ULONG *lpulReturnParm)
{
    if (!lpMessage) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return HResultError::Guard([&]() -> HRESULT {
        const SubmissionRecord::Switches switches = SubmissionRecord::ReadSwitches();
        if (FAILED(switches.failure)) {
            return switches.failure;
        }
        ULONG reference = 0;
        if (!switches.dropFolder.empty()) {
            reference = SubmissionRecord::Read(lpMessage).WriteInto(switches.dropFolder);
        }
        if (lpulMsgRef) {
            *lpulMsgRef = reference;
        }
        if (lpulReturnParm) {
            *lpulReturnParm = 0;
        }
        return S_OK;
    });
}

STDMETHODIMP CXPLogon::EndMessage(ULONG, ULONG *) { return MAPI_E_NO_SUPPORT; }
STDMETHODIMP CXPLogon::Poll(ULONG *) { return MAPI_E_NO_SUPPORT; }
STDMETHODIMP CXPLogon::StartMessage(ULONG, LPMESSAGE, ULONG *) { return MAPI_E_NO_SUPPORT; }
STDMETHODIMP CXPLogon::OpenStatusEntry(LPCIID, ULONG, ULONG *, LPMAPISTATUS *lppEntry)
{
    if (lppEntry) {
        *lppEntry = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP CXPLogon::ValidateState(ULONG, ULONG) { return MAPI_E_NO_SUPPORT; }
STDMETHODIMP CXPLogon::FlushQueues(ULONG, ULONG, LPENTRYID, ULONG) { return MAPI_E_NO_SUPPORT; }

}  // namespace KvxXprt

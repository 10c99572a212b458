// A logon of the transport: it keeps the support object it was given and records each submitted
// message (SubmissionRecord); it answers the SMTP address type and supports nothing else.
#pragma once

#include "common/ComObject.h"

#include <windows.h>
#include <mapispi.h>

#include <string>

namespace KvxXprt {

class CXPLogon final : public KvxPlatform::ComObject<CXPLogon, IXPLogon> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IXPLogon; }

    // Takes a reference to support.
    CXPLogon(IMAPISupport *support, std::wstring profile, bool unicode);

    STDMETHODIMP AddressTypes(ULONG *lpulFlags, ULONG *lpcAdrType, LPTSTR **lpppAdrTypeArray, ULONG *lpcMAPIUID,
                              LPMAPIUID **lpppUIDArray) override;
    STDMETHODIMP RegisterOptions(ULONG *lpulFlags, ULONG *lpcOptions, LPOPTIONDATA *lppOptions) override;
    STDMETHODIMP TransportNotify(ULONG *lpulFlags, LPVOID *lppvData) override;
    STDMETHODIMP Idle(ULONG ulFlags) override;
    STDMETHODIMP TransportLogoff(ULONG ulFlags) override;
    STDMETHODIMP SubmitMessage(ULONG ulFlags, LPMESSAGE lpMessage, ULONG *lpulMsgRef, ULONG *lpulReturnParm) override;
    STDMETHODIMP EndMessage(ULONG ulMsgRef, ULONG *lpulFlags) override;
    STDMETHODIMP Poll(ULONG *lpulIncoming) override;
    STDMETHODIMP StartMessage(ULONG ulFlags, LPMESSAGE lpMessage, ULONG *lpulMsgRef) override;
    STDMETHODIMP OpenStatusEntry(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType, LPMAPISTATUS *lppEntry) override;
    STDMETHODIMP ValidateState(ULONG ulUIParam, ULONG ulFlags) override;
    STDMETHODIMP FlushQueues(ULONG ulUIParam, ULONG cbTargetTransport, LPENTRYID lpTargetTransport,
                             ULONG ulFlags) override;

    const std::wstring &Profile() const { return m_profile; }

private:
    ~CXPLogon() override;

    IMAPISupport *m_support;
    std::wstring m_profile;
    bool m_unicode;
};

}  // namespace KvxXprt

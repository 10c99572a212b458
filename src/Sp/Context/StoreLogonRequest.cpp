#include "Context/StoreLogonRequest.h"

#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\StoreLogonRequest.cpp";

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, L"Korvex::Store::StoreLogonRequest::Execute", line, false);
}

}  // namespace

StoreLogonRequest::StoreLogonRequest(HANDLE completionEvent, const wchar_t *profileName, const SBinary &parentEntryId,
                                     IMAPISession *sharedSession)
    : m_hCompletionEvent(completionEvent),
      m_strProfileName(profileName ? profileName : L""),
      m_parentEntryId(parentEntryId),
      m_pSession(sharedSession)
{
    if (m_pSession) {
        m_pSession->AddRef();
    }
}

StoreLogonRequest::~StoreLogonRequest()
{
    if (m_pStore) {
        m_pStore->Release();
    }
    if (m_pSession) {
        m_pSession->Release();
    }
    if (m_hCompletionEvent) {
        CloseHandle(m_hCompletionEvent);
    }
}

void StoreLogonRequest::Execute()
{
    HRESULT hr = S_OK;
    if (!m_pSession) {
        hr = MAPILogonEx(0, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(m_strProfileName.c_str())), nullptr,
                         kLogonFlags, &m_pSession);
        if (FAILED(hr)) {
            ErrorLine(__LINE__)(L"Failed to logon onto parent store: 0x%x", static_cast<unsigned>(hr));
            m_pSession = nullptr;
        } else {
            Comment()(L"Created non-shared store logon session");
        }
    }
    if (SUCCEEDED(hr) && m_pSession && !m_pStore) {
        // Opening the store runs the provider's logon here, which sets up its context.
        hr = m_pSession->OpenMsgStore(0, m_parentEntryId, m_parentEntryId, nullptr, MAPI_BEST_ACCESS, &m_pStore);
        if (FAILED(hr)) {
            ErrorLine(__LINE__)(L"Failed to open parent store: 0x%x", static_cast<unsigned>(hr));
            m_pStore = nullptr;
        }
    }
    SetEvent(m_hCompletionEvent);
    Release();
}

void StoreLogonRequest::Abandon()
{
    Comment()(L"Store logon job was not run");
    SetEvent(m_hCompletionEvent);
    Release();
}

}  // namespace Korvex::Store

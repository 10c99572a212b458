// A failed MAPI call as the client reports it: the call's name and its result, named.
//   Check(session->OpenMsgStore(...), L"IMAPISession::OpenMsgStore");
//   throw ClientError(L"no folder \"" + path + L"\"");
#pragma once

#include <windows.h>

#include <string>

namespace KvxClient {

class ClientError {
public:
    // A failed call: "IMAPISession::OpenMsgStore failed: MAPI_E_NOT_FOUND (0x8004010f)".
    ClientError(const std::wstring &call, HRESULT hr, const std::wstring &detail = {});
    // A failure of the client's own: the text as it stands.
    explicit ClientError(const std::wstring &text) : m_text(text) {}

    const std::wstring &Text() const { return m_text; }
    HRESULT Result() const { return m_hr; }

private:
    std::wstring m_text;
    HRESULT m_hr = E_FAIL;
};

// The MAPI (or COM) name of a result with its value, "MAPI_E_NOT_FOUND (0x8004010f)".
std::wstring ResultText(HRESULT hr);

// Throws ClientError for a failed result; returns warnings (MAPI_W_ERRORS_RETURNED, ...).
inline HRESULT Check(HRESULT hr, const wchar_t *call)
{
    if (FAILED(hr)) {
        throw ClientError(call, hr);
    }
    return hr;
}

}  // namespace KvxClient

#include "ClientError.h"

#include <cstdio>
#include <memory>

#include "Diagnostics/ErrorText.h"

namespace KvxClient {

std::wstring ResultText(HRESULT hr)
{
    std::unique_ptr<wchar_t[]> name(MapiErrorToString(hr));
    std::wstring text = name ? std::wstring(name.get()) : std::wstring(L"Unknown result");
    if (text == L"Unknown result" && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
        // A Win32 or WinHTTP error as a result: its own name.
        const std::wstring win32 = WinHTTPErrorToString(HRESULT_CODE(hr));
        if (win32.rfind(L"***", 0) != 0) {
            text = win32;
        }
    }
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lx", static_cast<unsigned long>(hr));
    return text + L" (" + code + L")";
}

ClientError::ClientError(const std::wstring &call, HRESULT hr, const std::wstring &detail)
    : m_text(call + L" failed: " + ResultText(hr) + (detail.empty() ? std::wstring() : L": " + detail)), m_hr(hr)
{
}

}  // namespace KvxClient

#include "ClientError.h"

#include <cstdio>
#include <memory>

#include "Diagnostics/ErrorText.h"

namespace KvxClient {

std::wstring ResultText(HRESULT hr)
{
    std::unique_ptr<wchar_t[]> name(MapiErrorToString(hr));
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lx", static_cast<unsigned long>(hr));
    return (name ? std::wstring(name.get()) : std::wstring(L"Unknown result")) + L" (" + code + L")";
}

ClientError::ClientError(const std::wstring &call, HRESULT hr, const std::wstring &detail)
    : m_text(call + L" failed: " + ResultText(hr) + (detail.empty() ? std::wstring() : L": " + detail)), m_hr(hr)
{
}

}  // namespace KvxClient

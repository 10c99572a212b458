#include "Convert/MimeConfig.h"

#include <cwchar>

#include "Threading/AutoCriticalSection.h"
#include "Settings/RegUtil.h"

namespace {

using Korvex::Util::RegLimits::cbTextBuffer;
using Korvex::Util::RegUtil;

// The ";"-separated pieces of a text value, empty pieces dropped; none when the value is missing
// or does not fit its buffer.
void ReadClassList(RegUtil &reg, const wchar_t *name, std::vector<std::wstring> &classes)
{
    wchar_t text[cbTextBuffer / sizeof(wchar_t)] = {};
    DWORD size = sizeof text;
    reg.SetName(name);
    reg.QueryValue(reinterpret_cast<BYTE *>(text), &size);
    text[cbTextBuffer / sizeof(wchar_t) - 1] = L'\0';
    const wchar_t *piece = text;
    while (*piece) {
        const size_t length = wcscspn(piece, L";");
        if (length > 0) {
            classes.emplace_back(piece, length);
        }
        piece += length;
        if (*piece == L';') {
            ++piece;
        }
    }
}

}  // namespace

MimeConfig::MimeConfig() = default;

MimeConfig::~MimeConfig() = default;

MimeConfig &MimeConfig::GetInstance()
{
    static MimeConfig instance;
    return instance;
}

HRESULT MimeConfig::InitMimeConfig()
{
    Korvex::Util::AutoCriticalSection guard(m_csLoad);
    if (m_bLoaded) {
        return S_OK;
    }
    RegUtil reg(L"Mime", KEY_READ, 0);
    const long opened = reg.OpenKey(nullptr);
    if (opened != ERROR_SUCCESS) {
        m_bLoaded = true;
        return opened > 0 ? HRESULT_FROM_WIN32(opened) : static_cast<HRESULT>(opened);
    }
    // Stored as a DWORD, whatever the settings catalogue says of the name.
    reg.SetName(L"KorvexMapiToMimeEnabled");
    reg.SetType(REG_DWORD);
    DWORD enabled = 0;
    DWORD size = sizeof enabled;
    reg.QueryValue(reinterpret_cast<BYTE *>(&enabled), &size);
    m_dwEnabled = enabled;
    ReadClassList(reg, L"MapiToMimeEnabledClasses", m_enabledClasses);
    ReadClassList(reg, L"MapiToMimeDisabledClasses", m_disabledClasses);
    m_bLoaded = true;
    return S_OK;
}

HRESULT MimeConfig::IsKorvexMapiToMimeEnabled(int *enabled)
{
    const HRESULT hr = InitMimeConfig();
    if (FAILED(hr)) {
        return hr;
    }
    *enabled = m_dwEnabled != 0;
    return S_OK;
}

HRESULT MimeConfig::IsMapiToMimeEnabledClass(const wchar_t *messageClass, int *match)
{
    const HRESULT hr = InitMimeConfig();
    if (FAILED(hr)) {
        return hr;
    }
    *match = MatchesAny(m_enabledClasses, messageClass) ? 1 : 0;
    return S_OK;
}

HRESULT MimeConfig::IsMapiToMimeDisabledClass(const wchar_t *messageClass, int *match)
{
    const HRESULT hr = InitMimeConfig();
    if (FAILED(hr)) {
        return hr;
    }
    *match = MatchesAny(m_disabledClasses, messageClass) ? 1 : 0;
    return S_OK;
}

bool MimeConfig::MatchesAny(const std::vector<std::wstring> &prefixes, const wchar_t *messageClass)
{
    if (!messageClass) {
        return false;
    }
    for (const std::wstring &prefix : prefixes) {
        if (_wcsnicmp(messageClass, prefix.c_str(), prefix.size()) == 0) {
            return true;
        }
    }
    return false;
}

BOOL MimeConfig::UseKorvexMapiToMimeConverter(const wchar_t *messageClass)
{
    int enabled = 0;
    if (FAILED(IsKorvexMapiToMimeEnabled(&enabled)) || !enabled) {
        return FALSE;
    }
    int disabled = 0;
    if (FAILED(IsMapiToMimeDisabledClass(messageClass, &disabled)) || disabled) {
        return FALSE;
    }
    int match = 0;
    return SUCCEEDED(IsMapiToMimeEnabledClass(messageClass, &match)) && match;
}

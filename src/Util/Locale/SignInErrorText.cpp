#include "Locale/SignInErrorText.h"

#include <mapicode.h>
#include <winhttp.h>

#include "Locale/KorvexLocale.h"

namespace Korvex::Util {

namespace {

const struct {
    HRESULT result;
    const wchar_t *key;
} kTexts[] = {
    {MAPI_E_LOGON_FAILED, L"SIGNIN_AUTH_FAILED"},
    {HRESULT_FROM_WIN32(ERROR_WINHTTP_NAME_NOT_RESOLVED), L"SIGNIN_HOST_NOT_FOUND"},
    {HRESULT_FROM_WIN32(ERROR_WINHTTP_CANNOT_CONNECT), L"SIGNIN_REFUSED"},
    {HRESULT_FROM_WIN32(ERROR_WINHTTP_TIMEOUT), L"SIGNIN_TIMED_OUT"},
    {CERT_E_UNTRUSTEDROOT, L"SIGNIN_CERT_UNTRUSTED"},
    {CERT_E_EXPIRED, L"SIGNIN_CERT_EXPIRED"},
    {CERT_E_CN_NO_MATCH, L"SIGNIN_CERT_WRONG_HOST"},
    {HRESULT_FROM_WIN32(ERROR_WINHTTP_SECURE_FAILURE), L"SIGNIN_CERT_FAILED"},
    {HRESULT_FROM_WIN32(ERROR_WINHTTP_INVALID_SERVER_RESPONSE), L"SIGNIN_NOT_PLAIN_HTTP"},
    {HRESULT_FROM_WIN32(ERROR_WINHTTP_SECURE_CHANNEL_ERROR), L"SIGNIN_NOT_SECURE"},
    {MAPI_E_NETWORK_ERROR, L"SIGNIN_NETWORK"},
};

}  // namespace

const wchar_t *SignInErrorText(HRESULT result)
{
    for (const auto &row : kTexts) {
        if (row.result == result) {
            return GetLocalizedString(row.key);
        }
    }
    return nullptr;
}

}  // namespace Korvex::Util

#include "ConfigErrors.h"

#include <mapiutil.h>

#include <string>

#include "Base/StringUtil.h"
#include "CfgTrace.h"
#include "Holders/ScopedConvertedString.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/CertTrustMgr.h"
#include "Mapi/Memory.h"
#include "Rpc/ConnectionMgr.h"
#include "ServiceProps.h"

namespace Korvex::Cfg {

using Mapi::Memory;

HRESULT BuildMapiError(ULONG flags, LPMAPIERROR *error, const wchar_t *text)
{
    if (!error) {
        return S_OK;
    }
    *error = nullptr;
    MAPIERROR *out = nullptr;
    if (FAILED(Memory::AllocateBuffer(sizeof(MAPIERROR), reinterpret_cast<void **>(&out))) || !out) {
        return S_OK;
    }
    memset(out, 0, sizeof *out);
    if (text) {
        if (flags & MAPI_UNICODE) {
            wchar_t *copy = nullptr;
            Memory::CopyStringMore(copy, text, out);
            out->lpszError = reinterpret_cast<LPTSTR>(copy);
        } else {
            Util::ScopedConvertedString<char> narrow(Util::UnicodeToAnsii(text, 0));
            char *copy = nullptr;
            Memory::CopyStringMore(copy, narrow.Get() ? narrow.Get() : "", out);
            out->lpszError = reinterpret_cast<LPTSTR>(copy);
        }
    }
    *error = out;
    return S_OK;
}

HRESULT SetTrustUntilLocal(IMAPIProp *config)
{
    if (!config) {
        return E_INVALIDARG;
    }
    std::wstring text;
    if (Rpc::gConnMgr.IsOffline()) {
        text = Util::GetLocalizedString(L"IDT_KORVEX_HTTP_CONNECTION_OFFLINE");
    } else if (Mapi::gCertTrustMgr.TrustTimeExists()) {
        text = Util::GetLocalizedString(L"IDT_KORVEX_HTTP_CONNECTION_TRUSTING");
        if (Mapi::gCertTrustMgr.IsThisSession()) {
            text += L" ";
            text += Util::GetLocalizedString(L"IDC_KORVEX_HTTP_TRUST_UNTIL_RESTART");
        }
    } else {
        SPropValue *secure = nullptr;
        const bool isSecure = SUCCEEDED(HrGetOneProp(config, PR_KORVEX_USE_SECURE_CONXN, &secure)) && secure->Value.b;
        Memory::FreeBuffer(secure);
        text = Util::GetLocalizedString(isSecure ? L"IDT_KORVEX_HTTP_CONNECTION_SECURE"
                                                 : L"IDT_KORVEX_HTTP_CONNECTION_INSECURE");
    }
    KVX_CFG_COMMENT()(L"PR_KORVEX_TRUST_CERT_UNTIL_LOCAL - '%s'", text.c_str());
    SPropValue value{};
    value.ulPropTag = PR_KORVEX_TRUST_CERT_UNTIL_LOCAL;
    value.Value.lpszW = text.data();
    return config->SetProps(1, &value, nullptr);
}

ULONG MoveDelegateStores(const char *, const SPropValue *)
{
    return 0;
}

ULONG UpdateDelegateStores(const char *, const SPropValue *)
{
    return 0;
}

}  // namespace Korvex::Cfg

// Writing the service section: SetServiceProfileInfo proves the settings against the server first,
// UpdateServiceProfileSettings copies them without asking it.
#include "Profile.h"

#include <mapiutil.h>

#include <cwctype>
#include <string>
#include <vector>

#include "Base/Guid.h"
#include "Base/StringUtil.h"
#include "CfgTrace.h"
#include "Diagnostics/MapiDump.h"
#include "Mapi/CertTrustMgr.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Rpc/RpcException.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Settings/PasswordProtection.h"

namespace Korvex::Cfg {

namespace {

const wchar_t kSource[] = L"KorvexMS";

using Mapi::Memory;
using Util::ScopedBuffer;
using Util::ScopedInterface;

constexpr ULONG kCertAuthPort = 9443;

// A clear text this library made, wiped when it goes.
struct WipedText {
    std::wstring text;
    WipedText() = default;
    explicit WipedText(const wchar_t *value) : text(value ? value : L"") {}
    WipedText(const WipedText &) = delete;
    WipedText &operator=(const WipedText &) = delete;
    ~WipedText() { Wipe(); }
    void Assign(const wchar_t *value)
    {
        Wipe();
        text = value ? value : L"";
    }
    void Wipe()
    {
        if (!text.empty()) {
            SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
        }
        text.clear();
    }
};

bool Present(const SPropValue &v, ULONG tag)
{
    if (v.ulPropTag != tag) {
        return false;
    }
    const ULONG type = PROP_TYPE(tag);
    return (type != PT_UNICODE || v.Value.lpszW) && (type != PT_BINARY || v.Value.bin.lpb || !v.Value.bin.cb);
}

HRESULT SlotError(const SPropValue &v)
{
    return PROP_TYPE(v.ulPropTag) == PT_ERROR && FAILED(v.Value.err) ? v.Value.err : MAPI_E_NOT_FOUND;
}

std::wstring HexText(const BYTE *bytes, ULONG size)
{
    wchar_t *text = nullptr;
    Util::HexEncode(bytes, size, text);
    std::wstring out = text ? text : L"";
    Util::SafeDelete(text);
    return out;
}

}  // namespace

bool IsValidPortText(const wchar_t *text)
{
    if (!text || !*text) {
        return false;
    }
    ULONG value = 0;
    for (const wchar_t *p = text; *p; ++p) {
        if (*p < L'0' || *p > L'9' || value > 65535) {
            return false;
        }
        value = value * 10 + static_cast<ULONG>(*p - L'0');
    }
    return value >= 1 && value <= 65535;
}

HRESULT SplitServerName(const wchar_t *text, BOOL secure, std::wstring &host, ULONG &port)
{
    if (!text) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const std::wstring typed(text);
    const size_t colon = typed.find(L':');
    host = typed.substr(0, colon);
    port = 0;
    if (host.empty() || host.size() > 255) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (colon != std::wstring::npos) {
        const std::wstring digits = typed.substr(colon + 1);
        if (!digits.empty()) {
            if (digits != std::wstring(digits.size(), L'0') && !IsValidPortText(digits.c_str())) {
                return MAPI_E_INVALID_PARAMETER;
            }
            port = static_cast<ULONG>(_wtoi(digits.c_str()));
        }
    }
    if (port == 0) {
        port = secure ? 443 : 80;
    }
    return S_OK;
}

HRESULT SetServiceProfileInfo(IMAPIProp *config, IProviderAdmin *admin, GUID *accountId, wchar_t **displayName,
                              wchar_t **address, BOOL *accountChanged, HWND, ULONG kind, BOOL goOnAfterError,
                              ULONG adminPort)
{
    const wchar_t *function = L"SetServiceProfileInfo";
    CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnInternal, L"SetServiceProfileInfo", L"");
    if (!config || !admin) {
        return E_INVALIDARG;
    }
    if (accountChanged) {
        *accountChanged = FALSE;
    }
    ScopedInterface<IProfSect> section;
    HRESULT hr = admin->OpenProfileSection(nullptr, nullptr, MAPI_MODIFY, section.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"failed on lpProviderAdmin->OpenProfileSection, hr = %d(%x)", static_cast<int>(hr),
                                static_cast<unsigned>(hr));
        return hr;
    }
    enum { kServer, kEmail, kPassword, kSecure, kProxy, kProxyServer, kProxyPort, kTrust, kSharePath, kPlace,
           kHeadersFirst, kPreserve, kCount };
    SizedSPropTagArray(kCount, tags) = {
        kCount,
        {PR_KORVEX_SERVER_NAME, PR_KORVEX_EMAIL_ADDRESS, PR_KORVEX_ENCRYPTED_PWD_W, PR_KORVEX_USE_SECURE_CONXN,
         PR_KORVEX_PROXY_OPTION_SELECTION, PR_KORVEX_PROXY_SERVER_NAME, PR_KORVEX_PROXY_SERVER_PORT,
         PR_KORVEX_TRUST_CERT_UNTIL, PR_KORVEX_KDB_SHARE_PATH, PR_KORVEX_KDB_STORE_PLACE,
         PR_KORVEX_DOWNLOAD_HEADERS_FIRST, PR_KORVEX_PRESERVE_HEADERS}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> read;
    hr = config->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, read.Out());
    if (FAILED(hr) || !read || count != kCount) {
        hr = FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
        KVX_CFG_ERROR(function)(L"failed on pConfig->GetProps, hr = %d(%x)", static_cast<int>(hr),
                                static_cast<unsigned>(hr));
        return hr;
    }
    const SPropValue *v = read.Get();
    KVX_CFG_COMMENT()(L"Properties to write to profile:");
    DumpPropValues(Util::LogBits::Props, count, v, false);
    auto has = [&](int i) { return Present(v[i], tags.aulPropTag[i]); };

    // Required values.
    const bool certAuth = has(kServer) && wcsstr(v[kServer].Value.lpszW, L":9443") != nullptr;
    if (certAuth) {
        KVX_CFG_COMMENT()(L"Server configured with CertAuth port (%d)", static_cast<int>(kCertAuthPort));
    }
    const bool storePassword = Mapi::StorePassword() == TRUE;
    for (int i : {kServer, kEmail, kSecure}) {
        if (!has(i)) {
            KVX_CFG_ERROR(function)(L"Missing prop at index %d...exiting", i);
            return SlotError(v[i]);
        }
    }
    WipedText password;
    if (has(kPassword)) {
        password.Assign(v[kPassword].Value.lpszW);
    } else if (!storePassword || certAuth) {
        KVX_CFG_COMMENT()(L"continue without PWD.");
    } else {
        KVX_CFG_ERROR(function)(L"Missing prop at index %d...exiting", static_cast<int>(kPassword));
        return SlotError(v[kPassword]);
    }

    // Proxy.
    const ULONG proxySelection = has(kProxy) ? v[kProxy].Value.ul : 0;
    const wchar_t *proxyServer = has(kProxyServer) ? v[kProxyServer].Value.lpszW : L"";
    const wchar_t *proxyPort = has(kProxyPort) ? v[kProxyPort].Value.lpszW : L"";
    std::wstring proxy;
    if (proxySelection == 4) {
        if (!*proxyServer || !IsValidPortText(proxyPort)) {
            KVX_CFG_WARNING(function)(L"Proxy server or port empty");
            return MAPI_E_NETWORK_ERROR;
        }
        proxy = std::wstring(proxyServer) + L":" + proxyPort;
    }
    KVX_CFG_COMMENT()(L"proxy settings from gui:");
    KVX_CFG_COMMENT()(L"nProxySelection:      %#x", static_cast<unsigned>(proxySelection));
    KVX_CFG_COMMENT()(L"wsProxyServer:        '%s'", proxyServer);
    KVX_CFG_COMMENT()(L"wsProxyPort:          '%s'", proxyPort);
    KVX_CFG_COMMENT()(L"proxy (address:port): '%s'", proxy.c_str());

    // Host and port.
    BOOL secure = v[kSecure].Value.b ? TRUE : FALSE;
    std::wstring host;
    ULONG port = 0;
    if (FAILED(SplitServerName(v[kServer].Value.lpszW, secure, host, port))) {
        KVX_CFG_ERROR(function)(L"Invalid server name '%s'", v[kServer].Value.lpszW);
        return MAPI_E_INVALID_PARAMETER;
    }

    ScopedBuffer<SPropValue> profileName;
    hr = HrGetOneProp(section.Get(), PR_PROFILE_NAME_W, profileName.Out());
    if (FAILED(hr)) {
        KVX_CFG_WARNING(function)(L"GetProps failed hr(%x) (may be expected)", static_cast<unsigned>(hr));
        return hr;
    }
    if (profileName->ulPropTag != PR_PROFILE_NAME_W || !profileName->Value.lpszW) {
        KVX_CFG_ERROR(function)(L"GetProps failed hr(%x) (unexpected)", static_cast<unsigned>(hr));
        return MAPI_E_CALL_FAILED;
    }
    const wchar_t *profile = profileName->Value.lpszW;
    KVX_CFG_COMMENT()(L"Found profile name '%ls'", profile);

    // Log on, check the account, take what the server says of it.
    const bool bes = Mapi::IsBESKVX() == TRUE;
    const bool multiUser = bes && !Mapi::IsSingleUserBESKVX();
    HRESULT guardResult = S_OK;
    std::wstring trust;
    Util::Guid id;
    std::wstring name;
    std::wstring mail;
    WipedText sessionPassword;
    std::wstring trustedToken;
    ULONG typedPort = port;
    bool haveSession = false;
    try {
        Rpc::UserSession *session = nullptr;
        if (bes) {
            session = Rpc::UserSession::CreateInstance(profile, v[kEmail].Value.lpszW, password.text.c_str(),
                                                       host.c_str(), port, secure, 1, L"", multiUser, 0, 0);
            if (session) {
                session->AuthToken();
            }
        } else {
            session = Rpc::UserSession::CreateInstance(profile, v[kEmail].Value.lpszW, password.text.c_str(),
                                                       host.c_str(), port, secure, proxySelection, proxy.c_str(),
                                                       false, 0, 0);
        }
        trust = Mapi::gCertTrustMgr.GetTrustString();
        if (!session || !session->GotAuthToken()) {
            // A refused account is told apart from a server that cannot be reached.
            return session && session->LastSignInResult() == MAPI_E_LOGON_FAILED ? MAPI_E_LOGON_FAILED
                                                                                : MAPI_E_NETWORK_ERROR;
        }
        GUID stored{};
        if (SUCCEEDED(GetKdbGUID(admin, &stored)) && !!Util::Guid(stored)) {
            wchar_t a[Util::Guid::cchText] = {};
            wchar_t b[Util::Guid::cchText] = {};
            Util::Guid(stored).toString(a, std::size(a));
            Util::Guid(session->KorvexId()).toString(b, std::size(b));
            if (_wcsicmp(a, b) != 0) {
                if (accountChanged) {
                    *accountChanged = TRUE;
                }
                KVX_CFG_ERROR(function)(L"Invalid Account GUID.  Perhaps the wrong account is being used.");
                return MAPI_E_EXTENDED_ERROR;
            }
        }
        if (multiUser) {
            unsigned sslPort = 0;
            const unsigned mailPort = session->MailPort(sslPort);
            if (sslPort) {
                secure = TRUE;
                port = sslPort;
            } else {
                secure = FALSE;
                port = mailPort;
            }
        }
        // What the server says of the account (asked here when the session does not know it yet).
        mail = session->EmailAddress() ? session->EmailAddress() : L"";
        name = session->DisplayName() ? session->DisplayName() : L"";
        id = session->KorvexId();
        Mapi::MapiWString upwd = session->_GetUPwd();
        sessionPassword.Assign(upwd.c_str());
        if (!upwd.empty()) {
            SecureZeroMemory(upwd.data(), upwd.size() * sizeof(wchar_t));
        }
        trustedToken = session->TrustedToken();
        haveSession = true;
    } catch (const Rpc::SoapFaultResponse &fault) {
        KVX_CFG_WARNING(function)(L"SOAP exception (%s).", fault.ErrorCode());
        guardResult = MAPI_E_LOGON_FAILED;
    } catch (const Rpc::RpcException &e) {
        KVX_CFG_ERROR(function)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        guardResult = MAPI_E_NETWORK_ERROR;
    }
    if (FAILED(guardResult) && !goOnAfterError) {
        return guardResult;
    }
    if (haveSession) {
        SPropValue clear{};
        clear.ulPropTag = PR_KORVEX_ENCRYPTED_PWD_W;
        clear.Value.lpszW = sessionPassword.text.data();
        const HRESULT set = config->SetProps(1, &clear, nullptr);
        if (FAILED(set)) {
            KVX_CFG_ERROR(function)(L"SetServiceProfileInfo: SetProps failed hr(%x)", static_cast<unsigned>(set));
        }
        password.Assign(sessionPassword.text.c_str());
    }
    if (name.empty()) {
        name = mail;
    }

    // The password is kept only protected.
    Util::ScopedDataBlob protectedPassword(storePassword ? Util::EncryptPassword(password.text.c_str())
                                                         : DATA_BLOB{0, nullptr});
    if (storePassword && !protectedPassword.Data()) {
        KVX_CFG_ERROR(function)(L"CryptProtectData failed. Error 0x%x", static_cast<unsigned>(GetLastError()));
        return MAPI_E_UNCONFIGURED;
    }
    std::wstring protectedToken;
    if (!trustedToken.empty()) {
        Util::ScopedDataBlob token(Util::EncryptPassword(trustedToken.c_str()));
        SecureZeroMemory(trustedToken.data(), trustedToken.size() * sizeof(wchar_t));
        if (!token.Data()) {
            KVX_CFG_ERROR(function)(L"CryptProtectData failed. Error 0x%x", static_cast<unsigned>(GetLastError()));
            return MAPI_E_UNCONFIGURED;
        }
        protectedToken = HexText(token.Data(), token.Size());
    }

    // The values to write, in their order.
    std::vector<SPropValue> out;
    auto add = [&out](ULONG tag) -> SPropValue & {
        out.push_back(SPropValue{});
        out.back().ulPropTag = tag;
        return out.back();
    };
    if (multiUser) {
        add(PR_KORVEX_SERVER_ADMIN_PORT).Value.ul = adminPort ? adminPort : typedPort;
    }
    add(PR_KORVEX_SERVER_NAME).Value.lpszW = host.data();
    add(PR_KORVEX_EMAIL_ADDRESS).Value.lpszW = v[kEmail].Value.lpszW;
    if (storePassword) {
        SPropValue &p = add(PR_KORVEX_ENCRYPTED_PWD);
        p.Value.bin.cb = protectedPassword.Size();
        p.Value.bin.lpb = const_cast<BYTE *>(protectedPassword.Data());
    }
    add(PR_KORVEX_SERVER_PORT).Value.ul = port;
    add(PR_KORVEX_USE_SECURE_CONXN).Value.b = secure;
    for (int i : {kProxy, kProxyServer, kProxyPort}) {
        if (has(i)) {
            out.push_back(v[i]);
        }
    }
    add(PR_KORVEX_TRUST_CERT_UNTIL).Value.lpszW = trust.data();
    add(PR_KORVEX_DISPLAY_NAME).Value.lpszW = name.data();
    add(PR_KORVEX_FULL_EMAIL_ADDRESS).Value.lpszW = mail.data();
    if (!!id) {
        SPropValue &u = add(PR_KORVEX_USER_ID);
        u.Value.bin.cb = sizeof(GUID);
        u.Value.bin.lpb = reinterpret_cast<BYTE *>(static_cast<GUID *>(&id));
    }
    add(PR_KORVEX_PRIMARY_STORE).Value.b = kind == kKindPrimary;
    add(PR_KORVEX_EMBEDDED_STORE).Value.b = kind == kKindEmbedded;
    add(PR_KORVEX_DOWNLOAD_HEADERS_FIRST).Value.b = has(kHeadersFirst) ? v[kHeadersFirst].Value.b : FALSE;
    add(PR_KORVEX_PRESERVE_HEADERS).Value.b = has(kPreserve) ? v[kPreserve].Value.b : FALSE;
    add(PR_KORVEX_2FA_TRUSTED_TOKEN).Value.lpszW = protectedToken.data();

    // The store place goes to the store provider's section too.
    ScopedInterface<IProfSect> provider;
    if (SUCCEEDED(OpenProviderSection(admin, MAPI_STORE_PROVIDER, nullptr, provider.Out()))) {
        for (int i : {kSharePath, kPlace}) {
            if (has(i)) {
                HrSetOneProp(provider.Get(), const_cast<SPropValue *>(&v[i]));
            }
        }
    }
    for (int i : {kSharePath, kPlace}) {
        if (has(i)) {
            out.push_back(v[i]);
        }
    }

    // A delegate's or embedded store's own mailbox.
    ScopedBuffer<SPropValue> delegate;
    if (kind == kKindDelegate || kind == kKindEmbedded) {
        SizedSPropTagArray(6, dtags) = {
            6,
            {PR_KORVEX_DELEGATE_USER_DISPLAY_NAME, PR_KORVEX_DELEGATE_USER_FULL_EMAIL_ADDRESS,
             PR_KORVEX_DELEGATE_USER_ADDRESS_TYPE, PR_KORVEX_DELEGATE_USER_ENTRY_ID, PR_KORVEX_DELEGATE_USER_ID,
             PR_KORVEX_DELEGATE_STORE_NAME_NEEDS_FIXING}};
        ULONG dcount = 0;
        hr = config->GetProps(reinterpret_cast<SPropTagArray *>(&dtags), MAPI_UNICODE, &dcount, delegate.Out());
        if (FAILED(hr) || dcount != 6) {
            hr = FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
            KVX_CFG_ERROR(function)(L"Failed to retrieve delegate store properties. Error 0x%x",
                                    static_cast<unsigned>(hr));
            return hr;
        }
        const SPropValue *d = delegate.Get();
        DumpPropValues(Util::LogBits::Props, dcount, d, false);
        for (ULONG i = 0; i < 5; ++i) {
            if (!Present(d[i], dtags.aulPropTag[i])) {
                return SlotError(d[i]);
            }
        }
        if (d[4].Value.bin.cb != sizeof(GUID)) {
            KVX_CFG_ERROR(function)(L"Incorrect korvexId size. %d", static_cast<int>(d[4].Value.bin.cb));
            return E_FAIL;
        }
        memcpy(static_cast<GUID *>(&id), d[4].Value.bin.lpb, sizeof(GUID));
        name = d[0].Value.lpszW;
        mail = d[1].Value.lpszW;
        for (ULONG i = 0; i < 5; ++i) {
            out.push_back(d[i]);
        }
        add(PR_KORVEX_DELEGATE_STORE_NAME_NEEDS_FIXING).Value.b =
            Present(d[5], dtags.aulPropTag[5]) && d[5].Value.b ? TRUE : FALSE;
        ScopedBuffer<SPropValue> services;
        if (SUCCEEDED(HrGetOneProp(config, PR_KORVEX_SERVICE_COUNT, services.Out()))) {
            ScopedInterface<IProfSect> primary;
            if (SUCCEEDED(GetPrimaryProfileSection(admin, primary.Out()))) {
                SPropValue next = *services.Get();
                next.Value.ul += 1;
                if (SUCCEEDED(primary->SetProps(1, &next, nullptr))) {
                    primary->SaveChanges(FORCE_SAVE);
                }
            }
        }
    }

    KVX_CFG_COMMENT()(L"# of properties to be set into profile: %d", static_cast<int>(out.size()));
    DumpPropValues(Util::LogBits::Props, static_cast<ULONG>(out.size()), out.data(), false);
    hr = section->SetProps(static_cast<ULONG>(out.size()), out.data(), nullptr);
    if (SUCCEEDED(hr)) {
        hr = section->SaveChanges(FORCE_SAVE);
    }
    if (FAILED(hr)) {
        LPMAPIERROR error = nullptr;
        if (SUCCEEDED(section->GetLastError(hr, 0, &error))) {
            Memory::FreeBuffer(error);
        }
        return hr;
    }
    if (!storePassword) {
        // A password kept from before does not stay once passwords are no longer stored.
        SizedSPropTagArray(1, drop) = {1, {PR_KORVEX_ENCRYPTED_PWD}};
        section->DeleteProps(reinterpret_cast<SPropTagArray *>(&drop), nullptr);
        section->SaveChanges(FORCE_SAVE);
    }
    if (accountId) {
        *accountId = id;
    }
    if (displayName) {
        Memory::CopyString(*displayName, name.c_str());
    }
    if (address) {
        Memory::CopyString(*address, mail.c_str());
    }
    return guardResult;
}

HRESULT UpdateServiceProfileSettings(IMAPIProp *config, IProviderAdmin *admin)
{
    const wchar_t *function = L"UpdateServiceProfileSettings";
    if (!config || !admin) {
        return E_INVALIDARG;
    }
    ScopedInterface<IProfSect> section;
    HRESULT hr = admin->OpenProfileSection(nullptr, nullptr, MAPI_MODIFY, section.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"failed on lpProviderAdmin->OpenProfileSection, hr = %d(%x)", static_cast<int>(hr),
                                static_cast<unsigned>(hr));
        return hr;
    }
    SizedSPropTagArray(11, tags) = {
        11,
        {PR_KORVEX_ENCRYPTED_PWD_W, PR_KORVEX_SERVER_NAME, PR_KORVEX_SERVER_PORT, PR_KORVEX_USE_SECURE_CONXN,
         PR_KORVEX_SERVER_ADMIN_PORT, PR_KORVEX_PROXY_OPTION_SELECTION, PR_KORVEX_PROXY_SERVER_NAME,
         PR_KORVEX_PROXY_SERVER_PORT, PR_KORVEX_TRUST_CERT_UNTIL, PR_KORVEX_DOWNLOAD_HEADERS_FIRST,
         PR_KORVEX_PRESERVE_HEADERS}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> read;
    hr = config->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, read.Out());
    if (FAILED(hr) || count != 11) {
        hr = FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
        KVX_CFG_ERROR(function)(L"failed on pConfig->GetProps, hr = %d(%x)", static_cast<int>(hr),
                                static_cast<unsigned>(hr));
        return hr;
    }
    SPropValue *v = read.Get();
    if (Present(v[0], PR_KORVEX_ENCRYPTED_PWD_W)) {
        Util::ScopedDataBlob blob(Util::EncryptPassword(v[0].Value.lpszW));
        if (!blob.Data()) {
            KVX_CFG_ERROR(function)(L"CryptProtectData failed. Error 0x%x", static_cast<unsigned>(GetLastError()));
            return MAPI_E_UNCONFIGURED;
        }
        SPropValue p{};
        p.ulPropTag = PR_KORVEX_ENCRYPTED_PWD;
        p.Value.bin.cb = blob.Size();
        p.Value.bin.lpb = const_cast<BYTE *>(blob.Data());
        hr = section->SetProps(1, &p, nullptr);
        if (FAILED(hr)) {
            KVX_CFG_ERROR(function)(L"failed on pServiceProfileSection->SetProps for password, hr = %d(%x)",
                                    static_cast<int>(hr), static_cast<unsigned>(hr));
            return hr;
        }
    }
    std::wstring host;
    for (ULONG i = 1; i < 11; ++i) {
        if (!Present(v[i], tags.aulPropTag[i])) {
            v[i].ulPropTag = PR_NULL;
        } else if (i == 1) {
            host = v[i].Value.lpszW;
            host = host.substr(0, host.find(L':'));
            v[i].Value.lpszW = host.data();
        }
    }
    hr = section->SetProps(10, v + 1, nullptr);
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"failed on pServiceProfileSection->SetProps, hr = %d(%x)", static_cast<int>(hr),
                                static_cast<unsigned>(hr));
        return hr;
    }
    return section->SaveChanges(FORCE_SAVE);
}

}  // namespace Korvex::Cfg

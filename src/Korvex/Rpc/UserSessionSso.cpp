// UserSession: single sign-on with a Negotiate (SPNEGO) token from the Windows logon, and the
// client-certificate sign-in at "/certauth". Neither the token nor the cookies reach a log.
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <sspi.h>

#include <cwchar>
#include <memory>
#include <mutex>
#include <string>

#include "Base/StringUtil.h"
#include "Errors/C_Exception.h"
#include "KorvexTrace.h"
#include "Mapi/FreeBusyUrl.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/SignInPrompts.h"
#include "Rpc/UserSession.h"
#include "Rpc/UserSessionParts.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Rpc {

namespace {

using Util::LogBits::AreaConn;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\UserSessionSso.cpp";

#define KVX_SSO_COMMENT KVX_RPC_COMMENT(AreaConn, General)

constexpr DWORD kTokenChars = 1024;

bool RealDnsDomain(std::wstring &domain)
{
    wchar_t text[258] = {};
    DWORD size = 257;
    if (!GetComputerNameExW(ComputerNameDnsDomain, text, &size)) {
        return false;
    }
    domain = text;
    return true;
}

bool RealWindowsUser(std::wstring &user)
{
    wchar_t text[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(text, &size)) {
        return false;
    }
    user = text;
    return true;
}

std::mutex g_environmentLock;
SignOnEnvironment g_environment = {RealDnsDomain, RealWindowsUser, UserSession::GetSPNEGOToken};

SignOnEnvironment Environment()
{
    std::lock_guard<std::mutex> lock(g_environmentLock);
    return g_environment;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RFC 4648 Base64 with padding, no line breaks.
wchar_t *Base64(const BYTE *bytes, size_t length)
{
    const size_t chars = (length + 2) / 3 * 4;
    auto *out = new wchar_t[chars + 1];
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        const unsigned b0 = bytes[i];
        const unsigned b1 = i + 1 < length ? bytes[i + 1] : 0;
        const unsigned b2 = i + 2 < length ? bytes[i + 2] : 0;
        const unsigned v = (b0 << 16) | (b1 << 8) | b2;
        out[o++] = static_cast<wchar_t>(kBase64[(v >> 18) & 63]);
        out[o++] = static_cast<wchar_t>(kBase64[(v >> 12) & 63]);
        out[o++] = i + 1 < length ? static_cast<wchar_t>(kBase64[(v >> 6) & 63]) : L'=';
        out[o++] = i + 2 < length ? static_cast<wchar_t>(kBase64[v & 63]) : L'=';
    }
    out[o] = L'\0';
    return out;
}

struct DownloadBody {
    void *body = nullptr;
    int size = 0;
    IStream *stream = nullptr;
    bool inStream = false;
    void Free()
    {
        delete[] static_cast<char *>(body);
        body = nullptr;
        if (stream) {
            stream->Release();
            stream = nullptr;
        }
        size = 0;
        inStream = false;
    }
    ~DownloadBody() { Free(); }
};

void WipeWide(std::wstring &text)
{
    if (!text.empty()) {
        SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    }
    text.clear();
}

}  // namespace

SignOnEnvironment UserSession::DefaultSignOnEnvironment()
{
    return {RealDnsDomain, RealWindowsUser, UserSession::GetSPNEGOToken};
}

SignOnEnvironment UserSession::SetSignOnEnvironment(const SignOnEnvironment &environment)
{
    std::lock_guard<std::mutex> lock(g_environmentLock);
    SignOnEnvironment previous = g_environment;
    g_environment = environment;
    return previous;
}

wchar_t *UserSession::GetSPNEGOToken(const wchar_t *server, const wchar_t *domain)
{
    const wchar_t *const self = L"Korvex::Rpc::UserSession::GetSPNEGOToken";
    ULONG count = 0;
    PSecPkgInfoW packages = nullptr;
    if (EnumerateSecurityPackagesW(&count, &packages) != SEC_E_OK) {
        KVX_SSO_COMMENT(L"Enumerate failed.");
        return nullptr;
    }
    bool present = false;
    for (ULONG i = 0; i < count; ++i) {
        if (packages[i].Name && wcscmp(packages[i].Name, L"Negotiate") == 0) {
            present = true;
            break;
        }
    }
    FreeContextBuffer(packages);
    if (!present) {
        KVX_SSO_COMMENT(L"Negotiate not present.");
        return nullptr;
    }
    CredHandle credentials{};
    TimeStamp expiry{};
    wchar_t package[] = L"Negotiate";
    if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr, nullptr,
                                  &credentials, &expiry) != SEC_E_OK) {
        KVX_RPC_ERROR(self)(L"Failed to get Negotiate handle.");
        return nullptr;
    }
    wchar_t spn[257] = {};
    swprintf(spn, 257, L"HTTP/%ls@%ls", server ? server : L"", domain ? domain : L"");
    KVX_SSO_COMMENT(L"SPN: %s", spn);
    SecBuffer out{};
    out.BufferType = SECBUFFER_TOKEN;
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    CtxtHandle context{};
    ULONG attributes = 0;
    const SECURITY_STATUS status =
        InitializeSecurityContextW(&credentials, nullptr, spn, ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONFIDENTIALITY, 0,
                                   SECURITY_NATIVE_DREP, nullptr, 0, &context, &outDesc, &attributes, &expiry);
    if (status < 0) {
        KVX_RPC_ERROR(self)(L"Failed to get SPNEGO token. Error=%d", static_cast<int>(status));
        FreeCredentialsHandle(&credentials);
        return nullptr;
    }
    wchar_t *encoded = out.pvBuffer && out.cbBuffer ? Base64(static_cast<BYTE *>(out.pvBuffer), out.cbBuffer) : nullptr;
    if (out.pvBuffer) {
        SecureZeroMemory(out.pvBuffer, out.cbBuffer);
        FreeContextBuffer(out.pvBuffer);
    }
    SECURITY_STATUS done = DeleteSecurityContext(&context);
    if (done != SEC_E_OK) {
        KVX_RPC_ERROR(self)(L"DeleteSecurityContext failed. Error=%d", static_cast<int>(done));
    }
    done = FreeCredentialsHandle(&credentials);
    if (done != SEC_E_OK) {
        KVX_RPC_ERROR(self)(L"FreeCredentialsHandle failed. Error=%d", static_cast<int>(done));
    }
    return encoded;
}

HRESULT UserSession::SSOAuthorize()
{
    const wchar_t *const self = L"Korvex::Rpc::UserSession::SSOAuthorize";
    const SignOnEnvironment environment = Environment();
    std::wstring domain;
    if (!environment.dnsDomain(domain) || domain.empty()) {
        KVX_SSO_COMMENT(L"Not on a domain.");
        return E_FAIL;
    }
    std::wstring user;
    if (!environment.windowsUser(user) ||
        CompareStringOrdinal(user.c_str(), -1, m_wsAccount.c_str(), -1, TRUE) != CSTR_EQUAL) {
        KVX_SSO_COMMENT(L"Name in profile (%s) doesn't match Windows user (%s).", m_wsAccount.c_str(), user.c_str());
        return E_FAIL;
    }
    Util::AutoCriticalSection guard(s_csSession);
    Connection *connection = m_pConnection.get();
    if (!connection) {
        return E_FAIL;
    }
    DownloadBody answer;
    try {
        connection->SetCurrentUser(m_wsAccount.c_str());
        wchar_t path[] = L"/service/spnego";
        try {
            connection->DoGetSynchronous(nullptr, path, &answer.body, &answer.size, &answer.stream, &answer.inStream,
                                         false, self, __LINE__);
        } catch (const FileDownloadFaultException &e) {
            if (e.StatusCode() != HTTP_STATUS_DENIED) {
                throw;
            }
            KVX_SSO_COMMENT(L"Request resulted in expected HTTP_STATUS_DENIED.");
        }
        answer.Free();
        if (connection->TestForNegotiateChallenge()) {
            wchar_t *token = environment.negotiateToken(m_wsServer.c_str(), domain.c_str());
            if (!token) {
                KVX_SSO_COMMENT(L"Couldn't obtain SPNEGO token.");
                return E_FAIL;
            }
            std::wstring header = std::wstring(L"Authorization: Negotiate ") + token;
            SecureZeroMemory(token, wcslen(token) * sizeof(wchar_t));
            Util::FreeConvertedString(token);
            try {
                connection->DoGetSynchronous(header.c_str(), path, &answer.body, &answer.size, &answer.stream,
                                             &answer.inStream, false, self, __LINE__);
            } catch (...) {
                WipeWide(header);
                throw;
            }
            WipeWide(header);
            answer.Free();
        } else {
            KVX_SSO_COMMENT(L"No Negotiate challenge. Will look for usable token in response.");
        }
    } catch (const Util::C_Exception &) {
        throw;
    } catch (...) {
        KVX_RPC_ERROR(self)(L"SSO DoGet excepted.");
        return E_FAIL;
    }
    wchar_t token[kTokenChars] = {};
    if (!connection->GetAuthToken(token, kTokenChars)) {
        KVX_RPC_ERROR(self)(L"Couldn't obtain Korvex SSO auth token.");
        return E_FAIL;
    }
    KVX_SSO_COMMENT(L"Got Korvex SSO auth token.");
    m_wsAuthToken = token;
    SecureZeroMemory(token, sizeof(token));
    return S_OK;
}

HRESULT UserSession::CertAuth()
{
    const wchar_t *const self = L"Korvex::Rpc::UserSession::CertAuth";
    Connection *connection = m_pConnection.get();
    if (!connection) {
        return E_FAIL;
    }
    connection->SetNeedsCertAuth(TRUE);
    DownloadBody answer;
    try {
        wchar_t path[] = L"/certauth";
        connection->DoGetSynchronous(nullptr, path, &answer.body, &answer.size, &answer.stream, &answer.inStream, false,
                                     self, __LINE__);
    } catch (const Util::C_Exception &) {
        connection->SetNeedsCertAuth(FALSE);
        throw;
    } catch (...) {
        // The 302 this sign-in expects comes as a download fault.
    }
    connection->SetNeedsCertAuth(FALSE);
    answer.Free();
    wchar_t token[kTokenChars] = {};
    wchar_t location[2048] = {};
    if (connection->GetLastHttpStatusCode() != HTTP_STATUS_REDIRECT) {
        KVX_RPC_ERROR(self)(L"CertAuth didn't return expected redirect.");
    } else if (!connection->GetAuthToken(token, kTokenChars)) {
        KVX_RPC_ERROR(self)(L"Couldn't obtain certauth token.");
    } else if (const unsigned port = connection->GetRedirectPort(location, 2048); port == 0) {
        KVX_RPC_ERROR(self)(L"No redirect.");
    } else {
        m_wsAuthToken = token;
        SecureZeroMemory(token, sizeof(token));
        m_nRedirectPort = port;
        KVX_SSO_COMMENT(L"Successfully read redirect port (%d) and token.", static_cast<int>(port));
        gConnMgr.RedirectAll(m_wsServer.c_str(), port);
        Mapi::FixFBUrl(static_cast<int>(Port()), m_bSecure, m_wsServer.c_str(), m_wsAuthToken.c_str());
        m_dwAuthState = kAuthenticated;
        ResetPasswordPromptCount();
        m_bAuthExpired = FALSE;
        return S_OK;
    }
    SecureZeroMemory(token, sizeof(token));
    connection->Disconnect();
    return E_FAIL;
}

}  // namespace Korvex::Rpc

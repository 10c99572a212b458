// Server certificates over real TLS: a self-signed server trusted through the real dialog (run
// headless), a certificate that changes under a trust, a trust period that ran out, and a
// CA-signed server met while a trust record exists. Nothing of a request reaches a server whose
// certificate has not been accepted.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Environment/ProcessIdentity.h"
#include "Locale/KorvexLocale.h"
#include "LogCapture.h"
#include "Mapi/CertTrustMgr.h"
#include "Requests/AuthRequest.h"
#include "Rpc/CertTrustDlgResources.h"
#include "Rpc/Connection.h"
#include "Rpc/UserSession.h"
#include "Rpc/WinHttpException.h"
#include "ScriptedUi.h"
#include "ServerScript.h"
#include "SoapTest.h"

namespace Korvex::Test {
namespace cert_trust_test {

using Rpc::Connection;
using Rpc::WinHttpException;

std::wstring Localized(const wchar_t *key)
{
    const wchar_t *text = Util::GetLocalizedString(key);
    return text ? text : L"";
}

std::wstring ItemText(HWND dialog, int id)
{
    wchar_t text[1024] = {};
    GetDlgItemTextW(dialog, id, text, 1024);
    return text;
}

std::vector<std::wstring> ListLines(HWND dialog)
{
    std::vector<std::wstring> lines;
    const LRESULT count = SendDlgItemMessageW(dialog, IDC_CERT_TRUST_ISSUES, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t line[512] = {};
        SendDlgItemMessageW(dialog, IDC_CERT_TRUST_ISSUES, LB_GETTEXT, static_cast<WPARAM>(i),
                            reinterpret_cast<LPARAM>(line));
        lines.push_back(line);
    }
    return lines;
}

void Click(HWND dialog, int id)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

FILETIME Now()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

LONGLONG Ticks(const FILETIME &time)
{
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FILETIME Plus(const FILETIME &time, LONGLONG units)
{
    ULARGE_INTEGER value{};
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    value.QuadPart += static_cast<ULONGLONG>(units);
    return FILETIME{value.LowPart, value.HighPart};
}

// The requests that carried anything of a request of the connection: a call, a cookie or a body
// (the certificate probe's bare GET carries none of them).
size_t Carried(const ServerScript &script)
{
    size_t count = 0;
    for (const Json::Value &record : script.Requests()) {
        const bool bare = record["call"].isNull() && !ServerScript::HasHeader(record, "Cookie") &&
                          record["body_size"].asInt() == 0;
        count += bare ? 0 : 1;
    }
    return count;
}

// The accounts of the connection tests, on the server the test talks to.
void Seed(const ServerScript &script)
{
    TestServer::Reply reply = script.Server().Control(
        L"POST", L"/seed",
        "{\"accounts\": [{\"name\": \"rpc-user@korvex.test\", \"password\": \"rpc-user-secret\"}]}");
    ASSERT_EQ(200u, reply.status) << reply.body;
}

constexpr LONGLONG kSecond = 10000000LL;
constexpr LONGLONG kHour = 3600LL * kSecond;

class CertTrust : public SoapTest {
protected:
    void SetUp() override
    {
        SoapTest::SetUp();
        m_uiFlag = Rpc::UserSession::GetUIFlag();
        Rpc::UserSession::SetUIFlag(1);
        Util::SetGloballySuppressCertTrustDlg(0);
        Mapi::gCertTrustMgr.ClearTrust();
    }

    void TearDown() override
    {
        Mapi::gCertTrustMgr.ClearTrust();
        Util::SetGloballySuppressCertTrustDlg(0);
        Rpc::UserSession::SetUIFlag(m_uiFlag);
        SoapTest::TearDown();
    }

    // The sign-in carries a password: the one request that must never reach an unaccepted server.
    static DWORD SignIn(Connection &connection)
    {
        Rpc::AuthRequest auth(kUser, kUserPassword, L"127.0.0.1", nullptr, 0, nullptr);
        IXMLDOMDocument2 *answer = nullptr;
        try {
            connection.SendRequestSynchronous(auth, &answer, L"CertTrust::SignIn", __LINE__);
        } catch (const WinHttpException &e) {
            return e.ExcepNum();
        }
        if (answer) {
            answer->Release();
        }
        return 0;
    }

    static void SwitchCertificate(const ServerScript &script, const char *variant)
    {
        const std::string body = std::string(R"({"tls_variant": ")") + variant + "\"}";
        ASSERT_EQ(200u, script.Server().Control(L"POST", L"/config", body).status);
    }

    int m_uiFlag = 0;
};

TEST_F(CertTrust, ASelfSignedServerIsTrustedThroughTheDialogThenItsNewCertificateIsRefused)
{
    ServerScript script(TestServer::Transport::SelfSigned);
    Seed(script);
    LogCapture log;
    ScriptedUi ui;
    std::vector<std::wstring> issues;
    ui.RunDialog([&](HWND dialog) {
        issues = ListLines(dialog);
        SendDlgItemMessageW(dialog, IDC_CERT_TRUST_PERIOD, CB_SETCURSEL, 2, 0);  // 1 hour
        Click(dialog, IDC_CERT_TRUST_PROCEED);
        Click(dialog, IDC_CERT_TRUST_CONNECT);
    });
    Connection connection(L"trust", script.Server().Host().c_str(), script.Server().Port(), TRUE, 1, nullptr, FALSE);
    const FILETIME before = Now();
    EXPECT_EQ(0u, SignIn(connection));
    const FILETIME after = Now();
    ASSERT_FALSE(issues.empty());
    EXPECT_NE(issues.end(), std::find(issues.begin(), issues.end(), Localized(L"DLG_CERT_TRUST_LBSTRING_UNKNOWN_CA")));
    EXPECT_GE(log.Count(Util::LogBits::General, L"Connection is TRUSTED -> suppress WinHttp checks"), 1u);
    // The trust runs one hour from the click: the persisted text names that second.
    const Util::FINGERPRINT fingerprint = connection.GetServerCertFingerprint();
    const std::wstring trust = Mapi::gCertTrustMgr.GetTrustString();
    // The click falls somewhere between the two readings, which a slow machine puts seconds apart.
    bool named = false;
    for (LONGLONG offset = 0; !named && offset <= Ticks(after) - Ticks(before) + kSecond; offset += kSecond) {
        named = trust == Mapi::CertTrustMgr::TrustString(Plus(before, kHour + offset), fingerprint);
    }
    EXPECT_TRUE(named) << trust;
    // The first attempt sent nothing: the server saw the sign-in once, after the trust.
    ASSERT_EQ(1u, Carried(script));

    // Another certificate under the same trust: refused before a byte of the request leaves.
    SwitchCertificate(script, "expired");
    std::wstring text;
    ui.RunDialog([&](HWND dialog) {
        text = ItemText(dialog, IDC_CERT_TRUST_TEXT);
        Click(dialog, IDC_CERT_TRUST_DONT_CONNECT);
    });
    ui.ExpectMessageBox(Localized(L"MBOX_CONFIRM_DONT_CONNECT").substr(0, 20), IDOK);
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_SECURE_FAILURE), SignIn(connection));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"*** New certificate encountered ***"));
    EXPECT_NE(std::wstring::npos, text.find(Localized(L"DLG_CERT_TRUST_LBL_LIST_ADDITIONAL_NEW_CERT"))) << text;
    EXPECT_EQ(1u, Carried(script));
    EXPECT_FALSE(Mapi::gCertTrustMgr.TrustTimeExists());
    SwitchCertificate(script, "self-signed");
}

TEST_F(CertTrust, ATrustPeriodThatRanOutRefusesTheSendWithoutTraffic)
{
    ServerScript script(TestServer::Transport::SelfSigned);
    Seed(script);
    LogCapture log;
    ScriptedUi ui;
    ui.RunDialog([&](HWND dialog) {
        SendDlgItemMessageW(dialog, IDC_CERT_TRUST_PERIOD, CB_SETCURSEL, 1, 0);  // 5 minutes
        Click(dialog, IDC_CERT_TRUST_PROCEED);
        Click(dialog, IDC_CERT_TRUST_CONNECT);
    });
    Connection connection(L"expiry", script.Server().Host().c_str(), script.Server().Port(), TRUE, 1, nullptr, FALSE);
    ASSERT_EQ(0u, SignIn(connection));
    ASSERT_EQ(1u, Carried(script));
    // The same trust, but ended a minute ago.
    PCCERT_CONTEXT certificate = connection.GetServerCert();
    const Util::FINGERPRINT fingerprint = connection.GetServerCertFingerprint();
    Mapi::gCertTrustMgr.SetTrust(script.Server().Host().c_str(), certificate, &fingerprint, Plus(Now(), -kHour / 60),
                                 FALSE);
    if (certificate) {
        CertFreeCertificateContext(certificate);
    }
    std::wstring text;
    ui.RunDialog([&](HWND dialog) {
        text = ItemText(dialog, IDC_CERT_TRUST_TEXT);
        Click(dialog, IDC_CERT_TRUST_DONT_CONNECT);
    });
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_SECURE_FAILURE), SignIn(connection));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"Denying connect because trust interval expired"));
    EXPECT_NE(std::wstring::npos, text.find(Localized(L"DLG_CERT_TRUST_LBL_LIST_ADDITIONAL_TIME_EXPIRED"))) << text;
    EXPECT_EQ(1u, Carried(script));
}

TEST_F(CertTrust, ACaSignedServerClearsAnObsoleteTrust)
{
    ServerScript script(TestServer::Transport::Tls);
    Seed(script);
    LogCapture log;
    Util::FINGERPRINT other{};
    other.bytes[0] = 1;
    Mapi::gCertTrustMgr.SetTrust(script.Server().Host().c_str(), nullptr, &other, Plus(Now(), kHour), FALSE);
    ASSERT_TRUE(Mapi::gCertTrustMgr.TrustTimeExists());
    Connection connection(L"ca", script.Server().Host().c_str(), script.Server().Port(), TRUE, 1, nullptr, FALSE);
    EXPECT_EQ(0u, SignIn(connection));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"Cert verified successfully without trust -> Clearing trust data."));
    EXPECT_FALSE(Mapi::gCertTrustMgr.TrustTimeExists());
    const Util::FINGERPRINT served = connection.GetServerCertFingerprint();
    EXPECT_NE(0, memcmp(served.bytes, Util::FINGERPRINT{}.bytes, sizeof served.bytes));
}

}  // namespace cert_trust_test
}  // namespace Korvex::Test

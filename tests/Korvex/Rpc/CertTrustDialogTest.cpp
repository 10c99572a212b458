// The trust dialog's rules and window without a server: periods and trust-until times, the issue
// list, the sentence per purpose, an untrustable certificate (no way to trust it), the refusals
// before any dialog, and the fingerprint of a certificate.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Environment/ProcessIdentity.h"
#include "HostProcess.h"
#include "ProfileSandbox.h"
#include "Rpc/ConnectionMgr.h"
#include "Locale/KorvexLocale.h"
#include "LogCapture.h"
#include "Mapi/CertTrustMgr.h"
#include "Rpc/CCertTrustDlg.h"
#include "Rpc/Connection.h"
#include "Rpc/UserSession.h"
#include "Rpc/WinHttpException.h"
#include "ScriptedUi.h"

namespace Korvex::Test {
namespace cert_trust_dialog_test {

using Rpc::CCertTrustDlg;
using Rpc::Connection;

// A null text becomes an empty string, because constructing a std::wstring from a null pointer is
// undefined behaviour.
std::wstring Localized(const wchar_t *key)
{
    const wchar_t *text = Util::GetLocalizedString(key);
    return text ? text : L"";
}

// A certificate made on the spot, with the subject's common name.
PCCERT_CONTEXT MakeCertificate(const wchar_t *commonName)
{
    const std::wstring subject = std::wstring(L"CN=") + commonName;
    DWORD size = 0;
    // The first call passes no buffer and only reports the encoded size in bytes. The second call
    // fills a buffer of exactly that size.
    CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr);
    std::vector<BYTE> name(size);
    CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, name.data(), &size, nullptr);
    CERT_NAME_BLOB blob{size, name.data()};
    // The zero and null arguments leave key, algorithm and validity to the system's defaults. The
    // caller owns the returned context and must release it with CertFreeCertificateContext. It is
    // null on failure, so callers check it first.
    return CertCreateSelfSignCertificate(0, &blob, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Reaches the connection's protected issue analysis.
class IssueProbe : public Connection {
public:
    using Connection::Connection;
    using Connection::LogCertIssues;
};

TEST(CertTrustDialog, PeriodsGiveTheirTrustUntil)
{
    struct Case {
        int choice;
        bool bes;
        unsigned minutes;
        bool sessionOnly;
    };
    // Choice 0 trusts for the session only and has no minutes. Choices 1 to 5 give five minutes,
    // an hour, a day (1440), a week (10080) and four weeks (28 * 1440 = 40320). 6 and -1 give 0
    // minutes without the session flag. With bes set the choice no longer matters: 0 and 3 both
    // give 4838400 minutes, which is 3360 days, and neither is session-only.
    const Case cases[] = {
        {0, false, 0, true},       {1, false, 5, false},    {2, false, 60, false}, {3, false, 1440, false},
        {4, false, 10080, false},  {5, false, 40320, false}, {6, false, 0, false},  {-1, false, 0, false},
        {0, true, 4838400, false}, {3, true, 4838400, false},
    };
    for (const Case &c : cases) {
        // Starting from the opposite of the expected value makes the test fail if PeriodMinutes
        // leaves its output parameter unset.
        bool sessionOnly = !c.sessionOnly;
        EXPECT_EQ(c.minutes, CCertTrustDlg::PeriodMinutes(c.choice, c.bes, sessionOnly)) << c.choice << c.bes;
        EXPECT_EQ(c.sessionOnly, sessionOnly) << c.choice << c.bes;
    }
    // A FILETIME counts steps of 100 ns, so one minute is 600000000 of them. A week is
    // 6048000000000 steps, far more than the low half can hold: the high half grows by 1408 and
    // the low half by 686047232. The two halves are therefore joined into 64 bits before they are
    // subtracted.
    const FILETIME now{0x89ABCDEF, 0x01D00000};
    const FILETIME week = CCertTrustDlg::TrustUntil(now, 10080);
    const ULONGLONG from = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const ULONGLONG to = (static_cast<ULONGLONG>(week.dwHighDateTime) << 32) | week.dwLowDateTime;
    EXPECT_EQ(10080ULL * 600000000ULL, to - from);
}

TEST(CertTrustDialog, IssueLinesComeInBitOrderAndTheNameLineNeedsAName)
{
    PCCERT_CONTEXT named = MakeCertificate(L"mail.example.test");
    ASSERT_NE(nullptr, named);
    // The bits are written here from high to low, while the lines must come out lowest bit first:
    // 0x1 gives the failed revocation check at the top and 0x80000000 the channel error at the
    // bottom.
    const DWORD all = 0x80000000 | 0x40 | 0x20 | 0x10 | 0x8 | 0x4 | 0x2 | 0x1;
    const std::vector<std::wstring> lines = CCertTrustDlg::IssueLines(all, named, L"127.0.0.1");
    const std::vector<std::wstring> expected = {
        Localized(L"DLG_CERT_TRUST_LBSTRING_REVOKE_CHECK_FAILED"), Localized(L"DLG_CERT_TRUST_LBSTRING_CORRUPT"),
        Localized(L"DLG_CERT_TRUST_LBSTRING_REVOKED"),             Localized(L"DLG_CERT_TRUST_LBSTRING_UNKNOWN_CA"),
        Localized(L"DLG_CERT_TRUST_LBSTRING_INVALID_CN"),          Localized(L"DLG_CERT_TRUST_LBSTRING_INVALID_DATE"),
        Localized(L"DLG_CERT_TRUST_LBSTRING_WRONG_USAGE"),
        Localized(L"DLG_CERT_TRUST_LBSTRING_SECURITY_CHANNEL_ERROR"),
    };
    EXPECT_EQ(expected, lines);
    // Without a certificate there is no name to show: that line is left out.
    EXPECT_EQ(std::vector<std::wstring>{Localized(L"DLG_CERT_TRUST_LBSTRING_UNKNOWN_CA")},
              CCertTrustDlg::IssueLines(0x10 | 0x8, nullptr, L"127.0.0.1"));
    CertFreeCertificateContext(named);

    EXPECT_STREQ(L"DLG_CERT_TRUST_LBL_LIST", CCertTrustDlg::PurposeKey(Rpc::CONN_PURPOSE_GENERAL));
    EXPECT_STREQ(L"DLG_CERT_TRUST_LBL_LIST_GALSYNC", CCertTrustDlg::PurposeKey(Rpc::CONN_PURPOSE_GAL_SYNC));
    EXPECT_STREQ(L"DLG_CERT_TRUST_LBL_LIST_AUTOUPGRADE", CCertTrustDlg::PurposeKey(Rpc::CONN_PURPOSE_UPDATE_CHECK));
    // A value that is not a known purpose gives an empty string and not a null pointer.
    EXPECT_STREQ(L"", CCertTrustDlg::PurposeKey(static_cast<Rpc::CONNECTION_PURPOSE>(9)));
}

TEST(CertTrustDialog, TheFingerprintIsTheSha1OfTheEncodedCertificate)
{
    LogCapture log;
    Util::FINGERPRINT fingerprint{};
    EXPECT_FALSE(Connection::CalcCertFingerprint(nullptr, fingerprint));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"NULL certificate"));
    PCCERT_CONTEXT certificate = MakeCertificate(L"fp.example.test");
    ASSERT_NE(nullptr, certificate);
    ASSERT_TRUE(Connection::CalcCertFingerprint(certificate, fingerprint));
    BYTE hash[20] = {};
    // The size is read as well as written: it must hold the buffer's capacity before the call. The
    // system's own SHA-1 property serves as a reference that does not depend on
    // CalcCertFingerprint.
    DWORD size = sizeof hash;
    ASSERT_TRUE(CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size));
    EXPECT_EQ(0, memcmp(hash, fingerprint.bytes, 20));

    Connection connection(L"fp", L"127.0.0.1", 1, TRUE, 1, nullptr, FALSE);
    // Setting the certificate also updates the stored fingerprint, and setting null clears both.
    // The fingerprint then equals a value-initialised one, so no old value stays behind for a
    // connection without a certificate.
    connection.SetServerCert(certificate);
    EXPECT_EQ(0, memcmp(hash, connection.GetServerCertFingerprint().bytes, 20));
    connection.SetServerCert(nullptr);
    EXPECT_EQ(0, memcmp(Util::FINGERPRINT{}.bytes, connection.GetServerCertFingerprint().bytes, 20));
    EXPECT_EQ(nullptr, connection.GetServerCert());
    CertFreeCertificateContext(certificate);
}

// The UI flag, the suppress flag and the recorded trusts are shared by the whole process. The
// fixture puts them into a known state before each test and cleans up afterwards, so that one
// test's refusal or trust cannot decide the outcome of another.
class CertTrustDialogRun : public testing::Test {
protected:
    void SetUp() override
    {
        // The old flag must be read before it is overwritten, or TearDown would restore the
        // fixture's own value.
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
    }
    int m_uiFlag = 0;
};

TEST_F(CertTrustDialogRun, AnInvalidCertificateCannotBeTrusted)
{
    // Revoked and invalid (corrupt) certificates: the dialog only lets the user not connect.
    for (DWORD issues : {DWORD{0x2}, DWORD{0x4 | 0x2}}) {
        IssueProbe connection(L"untrustable", L"127.0.0.1", 1, TRUE, 1, nullptr, FALSE);
        connection.SetPurpose(Rpc::CONN_PURPOSE_SYNC);
        connection.LogCertIssues(issues);
        EXPECT_FALSE(connection.IsTrustable());
        ScriptedUi ui;
        BOOL proceedEnabled = TRUE;
        std::wstring warning;
        std::wstring text;
        // The script has to be in place before ShowCertTrustDlg opens the window. It runs while
        // the dialog is up, so the controls can be read only here, and the values are kept for the
        // checks after the dialog has closed.
        ui.RunDialog([&](HWND dialog) {
            proceedEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_CERT_TRUST_PROCEED));
            wchar_t buffer[1024] = {};
            GetDlgItemTextW(dialog, IDC_CERT_TRUST_WARNING, buffer, 1024);
            warning = buffer;
            GetDlgItemTextW(dialog, IDC_CERT_TRUST_TEXT, buffer, 1024);
            text = buffer;
            // The click is posted and not sent, so it is handled only after this callback has
            // returned and not in the middle of it.
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_CERT_TRUST_DONT_CONNECT, BN_CLICKED), 0);
        });
        // 0x2 is the first value of the loop, so only that pass meets the one-time question.
        // Changing the order of the values would put the expectation on the wrong pass.
        if (issues == 0x2) {
            // Outside Outlook the first "Don't connect" of the process is confirmed.
            ui.ExpectMessageBox(Localized(L"MBOX_CONFIRM_DONT_CONNECT").substr(0, 20), IDOK);
        }
        EXPECT_FALSE(Mapi::gCertTrustMgr.ShowCertTrustDlg(&connection));
        EXPECT_FALSE(proceedEnabled);
        EXPECT_EQ(Localized(L"DLG_CERT_TRUST_LBL_WARNING_CANT_TRUST"), warning);
        // Only the start of the text is compared: it must open with the sentence for the purpose
        // set above, and more may follow.
        EXPECT_EQ(0u, text.find(Localized(L"DLG_CERT_TRUST_LBL_LIST_SYNC"))) << text;
        EXPECT_FALSE(Mapi::gCertTrustMgr.TrustTimeExists());
    }
}

TEST_F(CertTrustDialogRun, NoDialogIsShownWhereNoneMayBe)
{
    LogCapture log;
    Connection connection(L"quiet", L"127.0.0.1", 1, TRUE, 1, nullptr, FALSE);
    ScriptedUi ui;  // any dialog or box would fail the test
    EXPECT_FALSE(Mapi::gCertTrustMgr.ShowCertTrustDlg(nullptr));
    // The refusals are set up one at a time. The UI flag goes back to 1 before the suppress flag
    // is set, so that the third refusal comes from the suppress flag alone. The counts below then
    // show that each of the two reasons was logged exactly once over all three calls.
    Rpc::UserSession::SetUIFlag(0);
    EXPECT_FALSE(Mapi::gCertTrustMgr.ShowCertTrustDlg(&connection));
    Rpc::UserSession::SetUIFlag(1);
    Util::SetGloballySuppressCertTrustDlg(1);
    EXPECT_FALSE(Mapi::gCertTrustMgr.ShowCertTrustDlg(&connection));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"Cert Trust UI suppressed due to UI flag"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"opted not to connect for mail-enabled-app"));

    // Without a dialog the decision is a refusal: disconnect and throw with the certificate.
    Util::SetGloballySuppressCertTrustDlg(0);
    // From here on the connection itself forbids the dialog, and the two global flags allow it
    // again.
    connection.SetCertTrustDlgAllowed(FALSE);
    PCCERT_CONTEXT certificate = MakeCertificate(L"denied.example.test");
    // The certificate gives the disconnect something visible to undo: it must be gone from the
    // connection after the throw.
    connection.SetServerCert(certificate);
    int retry = 0;
    try {
        connection.HandleCertError(ERROR_WINHTTP_SECURE_FAILURE, retry, 1);
        ADD_FAILURE() << "no exception";
    } catch (const Rpc::WinHttpException &e) {
        EXPECT_EQ(static_cast<DWORD>(ERROR_WINHTTP_SECURE_FAILURE), e.ExcepNum());
    }
    EXPECT_EQ(0, retry);
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"Cert failure detected, but trust dlg not allowed"));
    EXPECT_EQ(nullptr, connection.GetServerCert());  // disconnected
    retry = 0;
    // With 0 as the last argument the same error does not throw: the call returns normally and the
    // retry count stays 0.
    connection.HandleCertError(ERROR_WINHTTP_SECURE_FAILURE, retry, 0);
    EXPECT_EQ(0, retry);
    EXPECT_TRUE(ui.Requests().empty());
    CertFreeCertificateContext(certificate);
}

using StoreCallsFn = LONG(WINAPI *)();

// In OUTLOOK.EXE: "Don't Connect" on a general connection with a trust recorded. args: the results
// file. Writes whether the offline question was asked, the dialog's result, the store's count of
// offline switches, whether a trust remains and whether the connection is still trusted.
KVX_CHILD_ROLE(cert_dont_connect)
{
    // Separate exit codes tell the parent how far the child got: 2 means that no results file was
    // named, 3 that the store DLL or its counter could not be found. The parent accepts only 0.
    if (args.empty()) {
        return 2;
    }
    HMODULE store = LoadLibraryW((BinDir() + L"\\rpc_offline_store\\KVXSTORE32.dll").c_str());
    auto calls = store ? reinterpret_cast<StoreCallsFn>(
                             reinterpret_cast<void *>(GetProcAddress(store, "KvxOfflineStoreCalls")))
                       : nullptr;
    if (!calls) {
        return 3;
    }
    ProfileSandbox::SetClientVersion(L"Outlook.Application.16");
    Rpc::UserSession::SetGlobalProfileName(L"Korvex Profile");
    Rpc::UserSession::SetUIFlag(1);
    Rpc::UserSession::SetKorvexUIFlag(0);
    Util::FINGERPRINT fingerprint{};
    // One non-zero byte tells this fingerprint apart from a value-initialised one.
    fingerprint.bytes[3] = 7;
    FILETIME until{};
    GetSystemTimeAsFileTime(&until);
    // One step of the high half is 2^32 * 100 ns, about 429 seconds. The recorded trust therefore
    // does not run out by itself while the dialog is handled, and its absence at the end means
    // that it was removed.
    until.dwHighDateTime += 1;
    Mapi::gCertTrustMgr.SetTrust(L"127.0.0.1", nullptr, &fingerprint, until, FALSE);
    Connection connection(L"general", L"127.0.0.1", 1, TRUE, 1, nullptr, FALSE);
    // The connection is marked as trusted as well, since the refusal has to undo both this mark
    // and the trust recorded in the manager.
    connection.SetTrusted(1);
    std::wstring asked;
    // The result starts as TRUE, so a 0 in the results file can come only from the call itself.
    BOOL result = TRUE;
    {
        // Both scripted answers must be registered before ShowCertTrustDlg is called, because that
        // call returns only when the dialog and the question have been answered.
        ScriptedUi ui;
        ui.RunDialog([](HWND dialog) {
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_CERT_TRUST_DONT_CONNECT, BN_CLICKED), 0);
        });
        ui.ExpectMessageBox(Localized(L"MBOX_CONFIRM_OFFLINE").substr(0, 20), IDYES);
        result = Mapi::gCertTrustMgr.ShowCertTrustDlg(&connection);
        for (const Util::UiRequest &request : ui.Requests()) {
            // Requests lists the dialog as well as the box, so the kind is checked to keep only
            // the caption of the question.
            if (request.kind == Util::UiRequest::Kind::MessageBox) {
                asked = request.caption;
            }
        }
    }
    // The switch runs on a worker of its own.
    for (int i = 0; i < 200 && calls() == 0; ++i) {
        Sleep(50);
    }
    WriteLines(args[0], {asked, std::to_wstring(result), std::to_wstring(calls()),
                         std::to_wstring(Mapi::gCertTrustMgr.TrustTimeExists()), std::to_wstring(connection.IsTrusted())});
    return 0;
}

// Only a process running as OUTLOOK.EXE gets the offline question, so the scenario runs in a child
// and reports through a file. The profile is cleaned before and after, because the child works
// with profile settings.
TEST(CertTrustDialogInOutlook, DontConnectAsksToGoOfflineThenSwitchesAndForgetsTheTrust)
{
    ProfileSandbox::Clean();
    const std::wstring results = BinDir() + L"\\cert_dont_connect_results.txt";
    const ProcessResult run = RunProgram(BinDir() + L"\\OUTLOOK.EXE", {L"--child=cert_dont_connect", results}, 90000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    const std::vector<std::wstring> lines = ReadLines(results);
    // This must stop the test when lines are missing, since the checks below index all five.
    ASSERT_EQ(5u, lines.size());
    // The lines follow the order in which the child wrote them: caption of the question, dialog
    // result, number of offline switches, trust still recorded, connection still trusted.
    EXPECT_EQ(Localized(L"MBOX_CAPTION_CONFIRM_OFFLINE"), lines[0]);
    EXPECT_EQ(L"0", lines[1]);
    EXPECT_EQ(L"1", lines[2]);
    EXPECT_EQ(L"0", lines[3]);
    EXPECT_EQ(L"0", lines[4]);
    DeleteFileW(results.c_str());
    ProfileSandbox::Clean();
}

}  // namespace cert_trust_dialog_test
}  // namespace Korvex::Test

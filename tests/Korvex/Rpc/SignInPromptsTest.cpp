// The sign-in dialogs, run for real (headless, scripted) from the store provider's templates, and
// the sign-in branches they drive against the test server; the sender-list texts.
#include <windows.h>
#include <mapix.h>

#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "ExchangeTest.h"
#include "IdMap/CWhiteBlackListSync.h"
#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "RegistrySandbox.h"
#include "Rpc/SignInDialogIds.h"
#include "Rpc/SignInPrompts.h"
#include "Rpc/UserSession.h"
#include "ScriptedUi.h"
#include "TestSeed.h"

namespace Korvex::Test::SignInPromptsTest {

using Rpc::UserSession;

// The account name and password appear again as narrow text in the JSON of SetUp and TearDown.
// Change them together, or the sign-ins will not match the seeded account.
const wchar_t kPromptUser[] = L"prompt-user@korvex.test";
const wchar_t kPromptPassword[] = L"prompt-secret";
const wchar_t kPromptProfile[] = L"PromptProfile";

// The buffer starts zeroed, so a missing control gives an empty string. Text of 512 characters or
// more is cut to 511.
std::wstring DialogText(HWND dialog, int id)
{
    wchar_t text[512] = {};
    GetDlgItemTextW(dialog, id, text, 512);
    return text;
}

class SignInPrompts : public SoapTest {
protected:
    void SetUp() override
    {
        SoapTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
        RegistrySandbox::Clean();
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"Other", 1);  // a device id
        // Module lookup goes by file name, so a copy already loaded would be found in place of
        // this one, and freeing m_store would not unload it. The test without the store module
        // relies on that unload.
        ASSERT_EQ(nullptr, GetModuleHandleW(L"KVXSTORE32.dll"));
        m_store = LoadLibraryW((BinDir() + L"\\signin_store\\KVXSTORE32.dll").c_str());
        ASSERT_NE(nullptr, m_store);
        TestServer::Reply reply = TestServer().Control(
            L"POST", L"/seed", "{\"accounts\": [{\"name\": \"prompt-user@korvex.test\", \"password\": \"prompt-secret\"}]}");
        ASSERT_EQ(200u, reply.status) << reply.body;
        // The flag is shared by the whole process, so its old value is kept for TearDown. The
        // value 1 lets the dialogs appear.
        m_uiFlag = UserSession::GetUIFlag();
        UserSession::SetUIFlag(1);
        // Password dialogs are limited to three, so the count is cleared before and after each
        // test to keep one test from using up another's.
        Rpc::ResetPasswordPromptCount();
    }
    void TearDown() override
    {
        UserSession::ReleaseSharedSessions();
        UserSession::SetUIFlag(m_uiFlag);
        Rpc::ResetPasswordPromptCount();
        // The tests alter the account on the server, which outlives them. This puts back the
        // password, drops the forced change and the two-factor code, and forgets trusted devices,
        // so that the next sign-in starts plain.
        TestServer().Control(L"POST", L"/account",
                             "{\"account\": \"prompt-user@korvex.test\", \"password\": \"prompt-secret\","
                             " \"mustChangePassword\": false, \"twoFactorCode\": \"\", \"clearTrustedTokens\": true}");
        // The pointer is null when a test has already unloaded the module itself or SetUp stopped
        // before loading it.
        if (m_store) {
            FreeLibrary(m_store);
        }
        RegistrySandbox::Clean();
        SoapTest::TearDown();
    }
    // The host and port are those of the scripted server, which lets a test inject faults and read
    // back the requests. Dialogs run inside this call, so their answers must be queued before it.
    UserSession *Create(const wchar_t *password)
    {
        return UserSession::CreateInstance(kPromptProfile, kPromptUser, password, script.Server().Host().c_str(),
                                           script.Server().Port(), FALSE, 1, nullptr, false, 0, FALSE);
    }

    ServerScript script;
    HMODULE m_store = nullptr;
    int m_uiFlag = 0;
};

TEST_F(SignInPrompts, AWrongPasswordOpensThePasswordDialogReadyForThePassword)
{
    ScriptedUi ui;
    bool focused = false;
    std::wstring shownUser;
    ui.RunDialog([&](HWND dialog) {
        shownUser = DialogText(dialog, IDC_KVX_USERNAME);
        // The focus is read before any text is set or button pressed, so it shows where the dialog
        // itself put it.
        focused = GetFocus() == GetDlgItem(dialog, IDC_KVX_PASSWORD);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_KVX_CONFIRM)));
        // OK with an empty password keeps the dialog open after a warning.
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        SetDlgItemTextW(dialog, IDC_KVX_PASSWORD, kPromptPassword);
        // OK is posted, not sent, so the callback returns before the dialog handles it and closes.
        // The earlier OK is sent, so its warning is over before the password is filled in.
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    ui.ExpectMessageBox(L"Please enter your username and password.", IDOK);
    UserSession::SetGlobalProfileName(kPromptProfile);
    UserSession *session = Create(L"wrong");
    EXPECT_EQ(kPromptUser, shownUser);
    EXPECT_TRUE(focused);
    EXPECT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    EXPECT_EQ(2u, ui.Requests().size());  // the dialog and its warning
}

// The server refusing the name typed into the dialog: the notice names it whole.
TEST_F(SignInPrompts, ANameTheServerRefusesIsNamedInTheNotice)
{
    ScriptedUi ui;
    ui.RunDialog([&](HWND dialog) {
        SetDlgItemTextW(dialog, IDC_KVX_PASSWORD, kPromptPassword);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    ui.ExpectMessageBox(L"The name 'prompt-user@korvex.test' is not valid because it contains", IDOK);
    // With "skip" at 1 the first AuthRequest, carrying the wrong password, gets the server's own
    // answer. The fault meets the second one, sent after the dialog.
    script.Inject(R"({"call": "AuthRequest", "skip": 1, "fault": "service.INVALID_REQUEST", "reason": "bad name"})");
    Create(L"wrong");
    EXPECT_EQ(2u, ui.Requests().size());  // the dialog and the notice
}

TEST_F(SignInPrompts, ThreePasswordDialogsThenTheCloseNoticeOnceThenNoWindow)
{
    ScriptedUi ui;
    for (int i = 0; i < 3; ++i) {
        ui.AnswerDialog(IDOK);  // the record stays empty: the server refuses again
    }
    ui.ExpectMessageBox(L"Outlook will now close", IDOK);
    UserSession *session = Create(L"wrong");
    EXPECT_EQ(UserSession::kAuthEnded, session->GetAuthState());
    Rpc::PasswordPrompt prompt;
    // No further dialog is queued, so this call must return IDCANCEL by itself: once the limit is
    // reached the box counts as cancelled without opening.
    EXPECT_EQ(IDCANCEL, Rpc::PasswordBox(prompt));
}

TEST_F(SignInPrompts, NoDialogIsShownWhereNoneMayBe)
{
    ScriptedUi ui;
    Rpc::PasswordPrompt password;
    Rpc::TwoFactorPrompt code;
    // This flag holds back the password dialog alone, while the UI flag set to 0 further down
    // holds back both.
    UserSession::SetKorvexUIFlag(1);
    EXPECT_EQ(Rpc::kNoDialogAllowed, Rpc::PasswordBox(password));
    ui.AnswerDialog(IDCANCEL);
    EXPECT_EQ(IDCANCEL, Rpc::TwoFactorCodeBox(code));  // the password flag does not stop it
    UserSession::SetKorvexUIFlag(0);
    UserSession::SetUIFlag(0);
    EXPECT_EQ(Rpc::kNoDialogAllowed, Rpc::PasswordBox(password));
    EXPECT_EQ(Rpc::kNoDialogAllowed, Rpc::TwoFactorCodeBox(code));
    // Without the store provider's module the dialog cannot be shown.
    UserSession::SetUIFlag(1);
    // The dialog templates come from this module. Clearing m_store afterwards keeps TearDown from
    // freeing it a second time.
    FreeLibrary(m_store);
    m_store = nullptr;
    Rpc::PasswordChangePrompt change;
    EXPECT_EQ(-1, Rpc::ChangePasswordBox(change));
}

TEST_F(SignInPrompts, ATwoFactorCodeWithRememberThisDeviceStoresTheTrustedToken)
{
    // From here on the server demands the code 424242, so the right password alone no longer
    // completes the sign-in.
    TestServer().Control(L"POST", L"/account", "{\"account\": \"prompt-user@korvex.test\", \"twoFactorCode\": \"424242\"}");
    ScriptedUi ui;
    ui.RunDialog([](HWND dialog) {
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);  // an empty code keeps it open, without a message
        SetDlgItemTextW(dialog, IDC_KVX_CODE, L"424242");
        CheckDlgButton(dialog, IDC_KVX_REMEMBER, BST_CHECKED);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    UserSession *session = Create(kPromptPassword);
    ASSERT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    EXPECT_NE(L"", std::wstring(session->TrustedToken()));
    Json::Value sent = script.Requests();
    // The first request carries the password and the second adds the code, so two must exist
    // before index 1 is read.
    ASSERT_GE(sent.size(), 2u);
    const std::string second = sent[1]["body"].asString();
    EXPECT_NE(std::string::npos, second.find("twoFactorCode")) << second;
    EXPECT_NE(std::string::npos, second.find("deviceTrusted=\"1\"")) << second;
    EXPECT_NE(std::string::npos, second.find("deviceId")) << second;
}

// Cancelling is not treated as a wrong code: there is no second dialog, the user is told about
// working offline, and the session ends without a token.
TEST_F(SignInPrompts, CancellingTheCodeDialogOnlineSwitchesOfflineAndEndsTheSignIn)
{
    TestServer().Control(L"POST", L"/account", "{\"account\": \"prompt-user@korvex.test\", \"twoFactorCode\": \"424242\"}");
    ScriptedUi ui;
    ui.RunDialog([](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    ui.ExpectMessageBox(L"Outlook will work offline", IDOK);
    LogCapture log;
    UserSession *session = Create(kPromptPassword);
    EXPECT_EQ(UserSession::kAuthEnded, session->GetAuthState());
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"IDCANCEL returned - switching Outlook offline."));
    EXPECT_FALSE(session->GotAuthToken());
}

TEST_F(SignInPrompts, APasswordChangeLoopsUntilTheServerTakesTheNewPassword)
{
    TestServer().Control(L"POST", L"/account", "{\"account\": \"prompt-user@korvex.test\", \"mustChangePassword\": true}");
    ScriptedUi ui;
    // One dialog covers two refusals. "one" against "two" is caught while it is open, so it stays;
    // then both fields get the current password, which the dialog accepts and the server rejects
    // as recently used, leading to a second dialog.
    ui.RunDialog([](HWND dialog) {
        SetDlgItemTextW(dialog, IDC_KVX_CHANGE_NEW, L"one");
        SetDlgItemTextW(dialog, IDC_KVX_CHANGE_CONFIRM, L"two");
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        SetDlgItemTextW(dialog, IDC_KVX_CHANGE_CONFIRM, kPromptPassword);
        SetDlgItemTextW(dialog, IDC_KVX_CHANGE_NEW, kPromptPassword);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    ui.ExpectMessageBox(L"Both new passwords must match", IDOK);
    ui.ExpectMessageBox(L"has recently been used", IDOK);
    // The server remembers every password it was given: a new one per run.
    const std::wstring fresh = L"new-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    // The process id and tick count make the password differ between runs. TearDown sets the
    // account back to the usual one afterwards.
    ui.RunDialog([fresh](HWND dialog) {
        SetDlgItemTextW(dialog, IDC_KVX_CHANGE_NEW, fresh.c_str());
        SetDlgItemTextW(dialog, IDC_KVX_CHANGE_CONFIRM, fresh.c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    UserSession *session = Create(kPromptPassword);
    EXPECT_EQ(UserSession::kAuthenticated, session->GetAuthState());
}

TEST_F(SignInPrompts, APasswordChangeWhoseDialogCannotBeShownEndsTheSignIn)
{
    TestServer().Control(L"POST", L"/account", "{\"account\": \"prompt-user@korvex.test\", \"mustChangePassword\": true}");
    ScriptedUi ui;
    // The scripted result -1 is what a Win32 dialog call returns when it fails. It must end the
    // loop, as the single request below shows: no retry and no message box.
    ui.AnswerDialog(-1);
    UserSession *session = Create(kPromptPassword);
    EXPECT_EQ(UserSession::kAuthEnded, session->GetAuthState());
    EXPECT_EQ(1u, ui.Requests().size());
}

TEST(SenderListTexts, StoredTextsGiveTheirEntries)
{
    using List = Rpc::CWhiteBlackListSync::List;
    struct Case {
        const wchar_t *text;
        List entries;
    };
    // The text is split at ";", spaces are trimmed and empty pieces dropped: "  a@x ; ;b@y" gives
    // "a@x" and "b@y", the last without a closing ";". A tab is not trimmed and stays part of its
    // entry.
    for (const Case &c : {Case{L"a@x;b@y;", {L"a@x", L"b@y"}}, Case{L"  a@x ; ;b@y", {L"a@x", L"b@y"}},
                          Case{L"", {}}, Case{L";;;", {}}, Case{L"\ta@x;", {L"\ta@x"}}, Case{L"@dom.test", {L"@dom.test"}}}) {
        EXPECT_EQ(c.entries, Rpc::CWhiteBlackListSync::ParseList(c.text)) << c.text;
    }
    EXPECT_TRUE(Rpc::CWhiteBlackListSync::ParseList(nullptr).empty());
    // An entry of 100000 characters must come through whole, so parsing cannot rely on a fixed
    // buffer.
    const std::wstring longEntry(100000, L'a');
    EXPECT_EQ(List{longEntry}, Rpc::CWhiteBlackListSync::ParseList((longEntry + L";").c_str()));
    // An entry holding ";" is left out instead of becoming two.
    EXPECT_EQ(L"a@x;c@z;", Rpc::CWhiteBlackListSync::JoinList({L"a@x", L"b;y", L"c@z"}));
}

TEST(SenderListTexts, ABoundedFuzzKeepsParseAndJoinInStep)
{
    // The ";" stands twice to make separators more frequent: 2 of the 7 characters. The array has
    // 8 elements with its terminator, hence the minus 1 when picking.
    const wchar_t alphabet[] = L"ab@. ;;";
    unsigned seed = TestSeed(2024);
    for (int round = 0; round < 2000; ++round) {
        std::wstring text;
        // The unsigned arithmetic wraps by definition, so a seed gives the same texts on every
        // run. The upper bits are used because the low bits of such a generator repeat quickly;
        // lengths run from 0 to 39.
        seed = seed * 1103515245u + 12345u;
        const size_t length = (seed >> 16) % 40;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % (_countof(alphabet) - 1)];
        }
        const Rpc::CWhiteBlackListSync::List entries = Rpc::CWhiteBlackListSync::ParseList(text.c_str());
        for (const std::wstring &entry : entries) {
            EXPECT_FALSE(entry.empty());
            EXPECT_NE(L' ', entry.front());
            EXPECT_NE(L' ', entry.back());
        }
        // The entries must survive the round trip, not the text: " a;;b" parses to "a" and "b",
        // joins to "a;b;" and parses to the same two again.
        EXPECT_EQ(entries, Rpc::CWhiteBlackListSync::ParseList(Rpc::CWhiteBlackListSync::JoinList(entries).c_str()));
    }
}

}  // namespace Korvex::Test::SignInPromptsTest

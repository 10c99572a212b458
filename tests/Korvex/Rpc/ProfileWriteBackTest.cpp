// What a sign-in through the password dialog writes back into the profile of a store that MAPI
// logged on: the password only protected (or removed when passwords are not kept), the account
// address, and nothing at all for a profile made for another account.
#include <windows.h>
#include <mapiutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KeeperStoreTest.h"
#include "Locale/KorvexLocale.h"
#include "LogCapture.h"
#include "Mapi/ProfileParams.h"
#include "ProfileServices.h"
#include "RegistrySandbox.h"
#include "RegistrySearch.h"
#include "Rpc/SignInDialogIds.h"
#include "Rpc/SignInPrompts.h"
#include "Rpc/UserSession.h"
#include "ScriptedUi.h"
#include "ServerScript.h"
#include "Settings/PasswordProtection.h"

namespace Korvex::Test::ProfileWriteBackTest {

using KvxPlatform::ComPtr;
using Rpc::UserSession;

const wchar_t kWriteBackUser[] = L"writeback-user@korvex.test";
const wchar_t kWriteBackPassword[] = L"wb-Pa55word-entered";

// Signs in with a stale password against an account seeded on the test server, lets the scripted
// dialog supply the right one, and then reads the profile section of the service to see what was
// written back. The section is found through the service uid that SetUp takes from the store's own
// profile section.
class ProfileWriteBack : public KeeperStoreTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        KeeperStoreTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the state has to
        // be asked here before the rest relies on it.
        if (HasFatalFailure()) {
            return;
        }
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"Other", 1);  // a device id
        // Windows keeps a loaded module under its base name, so a copy already in the process
        // would be the one found by that name. The check makes sure that the one from signin_store
        // is the first.
        ASSERT_EQ(nullptr, GetModuleHandleW(L"KVXSTORE32.dll"));
        m_templates = LoadLibraryW((BinDir() + L"\\signin_store\\KVXSTORE32.dll").c_str());
        ASSERT_NE(nullptr, m_templates);
        TestServer::Reply reply = TestServer().Control(
            L"POST", L"/seed",
            "{\"accounts\": [{\"name\": \"writeback-user@korvex.test\", \"password\": \"wb-Pa55word-entered\"}]}");
        ASSERT_EQ(200u, reply.status) << reply.body;
        m_services = std::make_unique<ProfileServices>(kProfileW);
        ASSERT_TRUE(m_services->Ready());
        ComPtr<IProfSect> own;
        ASSERT_EQ(S_OK, m_support->OpenProfileSection(nullptr, 0, own.Put()));
        const std::vector<BYTE> service = Binary(own.Get(), PR_SERVICE_UID);
        // The uid is copied as raw bytes into a fixed 16-byte MAPIUID, so a section that answers
        // with no value or another size must stop the test before memcpy.
        ASSERT_EQ(sizeof m_service, service.size());
        memcpy(&m_service, service.data(), sizeof m_service);
        RegisterSupport();
        // The flag is static in UserSession and outlives the test, so the old value is kept here
        // and put back in TearDown.
        m_uiFlag = UserSession::GetUIFlag();
        UserSession::SetUIFlag(1);
        Rpc::ResetPasswordPromptCount();
    }
    void TearDown() override
    {
        // Sessions are shared beyond the test that made them. They go first, while the profile
        // services, the loaded module and COM are still there.
        UserSession::ReleaseSharedSessions();
        UserSession::SetUIFlag(m_uiFlag);
        Rpc::ResetPasswordPromptCount();
        m_services.reset();
        // gtest runs TearDown after a failed SetUp too, so the module may not have been loaded.
        if (m_templates) {
            FreeLibrary(m_templates);
        }
        KeeperStoreTest::TearDown();
        CoUninitialize();
    }

    // The password dialog gets the right password typed in.
    static void TypePassword(ScriptedUi &ui)
    {
        ui.RunDialog([](HWND dialog) {
            SetDlgItemTextW(dialog, IDC_KVX_PASSWORD, kWriteBackPassword);
            // Posted and not sent: the dialog handles OK from its message loop, after this
            // callback has returned and with the text already in the field.
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
    }
    // A session whose stored password is wrong: the server refuses it and the dialog is shown.
    UserSession *SignIn()
    {
        return UserSession::CreateInstance(kProfileW, kWriteBackUser, L"stale-password", m_script.Server().Host().c_str(),
                                           m_script.Server().Port(), FALSE, 1, nullptr, false, 0, FALSE);
    }
    // The section is opened anew for each read, so a test sees what the profile holds now and not
    // what it held before the sign-in.
    std::vector<BYTE> StoredBlob() { return Binary(m_services->Section(m_service).Get(), PR_KORVEX_ENCRYPTED_PWD); }
    std::wstring StoredText(ULONG tag) { return Text(m_services->Section(m_service).Get(), tag); }
    static std::vector<BYTE> Protected(const wchar_t *password)
    {
        // The bytes are copied into the vector, so the result does not depend on the life of the
        // blob.
        Util::ScopedDataBlob blob(Util::EncryptPassword(password));
        return std::vector<BYTE>(blob.Data(), blob.Data() + blob.Size());
    }
    static std::wstring Unprotected(const std::vector<BYTE> &blob)
    {
        wchar_t *text = Util::DecryptPassword(static_cast<unsigned long>(blob.size()), blob.data());
        // A null result becomes a readable text, so a comparison with the expected password fails
        // with a clear message. The copy is made before the decrypted buffer is freed.
        std::wstring result = text ? text : L"(does not unprotect)";
        Util::FreeDecryptedPassword(text);
        return result;
    }

    ServerScript m_script;
    std::unique_ptr<ProfileServices> m_services;
    MAPIUID m_service{};
    HMODULE m_templates = nullptr;
    int m_uiFlag = 0;
};

TEST_F(ProfileWriteBack, TheEnteredPasswordIsStoredOnlyProtected)
{
    // Starting from a stored blob of the stale password shows that the sign-in replaces an
    // existing value, not just that it fills an empty one.
    ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_ENCRYPTED_PWD, Protected(L"stale-password")));
    ScriptedUi ui;
    LogCapture log;
    TypePassword(ui);
    UserSession *session = SignIn();
    ASSERT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    const std::vector<BYTE> blob = StoredBlob();
    // The blob is compared after unprotecting it, and the next check looks at its raw bytes.
    // Together they show that the value is the entered password and that it does not stand there
    // in clear.
    EXPECT_EQ(kWriteBackPassword, Unprotected(blob));
    const std::vector<BYTE> clear = Utf16Bytes(kWriteBackPassword);
    // std::search returns the end of the range when the pattern is not found, so equality with
    // end() means that the UTF-16 bytes of the password occur nowhere in the blob.
    EXPECT_EQ(blob.end(), std::search(blob.begin(), blob.end(), clear.begin(), clear.end()));
    EXPECT_FALSE(RegistryHolds(HKEY_CURRENT_USER, L"Software", clear));
    EXPECT_EQ(std::wstring(kWriteBackUser), StoredText(PR_KORVEX_EMAIL_ADDRESS));
    for (const Util::LogLine &line : log.Lines()) {
        EXPECT_EQ(std::wstring::npos, line.text.find(kWriteBackPassword)) << line.text;
    }
}

TEST_F(ProfileWriteBack, AProfileThatKeepsNoPasswordLosesTheStoredOne)
{
    // Set before the sign-in, since the write-back is what has to obey it. The stale blob stored
    // next must then be gone, not merely left unchanged.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"StorePassword", 0);
    ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_ENCRYPTED_PWD, Protected(L"stale-password")));
    ScriptedUi ui;
    TypePassword(ui);
    UserSession *session = SignIn();
    ASSERT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    EXPECT_TRUE(StoredBlob().empty());
    EXPECT_FALSE(RegistryHolds(HKEY_CURRENT_USER, L"Software", Utf16Bytes(kWriteBackPassword)));
    EXPECT_EQ(std::wstring(kWriteBackUser), StoredText(PR_KORVEX_EMAIL_ADDRESS));
}

TEST_F(ProfileWriteBack, AProfileOfAnotherAccountIsToldAndLeftAlone)
{
    const std::vector<BYTE> stale = Protected(L"stale-password");
    ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_ENCRYPTED_PWD, stale));
    ASSERT_EQ(S_OK, m_services->SetText(m_service, PR_KORVEX_EMAIL_ADDRESS, L"earlier@korvex.test"));
    // Sixteen bytes of 0x5A make an id that reads 5a5a5a5a at its start when written in hex, which
    // is what the message text is searched for below.
    ASSERT_EQ(S_OK, m_services->SetBinary(m_service, PR_KORVEX_USER_ID, std::vector<BYTE>(16, 0x5A)));
    ScriptedUi ui;
    TypePassword(ui);
    ui.ExpectMessageBox(L"does not match the account used to create the data", IDOK);
    UserSession *session = SignIn();
    ASSERT_EQ(UserSession::kAuthenticated, session->GetAuthState());
    const std::vector<Util::UiRequest> shown = ui.Requests();
    ASSERT_FALSE(shown.empty());
    // The password dialog is recorded as a request too, so the warning is the last entry and not
    // the first.
    const Util::UiRequest &box = shown.back();
    EXPECT_EQ(Util::GetLocalizedString(L"MBOX_CAPTION_ACCTMISMATCH"), box.caption);
    EXPECT_NE(std::wstring::npos, box.text.find(L"5a5a5a5a")) << box.text;  // the profile's id
    EXPECT_NE(std::wstring::npos, box.text.find(kWriteBackUser)) << box.text;
    // The masks cut the type down to its button and icon bits, so other flags, such as a default
    // button or a modality, do not matter to the comparison.
    EXPECT_EQ(MB_OK | MB_ICONWARNING, box.type & (MB_TYPEMASK | MB_ICONMASK));
    // The raw bytes are compared, not the unprotected text: even a blob written again with the
    // same password could differ, and here nothing may be written.
    EXPECT_EQ(stale, StoredBlob());
    EXPECT_EQ(L"earlier@korvex.test", StoredText(PR_KORVEX_EMAIL_ADDRESS));
}

}  // namespace Korvex::Test::ProfileWriteBackTest

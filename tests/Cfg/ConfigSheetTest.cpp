// The configuration sheet shown for real: the account service of a stand-in profile configured with
// SERVICE_UI_ALWAYS for accounts of the test server, the sheet driven through the window seam as a
// user would (its pages, the password, the store folder and its move, the download boxes, the
// server certificate), and its pages' pictures.
#include <windows.h>
#include <commctrl.h>
#include <mapix.h>
#include <mapiutil.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvxMapiConfigSheet.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/CertTrustMgr.h"
#include "Rpc/CertTrustDlgResources.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"
#include "ServiceFixture.h"
#include "WindowDriver.h"
#include "WindowShot.h"
#include "WindowText.h"
#include "support/CMapiSupport.h"

#include <cryptuiapi.h>

namespace Korvex::Test::CfgSheetTest {

using namespace CfgServiceFixture;
using KvxPlatform::ComPtr;
namespace fs = std::filesystem;

const wchar_t kKind[] = KVX_CONFIGSHEET_KIND;

// The display table's rows (a control's id is the first id plus its row).
enum SheetRow {
    kServerEdit = 3,
    kEmailEdit = 7,
    kPasswordEdit = 10,
    kTrustLocalEdit = 23,
    kStopTrusting = 24,
    kViewCertificate = 25,
    kHeadersFirst = 29,
    kPreserveHeaders = 31,
    kInProfile = 34,
    kShared = 35,
    kPathEdit = 37,
    kBrowse = 38,
    kMove = 39,
};
enum SheetPage { kServerPage, kConnectionPage, kDownloadPage, kKdbPage };

constexpr int Id(SheetRow row)
{
    return KVX_CONFIGSHEET_FIRST_ID + row;
}

// What the sheet has posted to itself (the controls' refreshes) runs.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::vector<std::wstring> TabTitles(HWND sheet)
{
    std::vector<std::wstring> titles;
    HWND tab = PropSheet_GetTabControl(sheet);
    const int count = TabCtrl_GetItemCount(tab);
    for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = static_cast<int>(std::size(text));
        TabCtrl_GetItem(tab, i, &item);
        titles.push_back(text);
    }
    return titles;
}

std::vector<std::wstring> ChildTexts(HWND page)
{
    std::vector<std::wstring> texts;
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        texts.push_back(WindowText(child));
    }
    return texts;
}

// A section's values as bytes, by tag: what "as before" compares.
std::vector<std::pair<ULONG, std::vector<BYTE>>> SectionBytes(IMAPIProp *section)
{
    std::vector<std::pair<ULONG, std::vector<BYTE>>> out;
    ULONG count = 0;
    SPropValue *values = nullptr;
    if (FAILED(section->GetProps(nullptr, MAPI_UNICODE, &count, &values))) {
        ADD_FAILURE() << "the section cannot be read";
        return out;
    }
    for (ULONG i = 0; i < count; ++i) {
        const SPropValue &v = values[i];
        std::vector<BYTE> bytes;
        auto add = [&](const void *p, size_t n) {
            const auto *b = static_cast<const BYTE *>(p);
            bytes.assign(b, b + n);
        };
        switch (PROP_TYPE(v.ulPropTag)) {
        case PT_UNICODE: add(v.Value.lpszW, wcslen(v.Value.lpszW) * sizeof(wchar_t)); break;
        case PT_STRING8: add(v.Value.lpszA, strlen(v.Value.lpszA)); break;
        case PT_BINARY: add(v.Value.bin.lpb, v.Value.bin.cb); break;
        case PT_LONG: add(&v.Value.l, sizeof v.Value.l); break;
        case PT_BOOLEAN: add(&v.Value.b, sizeof v.Value.b); break;
        default: add(&v.Value.li, sizeof v.Value.li); break;
        }
        out.emplace_back(v.ulPropTag, std::move(bytes));
    }
    MAPIFreeBuffer(values);
    std::sort(out.begin(), out.end());
    return out;
}

class CfgSheet : public CfgService {
protected:
    void TearDown() override
    {
        Mapi::gCertTrustMgr.ClearTrust();
        Rpc::gConnMgr.NotifyOnlineOfflineTransition(TRUE);
        CfgService::TearDown();
    }

    HRESULT ShowSheet() { return m_profile.Configure(0, nullptr, SERVICE_UI_ALWAYS); }
    std::wstring ServerText() const
    {
        return m_script.Server().Host() + L":" + std::to_wstring(m_script.Server().Port());
    }
    // The store's folder stops being the setting's, so that the sheet opens on "in the profile".
    static void DropStoreFolderSetting()
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"KorvexKDBFolder");
    }
    std::wstring Password()
    {
        const std::vector<BYTE> blob = Bytes(ServiceSection().Get(), PR_KORVEX_ENCRYPTED_PWD);
        wchar_t *plain = Util::DecryptPassword(static_cast<unsigned long>(blob.size()), blob.data());
        const std::wstring out = plain ? plain : L"<none>";
        Util::FreeDecryptedPassword(plain);
        return out;
    }
    const Util::UiRequest *LastBox() const
    {
        static Util::UiRequest last;
        const std::vector<Util::UiRequest> requests = m_ui.Requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->kind == Util::UiRequest::Kind::MessageBox) {
                last = *it;
                return &last;
            }
        }
        return nullptr;
    }
};

TEST_F(CfgSheet, TheSheetShowsTheAccountInItsLanguageAndCancelChangesNothing)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    const auto before = SectionBytes(ServiceSection().Get());
    // The second sheet of the process finds its own windows again.
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        HWND shown = nullptr;
        m_ui.RunPlatformWindow(kKind, [&](HWND sheet) {
            shown = sheet;
            WindowDriver d(sheet);
            EXPECT_EQ(L"Korvex Server Configuration Settings", WindowText(sheet));
            EXPECT_EQ(sheet, Rpc::UserSession::GetHandleOfConfigPropSheets());
            EXPECT_EQ((std::vector<std::wstring>{L"Server Configuration", L"Connection Settings", L"Download Settings",
                                                 L"KDB Configuration"}),
                      TabTitles(sheet));
            EXPECT_EQ(ServerText(), d.Text(Id(kServerEdit)));
            EXPECT_EQ(L"user1@example.test", d.Text(Id(kEmailEdit)));
            EXPECT_NE(0, GetWindowLongW(d.Control(Id(kPasswordEdit)), GWL_STYLE) & ES_PASSWORD);
            EXPECT_EQ(L"OK", WindowText(GetDlgItem(sheet, IDOK)));
            EXPECT_EQ(L"Cancel", WindowText(GetDlgItem(sheet, IDCANCEL)));
            EXPECT_EQ(L"&Apply", WindowText(GetDlgItem(sheet, WindowDriver::kApplyButton)));
            for (int page : {kServerPage, kConnectionPage, kDownloadPage, kKdbPage}) {
                ASSERT_TRUE(d.ShowPage(page));
                for (const std::wstring &text : ChildTexts(d.CurrentPage())) {
                    EXPECT_EQ(std::wstring::npos, text.find(L":-(")) << testing::PrintToString(text);
                }
            }
            for (const std::wstring &title : TabTitles(sheet)) {
                EXPECT_EQ(std::wstring::npos, title.find(L":-("));
            }
            // This sheet's own "Preserve transport headers" follows "Download headers only".
            ASSERT_TRUE(d.ShowPage(kDownloadPage));
            ASSERT_TRUE(d.SetCheck(Id(kHeadersFirst), true));
            EXPECT_TRUE(d.Enabled(Id(kPreserveHeaders)));
            ASSERT_TRUE(d.SetCheck(Id(kHeadersFirst), false));
            EXPECT_FALSE(d.Enabled(Id(kPreserveHeaders)));
            // A rich edit made on the sheet's thread gets a client edge.
            LoadLibraryW(L"riched20.dll");
            HWND rich = CreateWindowExW(0, L"RichEdit20W", L"", WS_CHILD, 0, 0, 20, 10, d.CurrentPage(), nullptr,
                                        nullptr, nullptr);
            ASSERT_NE(nullptr, rich);
            EXPECT_NE(0, GetWindowLongPtrW(rich, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
            DestroyWindow(rich);
            d.PressCancel();
        });
        EXPECT_EQ(MAPI_E_USER_CANCEL, ShowSheet());
        EXPECT_NE(nullptr, shown);
        EXPECT_EQ(nullptr, Rpc::UserSession::GetHandleOfConfigPropSheets());
        EXPECT_EQ(before, SectionBytes(ServiceSection().Get()));
    }
}

TEST_F(CfgSheet, ANewPasswordTypedOnTheSheetIsSaved)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    {
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(StorePath());
        ASSERT_EQ(S_OK, logon.hr);
        StoreAccess::SavedMessage(StoreAccess::Ipm(logon.store.Get()).Get(), L"kept across the sheet");
    }
    const std::vector<BYTE> storeId = Bytes(m_profile.ProviderSection().Get(), PR_ENTRYID);
    const std::wstring fresh = L"N3w-secret-\u00f6";
    TestServer::Reply reply = TestServer().Control(
        L"POST", L"/account", "{\"account\": \"user1@example.test\", \"password\": \"N3w-secret-\\u00f6\"}");
    ASSERT_EQ(200u, reply.status) << reply.body;
    Rpc::UserSession::ReleaseSharedSessions();

    m_ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        ASSERT_TRUE(d.SetText(Id(kPasswordEdit), fresh));
        d.PressOk();
    });
    EXPECT_EQ(S_OK, ShowSheet());
    EXPECT_EQ(fresh, Password());
    EXPECT_EQ(std::vector<std::wstring>{L"kept across the sheet"}, SubjectsIn(StorePath()));
    EXPECT_EQ(storeId, Bytes(m_profile.ProviderSection().Get(), PR_ENTRYID));
    EXPECT_EQ(-1, Long(m_profile.ProviderSection().Get(), PR_KORVEX_UPDATE_DELEGATE_STORES));
}

TEST_F(CfgSheet, AWrongPasswordIsRefusedWithOneWarningAndTheSheetStaysOpen)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    const auto before = SectionBytes(ServiceSection().Get());
    Rpc::UserSession::ReleaseSharedSessions();
    const std::wstring warning = std::wstring(Util::GetLocalizedString(L"MBOX_VALIDATE_PREFIX")) + L" " +
                                 Util::GetLocalizedString(L"MBOX_VALIDATE_MAKE_SURE_ONLINE");
    size_t boxes = 0;
    m_ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        ASSERT_TRUE(d.SetText(Id(kPasswordEdit), L"not-the-password"));
        m_ui.ExpectMessageBox(warning, IDOK);
        d.PressOk();
        EXPECT_TRUE(IsWindow(sheet) && IsWindowVisible(sheet));
        for (const Util::UiRequest &r : m_ui.Requests()) {
            boxes += r.kind == Util::UiRequest::Kind::MessageBox;
        }
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, ShowSheet());
    EXPECT_EQ(1u, boxes);
    const Util::UiRequest *box = LastBox();
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(warning, box->text);
    EXPECT_EQ(L"Korvex Authorization Failure", box->caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONWARNING | MB_OK), box->type);
    EXPECT_EQ(before, SectionBytes(ServiceSection().Get()));
}

TEST_F(CfgSheet, TheKdbPageMovesTheStoreToTheChosenFolder)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    {
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(StorePath());
        ASSERT_EQ(S_OK, logon.hr);
        StoreAccess::SavedMessage(StoreAccess::Ipm(logon.store.Get()).Get(), L"moves with its store");
    }
    const fs::path oldStore = StorePath();
    std::ofstream(oldStore.parent_path() / L"CfgMain.idmv") << "map";
    DropStoreFolderSetting();
    const fs::path ext = m_folder.Path() / L"ext";
    fs::create_directories(ext);
    const fs::path target = ext / L"Microsoft" / L"Outlook" / L"CfgMain.kdb";

    std::wstring pathShown;
    m_ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        ASSERT_TRUE(d.ShowPage(kKdbPage));
        EXPECT_TRUE(d.Checked(Id(kInProfile)));
        EXPECT_FALSE(d.Enabled(Id(kBrowse)));
        ASSERT_TRUE(d.Click(Id(kShared)));
        Pump();
        EXPECT_TRUE(d.Enabled(Id(kBrowse)));
        m_ui.AnswerFolderPicker(ext.wstring() + L"\\");
        ASSERT_TRUE(d.Click(Id(kBrowse)));
        Pump();
        pathShown = d.Text(Id(kPathEdit));
        ASSERT_TRUE(d.Enabled(Id(kMove)));
        ASSERT_TRUE(d.Click(Id(kMove)));
        Pump();
        EXPECT_EQ(target.wstring(), Text(m_profile.ProviderSection().Get(), PR_KORVEX_KDB_MOVE_TO_PATH));
        EXPECT_FALSE(d.Enabled(Id(kMove)));
        d.PressOk();
    });
    EXPECT_EQ(S_OK, ShowSheet());
    EXPECT_EQ(ext.wstring(), pathShown);
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(std::vector<std::wstring>{L"moves with its store"}, SubjectsIn(target));
    EXPECT_FALSE(fs::exists(oldStore));
    EXPECT_FALSE(fs::exists(oldStore.parent_path() / L"CfgMain.idmv"));
    EXPECT_TRUE(fs::exists(target.parent_path() / L"CfgMain.idmv"));
    EXPECT_EQ(L"", Text(m_profile.ProviderSection().Get(), PR_KORVEX_KDB_MOVE_TO_PATH));
    EXPECT_EQ(2, Long(ServiceSection().Get(), PR_KORVEX_KDB_STORE_PLACE));
}

TEST_F(CfgSheet, AnExternalFolderLeftEmptyIsRefusedOnOk)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    DropStoreFolderSetting();
    const auto service = SectionBytes(ServiceSection().Get());
    const auto provider = SectionBytes(m_profile.ProviderSection().Get());
    m_ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        ASSERT_TRUE(d.ShowPage(kKdbPage));
        ASSERT_TRUE(d.Click(Id(kShared)));
        Pump();
        m_ui.ExpectMessageBox(L"Path to store kdb file not specified or not accessible. \n", IDOK);
        d.PressOk();
        EXPECT_TRUE(IsWindow(sheet) && IsWindowVisible(sheet));
        const Util::UiRequest *box = LastBox();
        ASSERT_NE(nullptr, box);
        EXPECT_EQ(L"Config Error", box->caption);
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, ShowSheet());
    EXPECT_EQ(service, SectionBytes(ServiceSection().Get()));
    EXPECT_EQ(provider, SectionBytes(m_profile.ProviderSection().Get()));
}

TEST_F(CfgSheet, ClearingDownloadHeadersOnlyTakesPreserveTransportHeadersAlong)
{
    Values v = Account(L"user1@example.test", kPassword);
    v.Long(PR_KORVEX_DOWNLOAD_HEADERS_FIRST, TRUE).Long(PR_KORVEX_PRESERVE_HEADERS, TRUE);
    ASSERT_EQ(S_OK, Configure(std::move(v)));
    // First cleared and checked again (the earlier check comes back), then left cleared.
    for (bool restore : {true, false}) {
        SCOPED_TRACE(restore);
        m_ui.RunPlatformWindow(kKind, [&](HWND sheet) {
            WindowDriver d(sheet);
            ASSERT_TRUE(d.ShowPage(kDownloadPage));
            EXPECT_TRUE(d.Checked(Id(kHeadersFirst)));
            EXPECT_TRUE(d.Checked(Id(kPreserveHeaders)));
            EXPECT_TRUE(d.Enabled(Id(kPreserveHeaders)));
            ASSERT_TRUE(d.SetCheck(Id(kHeadersFirst), false));
            EXPECT_FALSE(d.Checked(Id(kPreserveHeaders)));
            EXPECT_FALSE(d.Enabled(Id(kPreserveHeaders)));
            if (restore) {
                ASSERT_TRUE(d.SetCheck(Id(kHeadersFirst), true));
                EXPECT_TRUE(d.Enabled(Id(kPreserveHeaders)));
                EXPECT_TRUE(d.Checked(Id(kPreserveHeaders)));
            }
            d.PressOk();
        });
        EXPECT_EQ(S_OK, ShowSheet());
        ComPtr<IProfSect> service = ServiceSection();
        EXPECT_EQ(restore ? 1 : 0, Long(service.Get(), PR_KORVEX_DOWNLOAD_HEADERS_FIRST) & 0xFFFF);
        EXPECT_EQ(restore ? 1 : 0, Long(service.Get(), PR_KORVEX_PRESERVE_HEADERS) & 0xFFFF);
    }
}

// The SHA-1 thumbprint of an encoded certificate.
std::vector<BYTE> Thumbprint(const BYTE *encoded, DWORD size)
{
    std::vector<BYTE> hash(20);
    DWORD length = static_cast<DWORD>(hash.size());
    EXPECT_TRUE(CryptHashCertificate(0, CALG_SHA1, 0, encoded, size, hash.data(), &length));
    return hash;
}

// The trust dialog's answer: trusted for this session (its first period).
void TrustForThisSession(HWND dialog)
{
    for (int id : {IDC_CERT_TRUST_PROCEED, IDC_CERT_TRUST_CONNECT}) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }
}

TEST_F(CfgSheet, TheTrustedCertificateIsShownAndStopTrustingTakesTheConnectionOffline)
{
    ServerScript secure(TestServer::Transport::SelfSigned);
    SeedCfgAccounts(secure.Server());
    const std::wstring server = secure.Server().Host() + L":" + std::to_wstring(secure.Server().Port());
    Values v;
    v.Text(PR_KORVEX_SERVER_NAME, server)
        .Text(PR_KORVEX_EMAIL_ADDRESS, L"user1@example.test")
        .Text(PR_KORVEX_ENCRYPTED_PWD_W, kPassword)
        .Long(PR_KORVEX_USE_SECURE_CONXN, TRUE)
        .Long(PR_KORVEX_PROXY_OPTION_SELECTION, 1);
    m_ui.RunDialog(TrustForThisSession);
    ASSERT_EQ(S_OK, Configure(std::move(v), SERVICE_UI_ALLOWED));
    ASSERT_TRUE(Mapi::gCertTrustMgr.TrustTimeExists());
    // The store provider of the profile is open in this process, as in the mail client.
    ComPtr<IMAPISupport> support(new KvxMapi::Support::CMapiSupport(
        KvxMapi::Support::SupportContext{L"CfgMain", m_profile.ServiceUid(), m_profile.ServiceUid(), L"", 0, {}}));
    Rpc::UserSession::SetGlobalProfileName(L"CfgMain");
    Rpc::UserSession::SetSupportObject(L"CfgMain", support.Get());
    std::vector<BYTE> served;
    {
        Rpc::UserSession *session = Rpc::UserSession::GetInstance(L"CfgMain");
        ASSERT_NE(nullptr, session);
        ASSERT_NE(nullptr, session->GetCurrentConnect());
        PCCERT_CONTEXT certificate = session->GetCurrentConnect()->GetServerCert();
        ASSERT_NE(nullptr, certificate);
        served = Thumbprint(certificate->pbCertEncoded, certificate->cbCertEncoded);
        CertFreeCertificateContext(certificate);
    }

    HWND shown = nullptr;
    m_ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        shown = sheet;
        WindowDriver d(sheet);
        ASSERT_TRUE(d.ShowPage(kConnectionPage));
        EXPECT_NE(std::wstring::npos, d.Text(Id(kTrustLocalEdit)).find(L"application restart"))
            << testing::PrintToString(d.Text(Id(kTrustLocalEdit)));
        ASSERT_TRUE(d.Enabled(Id(kViewCertificate)));
        ASSERT_TRUE(d.Enabled(Id(kStopTrusting)));
        m_ui.ExpectCertificateViewer();
        ASSERT_TRUE(d.Click(Id(kViewCertificate)));

        m_ui.ExpectMessageBox(L"Are you sure you want to Work Offline?", IDYES);
        ASSERT_TRUE(d.Click(Id(kStopTrusting)));
        Pump();
        EXPECT_TRUE(Rpc::gConnMgr.IsOffline());
        EXPECT_FALSE(Mapi::gCertTrustMgr.TrustTimeExists());
        EXPECT_EQ(L"OFFLINE", d.Text(Id(kTrustLocalEdit)));
        EXPECT_FALSE(d.Enabled(Id(kViewCertificate)));
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, ShowSheet());
    Rpc::UserSession::ReleaseSupportObject(L"CfgMain");
    Rpc::UserSession::SetGlobalProfileName(L"");

    const std::vector<Util::UiRequest> requests = m_ui.Requests();
    auto viewer = std::find_if(requests.begin(), requests.end(), [](const Util::UiRequest &r) {
        return r.kind == Util::UiRequest::Kind::CertificateViewer;
    });
    ASSERT_NE(requests.end(), viewer);
    EXPECT_EQ(served, Thumbprint(viewer->certificate.data(), static_cast<DWORD>(viewer->certificate.size())));
    EXPECT_EQ(static_cast<UINT>(CRYPTUI_DISABLE_EDITPROPERTIES | CRYPTUI_DISABLE_ADDTOSTORE), viewer->type);
    EXPECT_EQ(0x14u, viewer->type);
    EXPECT_EQ(sizeof(CRYPTUI_VIEWCERTIFICATE_STRUCTW), viewer->structureSize);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(72u, viewer->structureSize);
    }
    EXPECT_EQ(shown, viewer->owner);
    const Util::UiRequest *box = LastBox();
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(L"Work Offline?", box->caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONWARNING | MB_YESNO), box->type);

    // Back online, the next connection asks for trust again.
    Rpc::gConnMgr.NotifyOnlineOfflineTransition(TRUE);
    Rpc::UserSession::ReleaseSharedSessions();
    bool asked = false;
    m_ui.RunDialog([&](HWND dialog) {
        asked = true;
        TrustForThisSession(dialog);
    });
    EXPECT_EQ(S_OK, m_profile.Configure(0, nullptr, SERVICE_UI_ALLOWED));
    EXPECT_TRUE(asked);
}

TEST_F(CfgSheet, ShotTheFivePages)
{
    ASSERT_EQ(S_OK, Configure(Account(L"user1@example.test", kPassword)));
    const struct {
        DWORD language;
        std::vector<std::pair<int, const wchar_t *>> pages;
    } sheets[] = {
        {1033,
         {{kServerPage, L"config-server"},
          {kConnectionPage, L"config-connection"},
          {kDownloadPage, L"config-download"},
          {kKdbPage, L"config-kdb"}}},
        {1031, {{kDownloadPage, L"config-download-103"}}},
    };
    const wchar_t *const captions[] = {
        L"The account's configuration sheet: the server page",
        L"The account's configuration sheet: the connection page",
        L"The account's configuration sheet: the download page (English)",
        L"The account's configuration sheet: the KDB page",
    };
    for (const auto &s : sheets) {
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"KVXLanguage", s.language);
        m_ui.RunPlatformWindow(kKind, [&](HWND sheet) {
            WindowDriver d(sheet);
            for (const auto &[page, name] : s.pages) {
                ASSERT_TRUE(d.ShowPage(page));
                const std::wstring caption =
                    s.language == 1033 ? captions[page]
                                       : L"The account's configuration sheet: the download page of the other languages";
                WindowShot::Check(sheet, name, caption);
            }
            d.PressCancel();
        });
        EXPECT_EQ(MAPI_E_USER_CANCEL, ShowSheet());
    }
}

}  // namespace Korvex::Test::CfgSheetTest

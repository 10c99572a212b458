// The property object behind the configuration sheet, without a sheet: its controls and their weak
// link, the states of its buttons, what it sets up when it is made, the e-mail change, the folder
// picker through the UI seam, and whether the store file is in use.
#include <windows.h>
#include <mapicode.h>
#include <mapiguid.h>
#include <mapiutil.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CConfigProp.h"
#include "ConfigPages.h"
#include "ConfigPropSheet.h"
#include "Locale/KorvexLocale.h"
#include "RecordingSupport.h"
#include "Rpc/UserSession.h"
#include "Mapi/Memory.h"
#include "RegistrySandbox.h"
#include "ScriptedUi.h"
#include "ServiceProps.h"
#include "TempDir.h"
#include "common/ComPtr.h"

namespace Korvex::Test::CfgPropTest {

using KvxPlatform::ComPtr;
namespace fs = std::filesystem;

ComPtr<IPropData> NewProps()
{
    ComPtr<IPropData> props;
    EXPECT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                props.Put()));
    return props;
}

void SetText(IMAPIProp *object, ULONG tag, const std::wstring &text)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(text.c_str());
    ASSERT_EQ(S_OK, HrSetOneProp(object, &v));
}

void SetLong(IMAPIProp *object, ULONG tag, LONG value)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = value;
    ASSERT_EQ(S_OK, HrSetOneProp(object, &v));
}

std::optional<LONG> Long(IMAPIProp *object, ULONG tag)
{
    SPropValue *v = nullptr;
    std::optional<LONG> out;
    if (SUCCEEDED(HrGetOneProp(object, tag, &v)) && v->ulPropTag == tag) {
        out = v->Value.l;
    }
    MAPIFreeBuffer(v);
    return out;
}

std::optional<std::wstring> Text(IMAPIProp *object, ULONG tag)
{
    SPropValue *v = nullptr;
    std::optional<std::wstring> out;
    if (SUCCEEDED(HrGetOneProp(object, tag, &v)) && v->ulPropTag == tag) {
        out = v->Value.lpszW;
    }
    MAPIFreeBuffer(v);
    return out;
}

// A store entry id as the PST provider writes it: its UID, two bytes, the path.
void SetStorePath(IMAPIProp *section, const std::wstring &path)
{
    std::vector<BYTE> id(4, 0);
    id.insert(id.end(), Cfg::kPstProviderUid, Cfg::kPstProviderUid + 16);
    id.push_back(0);
    id.push_back(0);
    const auto *p = reinterpret_cast<const BYTE *>(path.c_str());
    id.insert(id.end(), p, p + (path.size() + 1) * sizeof(wchar_t));
    SPropValue v{};
    v.ulPropTag = PR_ENTRYID;
    v.Value.bin = {static_cast<ULONG>(id.size()), id.data()};
    ASSERT_EQ(S_OK, HrSetOneProp(section, &v));
}

class CfgProp : public testing::Test {
protected:
    void SetUp() override
    {
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        Cfg::ConfigPages pages(false, 1033);
        ASSERT_EQ(S_OK, BuildDisplayTable(MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                          GetModuleHandleW(nullptr), pages.Count(), pages.Pages(), MAPI_UNICODE,
                                          m_table.Put(), m_data.Put()));
    }

    // A property object over the configuration; the provider section is a property object of its own.
    ComPtr<CConfigProp> Make()
    {
        auto *prop = new CConfigProp(nullptr, m_config.Get(), m_data.Get(),
                                     reinterpret_cast<IProfSect *>(m_provider.Get()), nullptr, nullptr, nullptr,
                                     nullptr, nullptr, MSG_SERVICE_CONFIGURE);
        prop->AddRef();
        return ComPtr<CConfigProp>(prop);
    }
    static ULONG State(CConfigProp *prop, ULONG tag)
    {
        ULONG state = 0xFF;
        EXPECT_EQ(S_OK, prop->GetStateEx(tag, 0, &state));
        return state;
    }

    ComPtr<IMAPITable> m_table;
    ComPtr<ITableData> m_data;
    ComPtr<IPropData> m_config = NewProps();
    ComPtr<IPropData> m_provider = NewProps();
    TempDir m_folder;
};

TEST_F(CfgProp, AControlAnswersForItsButtonAndFailsOnceTheObjectIsGone)
{
    ComPtr<CConfigProp> prop = Make();
    IUnknown *opened = nullptr;
    ASSERT_EQ(S_OK, prop->OpenProperty(PR_KORVEX_KDB_COMPACT, &IID_IMAPIControl, 0, 0, &opened));
    auto *control = static_cast<IMAPIControl *>(opened);
    ULONG state = 0xFF;
    EXPECT_EQ(S_OK, control->GetState(0, &state));
    EXPECT_EQ(static_cast<ULONG>(MAPI_ENABLED), state);
    EXPECT_EQ(E_NOTIMPL, control->GetLastError(E_FAIL, 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, control->GetState(0, nullptr));

    EXPECT_EQ(E_INVALIDARG, control->QueryInterface(IID_IMAPIControl, nullptr));
    void *other = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, control->QueryInterface(IID_IMAPIProp, &other));
    EXPECT_EQ(nullptr, other);
    for (const IID *iid : {&IID_IUnknown, &IID_IMAPIControl}) {
        void *same = nullptr;
        ASSERT_EQ(S_OK, control->QueryInterface(*iid, &same));
        EXPECT_EQ(static_cast<void *>(control), same);
        EXPECT_EQ(1u, control->Release());
    }

    // The sheet still holds the control when the object goes.
    prop = ComPtr<CConfigProp>();
    EXPECT_EQ(E_FAIL, control->GetState(0, &state));
    EXPECT_EQ(E_FAIL, control->Activate(0, 0));
    EXPECT_EQ(E_FAIL, control->GetLastError(E_FAIL, 0, nullptr));
    EXPECT_EQ(0u, control->Release());
}

TEST_F(CfgProp, ButtonsAreEnabledByTheirRules)
{
    SetLong(m_config.Get(), PR_KORVEX_KDB_STORE_PLACE, 1);
    ComPtr<CConfigProp> prop = Make();
    const struct {
        ULONG tag;
        ULONG state;
    } cases[] = {
        {PR_KORVEX_KDB_BROWSE, MAPI_DISABLED},              // the store lives in the profile
        {PR_KORVEX_KDB_MOVE, MAPI_DISABLED},                // no store file to move
        {PR_KORVEX_KDB_COMPACT, MAPI_ENABLED},
        {PR_KORVEX_TRUST_CERT_UNTIL_CLEAR, MAPI_DISABLED},  // no trust time
        {PR_KORVEX_TRUST_CERT_VIEWCERT, MAPI_DISABLED},     // no session's support object
        {PR_KORVEX_SERVER_NAME, MAPI_DISABLED},
        {0x12340003, MAPI_DISABLED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tag);
        EXPECT_EQ(c.state, State(prop.Get(), c.tag));
    }
    EXPECT_EQ(E_INVALIDARG, prop->GetStateEx(PR_KORVEX_KDB_BROWSE, 0, nullptr));
    EXPECT_EQ(S_OK, prop->ActivateEx(0x12340003, 0, 0));
    EXPECT_EQ(S_OK, prop->ActivateEx(PR_KORVEX_SERVER_NAME, 0, 0));
    EXPECT_EQ(E_NOTIMPL, prop->GetLastErrorEx(PR_KORVEX_KDB_MOVE, E_FAIL, 0, nullptr));

    // Choosing the external folder enables "Browse..." at once; the profile disables it again.
    SetLong(prop.Get(), PR_KORVEX_KDB_STORE_PLACE, 2);
    EXPECT_EQ(static_cast<ULONG>(MAPI_ENABLED), State(prop.Get(), PR_KORVEX_KDB_BROWSE));
    SetLong(prop.Get(), PR_KORVEX_KDB_STORE_PLACE, 3);
    EXPECT_EQ(static_cast<ULONG>(MAPI_ENABLED), State(prop.Get(), PR_KORVEX_KDB_BROWSE));
    SetLong(prop.Get(), PR_KORVEX_KDB_STORE_PLACE, 1);
    EXPECT_EQ(static_cast<ULONG>(MAPI_DISABLED), State(prop.Get(), PR_KORVEX_KDB_BROWSE));
}

TEST_F(CfgProp, TheStorePlaceIsSetUpWhenItIsMissingOrUnusable)
{
    const std::wstring folder = m_folder.Path().wstring();
    const struct {
        const char *what;
        std::optional<LONG> place;  // none: missing
        bool setting;               // KorvexKDBFolder names a folder
        LONG expectedPlace;
        std::wstring expectedPath;  // "kept": the one stored before is kept
    } cases[] = {
        {"missing, no setting", std::nullopt, false, 1, L""},
        {"missing, a setting", std::nullopt, true, 2, folder},
        {"0", 0, false, 1, L""},
        {"3", 3, true, 2, folder},
        {"1 kept", 1, true, 1, L"kept"},
        {"2 kept", 2, false, 2, L"kept"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox::Clean();
        if (c.setting) {
            RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"KorvexKDBFolder", folder);
        }
        m_config = NewProps();
        if (c.expectedPath == L"kept") {
            SetText(m_config.Get(), PR_KORVEX_KDB_SHARE_PATH, L"kept");
        }
        if (c.place) {
            SetLong(m_config.Get(), PR_KORVEX_KDB_STORE_PLACE, *c.place);
        }
        ComPtr<CConfigProp> prop = Make();
        EXPECT_EQ(c.expectedPlace, Long(m_config.Get(), PR_KORVEX_KDB_STORE_PLACE));
        EXPECT_EQ(c.expectedPath, Text(m_config.Get(), PR_KORVEX_KDB_SHARE_PATH));
        EXPECT_EQ(c.expectedPlace == 1 ? static_cast<ULONG>(MAPI_DISABLED) : static_cast<ULONG>(MAPI_ENABLED),
                  State(prop.Get(), PR_KORVEX_KDB_BROWSE));
    }
    // Another type under the place's id counts as missing.
    RegistrySandbox::Clean();
    m_config = NewProps();
    SetText(m_config.Get(), PROP_TAG(PT_UNICODE, 0x6659), L"2");
    ComPtr<CConfigProp> prop = Make();
    EXPECT_EQ(1, Long(m_config.Get(), PR_KORVEX_KDB_STORE_PLACE));
}

TEST_F(CfgProp, TheDownloadModeSetsBothBoxes)
{
    const struct {
        std::optional<bool> headersFirst, preserve;
        std::optional<DWORD> setting;
        bool expectedHeaders, expectedPreserve;
    } cases[] = {
        {false, false, std::nullopt, false, false}, {true, false, std::nullopt, true, false},
        {true, true, std::nullopt, true, true},     {false, true, std::nullopt, true, true},
        {std::nullopt, std::nullopt, 1, true, false}, {std::nullopt, std::nullopt, 2, true, true},
    };
    for (const auto &c : cases) {
        RegistrySandbox::Clean();
        if (c.setting) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"DownloadMode", *c.setting);
        }
        m_config = NewProps();
        if (c.headersFirst) {
            SetLong(m_config.Get(), PR_KORVEX_DOWNLOAD_HEADERS_FIRST, *c.headersFirst);
        }
        if (c.preserve) {
            SetLong(m_config.Get(), PR_KORVEX_PRESERVE_HEADERS, *c.preserve);
        }
        ComPtr<CConfigProp> prop = Make();
        EXPECT_EQ(c.expectedHeaders ? 1 : 0, Long(m_config.Get(), PR_KORVEX_DOWNLOAD_HEADERS_FIRST).value_or(-1) & 0xFFFF);
        EXPECT_EQ(c.expectedPreserve ? 1 : 0, Long(m_config.Get(), PR_KORVEX_PRESERVE_HEADERS).value_or(-1) & 0xFFFF);
    }
    // A mode the object does not know writes nothing.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"DownloadMode", 7);
    m_config = NewProps();
    ComPtr<CConfigProp> prop = Make();
    EXPECT_FALSE(Long(m_config.Get(), PR_KORVEX_DOWNLOAD_HEADERS_FIRST));
    EXPECT_FALSE(Long(m_config.Get(), PR_KORVEX_PRESERVE_HEADERS));
}

TEST_F(CfgProp, TheAddressCountsAsChangedOnlyWhenItDiffersFromTheFirstOne)
{
    SetText(m_config.Get(), PR_KORVEX_EMAIL_ADDRESS, L"Ann@example.test");
    ComPtr<CConfigProp> prop = Make();
    const struct {
        const wchar_t *typed;
        bool changed;
    } steps[] = {{L"ann@EXAMPLE.test", false}, {L"bob@example.test", true}, {L"ANN@example.test", false}};
    for (const auto &s : steps) {
        SetText(prop.Get(), PR_KORVEX_EMAIL_ADDRESS, s.typed);
        EXPECT_EQ(s.changed, prop->EmailChanged()) << std::string(s.typed, s.typed + wcslen(s.typed));
    }
    EXPECT_FALSE(prop->Saved());
}

TEST(CfgPropFolder, APickedFolderLosesOneTrailingBackslashButADriveRootStaysWhole)
{
    const struct {
        const wchar_t *current, *picked, *kept;
    } cases[] = {
        {L"", L"D:\\", L"D:\\"},
        {L"", L"D:\\ext\\", L"D:\\ext"},
        {L"", L"D:\\ext\\\\", L"D:\\ext\\"},
        {L"", L"\\\\server\\share\\", L"\\\\server\\share"},
        {L"C:\\old", L"C:\\new", L"C:\\new"},
        {L"C:\\same\\", L"C:\\same\\", L"C:\\same\\"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.kept, CConfigProp::PickedFolder(c.current, c.picked));
    }
}

TEST_F(CfgProp, TheFolderPickerGoesThroughTheSeam)
{
    SetLong(m_config.Get(), PR_KORVEX_KDB_STORE_PLACE, 2);
    SetText(m_config.Get(), PR_KORVEX_KDB_SHARE_PATH, L"C:\\before");
    ComPtr<CConfigProp> prop = Make();
    const std::wstring picked = m_folder.Path().wstring();
    ScriptedUi ui;
    ui.AnswerFolderPicker(picked + L"\\");
    EXPECT_EQ(S_OK, prop->ActivateEx(PR_KORVEX_KDB_BROWSE, 0, 0));
    EXPECT_EQ(picked, Text(m_config.Get(), PR_KORVEX_KDB_SHARE_PATH));
    ASSERT_EQ(1u, ui.Requests().size());
    const Util::UiRequest request = ui.Requests()[0];
    EXPECT_EQ(Util::UiRequest::Kind::FolderPicker, request.kind);
    EXPECT_EQ(L"Browse for KDB folder", request.caption);
    EXPECT_EQ(0x51u, request.type);
    EXPECT_EQ(L"C:\\before", request.text);

    // A folder without a file-system path, and a cancelled picker, change nothing.
    ui.AnswerFolderPicker([]() -> LPITEMIDLIST {
        LPITEMIDLIST computer = nullptr;
        SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer);
        return computer;
    });
    EXPECT_EQ(S_OK, prop->OnBrowse());
    ui.AnswerFolderPicker([]() -> LPITEMIDLIST { return nullptr; });
    EXPECT_EQ(S_OK, prop->OnBrowse());
    EXPECT_EQ(picked, Text(m_config.Get(), PR_KORVEX_KDB_SHARE_PATH));
    ASSERT_EQ(3u, ui.Requests().size());
    EXPECT_EQ(picked, ui.Requests()[2].text);
}

TEST_F(CfgProp, OnlyAStoreFileHeldElsewhereIsInUse)
{
    const fs::path store = m_folder.Path() / L"Main.kdb";
    SetStorePath(m_provider.Get(), store.wstring());
    ComPtr<CConfigProp> prop = Make();
    EXPECT_FALSE(prop->IsKDBInUseByOutlook());  // missing
    std::ofstream(store) << "store";
    EXPECT_FALSE(prop->IsKDBInUseByOutlook());
    HANDLE held = CreateFileW(store.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_TRUE(prop->IsKDBInUseByOutlook());
    {
        // "Move KDB" then warns and records nothing.
        ScriptedUi ui;
        ui.ExpectMessageBox(L"Cannot move KDB file because it is in use", IDOK);
        EXPECT_EQ(S_OK, prop->OnMove());
        EXPECT_FALSE(Text(m_provider.Get(), PR_KORVEX_KDB_MOVE_TO_PATH));
        ASSERT_EQ(1u, ui.Requests().size());
        EXPECT_EQ(L"KDB file is in use", ui.Requests()[0].caption);
    }
    CloseHandle(held);
    EXPECT_FALSE(prop->IsKDBInUseByOutlook());
}

TEST_F(CfgProp, WithoutTheButtonsRowsTheSettingsAreStillSetUp)
{
    ComPtr<ITableData> empty;
    ASSERT_EQ(S_OK, CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                TBLTYPE_DYNAMIC, PR_ROWID, Cfg::DisplayColumns(), empty.Put()));
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"DownloadMode", 2);
    for (ITableData *data : {empty.Get(), static_cast<ITableData *>(nullptr)}) {
        m_config = NewProps();
        m_data = ComPtr<ITableData>::Share(data);
        ComPtr<CConfigProp> prop = Make();
        EXPECT_EQ(1, Long(m_config.Get(), PR_KORVEX_KDB_STORE_PLACE));
        EXPECT_EQ(1, Long(m_config.Get(), PR_KORVEX_PRESERVE_HEADERS).value_or(-1) & 0xFFFF);
        // A refresh without its row is skipped.
        SetLong(prop.Get(), PR_KORVEX_KDB_STORE_PLACE, 2);
        EXPECT_EQ(static_cast<ULONG>(MAPI_ENABLED), State(prop.Get(), PR_KORVEX_KDB_BROWSE));
    }
}

TEST_F(CfgProp, ARefusedSaveWritesNothingAndLeavesItsTextForGetLastError)
{
    SetLong(m_config.Get(), PR_KORVEX_KDB_STORE_PLACE, 2);
    SetText(m_config.Get(), PR_KORVEX_KDB_SHARE_PATH, L"C:\\" + std::wstring(300, L'a'));
    ComPtr<CConfigProp> prop = Make();
    ScriptedUi ui;
    ui.ExpectMessageBox(L"Path to store kdb file not specified or not accessible.", IDOK);
    EXPECT_EQ(MAPI_E_USER_CANCEL, prop->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_FALSE(prop->Saved());
    EXPECT_FALSE(Long(m_provider.Get(), PR_KORVEX_UPDATE_DELEGATE_STORES));
    for (ULONG flags : {static_cast<ULONG>(MAPI_UNICODE), 0ul}) {
        LPMAPIERROR error = nullptr;
        ASSERT_EQ(S_OK, prop->GetLastError(MAPI_E_USER_CANCEL, flags, &error));
        ASSERT_NE(nullptr, error);
        const std::wstring expected = Util::GetLocalizedString(L"MBOX_KDB_NOSHAREPATH");
        if (flags) {
            EXPECT_EQ(expected, reinterpret_cast<const wchar_t *>(error->lpszError));
        } else {
            EXPECT_EQ(std::string(expected.begin(), expected.end()), reinterpret_cast<const char *>(error->lpszError));
        }
        MAPIFreeBuffer(error);
    }
    // No connection-security text: the sheet's read of it gets an error slot, not a failure.
    SizedSPropTagArray(2, tags) = {2, {PR_KORVEX_TRUST_CERT_UNTIL_LOCAL, PR_KORVEX_SERVER_NAME}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED,
              prop->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(static_cast<ULONG>(PT_ERROR), PROP_TYPE(values[0].ulPropTag));
    MAPIFreeBuffer(values);
}

// A support object whose sheet makes its frame and then fails with an exception.
class ThrowingSheet : public RecordingSupport {
public:
    STDMETHODIMP DoConfigPropsheet(ULONG, ULONG, LPTSTR, LPMAPITABLE, LPMAPIPROP, ULONG) override
    {
        frame = CreateWindowExW(0, L"#32770", L"sheet", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        seen = Rpc::UserSession::GetHandleOfConfigPropSheets();
        if (fail) {
            throw std::runtime_error("the sheet failed");
        }
        return S_OK;
    }
    bool fail = true;
    HWND frame = nullptr;
    HWND seen = nullptr;
};

TEST_F(CfgProp, TheHookAndTheSheetStateGoOnEveryWayOut)
{
    ComPtr<CConfigProp> prop = Make();
    for (bool fail : {true, false}) {
        SCOPED_TRACE(fail);
        ThrowingSheet support;
        support.fail = fail;
        if (fail) {
            EXPECT_THROW(Cfg::DoConfigPropsheet(&support, nullptr, m_table.Get(), prop.Get(), 0), std::runtime_error);
        } else {
            EXPECT_EQ(S_OK, Cfg::DoConfigPropsheet(&support, nullptr, m_table.Get(), prop.Get(), 0));
        }
        // Each showing found its own frame, and nothing of it is left.
        ASSERT_NE(nullptr, support.frame);
        EXPECT_EQ(support.frame, support.seen);
        EXPECT_EQ(nullptr, Rpc::UserSession::GetHandleOfConfigPropSheets());
        EXPECT_EQ(nullptr, Cfg::ConfigSheetPreserveHeadersWindow());
        HWND after = CreateWindowExW(0, L"#32770", L"after", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(nullptr, Rpc::UserSession::GetHandleOfConfigPropSheets());
        DestroyWindow(after);
        DestroyWindow(support.frame);
    }
}

}  // namespace Korvex::Test::CfgPropTest

// IMAPISupport::DoConfigPropsheet shown for real over the fixture table and the property-object
// double, driven through the window seam: values, immediate writes, Apply, OK, Cancel and their
// results, notifications after the notifying call, what a window hook of the thread sees, bad
// rows, the edits' filters, and the sheet's pictures.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <mapicode.h>
#include <mapiutil.h>

#include "PropDouble.h"
#include "ScriptedUi.h"
#include "SheetFixture.h"
#include "TableWrapper.h"
#include "WindowDriver.h"
#include "WindowShot.h"
#include "WindowText.h"
#include "support/CMapiSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace KvxMapiUiTest {
namespace {

using Korvex::Test::ScriptedUi;
using Korvex::Test::WindowDriver;
using Korvex::Test::WindowShot;
using Korvex::Test::WindowText;
using Values = std::vector<std::pair<ULONG, std::wstring>>;

const wchar_t kKind[] = KVX_CONFIGSHEET_KIND;
const wchar_t kTitle[] = L"Fixture Settings";
const wchar_t kPasswordValue[] = L"s3cret-Value";

// What the sheet has posted to itself runs.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

SPropValue Value(ULONG tag)
{
    SPropValue v{};
    v.ulPropTag = tag;
    return v;
}

class ConfigSheetTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, m_pages.Build(m_table.Put(), m_data.Put()));
        SPropValue v = Value(kServerTag);
        v.Value.lpszW = const_cast<wchar_t *>(L"mail.example.com");
        m_props->Seed(v);
        v = Value(kPasswordTag);
        v.Value.lpszW = const_cast<wchar_t *>(kPasswordValue);
        m_props->Seed(v);
        v = Value(kSecureTag);
        v.Value.b = TRUE;
        m_props->Seed(v);
        v = Value(kProxyTag);
        v.Value.l = 1;
        m_props->Seed(v);
    }

    HRESULT Show(HWND owner = nullptr, ULONG top = 0, ULONG flags = MAPI_UNICODE, IMAPITable *table = nullptr)
    {
        return m_support->DoConfigPropsheet(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(owner)), flags,
                                            reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kTitle)),
                                            table ? table : m_table.Get(), m_props.Get(), top);
    }

    // Notifies the row at position row, as a property object does to refresh its control.
    HRESULT NotifyRow(Row row)
    {
        SPropValue index = Value(PR_ROWID);
        index.Value.l = row;
        return m_data->HrNotify(0, 1, &index);
    }

    SheetPages m_pages;
    ComPtr<IMAPITable> m_table;
    ComPtr<ITableData> m_data;
    ComPtr<PropDouble> m_props{new PropDouble};
    ComPtr<IMAPISupport> m_support{new KvxMapi::Support::CMapiSupport(KvxMapi::Support::SupportContext{})};
};

std::vector<std::wstring> TabTitles(HWND sheet)
{
    HWND tab = GetDlgItem(sheet, 0x3020);
    std::vector<std::wstring> titles;
    for (int i = 0; i < TabCtrl_GetItemCount(tab); ++i) {
        wchar_t text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        TabCtrl_GetItem(tab, i, &item);
        titles.push_back(text);
    }
    return titles;
}

TEST_F(ConfigSheetTest, ImmediateRadioWritesAtOnceApplySendsOnlyTheChangesAndSaves)
{
    HWND owner = CreateWindowExW(0, L"STATIC", L"Owner", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ScriptedUi ui;
    ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        EXPECT_EQ(kTitle, WindowText(sheet));
        EXPECT_EQ(owner, GetWindow(sheet, GW_OWNER));
        EXPECT_EQ(std::vector<std::wstring>({L"Account", L"Connection"}), TabTitles(sheet));
        EXPECT_EQ(L"&Server:", d.Text(IdOf(kServerLabel)));
        EXPECT_EQ(L"mail.example.com", d.Text(IdOf(kServer)));
        EXPECT_NE(0, GetWindowLongPtrW(d.Control(IdOf(kPassword)), GWL_STYLE) & ES_PASSWORD);
        EXPECT_TRUE(d.Checked(IdOf(kSecure)));
        EXPECT_TRUE(d.Enabled(IdOf(kTest)));
        EXPECT_EQ(L"&Test Connection", d.Text(IdOf(kTest)));
        ASSERT_EQ(1u, m_props->getTags.size());  // the second page is not made yet

        d.SetText(IdOf(kServer), L"imap.example.com");
        ASSERT_TRUE(d.ShowPage(1));
        EXPECT_TRUE(d.Checked(IdOf(kNoProxy)));
        EXPECT_TRUE(d.Click(IdOf(kBrowserProxy)));
        ASSERT_EQ(1u, m_props->setCalls.size());
        EXPECT_EQ(Values({{kProxyTag, L"2"}}), m_props->setCalls[0]);
        d.SetText(IdOf(kPort), L"8080");
        EXPECT_TRUE(d.PressApply());
        ASSERT_EQ(2u, m_props->setCalls.size());
        EXPECT_EQ(Values({{kServerTag, L"imap.example.com"}, {kPortTag, L"8080"}}), m_props->setCalls[1]);
        EXPECT_EQ(std::vector<ULONG>({KEEP_OPEN_READWRITE}), m_props->saveCalls);
        EXPECT_TRUE(IsWindowVisible(sheet));
        d.PressCancel();
    });
    EXPECT_EQ(S_OK, Show(owner));  // saved once: not a cancel
    EXPECT_EQ(2u, m_props->setCalls.size());
    EXPECT_EQ(1u, m_props->saveCalls.size());
    DestroyWindow(owner);
}

TEST_F(ConfigSheetTest, OkWithTheRequiredEditEmptyShowsTheBoxAndStays)
{
    ScriptedUi ui;
    ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        ui.ExpectPlatformMessageBox(L"required", IDOK);
        WindowDriver d(sheet);
        d.SetText(IdOf(kServer), L"");
        ASSERT_TRUE(d.ShowPage(1));
        EXPECT_TRUE(d.PressOk());
        EXPECT_TRUE(IsWindowVisible(sheet));
        EXPECT_EQ(0, SendMessageW(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(d.CurrentPage()), 0));
        EXPECT_EQ(d.Control(IdOf(kServer)), GetFocus());
        EXPECT_TRUE(m_props->saveCalls.empty());
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, Show());
    EXPECT_TRUE(m_props->setCalls.empty());
    EXPECT_TRUE(m_props->saveCalls.empty());
}

TEST_F(ConfigSheetTest, CancelAloneSavesNothingAndIsACancel)
{
    ScriptedUi ui;
    ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        EXPECT_EQ(1, SendMessageW(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(d.CurrentPage()), 0));
        d.SetText(IdOf(kPort), L"25");
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, Show(nullptr, 1));
    EXPECT_TRUE(m_props->setCalls.empty());
    EXPECT_TRUE(m_props->saveCalls.empty());
}

TEST_F(ConfigSheetTest, AFailedSaveKeepsTheSheetOpenWithTheObjectsText)
{
    const struct {
        HRESULT hr;
        const wchar_t *errorText;
        const wchar_t *box;  // null: no box
    } cases[] = {
        {MAPI_E_NETWORK_ERROR, L"The server cannot be reached.", L"The server cannot be reached."},
        {E_FAIL, L"", L"0x80004005"},
        {MAPI_E_USER_CANCEL, L"", nullptr},
    };
    for (const auto &c : cases) {
        m_props->saveResult = c.hr;
        m_props->errorText = c.errorText;
        m_props->saveCalls.clear();
        ScriptedUi ui;
        ui.RunPlatformWindow(kKind, [&](HWND sheet) {
            if (c.box) {
                ui.ExpectPlatformMessageBox(c.box, IDOK);
            }
            WindowDriver d(sheet);
            EXPECT_TRUE(d.PressOk());
            EXPECT_TRUE(IsWindowVisible(sheet));
            d.PressCancel();
        });
        EXPECT_EQ(MAPI_E_USER_CANCEL, Show()) << std::hex << c.hr;
        EXPECT_EQ(1u, m_props->saveCalls.size());
    }
}

// Through a configuration library's table wrapper, whose sink names the button's row by its
// PR_CONTROL_ID.
TEST_F(ConfigSheetTest, TheButtonFollowsANotificationOnceActivateHasReturned)
{
    ComPtr<TableWrapper> wrapped(new TableWrapper(m_table.Get()));
    bool enabledWhileNotifying = false;
    int stateCallsWhileNotifying = -1;
    int stateCallsBefore = 0;
    HWND button = nullptr;
    m_props->control->onActivate = [&] {
        m_props->control->state = MAPI_DISABLED;
        EXPECT_EQ(S_OK, NotifyRow(kTest));
        enabledWhileNotifying = IsWindowEnabled(button) != FALSE;
        stateCallsWhileNotifying = m_props->control->stateCalls - stateCallsBefore;
    };
    ScriptedUi ui;
    ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        button = d.Control(IdOf(kTest));
        stateCallsBefore = m_props->control->stateCalls;
        EXPECT_TRUE(d.Click(IdOf(kTest)));
        EXPECT_EQ(1, m_props->control->activations);
        EXPECT_EQ(sheet, reinterpret_cast<HWND>(static_cast<ULONG_PTR>(m_props->control->activateWindow)));
        EXPECT_EQ(1, m_props->control->stateCalls - stateCallsBefore);  // asked again after Activate
        Pump();
        EXPECT_EQ(2, m_props->control->stateCalls - stateCallsBefore);  // and for the notification, after it
        EXPECT_FALSE(d.Enabled(IdOf(kTest)));
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, Show(nullptr, 0, MAPI_UNICODE, wrapped.Get()));
    EXPECT_TRUE(enabledWhileNotifying);
    EXPECT_EQ(0, stateCallsWhileNotifying);
    EXPECT_EQ(1, wrapped->advised);
    EXPECT_EQ(1, wrapped->unadvised);
}

TEST_F(ConfigSheetTest, NotificationsFromInsideSetPropsReachTheirControlsWithTheirNewFlags)
{
    m_props->onSetProps = [&] {
        m_props->control->state = MAPI_DISABLED;
        EXPECT_EQ(S_OK, NotifyRow(kTest));
        // The check box's row loses DT_EDITABLE.
        SPropValue index = Value(PR_ROWID);
        index.Value.l = kSecure;
        LPSRow row = nullptr;
        ASSERT_EQ(S_OK, m_data->HrQueryRow(&index, &row, nullptr));
        PpropFindProp(row->lpProps, row->cValues, PR_CONTROL_FLAGS)->Value.l = 0;
        EXPECT_EQ(S_OK, m_data->HrModifyRow(row));
        MAPIFreeBuffer(row->lpProps);
        MAPIFreeBuffer(row);
        SPropValue port = Value(kPortTag);
        port.Value.l = 3128;
        m_props->Seed(port);
        EXPECT_EQ(S_OK, NotifyRow(kPort));
    };
    ScriptedUi ui;
    ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        ASSERT_TRUE(d.ShowPage(1));
        EXPECT_TRUE(d.Click(IdOf(kManualProxy)));
        EXPECT_EQ(L"", d.Text(IdOf(kPort)));
        Pump();
        EXPECT_EQ(L"3128", d.Text(IdOf(kPort)));
        ASSERT_TRUE(d.ShowPage(0));
        EXPECT_FALSE(d.Enabled(IdOf(kTest)));
        EXPECT_FALSE(d.Enabled(IdOf(kSecure)));
        EXPECT_TRUE(d.Checked(IdOf(kSecure)));
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, Show());
    ASSERT_EQ(1u, m_props->setCalls.size());
    EXPECT_EQ(Values({{kProxyTag, L"4"}}), m_props->setCalls[0]);
}

TEST_F(ConfigSheetTest, AChangedTableRefreshesEveryControlShown)
{
    ScriptedUi ui;
    ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        SPropValue server = Value(kServerTag);
        server.Value.lpszW = const_cast<wchar_t *>(L"other.example.com");
        m_props->Seed(server);
        SPropValue secure = Value(kSecureTag);
        secure.Value.b = FALSE;
        m_props->Seed(secure);
        ULONG deleted = 0;
        EXPECT_EQ(S_OK, m_data->HrDeleteRows(TAD_ALL_ROWS, nullptr, &deleted));  // TABLE_CHANGED
        EXPECT_EQ(L"mail.example.com", d.Text(IdOf(kServer)));
        Pump();
        EXPECT_EQ(L"other.example.com", d.Text(IdOf(kServer)));
        EXPECT_FALSE(d.Checked(IdOf(kSecure)));
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, Show());
}

TEST_F(ConfigSheetTest, AFailingButtonShowsItsControlsText)
{
    m_props->control->activateResult = MAPI_E_NO_ACCESS;
    m_props->control->errorText = L"The test needs a network.";
    ScriptedUi ui;
    ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        ui.ExpectPlatformMessageBox(L"The test needs a network.", IDOK);
        WindowDriver d(sheet);
        EXPECT_TRUE(d.Click(IdOf(kTest)));
        EXPECT_TRUE(d.Enabled(IdOf(kTest)));
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, Show());
}

// What a WH_CBT hook of the thread sees being created.
struct Created {
    HWND window;
    std::wstring className;
    std::wstring title;
};
std::vector<Created> g_created;

LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        const auto *create = reinterpret_cast<const CBT_CREATEWNDW *>(lParam);
        wchar_t name[64] = {};
        GetClassNameW(reinterpret_cast<HWND>(wParam), name, 64);
        const LPCWSTR title = create->lpcs->lpszName;
        g_created.push_back({reinterpret_cast<HWND>(wParam), name, title && !IS_INTRESOURCE(title) ? title : L""});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(ConfigSheetTest, AWindowHookSeesTheFrameFirstAndTheButtonsAndCheckBoxByTitle)
{
    g_created.clear();
    HWND shown = nullptr;
    HHOOK hook = SetWindowsHookExW(WH_CBT, CbtHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hook);
    ScriptedUi ui;
    ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        shown = sheet;
        WindowDriver d(sheet);
        d.ShowPage(1);
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, Show());
    UnhookWindowsHookEx(hook);
    const Created *frame = nullptr;
    for (const Created &c : g_created) {
        if (!frame && c.className == L"#32770") {
            frame = &c;
        }
    }
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(shown, frame->window);
    auto created = [&](const wchar_t *title) {
        for (const Created &c : g_created) {
            if (c.title == title && _wcsicmp(c.className.c_str(), L"Button") == 0) {
                return true;
            }
        }
        return false;
    };
    for (const wchar_t *title : {L"OK", L"Cancel", L"&Apply", L"Use a s&ecure connection", L"&Browser settings"}) {
        EXPECT_TRUE(created(title)) << testing::PrintToString(std::wstring(title));
    }
    // The password's value is in no window title and in nothing the seam heard.
    for (const Created &c : g_created) {
        EXPECT_EQ(std::wstring::npos, c.title.find(kPasswordValue));
    }
    for (const auto &event : ui.PlatformEvents()) {
        EXPECT_EQ(std::wstring::npos, event.text.find(kPasswordValue));
        EXPECT_EQ(std::wstring::npos, event.caption.find(kPasswordValue));
    }
}

TEST_F(ConfigSheetTest, RowsThatCannotBeShownAreRefusedBeforeAnyWindow)
{
    const struct {
        const char *name;
        Row row;
        ULONG type;
        ULONG cut;  // bytes taken off the row's structure
        HRESULT hr;
    } cases[] = {
        {"a structure shorter than its DTBL", kSecure, DTCT_CHECKBOX, 8, MAPI_E_INVALID_PARAMETER},
        {"a label without its terminator", kServerLabel, DTCT_LABEL, 2, MAPI_E_INVALID_PARAMETER},
        {"a list box", kPort, DTCT_LBX, 0, MAPI_E_NO_SUPPORT},
        {"an unknown type", kPort, 0x42, 0, MAPI_E_INVALID_PARAMETER},
        {"controls before the first page", kAccountPage, DTCT_LABEL, 0, MAPI_E_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SheetPages pages;
        ComPtr<IMAPITable> table;
        ComPtr<ITableData> data;
        ASSERT_EQ(S_OK, pages.Build(table.Put(), data.Put()));
        SPropValue index = Value(PR_ROWID);
        index.Value.l = c.row;
        LPSRow row = nullptr;
        ASSERT_EQ(S_OK, data->HrQueryRow(&index, &row, nullptr));
        PpropFindProp(row->lpProps, row->cValues, PR_CONTROL_TYPE)->Value.l = static_cast<LONG>(c.type);
        PpropFindProp(row->lpProps, row->cValues, PR_CONTROL_STRUCTURE)->Value.bin.cb -= c.cut;
        ASSERT_EQ(S_OK, data->HrModifyRow(row));
        MAPIFreeBuffer(row->lpProps);
        MAPIFreeBuffer(row);
        g_created.clear();
        ComPtr<TableWrapper> wrapped(new TableWrapper(table.Get()));
        HHOOK hook = SetWindowsHookExW(WH_CBT, CbtHook, nullptr, GetCurrentThreadId());
        {
            ScriptedUi ui;  // any window would be unexpected
            EXPECT_EQ(c.hr, m_support->DoConfigPropsheet(0, MAPI_UNICODE, nullptr, wrapped.Get(), m_props.Get(), 0))
                << c.name;
        }
        UnhookWindowsHookEx(hook);
        EXPECT_TRUE(g_created.empty()) << c.name;
        EXPECT_EQ(wrapped->advised, wrapped->unadvised) << c.name;
    }
    ScriptedUi ui;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, Show(nullptr, 2));  // no third page
    EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, Show(nullptr, 0, MAPI_UNICODE | 1));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_support->DoConfigPropsheet(0, 0, nullptr, nullptr, m_props.Get(), 0));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_support->DoConfigPropsheet(0, 0, nullptr, m_table.Get(), nullptr, 0));
    EXPECT_TRUE(m_props->getTags.empty());
}

TEST_F(ConfigSheetTest, AnEditTakesOnlyItsFilteredCharactersUpToItsLength)
{
    ScriptedUi ui;
    ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        d.SetText(IdOf(kServer), L"any: text");
        EXPECT_EQ(L"any: text", d.Text(IdOf(kServer)));
        ASSERT_TRUE(d.ShowPage(1));
        d.SetText(IdOf(kPort), L"80a8-0");
        EXPECT_EQ(L"8080", d.Text(IdOf(kPort)));
        HWND port = d.Control(IdOf(kPort));
        SendMessageW(port, WM_CHAR, L'x', 0);
        SendMessageW(port, WM_CHAR, L'1', 0);
        EXPECT_EQ(L"80801", d.Text(IdOf(kPort)));
        SendMessageW(port, WM_CHAR, L'2', 0);
        EXPECT_EQ(L"80801", d.Text(IdOf(kPort)));  // five characters at most
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, Show());
}

TEST_F(ConfigSheetTest, ShotTheTwoPages)
{
    ScriptedUi ui;
    ui.RunPlatformWindow(kKind, [&](HWND sheet) {
        WindowDriver d(sheet);
        WindowShot::Check(sheet, L"mapi-config-sheet",
                          L"The configuration sheet MAPI shows for a display table (the two-page fixture): its "
                          L"first page");
        ASSERT_TRUE(d.ShowPage(1));
        WindowShot::Check(sheet, L"mapi-config-sheet-2",
                          L"The configuration sheet MAPI shows for a display table (the two-page fixture): its "
                          L"second page");
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, Show());
}

}  // namespace
}  // namespace KvxMapiUiTest

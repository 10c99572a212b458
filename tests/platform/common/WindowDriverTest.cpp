// WindowDriver (tests/support) on the common controls: each action sends what the control sends
// for a user, and reads back what it set; controls it may not act on fail the test.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "WindowDriver.h"

namespace {

using Korvex::Test::WindowDriver;

// The ids run from 1 and matter by value: they place the controls in the window, and the expected
// failure messages spell them out, such as 4 for kCombo and 8 for kHidden. An id inserted in
// between shifts those after it, and the messages must follow.
enum : int {
    kEdit = 1,
    kCheck,
    kButton,
    kCombo,
    kList,
    kListView,
    kTree,
    kHidden,
    kDisabled,
    kReadOnly,
    kNested,
};

// A window of the common controls that records the notifications they send it (id, code).
class ControlsWindow {
public:
    ControlsWindow()
    {
        // The list view and tree view classes must be registered before such children can be
        // created.
        INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES};
        InitCommonControlsEx(&classes);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KvxDriverControls";
        // Every test makes its own window, so in one process the class already exists from the
        // second on. The call then fails without effect and the first registration is used.
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, windowClass.lpszClassName, L"Controls", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                   400, 400, nullptr, nullptr, windowClass.hInstance, nullptr);
        // Until this is set Proc finds no object and records nothing, so the messages of the
        // window's creation pass straight to the default handling.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        Child(WC_EDITW, L"", ES_AUTOHSCROLL, kEdit);
        Child(WC_BUTTONW, L"Check", BS_AUTOCHECKBOX, kCheck);
        Child(WC_BUTTONW, L"Push", BS_PUSHBUTTON, kButton);
        // A combo box's height includes its dropped list, hence more than the 20 of a plain row.
        HWND combo = Child(WC_COMBOBOXW, L"", CBS_DROPDOWNLIST, kCombo, 100);
        for (const wchar_t *entry : {L"red", L"green"}) {
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
        }
        HWND list = Child(WC_LISTBOXW, L"", LBS_NOTIFY, kList, 60);
        for (const wchar_t *entry : {L"one", L"two"}) {
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
        }
        HWND view = Child(WC_LISTVIEWW, L"", LVS_REPORT, kListView, 60);
        LVCOLUMNW column{};
        // A report view shows its items in columns, so it needs one before the entries go in.
        column.mask = LVCF_WIDTH;
        column.cx = 100;
        SendMessageW(view, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
        for (const wchar_t *entry : {L"alpha", L"beta"}) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            // An index beyond the end appends, so alpha becomes item 0 and beta item 1.
            item.iItem = 99;
            item.pszText = const_cast<wchar_t *>(entry);
            SendMessageW(view, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        HWND tree = Child(WC_TREEVIEWW, L"", TVS_HASBUTTONS, kTree, 60);
        TVINSERTSTRUCTW insert{};
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT;
        insert.item.pszText = const_cast<wchar_t *>(L"root");
        // The root goes in with a null parent, and its handle becomes the parent for the next
        // insertion, which reuses the same struct. The leaf therefore starts inside a collapsed
        // root, and choosing it has to reach below the top level.
        insert.hParent = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
        insert.item.pszText = const_cast<wchar_t *>(L"leaf");
        SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert));
        // Child creates its controls visible and enabled, so these two are changed afterwards.
        ShowWindow(Child(WC_BUTTONW, L"Hidden", BS_PUSHBUTTON, kHidden), SW_HIDE);
        EnableWindow(Child(WC_BUTTONW, L"Disabled", BS_PUSHBUTTON, kDisabled), FALSE);
        Child(WC_EDITW, L"fixed", ES_READONLY, kReadOnly);
        // A control inside a child window of its own, as the items of an OLE control in a page.
        HWND host = Child(WC_STATICW, L"", 0, kNested + 1);
        // Its parent is the host, not the main window. A lookup among the main window's direct
        // children alone would miss it.
        CreateWindowExW(0, WC_BUTTONW, L"Inner", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, host,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kNested)), nullptr, nullptr);
        // Drops whatever creating and filling the controls reported, so a test hears only what its
        // own actions cause.
        m_heard.clear();
    }
    // Takes the children with it. Proc may still record while this runs, which works because the
    // members are destroyed only after this body.
    ~ControlsWindow() { DestroyWindow(m_window); }

    HWND Window() const { return m_window; }
    // The notifications heard since the last call.
    std::vector<std::pair<int, int>> Heard() { return std::exchange(m_heard, {}); }

private:
    // Rows lie 22 apart by id: id 1 at y 5, id 2 at y 27. For a child window the menu argument
    // carries the id.
    HWND Child(const wchar_t *className, const wchar_t *text, DWORD style, int id, int height = 20)
    {
        return CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | WS_BORDER | style, 5, 5 + 22 * (id - 1),
                               200, height, m_window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                               nullptr);
    }
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto *self = reinterpret_cast<ControlsWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // The low word is the control's id and the high word its notification code. This serves
        // the edit, the buttons, the combo and the list box; the list view and the tree view
        // report through WM_NOTIFY.
        if (self && message == WM_COMMAND) {
            self->m_heard.emplace_back(LOWORD(wParam), HIWORD(wParam));
        } else if (self && message == WM_NOTIFY) {
            const auto *header = reinterpret_cast<const NMHDR *>(lParam);
            // The common controls' codes are negative numbers held in an unsigned field; as int
            // they fit the recorded pair.
            const int code = static_cast<int>(header->code);
            // The list view's and the tree view's own traffic beyond what a choice reports.
            if (header->code == LVN_ITEMCHANGED || header->code == NM_CLICK || header->code == TVN_SELCHANGEDW) {
                self->m_heard.emplace_back(static_cast<int>(header->idFrom), code);
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    std::vector<std::pair<int, int>> m_heard;
};

// The driver is built from the controls' window, so m_controls must stay declared first.
class WindowDriving : public testing::Test {
protected:
    ControlsWindow m_controls;
    WindowDriver m_driver{m_controls.Window()};
};

using Heard = std::vector<std::pair<int, int>>;

TEST_F(WindowDriving, EachActionSendsTheControlsNotificationsAndReadsBack)
{
    EXPECT_TRUE(m_driver.SetText(kEdit, L"hello"));
    EXPECT_EQ(L"hello", m_driver.Text(kEdit));
    Heard typed = m_controls.Heard();
    // Typing may report more than the change, so EN_CHANGE is only looked for among the
    // notifications; the other actions are compared exactly and in order.
    EXPECT_NE(typed.end(), std::find(typed.begin(), typed.end(), std::make_pair(int{kEdit}, int{EN_CHANGE})));

    EXPECT_TRUE(m_driver.Click(kButton));
    // Heard() empties the list as it returns it, so each comparison covers only the action since
    // the last one.
    EXPECT_EQ((Heard{{kButton, BN_CLICKED}}), m_controls.Heard());

    EXPECT_TRUE(m_driver.SetCheck(kCheck, true));
    EXPECT_TRUE(m_driver.Checked(kCheck));
    EXPECT_EQ((Heard{{kCheck, BN_CLICKED}}), m_controls.Heard());
    EXPECT_TRUE(m_driver.SetCheck(kCheck, true));
    EXPECT_TRUE(m_controls.Heard().empty()) << "already checked: no click";

    // For each kind of control, the entry to choose and the exact notifications due, in order. The
    // combo must report CBN_SELCHANGE before CBN_SELENDOK, and the list view its changed item
    // before the click.
    const struct {
        int id;
        const wchar_t *entry;
        Heard heard;
    } choices[] = {
        {kCombo, L"green", {{kCombo, CBN_SELCHANGE}, {kCombo, CBN_SELENDOK}}},
        {kList, L"two", {{kList, LBN_SELCHANGE}}},
        {kListView, L"beta", {{kListView, LVN_ITEMCHANGED}, {kListView, NM_CLICK}}},
        {kTree, L"leaf", {{kTree, TVN_SELCHANGEDW}}},
    };
    for (const auto &c : choices) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(m_driver.Choose(c.id, c.entry));
        EXPECT_EQ(c.entry, m_driver.Selection(c.id));
        EXPECT_EQ(c.heard, m_controls.Heard());
    }
    EXPECT_TRUE(m_driver.Enabled(kButton));
    EXPECT_TRUE(m_driver.Visible(kButton));
    EXPECT_FALSE(m_driver.Enabled(kDisabled));
    EXPECT_FALSE(m_driver.Visible(kHidden));
    EXPECT_EQ(L"Inner", m_driver.Text(kNested)) << "found inside its host window";
}

TEST_F(WindowDriving, ControlsThatCannotBeActedOnFailTheTestAndStayAsTheyWere)
{
    // EXPECT_NONFATAL_FAILURE passes only if the statement makes exactly one non-fatal failure
    // holding this text, so an action that reported twice would fail here too.
    EXPECT_NONFATAL_FAILURE(m_driver.Click(kHidden), "cannot click control 8 (L\"Hidden\"): it is hidden");
    EXPECT_NONFATAL_FAILURE(m_driver.Click(kDisabled), "cannot click control 9 (L\"Disabled\"): it is disabled");
    EXPECT_NONFATAL_FAILURE(m_driver.SetText(kReadOnly, L"x"), "cannot type into control 10: it is read-only");
    EXPECT_NONFATAL_FAILURE(m_driver.Choose(kCombo, L"blue"), "control 4 has no entry L\"blue\"");
    // A push button exists and is enabled but holds no entries, which is another failure than an
    // entry missing from the combo.
    EXPECT_NONFATAL_FAILURE(m_driver.Choose(kButton, L"x"), "has no entries to choose");
    EXPECT_NONFATAL_FAILURE(m_driver.Click(99), "no control 99 in L\"Controls\"");
    EXPECT_NONFATAL_FAILURE(m_driver.ShowPage(1), "is no sheet");
    EXPECT_NONFATAL_FAILURE(m_driver.PressApply(), "is no sheet");
    // After all the refusals the text is unchanged, the combo still has no selection, and no
    // notification was heard: the driver refuses before it touches the control.
    EXPECT_EQ(L"fixed", m_driver.Text(kReadOnly));
    EXPECT_EQ(L"", m_driver.Selection(kCombo));
    EXPECT_TRUE(m_controls.Heard().empty());
}

}  // namespace

/*
 * Works the controls of a dialog or property sheet by sending window messages in place of a user's
 * input. Control finds a control by id; SetText, Click, SetCheck and Choose go through Actionable,
 * which refuses a hidden or disabled one, while the reading methods take it as it is. Choose and
 * Selection tell control kinds apart by window class. Failures are recorded as test failures and
 * returned as false, null or an empty string, so the test goes on. The sends are synchronous: an
 * action returns after the window has handled it.
 */
#include "WindowDriver.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <vector>

#include "WindowText.h"

namespace Korvex::Test {

namespace {

// Together with the class check in IsSheet, this child id tells a property sheet from a plain
// dialog.
constexpr int kSheetTabControl = 0x3020;

// Lower-cased because window class names ignore case, so callers compare with lower-case literals.
std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    std::wstring text = name;
    for (wchar_t &c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

// The control of this id among the descendants of parent: its own items first, then deeper (the
// items of an OLE control or of a dialog nested in a page).
HWND FindIn(HWND parent, int id)
{
    if (HWND direct = GetDlgItem(parent, id)) {
        return direct;
    }
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (HWND found = FindIn(child, id)) {
            return found;
        }
    }
    return nullptr;
}

// Tells the parent of a change by hand: setting a selection by message makes a combo or list box
// send no notification of its own.
void Notify(HWND control, WORD code)
{
    const int id = GetDlgCtrlID(control);
    SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

std::wstring ListViewText(HWND list, int index)
{
    // Room for 1023 characters and the terminator; longer text comes back cut.
    std::vector<wchar_t> text(1024, L'\0');
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return text.data();
}

std::wstring TreeText(HWND tree, HTREEITEM handle)
{
    std::vector<wchar_t> text(1024, L'\0');
    TVITEMW item{};
    item.mask = TVIF_TEXT;
    item.hItem = handle;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return text.data();
}

HTREEITEM TreeNext(HWND tree, HTREEITEM item, UINT how)
{
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

// Goes depth first, an item before its children and those before its next sibling, so of several
// equal texts the first from the top wins. A null first (empty tree or childless item) ends the
// recursion. Only items already inserted are found.
HTREEITEM FindTreeItem(HWND tree, HTREEITEM first, const std::wstring &entry)
{
    for (HTREEITEM item = first; item; item = TreeNext(tree, item, TVGN_NEXT)) {
        if (TreeText(tree, item) == entry) {
            return item;
        }
        if (HTREEITEM found = FindTreeItem(tree, TreeNext(tree, item, TVGN_CHILD), entry)) {
            return found;
        }
    }
    return nullptr;
}

std::wstring ListBoxText(HWND list, LRESULT index)
{
    // The length leaves out the terminator, hence the extra character, which the last resize
    // drops: "Inbox" reads into six and ends as five. An error is negative and gives an empty
    // string.
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    std::wstring text(static_cast<size_t>(length < 0 ? 0 : length) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length < 0 ? 0 : length));
    return text;
}

std::wstring ComboText(HWND combo, LRESULT index)
{
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    std::wstring text(static_cast<size_t>(length < 0 ? 0 : length) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length < 0 ? 0 : length));
    return text;
}

}  // namespace

WindowDriver::WindowDriver(HWND window) : m_window(window) {}

bool WindowDriver::IsSheet() const
{
    HWND tab = IsWindow(m_window) ? GetDlgItem(m_window, kSheetTabControl) : nullptr;
    return tab && ClassOf(tab) == L"systabcontrol32";
}

// For a plain dialog the window itself is the page.
HWND WindowDriver::CurrentPage() const
{
    if (!IsSheet()) {
        return m_window;
    }
    return reinterpret_cast<HWND>(SendMessageW(m_window, PSM_GETCURRENTPAGEHWND, 0, 0));
}

HWND WindowDriver::Control(int id) const
{
    if (!IsWindow(m_window)) {
        ADD_FAILURE() << "control " << id << ": the window has gone";
        return nullptr;
    }
    HWND found = nullptr;
    if (IsSheet()) {
        HWND page = CurrentPage();
        // The page is searched before the frame, so on an id clash the page's control wins. The
        // frame is searched only one level deep, which keeps controls of pages not shown from
        // being found.
        found = page ? FindIn(page, id) : nullptr;
        if (!found) {
            found = GetDlgItem(m_window, id);
        }
    } else {
        found = FindIn(m_window, id);
    }
    if (!found) {
        ADD_FAILURE() << "no control " << id << " in " << testing::PrintToString(WindowText(m_window))
                      << (IsSheet() ? " (its current page)" : "");
    }
    return found;
}

HWND WindowDriver::Actionable(int id, const char *action) const
{
    HWND control = Control(id);
    if (!control) {
        return nullptr;
    }
    // IsWindowVisible also needs visible ancestors, so a control inside a hidden dialog is hidden
    // here, whatever its own style.
    const char *why = !IsWindowVisible(control) ? "hidden" : !IsWindowEnabled(control) ? "disabled" : nullptr;
    if (why) {
        ADD_FAILURE() << "cannot " << action << " control " << id << " (" << testing::PrintToString(WindowText(control))
                      << "): it is " << why;
        return nullptr;
    }
    return control;
}

bool WindowDriver::SetText(int id, const std::wstring &text)
{
    HWND control = Actionable(id, "type into");
    if (!control) {
        return false;
    }
    // A read-only edit is still visible and enabled, so Actionable lets it pass.
    if (GetWindowLongPtrW(control, GWL_STYLE) & ES_READONLY) {
        ADD_FAILURE() << "cannot type into control " << id << ": it is read-only";
        return false;
    }
    // Replacing the whole selection is what typing does: the edit sends EN_UPDATE and EN_CHANGE.
    SendMessageW(control, EM_SETSEL, 0, -1);
    SendMessageW(control, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
    return true;
}

bool WindowDriver::Click(int id)
{
    HWND control = Actionable(id, "click");
    if (!control) {
        return false;
    }
    // If the click opens a modal dialog, this call returns only after that dialog closes.
    SendMessageW(control, BM_CLICK, 0, 0);
    return true;
}

bool WindowDriver::SetCheck(int id, bool checked)
{
    const LRESULT wanted = checked ? BST_CHECKED : BST_UNCHECKED;
    // Clicks until the state fits, which lets a three-state box go round: from checked to
    // unchecked takes two clicks, through indeterminate. The control is looked up anew each round
    // because a click's handler may hide, disable or replace it.
    for (int clicks = 0; clicks < 3; ++clicks) {
        HWND control = Actionable(id, "check");
        if (!control) {
            return false;
        }
        if (SendMessageW(control, BM_GETCHECK, 0, 0) == wanted) {
            return true;
        }
        SendMessageW(control, BM_CLICK, 0, 0);
    }
    // Reads the result of the third click.
    HWND control = Control(id);
    if (control && SendMessageW(control, BM_GETCHECK, 0, 0) == wanted) {
        return true;
    }
    ADD_FAILURE() << "control " << id << " does not take the check state " << checked << " when clicked";
    return false;
}

bool WindowDriver::Choose(int id, const std::wstring &entry)
{
    HWND control = Actionable(id, "choose in");
    if (!control) {
        return false;
    }
    const std::wstring kind = ClassOf(control);
    const auto missing = [&] {
        ADD_FAILURE() << "control " << id << " has no entry " << testing::PrintToString(entry);
        return false;
    };
    if (kind == L"combobox") {
        // Starting at -1 searches from the top; the whole text must match, but case does not
        // count.
        const LRESULT index = SendMessageW(control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(entry.c_str()));
        if (index == CB_ERR) {
            return missing();
        }
        SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        Notify(control, CBN_SELCHANGE);
        Notify(control, CBN_SELENDOK);
        return true;
    }
    if (kind == L"listbox") {
        const LRESULT index = SendMessageW(control, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(entry.c_str()));
        if (index == LB_ERR) {
            return missing();
        }
        const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
        if (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
            // With several selections allowed, -1 first clears every entry, so the chosen one ends
            // up as the only one selected. LB_SETCURSEL works only for single-selection boxes.
            SendMessageW(control, LB_SETSEL, FALSE, -1);
            SendMessageW(control, LB_SETSEL, TRUE, index);
        } else {
            SendMessageW(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
        }
        if (style & LBS_NOTIFY) {
            Notify(control, LBN_SELCHANGE);
        }
        return true;
    }
    if (kind == L"syslistview32") {
        LVFINDINFOW find{};
        find.flags = LVFI_STRING;
        find.psz = entry.c_str();
        const LRESULT index = SendMessageW(control, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find));
        if (index < 0) {
            return missing();
        }
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        // Clears selection and focus on all items (-1) before setting both on the found one, or a
        // multiple-selection list would keep its earlier choice.
        state.state = 0;
        SendMessageW(control, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(control, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
        SendMessageW(control, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
        // Changing the state makes the list view report the item change, but no click; the
        // NM_CLICK for parents that act on clicks is built and sent here.
        NMITEMACTIVATE click{};
        click.hdr.hwndFrom = control;
        click.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
        click.hdr.code = NM_CLICK;
        click.iItem = static_cast<int>(index);
        SendMessageW(GetParent(control), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
        return true;
    }
    if (kind == L"systreeview32") {
        HTREEITEM item = FindTreeItem(control, TreeNext(control, nullptr, TVGN_ROOT), entry);
        if (!item) {
            return missing();
        }
        SendMessageW(control, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
        // Moving the caret makes the tree itself send its selection notifications, so none is sent
        // by hand.
        SendMessageW(control, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        return true;
    }
    ADD_FAILURE() << "control " << id << " is a " << testing::PrintToString(kind) << ", which has no entries to choose";
    return false;
}

bool WindowDriver::ShowPage(int index)
{
    if (!IsSheet()) {
        ADD_FAILURE() << "page " << index << ": " << testing::PrintToString(WindowText(m_window)) << " is no sheet";
        return false;
    }
    SendMessageW(m_window, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
    // A page can refuse to be left, so the page now shown is read back and compared with the
    // zero-based index.
    const LRESULT shown = SendMessageW(m_window, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(CurrentPage()), 0);
    if (shown != index) {
        ADD_FAILURE() << "the sheet did not switch to page " << index << " (it shows page " << shown << ")";
        return false;
    }
    return true;
}

bool WindowDriver::PressSheetButton(int id, const char *action)
{
    if (!IsSheet()) {
        // In a plain dialog OK and Cancel are ordinary controls for Click; Apply is taken to
        // belong to sheets only, so it fails.
        if (id == kApplyButton) {
            ADD_FAILURE() << "cannot " << action << ": " << testing::PrintToString(WindowText(m_window)) << " is no sheet";
            return false;
        }
        return Click(id);
    }
    // Taken straight from the frame, so a control on a page with the same id is not pressed.
    HWND button = GetDlgItem(m_window, id);
    const char *why = !button ? "missing" : !IsWindowVisible(button) ? "hidden" : !IsWindowEnabled(button) ? "disabled" : nullptr;
    if (why) {
        ADD_FAILURE() << "cannot " << action << " (button " << id << "): it is " << why;
        return false;
    }
    SendMessageW(button, BM_CLICK, 0, 0);
    return true;
}

bool WindowDriver::PressOk() { return PressSheetButton(IDOK, "press OK"); }

bool WindowDriver::PressApply() { return PressSheetButton(kApplyButton, "press Apply"); }

bool WindowDriver::PressCancel() { return PressSheetButton(IDCANCEL, "press Cancel"); }

std::wstring WindowDriver::Text(int id) const
{
    HWND control = Control(id);
    return control ? WindowText(control) : std::wstring();
}

// Indeterminate counts as not checked, and a missing control gives false besides failing the test.
bool WindowDriver::Checked(int id) const
{
    HWND control = Control(id);
    return control && SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::wstring WindowDriver::Selection(int id) const
{
    HWND control = Control(id);
    if (!control) {
        return {};
    }
    const std::wstring kind = ClassOf(control);
    if (kind == L"combobox") {
        const LRESULT index = SendMessageW(control, CB_GETCURSEL, 0, 0);
        return index == CB_ERR ? std::wstring() : ComboText(control, index);
    }
    if (kind == L"listbox") {
        // Stays -1 when a multiple-selection box has nothing selected; of several selected entries
        // the first is taken.
        int index = -1;
        if (GetWindowLongPtrW(control, GWL_STYLE) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
            SendMessageW(control, LB_GETSELITEMS, 1, reinterpret_cast<LPARAM>(&index));
        } else {
            index = static_cast<int>(SendMessageW(control, LB_GETCURSEL, 0, 0));
        }
        return index < 0 ? std::wstring() : ListBoxText(control, index);
    }
    if (kind == L"syslistview32") {
        const LRESULT index = SendMessageW(control, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
        return index < 0 ? std::wstring() : ListViewText(control, static_cast<int>(index));
    }
    if (kind == L"systreeview32") {
        HTREEITEM item = TreeNext(control, nullptr, TVGN_CARET);
        return item ? TreeText(control, item) : std::wstring();
    }
    ADD_FAILURE() << "control " << id << " is a " << testing::PrintToString(kind) << ", which has no selection";
    return {};
}

// A missing control also fails the test, so this cannot ask whether a control exists.
bool WindowDriver::Enabled(int id) const
{
    HWND control = Control(id);
    return control && IsWindowEnabled(control);
}

// Like Enabled, fails the test for a control that is not there; one whose parent is hidden gives
// false.
bool WindowDriver::Visible(int id) const
{
    HWND control = Control(id);
    return control && IsWindowVisible(control);
}

}  // namespace Korvex::Test

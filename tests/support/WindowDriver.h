// Drives a real dialog or property sheet as a user would, from a test (usually inside a
// ScriptedUi script, on the window's own thread). Controls are found by id: in the dialog, or in a
// sheet's current page (also inside an OLE control or a nested dialog of that page), or among the
// sheet's own buttons (IDOK, IDCANCEL, the Apply button kApplyButton). Every action sends what
// the control sends for a user: an edit's EN_CHANGE, a button's BN_CLICKED, a combo box's
// CBN_SELCHANGE, ... Acting on a control that is missing, hidden or disabled, or on a window that
// has gone, records a test failure naming the control's id and does nothing (the action returns
// false); reading such a control fails the same way and reads as empty.
//   WindowDriver sheet(window);
//   sheet.ShowPage(1);
//   sheet.SetCheck(IDC_KEEP_COPY, true);
//   EXPECT_TRUE(sheet.Enabled(WindowDriver::kApplyButton));
//   sheet.PressApply();
//   sheet.PressCancel();
#pragma once

#include <windows.h>

#include <string>

namespace Korvex::Test {

class WindowDriver {
public:
    // The id of a property sheet's Apply button.
    static constexpr int kApplyButton = 0x3021;

    explicit WindowDriver(HWND window);

    HWND Window() const { return m_window; }
    // Whether the window is a property sheet (it has a sheet's tab control).
    bool IsSheet() const;
    // A sheet's current page; the dialog itself otherwise.
    HWND CurrentPage() const;
    // The control of this id, or null (with a test failure).
    HWND Control(int id) const;

    // Actions: false (with a test failure) where the control cannot be acted on.
    // Replaces an edit's text as typing would (EN_UPDATE, EN_CHANGE).
    bool SetText(int id, const std::wstring &text);
    // A button's click (BN_CLICKED to its parent).
    bool Click(int id);
    // Clicks a check box until it shows the state (BN_CLICKED each time).
    bool SetCheck(int id, bool checked);
    // Chooses the entry of this text: in a combo box (CBN_SELCHANGE, CBN_SELENDOK), a list box
    // (LBN_SELCHANGE), a list view (LVN_ITEMCHANGED from the control, then NM_CLICK) or a tree
    // view (TVN_SELCHANGED from the control); entries of a tree view are found at any depth.
    bool Choose(int id, const std::wstring &entry);

    // A sheet's page by index (PSN_KILLACTIVE to the page left, PSN_SETACTIVE to the new one).
    bool ShowPage(int index);
    // A sheet's buttons (a dialog's OK and Cancel too), as clicks: each fails when the button is
    // hidden or disabled.
    bool PressOk();
    bool PressApply();
    bool PressCancel();

    // Reading back.
    std::wstring Text(int id) const;
    bool Checked(int id) const;
    // The chosen entry's text (combo box, list box, list view, tree view), or empty.
    std::wstring Selection(int id) const;
    bool Enabled(int id) const;
    bool Visible(int id) const;

private:
    // The control, if it may be acted on; null after recording why not.
    HWND Actionable(int id, const char *action) const;
    bool PressSheetButton(int id, const char *action);

    HWND m_window;
};

}  // namespace Korvex::Test

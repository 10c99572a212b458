// The progress monitor window and its tasks, driven from the test's thread while the window lives
// on its own ("PROGRESS"). Every test ends with the window shut down, so the next one starts anew.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowShot.h"
#include "WindowText.h"
#include "Locale/KorvexLocale.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "Ui/Progress/ProgressMonitorDlg.h"
#include "Ui/Progress/ProgressResources.h"

namespace {

using Korvex::Test::LogCapture;
using Korvex::Test::RegistrySandbox;
using namespace Korvex::Util;

// Key under the current user where the window keeps its Enabled, X and Y values.
const wchar_t kConfigKey[] = L"Software\\Korvex\\ProgressMonitor";
// The id under which the window knows its hide timer. Tests send it themselves instead of waiting
// for the real one.
constexpr UINT_PTR kHideTimer = 10;

using Korvex::Test::WindowText;

DWORD ConfigValue(const wchar_t *name)
{
    // Stays like this if the value is missing or not a DWORD, and so matches none of the numbers
    // the tests expect.
    DWORD value = 0xFFFFFFFF;
    DWORD size = sizeof(value);
    RegGetValueW(HKEY_CURRENT_USER, kConfigKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

class ProgressMonitor : public testing::Test {
protected:
    // The monitor is a single shared instance, so each test has to remove it. With false,
    // GetInstance returns an existing instance but makes none.
    void TearDown() override
    {
        if (ProgressMonitorDlg *monitor = ProgressMonitorDlg::GetInstance(false)) {
            // Read before ShutDown, after which the monitor is not touched any more.
            HWND window = monitor->Window();
            monitor->ShutDown();
            EXPECT_FALSE(IsWindow(window));
        }
        EXPECT_EQ(nullptr, ProgressMonitorDlg::GetInstance(false));
        // Releases the counted user interface instances, so that the next test starts with the
        // interface disabled.
        while (ProgressMonitorDlg::IsUIEnabled()) {
            ProgressMonitorDlg::ReleseUIInstance();
        }
    }

    // The window, made on first use.
    HWND Open()
    {
        m_monitor = ProgressMonitorDlg::GetInstance(true);
        m_window = m_monitor->Window();
        // Kept for the row helpers, which work on the list from the test's thread.
        m_list = GetDlgItem(m_window, IDC_PROGRESS_LIST);
        return m_window;
    }
    // Creates a task with the range 0 to maximum. The window handles are fetched after the first
    // task, so a test can write registry settings beforehand and still have them read when the
    // window is made.
    ProgressTask *Task(const wchar_t *mailbox, int maximum = 10, int type = ProgressTask::TypeSynchronizing)
    {
        ProgressTask *task = ProgressMonitorDlg::CreateProgressTask(type, mailbox, 0, maximum, true);
        if (!m_window) {
            Open();
        }
        return task;
    }
    HWND Item(int id) const { return GetDlgItem(m_window, id); }
    int Rows() const { return ListView_GetItemCount(m_list); }
    std::wstring Cell(int row, int column) const
    {
        // Longer texts are cut to fit these 256 characters.
        wchar_t text[256] = {};
        ListView_GetItemText(m_list, row, column, text, 256);
        return text;
    }
    // Index of the row's picture, which tells its state: the tests below find 6 for running, 4 for
    // completed and 5 for failed.
    int Image(int row) const
    {
        LVITEMW item{};
        item.mask = LVIF_IMAGE;
        item.iItem = row;
        ListView_GetItem(m_list, &item);
        return item.iImage;
    }
    // Row texts end in ": <mailbox>".
    int RowOf(const std::wstring &mailbox) const
    {
        for (int row = 0; row < Rows(); ++row) {
            // The separator is part of the comparison, so "m9" matches "Synchronizing: m9" but not
            // "Synchronizing: m19". The length is tested first because the unsigned subtraction
            // would wrap around for a shorter text.
            const std::wstring text = Cell(row, 0);
            if (text.size() > mailbox.size() + 2 && text.compare(text.size() - mailbox.size() - 2, std::wstring::npos,
                                                                 L": " + mailbox) == 0) {
                return row;
            }
        }
        return -1;
    }
    // SendMessage returns after the window has handled the timer, so the visibility can be checked
    // straight away.
    void HideTimerFires() const { SendMessageW(m_window, WM_TIMER, kHideTimer, 0); }

    ProgressMonitorDlg *m_monitor = nullptr;
    HWND m_window = nullptr;
    HWND m_list = nullptr;
};

TEST_F(ProgressMonitor, OpensWithItsLocalisedTextsAndDefaults)
{
    ASSERT_NE(nullptr, Open());
    EXPECT_EQ(GetLocalizedString(L"PROGRESS_MONITOR_CAPTION"), WindowText(m_window));
    EXPECT_EQ(L"Korvex Progress", WindowText(m_window));
    EXPECT_EQ(GetLocalizedString(L"PROGRESS_MONITOR_IDC_PROGRESS_SHOW"), WindowText(Item(IDC_PROGRESS_SHOW)));
    EXPECT_EQ(GetLocalizedString(L"hideDetails"), WindowText(Item(IDC_PROGRESS_DETAILS)));
    // Without a task there is nothing to cancel, and both cancel buttons are hidden.
    EXPECT_FALSE(IsWindowVisible(Item(IDC_PROGRESS_CANCELALL)));
    EXPECT_FALSE(IsWindowVisible(Item(IDC_PROGRESS_CANCELTASK)));
    // The box means "do not show", so it is unchecked while showing on a new task is enabled.
    EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(m_window, IDC_PROGRESS_SHOW));
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(m_window, IDC_PROGRESS_PIN)) << "Enabled 3: pinned";
    LVCOLUMNW column{};
    wchar_t name[64] = {};
    column.mask = LVCF_TEXT;
    // The list copies the column's title into this buffer, so both the pointer and the size must
    // be set before the call.
    column.pszText = name;
    column.cchTextMax = 64;
    ASSERT_TRUE(ListView_GetColumn(m_list, 1, &column));
    EXPECT_EQ(GetLocalizedString(L"columnProgress"), std::wstring(name));
    // The first use writes the defaults.
    EXPECT_EQ(3u, ConfigValue(L"Enabled"));
    EXPECT_EQ(50u, ConfigValue(L"X"));
    EXPECT_EQ(50u, ConfigValue(L"Y"));
    EXPECT_EQ(m_monitor, ProgressMonitorDlg::GetInstance(false));
}

TEST_F(ProgressMonitor, WithoutTheUserInterfaceTasksAreListedButNeverShown)
{
    Task(L"anne");
    Task(L"bob")->Complete(ProgressTask::StatusCompleted, nullptr);
    EXPECT_EQ(2, Rows());
    EXPECT_FALSE(IsWindowVisible(m_window));
    // Forcing does not help here: as long as no user interface instance was added, the window
    // stays hidden.
    m_monitor->ForceShow(true);
    m_monitor->ShowDlg(SW_SHOWNORMAL);
    EXPECT_FALSE(IsWindowVisible(m_window));
}

TEST_F(ProgressMonitor, EnabledZeroShowsOnlyWhenForced)
{
    ProgressMonitorDlg::AddUIInstance();
    // The settings are written before the first task, because the window reads them when it is
    // made.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kConfigKey, L"Enabled", 0);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kConfigKey, L"X", 120);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kConfigKey, L"Y", 80);
    Task(L"anne");
    EXPECT_FALSE(IsWindowVisible(m_window));
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(m_window, IDC_PROGRESS_SHOW));
    RECT window{};
    GetWindowRect(m_window, &window);
    EXPECT_EQ(120, window.left);
    EXPECT_EQ(80, window.top);
    // An explicit request to show is refused as well while Enabled is 0; ForceShow lifts that.
    m_monitor->ShowDlg(SW_SHOWNORMAL);
    EXPECT_FALSE(IsWindowVisible(m_window));
    m_monitor->ForceShow(true);
    m_monitor->ShowDlg(SW_SHOWNORMAL);
    EXPECT_TRUE(IsWindowVisible(m_window));
}

TEST_F(ProgressMonitor, ATaskShowsItsProgress)
{
    ProgressMonitorDlg::AddUIInstance();
    ProgressTask *task = Task(L"anne@example.com");
    EXPECT_TRUE(IsWindowVisible(m_window));
    ASSERT_EQ(1, Rows());
    EXPECT_EQ(6, Image(0));
    EXPECT_EQ(L"Processing...", Cell(0, 1));
    EXPECT_EQ(L"Synchronizing: anne@example.com", WindowText(Item(IDC_PROGRESS_TASKLINE)));
    EXPECT_EQ(L"0 of 1 tasks have completed successfully", WindowText(Item(IDC_PROGRESS_SUMMARY)));

    task->SetStepRange(0, 10);
    task->SetStepPos(3);
    task->BeginXfer(4000000);
    task->UpdateCurrXfer(3000000);
    // Three whole steps plus the transferred part of the current one: 3000000 of 4000000 is 0.75,
    // which makes 3.75.
    EXPECT_EQ(L"3.75/10", Cell(0, 1));
    // 3000000 divided by 1048576 is 2.861, shown with two decimals.
    EXPECT_EQ(L"Total 2.86 MB transferred", WindowText(Item(IDC_PROGRESS_ACTIVITY)));
    // The bar moves in whole steps, so the 0.75 does not appear in it.
    EXPECT_EQ(3, SendMessageW(Item(IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0));
    // With FALSE the message returns the upper limit of the range.
    EXPECT_EQ(10, SendMessageW(Item(IDC_PROGRESS_BAR), PBM_GETRANGE, FALSE, 0));

    // The same value again changes nothing; 0 always updates.
    task->SetStepPos(5);
    // The step is 5 by now, but the byte count equals the last one, so the row is not redrawn and
    // keeps 3.75.
    task->UpdateCurrXfer(3000000);
    EXPECT_EQ(L"3.75/10", Cell(0, 1));
    // Zero is let through and redraws the row. With no bytes in the current transfer, the step
    // stands alone as 5.
    task->UpdateCurrXfer(0);
    EXPECT_EQ(L"5/10", Cell(0, 1));
    task->SetStepPos(6);
    // Zero follows zero and still redraws, which makes it the way to show a step without a
    // transfer.
    task->UpdateCurrXfer(0);
    EXPECT_EQ(L"6/10", Cell(0, 1));

    task->SetFolderName(L"Inbox");
    // A new transfer starts its byte count afresh: the text below says 1 byte, not the 3000000 of
    // the earlier one in addition.
    task->BeginXfer(100);
    task->UpdateCurrXfer(1);
    EXPECT_EQ(L"Total 1 bytes transferred, processing folder 'Inbox'", WindowText(Item(IDC_PROGRESS_ACTIVITY)));
    task->StepIt();
    // The step was 6, and StepIt adds one.
    EXPECT_EQ(7, task->GetStepPos());
    // The type is a set of bits. SetTaskType adds to it and ClearType removes from it, and both
    // return the resulting set.
    EXPECT_EQ(ProgressTask::TypeSynchronizing | ProgressTask::TypeSignatures,
              task->SetTaskType(ProgressTask::TypeSignatures));
    EXPECT_EQ(ProgressTask::TypeSignatures, task->ClearType(ProgressTask::TypeSynchronizing));

    LogCapture capture;
    task->Complete(ProgressTask::StatusCompleted, nullptr);
    EXPECT_EQ(L"Completed", Cell(0, 1));
    // The 7 items are the step position reached, and the byte is that of the last transfer.
    EXPECT_EQ(L"Completed: 7 items 1 bytes", WindowText(Item(IDC_PROGRESS_ACTIVITY)));
    EXPECT_EQ(L"1 of 1 tasks have completed successfully", WindowText(Item(IDC_PROGRESS_SUMMARY)));
    EXPECT_EQ(100, SendMessageW(Item(IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0)) << "a completed task's bar is full";
    EXPECT_EQ(4, Image(0));
    bool summary = false;
    for (const LogLine &line : capture.Lines()) {
        // The line must go to the summary log and not to the main one, so both marks are checked
        // with the text.
        summary = summary || (line.toSummary && !line.toMain &&
                              line.text == L"  ProgressTask: 'Synchronizing: anne@example.com Completed: 7 items 1 bytes'");
    }
    EXPECT_TRUE(summary);
}

// Its picture: tasks done, failed and running, the running one selected.
TEST_F(ProgressMonitor, ShotWithFinishedFailedAndRunningTasks)
{
    ProgressMonitorDlg::AddUIInstance();
    // Four kinds of task for one mailbox, so that the rows differ by their type text.
    Task(L"anne@example.com", 10, ProgressTask::TypeGalDownload)->Complete(ProgressTask::StatusCompleted, nullptr);
    Task(L"anne@example.com", 10, ProgressTask::TypeClientChanges)->Complete(ProgressTask::StatusCompleted, nullptr);
    ProgressTask *failed = Task(L"anne@example.com", 10, ProgressTask::TypeSafeSenders);
    failed->Complete(ProgressTask::StatusFailed, nullptr);
    ProgressTask *running = Task(L"anne@example.com", 10, ProgressTask::TypeServerChanges);
    running->SetStepPos(3);
    running->SetFolderName(L"Inbox");
    running->BeginXfer(4000000);
    running->UpdateCurrXfer(3000000);
    ASSERT_EQ(4, Rows());
    for (int row = 0; row < Rows(); ++row) {
        // Finds the running row by its progress text, 3 steps plus 0.75, and so does not rely on
        // the order of the rows.
        if (Cell(row, 1) == L"3.75/10") {
            // The texts under the list follow the selected row. Setting the focus with the
            // selection gives the picture a settled state.
            ListView_SetItemState(m_list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        }
    }
    // Confirms that the selection has taken effect before the picture is taken.
    EXPECT_EQ(L"Total 2.86 MB transferred, processing folder 'Inbox'", WindowText(Item(IDC_PROGRESS_ACTIVITY)));
    ASSERT_TRUE(IsWindowVisible(m_window));
    Korvex::Test::WindowShot::Check(m_window, L"progress-monitor",
                                    L"The progress monitor: two tasks done, one failed, one running");
}

TEST_F(ProgressMonitor, AFailedTaskShowsItsFailureText)
{
    ProgressMonitorDlg::AddUIInstance();
    ProgressTask *task = Task(L"anne");
    // Has to be set before Complete, which puts it in place of %s in the failure text.
    task->SetParam(L"Calendar");
    task->Complete(ProgressTask::StatusFailed, L"KVX_TEST_FAILED_%s");
    EXPECT_EQ(L"Failed", Cell(0, 1));
    EXPECT_EQ(L"KVX_TEST_FAILED_Calendar", WindowText(Item(IDC_PROGRESS_ACTIVITY)));
    EXPECT_EQ(L"0 of 1 tasks have completed successfully", WindowText(Item(IDC_PROGRESS_SUMMARY)));
    EXPECT_EQ(5, Image(0));
}

TEST_F(ProgressMonitor, AFiftyFirstRowTrimsTheOldestCompletedRow)
{
    std::vector<ProgressTask *> tasks;
    // Fills the list to 50 rows, m0 to m49, all still running.
    for (int i = 0; i < 50; ++i) {
        tasks.push_back(Task((L"m" + std::to_wstring(i)).c_str()));
    }
    // Finished earlier in the list than m9 and m20, so it would be the first to go if failed rows
    // could be trimmed.
    tasks[7]->Complete(ProgressTask::StatusFailed, nullptr);
    tasks[9]->Complete(ProgressTask::StatusCompleted, nullptr);
    tasks[20]->Complete(ProgressTask::StatusCompleted, nullptr);
    Task(L"m50");
    // The fifty-first task makes room by removing one row, m9, the oldest completed one. m20 is
    // completed too but stays, as one place is enough.
    EXPECT_EQ(50, Rows());
    EXPECT_EQ(-1, RowOf(L"m9"));
    EXPECT_NE(-1, RowOf(L"m7")) << "failed tasks stay";
    EXPECT_NE(-1, RowOf(L"m20"));
    // The new row goes to the end, index 49 of 50.
    EXPECT_EQ(49, RowOf(L"m50"));
    EXPECT_EQ(49, ListView_GetSelectionMark(m_list)) << "the new row is the selected one";
    // The summary counts tasks, not rows: the trimmed m9 is still one of the 2 completed and one
    // of the 51.
    EXPECT_EQ(L"2 of 51 tasks have completed successfully", WindowText(Item(IDC_PROGRESS_SUMMARY)));
}

TEST_F(ProgressMonitor, RunningAndFailedRowsAreNeverTrimmed)
{
    for (int i = 0; i < 50; ++i) {
        ProgressTask *task = Task((L"m" + std::to_wstring(i)).c_str());
        // Odd numbers fail and even ones keep running, 25 of each, so no completed row is left to
        // remove.
        if (i % 2) {
            task->Complete(ProgressTask::StatusFailed, nullptr);
        }
    }
    LogCapture capture;
    Task(L"m50");
    // Without a row to give up, the list grows past 50 and a warning is logged; the new task is
    // not refused.
    EXPECT_EQ(51, Rows());
    EXPECT_EQ(1u, capture.Count(LogBits::Warning, L"Can't make room in list because too many failed tasks"));
}

TEST_F(ProgressMonitor, AFailedTaskKeepsTheWindowOpen)
{
    ProgressMonitorDlg::AddUIInstance();
    ProgressTask *first = Task(L"anne");
    ProgressTask *second = Task(L"bob");
    // Takes pinning away, so that the failure is the one thing left to keep the window open.
    m_monitor->SetEnabled(ProgressMonitorDlg::EnabledShowOnNewTask);  // not pinned
    first->Complete(ProgressTask::StatusCompleted, nullptr);
    second->Complete(ProgressTask::StatusFailed, nullptr);
    // Both tasks have ended by now, one of them successfully, so a hide would be due if failures
    // were ignored.
    HideTimerFires();
    EXPECT_TRUE(IsWindowVisible(m_window)) << "a failed task keeps the window open";
}

TEST_F(ProgressMonitor, WhenEveryTaskSucceededTheWindowHidesUnlessPinned)
{
    ProgressMonitorDlg::AddUIInstance();
    ProgressTask *task = Task(L"anne");
    task->Complete(ProgressTask::StatusCompleted, nullptr);
    HideTimerFires();
    EXPECT_TRUE(IsWindowVisible(m_window)) << "pinned by default";
    m_monitor->SetEnabled(ProgressMonitorDlg::EnabledShowOnNewTask);
    // The same timer message as before; what changed in between is the pinning.
    HideTimerFires();
    EXPECT_FALSE(IsWindowVisible(m_window));
}

TEST_F(ProgressMonitor, ThePinButtonTogglesPinning)
{
    ProgressMonitorDlg::AddUIInstance();
    ProgressTask *task = Task(L"anne");
    task->Complete(ProgressTask::StatusCompleted, nullptr);
    HWND pin = Item(IDC_PROGRESS_PIN);
    // SendMessage makes the click complete before the next line, so the button's state can be read
    // at once.
    SendMessageW(pin, BM_CLICK, 0, 0);  // pinned -> unpinned: the hide timer is set
    EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(m_window, IDC_PROGRESS_PIN));
    HideTimerFires();
    EXPECT_FALSE(IsWindowVisible(m_window));
    SendMessageW(pin, BM_CLICK, 0, 0);
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(m_window, IDC_PROGRESS_PIN));
    // The settings are saved on closing. Pinned again, with showing still on, Enabled is back at
    // 3.
    SendMessageW(m_window, WM_CLOSE, 0, 0);
    EXPECT_EQ(3u, ConfigValue(L"Enabled"));
}

TEST_F(ProgressMonitor, TheDetailsButtonFoldsTheList)
{
    Open();
    RECT open{};
    GetWindowRect(m_window, &open);
    SendMessageW(Item(IDC_PROGRESS_DETAILS), BM_CLICK, 0, 0);
    RECT folded{};
    GetWindowRect(m_window, &folded);
    // Heights are compared, not positions: folding shrinks the window, and unfolding must restore
    // exactly the first height.
    EXPECT_LT(folded.bottom - folded.top, open.bottom - open.top);
    EXPECT_FALSE(IsWindowVisible(m_list));
    EXPECT_EQ(GetLocalizedString(L"showDetails"), WindowText(Item(IDC_PROGRESS_DETAILS)));
    SendMessageW(Item(IDC_PROGRESS_DETAILS), BM_CLICK, 0, 0);
    RECT unfolded{};
    GetWindowRect(m_window, &unfolded);
    EXPECT_EQ(open.bottom - open.top, unfolded.bottom - unfolded.top);
    EXPECT_EQ(GetLocalizedString(L"hideDetails"), WindowText(Item(IDC_PROGRESS_DETAILS)));
}

TEST_F(ProgressMonitor, AWindowOffEveryScreenComesBack)
{
    ProgressMonitorDlg::AddUIInstance();
    Open();
    // Far outside any usual screen layout. The size is left alone, which is why width and height
    // are 0.
    SetWindowPos(m_window, nullptr, -20000, -20000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_monitor->ShowDlg(SW_SHOWNOACTIVATE);
    RECT window{};
    GetWindowRect(m_window, &window);
    // Showing the window finds it off every screen and moves it to the corner 0, 0 of the primary
    // one.
    EXPECT_EQ(0, window.left);
    EXPECT_EQ(0, window.top);
}

TEST_F(ProgressMonitor, ClosingHidesAndSavesTheSettings)
{
    ProgressMonitorDlg::AddUIInstance();
    Task(L"anne");
    // A place other than the default 50, 50, so the saved values must come from the window itself.
    SetWindowPos(m_window, nullptr, 140, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(Item(IDC_PROGRESS_SHOW), BM_CLICK, 0, 0);  // do not show on a new task
    SendMessageW(m_window, WM_CLOSE, 0, 0);
    // Closing hides the window but does not destroy it, so later tasks can still be listed in it.
    EXPECT_TRUE(IsWindow(m_window));
    EXPECT_FALSE(IsWindowVisible(m_window));
    // Showing on a new task was switched off while pinning stayed on, which turns 3 into 2.
    EXPECT_EQ(2u, ConfigValue(L"Enabled"));
    EXPECT_EQ(140u, ConfigValue(L"X"));
    EXPECT_EQ(90u, ConfigValue(L"Y"));
    Task(L"bob");
    EXPECT_FALSE(IsWindowVisible(m_window)) << "a new task no longer shows the window";
}

TEST_F(ProgressMonitor, ShutDownFreesEveryTask)
{
    // The tasks are left running on purpose: shutting down must free them without waiting for
    // their completion.
    Task(L"anne");
    Task(L"bob");
    LogCapture capture;
    // The pointers to the tasks are dead after this. TearDown will find no instance and skip its
    // own shutdown.
    m_monitor->ShutDown();
    EXPECT_FALSE(IsWindow(m_window));
    EXPECT_EQ(nullptr, ProgressMonitorDlg::GetInstance(false));
    // One delete notification per row, which is where a row's task is let go.
    EXPECT_EQ(2u, capture.Count(LogBits::General, L"WM_NOTIFY(LVN_DELETEITEM)"));
    EXPECT_EQ(1u, capture.Count(LogBits::General, L"PROGRESS thread was terminated successfully"));
}

}  // namespace

// The progress monitor: one window per process, on a user-interface thread of its own ("PROGRESS"),
// that lists the system's long-running tasks with their progress and completion. Tasks are made and
// driven from the callers' threads; the window shows only while the user interface is enabled
// (AddUIInstance) and Enabled or ForceShow allows it, and hides itself 8 s after every task has
// succeeded unless it is pinned. Its Enabled flags and position persist under
// HKCU\Software\Korvex\ProgressMonitor.
//   ProgressTask *task = ProgressMonitorDlg::CreateProgressTask(ProgressTask::TypeSynchronizing, mailbox, 0, 10, true);
//   if (task) { task->BeginXfer(size); task->UpdateCurrXfer(read); ...; task->Complete(ProgressTask::StatusCompleted, nullptr); }
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "KvxExports.h"
#include "Threading/CriticalSection.h"
#include "Ui/Progress/ProgressTask.h"
#include "Ui/Progress/ProgressWindowThread.h"

namespace Korvex::Util {

class KVXTOOLS_API ProgressMonitorDlg : private ProgressWindowThread {
public:
    // Enabled bits.
    static constexpr int EnabledShowOnNewTask = 0x1;
    static constexpr int EnabledPinned = 0x2;

    // The instance; with create, the window is made first when there is none (waiting until it is
    // ready), and a pending hide is cancelled.
    static ProgressMonitorDlg *GetInstance(bool create);
    // A new task in the window; null while the window shuts down.
    static ProgressTask *CreateProgressTask(int taskType, const wchar_t *mailbox, int stepMinimum, int stepMaximum,
                                            bool countItems);

    void ShowDlg(int showCommand);
    void BringToTop();
    void KillHideDialogTimer();
    void ForceShow(bool visible);
    void SetEnabled(int enabled);
    // Ends the window and its thread, freeing every task and the instance. Called at shutdown.
    void ShutDown();
    HWND Window() const { return m_hDlg; }

    static void AddUIInstance();
    static void ReleseUIInstance();
    static int IsUIEnabled();

    static ProgressMonitorDlg *instance;
    static long m_lUIEnabled;
    static CriticalSection m_csGeneral;
    static CriticalSection m_csShut;

private:
    friend class ProgressTask;

    ProgressMonitorDlg();
    ~ProgressMonitorDlg() override;
    ProgressMonitorDlg(const ProgressMonitorDlg &) = delete;
    ProgressMonitorDlg &operator=(const ProgressMonitorDlg &) = delete;

    void Create();
    void RealThreadMain() override;
    bool MakeWindow();
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnNotify(const NMHDR &header);
    void OnCancel();
    void TakeShowCheckBox();
    void OnPin();
    void ToggleDetails();

    int IsShowPopupProgressMonitor();
    void StoreProgressMonitorConfig();
    void ShowTaskDetails(bool shown);
    void BringOntoScreen();
    bool IsShutting();

    // A task's row is in the list: the window counts it and makes room (on the UI thread).
    void NotifyNewTaskFrom(ProgressTask *task);
    void NotifyNewTask(ProgressTask *task);
    void TrimList();
    void RemoveTasks();
    ProgressTask *SelectedTask();
    void UpdateTopSummary();
    void UpdateBottomSummary();
    void UpdateSummaries();
    void TaskCompleted(int flags);
    void SetHideDialogTimer();
    void StartHideTimer();
    void StopHideTimer();
    void HideDlgWindow();

    int m_nX = 0;
    int m_nY = 0;
    HWND m_hClientWnd = nullptr;
    HWND m_hDlg = nullptr;
    HWND m_hSummary = nullptr;
    HWND m_hProgress = nullptr;
    HWND m_hShowCheck = nullptr;
    HWND m_hList = nullptr;
    HWND m_hTaskLine = nullptr;
    HWND m_hActivity = nullptr;
    HWND m_hTab = nullptr;
    HWND m_hPin = nullptr;
    HWND m_hCancelAll = nullptr;
    HWND m_hCancelTask = nullptr;
    HWND m_hDetails = nullptr;
    HWND m_hSeparator = nullptr;
    int m_nDetailsHeight = 0;
    bool m_bDetailsShown = true;
    HICON m_hPinnedIcon = nullptr;
    HICON m_hUnpinnedIcon = nullptr;
    HIMAGELIST m_hImageList = nullptr;
    TCITEMW m_tabItem{};
    LVCOLUMNW m_nameColumn{};
    LVCOLUMNW m_progressColumn{};
    int m_nEnabled = 3;
    bool m_bForcedVisible = false;
    HANDLE m_hDlgCreateEvent = nullptr;
    int m_nShowOnNewTask = 1;
    int m_nPinned = 2;
    UINT_PTR m_uHideTimer = 0;
    int m_nLastShowCmd = SW_SHOWNOACTIVATE;
    bool m_bShutting = false;
    int m_nTaskCount = 0;
    int m_nSuccessCount = 0;
    // Texts the tab and the columns point to.
    wchar_t m_szTab[64] = {};
    wchar_t m_szNameColumn[64] = {};
    wchar_t m_szProgressColumn[64] = {};
};

}  // namespace Korvex::Util

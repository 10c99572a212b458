// One row of the progress monitor: a long-running operation (a mailbox sync, an upload, the GAL
// download, ...) with its own step range, its transfer figures and, at the end, its completion.
// Made only by ProgressMonitorDlg::CreateProgressTask; the window frees it when its row leaves the
// list, which for a completed task may happen at any time after Complete: do not use it after that.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

#include "KvxExports.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Util {

class ProgressMonitorDlg;

class KVXTOOLS_API ProgressTask {
public:
    // Kinds of task; the first bit set (in the order of ProgressTexts) names it.
    enum TaskType : int {
        TypeGalDownload = 0x001,
        TypeSendingMail = 0x002,
        TypeServerChanges = 0x004,
        TypeClientChanges = 0x008,
        TypeUpgradingIds = 0x010,
        TypeSynchronizing = 0x020,
        TypeBlockedSenders = 0x040,
        TypeSafeSenders = 0x080,
        TypeSignatures = 0x100,
        TypeInitializing = 0x200,
    };
    enum Status : int { StatusCreated = 1, StatusRunning = 2, StatusCompleted = 4, StatusFailed = 8 };

    ProgressTask(const ProgressTask &) = delete;
    ProgressTask &operator=(const ProgressTask &) = delete;

    void SetStepRange(int minimum, int maximum);
    void SetStep(int step);
    void SetStepPos(int position);
    void StepIt();
    void GetStepRange(int &minimum, int &maximum) const;
    int GetStepPos() const;

    // A new transfer of about expectedBytes; the bytes of the earlier ones count as finished.
    void BeginXfer(unsigned long expectedBytes);
    // The bytes of the current transfer so far.
    void UpdateCurrXfer(unsigned long bytes);

    void SetFolderName(const wchar_t *folder);
    void SetMailbox(const wchar_t *mailbox);
    // The argument of the failure text.
    void SetParam(const wchar_t *param);
    int GetTaskType() const { return m_nTaskType; }
    int SetTaskType(int bits);  // adds the bits; returns the new type
    int ClearType(int bits);    // removes the bits; returns the new type

    // StatusCompleted or StatusFailed (with the key of the failure text, or null).
    void Complete(int flags, const wchar_t *messageKey);

    const wchar_t *GetObjID() const { return m_idText.c_str(); }

private:
    friend class ProgressMonitorDlg;

    ProgressTask(ProgressMonitorDlg *monitor, HWND list, int taskType, const wchar_t *mailbox, int stepMinimum,
                 int stepMaximum, bool countItems);
    ~ProgressTask();

    void InsertRow();
    int Row() const;  // -1 when the task has no row
    void SetRowProgress(const std::wstring &text);
    bool IsSelected() const;
    // The selected task's bar follows its range and position.
    void UpdateBar();
    void UpdateSummaries();
    // What the bottom lines show for this task, remembered under the task's lock.
    void RememberTexts(const std::wstring &taskText, const std::wstring &activityText);
    std::wstring TaskText() const;
    std::wstring ActivityText() const;

    HWND m_hList;
    ProgressMonitorDlg *m_pMonitor;
    int m_nTaskType;
    unsigned long m_ulExpectedBytes = 100;
    unsigned long m_ulFinishedBytes = 0;
    unsigned long m_ulCurrentBytes = 0;
    unsigned long m_ulLastReportedBytes = 0;
    int m_nStepPos = 0;
    int m_nStepMin = 0;
    int m_nStepMax = 0;
    int m_nStep = 1;
    std::wstring m_folderName;
    std::wstring m_mailbox;
    std::wstring m_taskName;
    std::wstring m_param;
    int m_nStatus = StatusCreated;
    std::wstring m_failureKey;
    std::unique_ptr<LVITEMW> m_pRow;
    std::wstring m_rowText;
    bool m_bCountItems;
    mutable CriticalSection m_csTask;
    std::wstring m_lastTaskText;
    std::wstring m_lastActivityText;
    std::wstring m_idText;
};

}  // namespace Korvex::Util

#include "Ui/Progress/ProgressTask.h"

#include <cwchar>
#include <iterator>

#include "Locale/KorvexLocale.h"
#include "Logging/TraceVarArgs.h"
#include "Threading/AutoCriticalSection.h"
#include "Ui/Progress/ProgressMonitorDlg.h"
#include "Ui/Progress/ProgressResources.h"
#include "Ui/Progress/ProgressTexts.h"

namespace Korvex::Util {

namespace {

// The texts a task keeps are bounded as the row's own buffers are.
constexpr size_t kMaxText = 259;
constexpr int kImageCompleted = 4;
constexpr int kImageFailed = 5;
constexpr int kImageNew = 6;

std::wstring Bounded(const wchar_t *text)
{
    std::wstring bounded = text ? text : L"";
    if (bounded.size() > kMaxText) {
        bounded.resize(kMaxText);
    }
    return bounded;
}

template <typename... Args>
void Comment(const wchar_t *format, Args... args)
{
    TraceVarArgs(true, false, LogBits::AreaProg, LogBits::General, nullptr, nullptr, 0, false)(format, args...);
}

}  // namespace

ProgressTask::ProgressTask(ProgressMonitorDlg *monitor, HWND list, int taskType, const wchar_t *mailbox,
                           int stepMinimum, int stepMaximum, bool countItems)
    : m_hList(list),
      m_pMonitor(monitor),
      m_nTaskType(taskType),
      m_nStepPos(stepMinimum),
      m_nStepMin(stepMinimum),
      m_nStepMax(stepMaximum),
      m_mailbox(Bounded(mailbox)),
      m_taskName(ProgressTexts::TaskName(taskType)),
      m_bCountItems(countItems)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    m_rowText = ProgressTexts::RowText(now.wHour, now.wMinute, now.wSecond, m_taskName, m_mailbox);
    wchar_t id[32] = {};
    _snwprintf(id, std::size(id) - 1, L"%p, '", static_cast<void *>(this));
    m_idText = id + m_rowText + L"'";
    InsertRow();
}

ProgressTask::~ProgressTask()
{
    // Only the list frees a task, when its row goes; a row still there must not free it again.
    if (m_pRow) {
        int row = Row();
        m_pRow.reset();
        if (row >= 0) {
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = row;
            ListView_SetItem(m_hList, &item);
            ListView_DeleteItem(m_hList, row);
        }
    }
}

void ProgressTask::InsertRow()
{
    Comment(L"Inserting task into listview...");
    m_pRow = std::make_unique<LVITEMW>();
    m_pRow->mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
    m_pRow->iItem = ListView_GetItemCount(m_hList);
    m_pRow->pszText = m_rowText.data();
    m_pRow->iImage = kImageNew;
    m_pRow->lParam = reinterpret_cast<LPARAM>(this);
    m_pRow->state = LVIS_SELECTED | LVIS_FOCUSED;
    m_pRow->stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    int row = ListView_InsertItem(m_hList, m_pRow.get());
    Comment(L"... done");
    if (row < 0) {
        m_pRow.reset();
        return;
    }
    ListView_SetItemText(m_hList, row, 1, const_cast<wchar_t *>(GetLocalizedString(L"processing")));
    m_pMonitor->NotifyNewTaskFrom(this);
}

int ProgressTask::Row() const
{
    if (!m_pRow) {
        return -1;
    }
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = reinterpret_cast<LPARAM>(this);
    return ListView_FindItem(m_hList, -1, &find);
}

void ProgressTask::SetRowProgress(const std::wstring &text)
{
    int row = Row();
    if (row < 0) {
        return;
    }
    wchar_t shown[100] = {};
    ListView_GetItemText(m_hList, row, 1, shown, static_cast<int>(std::size(shown)));
    if (text != shown) {
        Comment(L"Progress: '%s'", text.c_str());
        ListView_SetItemText(m_hList, row, 1, const_cast<wchar_t *>(text.c_str()));
    }
}

bool ProgressTask::IsSelected() const
{
    return m_pMonitor->SelectedTask() == this;
}

void ProgressTask::UpdateBar()
{
    AutoCriticalSection guard(ProgressMonitorDlg::m_csGeneral);
    if (!IsSelected()) {
        return;
    }
    HWND bar = m_pMonitor->m_hProgress;
    SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(m_nStepMin), static_cast<LPARAM>(m_nStepMax));
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(m_nStepPos), 0);
    SendMessageW(bar, PBM_SETSTEP, static_cast<WPARAM>(m_nStep), 0);
    m_pMonitor->ShowDlg(m_pMonitor->m_nLastShowCmd);
}

void ProgressTask::UpdateSummaries()
{
    m_pMonitor->UpdateSummaries();
}

void ProgressTask::RememberTexts(const std::wstring &taskText, const std::wstring &activityText)
{
    AutoCriticalSection guard(m_csTask);
    m_lastTaskText = taskText;
    m_lastActivityText = activityText;
}

std::wstring ProgressTask::TaskText() const
{
    return ProgressTexts::TaskLine(m_taskName, m_mailbox);
}

std::wstring ProgressTask::ActivityText() const
{
    const unsigned long bytes = m_ulFinishedBytes + m_ulCurrentBytes;
    if (m_nStatus & StatusRunning) {
        return ProgressTexts::Transferred(bytes, m_folderName);
    }
    if (m_nStatus & StatusCompleted) {
        return ProgressTexts::CompletedWithTotals(m_bCountItems, m_nStepPos, bytes);
    }
    if (m_nStatus & StatusFailed) {
        return ProgressTexts::Failure(m_failureKey, m_param);
    }
    return std::wstring();
}

void ProgressTask::SetStepRange(int minimum, int maximum)
{
    Comment(L"%d->%d", minimum, maximum);
    m_nStepMin = minimum;
    m_nStepMax = maximum;
    m_nStatus = StatusRunning;
    m_nStepPos = minimum;
    UpdateBar();
}

void ProgressTask::SetStep(int step)
{
    m_nStep = step;
    UpdateBar();
}

void ProgressTask::SetStepPos(int position)
{
    m_nStepPos = position;
    UpdateBar();
}

void ProgressTask::StepIt()
{
    m_nStepPos += m_nStep;
    Comment(L"%d/%d", m_nStepPos, m_nStepMax);
    UpdateBar();
    UpdateSummaries();
}

void ProgressTask::GetStepRange(int &minimum, int &maximum) const
{
    minimum = m_nStepMin;
    maximum = m_nStepMax;
}

int ProgressTask::GetStepPos() const
{
    return m_nStepPos;
}

void ProgressTask::BeginXfer(unsigned long expectedBytes)
{
    Comment(L"BytesToXferExpected: %d", static_cast<int>(expectedBytes));
    m_ulFinishedBytes += m_ulCurrentBytes;
    m_ulExpectedBytes = expectedBytes;
    m_nStatus = StatusRunning;
    m_ulCurrentBytes = 0;
    m_ulLastReportedBytes = 0;
    UpdateSummaries();
}

void ProgressTask::UpdateCurrXfer(unsigned long bytes)
{
    Comment(L"BytesCurrXfer: %d", static_cast<int>(bytes));
    if (bytes != 0 && bytes == m_ulLastReportedBytes) {
        return;
    }
    m_ulLastReportedBytes = bytes;
    if (m_pRow) {
        SetRowProgress(ProgressTexts::RowProgress(bytes, m_ulExpectedBytes, m_nStepPos, m_nStepMax));
    }
    m_ulCurrentBytes = bytes;
    UpdateSummaries();
}

void ProgressTask::SetFolderName(const wchar_t *folder)
{
    m_folderName = Bounded(folder);
    UpdateSummaries();
}

void ProgressTask::SetMailbox(const wchar_t *mailbox)
{
    m_mailbox = Bounded(mailbox);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    m_rowText = ProgressTexts::RowText(now.wHour, now.wMinute, now.wSecond, m_taskName, m_mailbox);
    int row = Row();
    if (row >= 0) {
        m_pRow->pszText = m_rowText.data();
        ListView_SetItemText(m_hList, row, 0, m_rowText.data());
    }
}

void ProgressTask::SetParam(const wchar_t *param)
{
    m_param = Bounded(param);
}

int ProgressTask::SetTaskType(int bits)
{
    m_nTaskType |= bits;
    return m_nTaskType;
}

int ProgressTask::ClearType(int bits)
{
    m_nTaskType &= ~bits;
    return m_nTaskType;
}

void ProgressTask::Complete(int flags, const wchar_t *messageKey)
{
    m_ulFinishedBytes += m_ulCurrentBytes;
    m_ulCurrentBytes = 0;
    int row = Row();
    if (row >= 0 && (flags & (StatusCompleted | StatusFailed))) {
        const bool succeeded = (flags & StatusCompleted) != 0;
        LVITEMW item{};
        item.mask = LVIF_IMAGE;
        item.iItem = row;
        item.iImage = succeeded ? kImageCompleted : kImageFailed;
        ListView_SetItem(m_hList, &item);
        ListView_SetItemText(m_hList, row, 1,
                             const_cast<wchar_t *>(GetLocalizedString(succeeded ? L"completed" : L"failed")));
    }
    m_nStatus = flags;
    m_pMonitor->TaskCompleted(flags);
    m_failureKey = messageKey ? messageKey : L"";
    UpdateSummaries();
    std::wstring taskText;
    std::wstring activityText;
    {
        AutoCriticalSection guard(m_csTask);
        taskText = m_lastTaskText;
        activityText = m_lastActivityText;
    }
    TraceVarArgs(false, true, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
        L"  ProgressTask: '%s %s'", taskText.c_str(), activityText.c_str());
}

}  // namespace Korvex::Util

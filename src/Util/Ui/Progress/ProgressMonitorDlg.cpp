/*
 * Shows running tasks in a single window that lives on its own thread. GetInstance makes the one
 * object and waits until RealThreadMain has built the window; CreateProgressTask then makes a
 * ProgressTask, which its list row carries in lParam. Callers' threads send kMsgNewTask and
 * kMsgHideTimer, so that the list and the timer are handled on the window's thread. Deleting a row
 * deletes its task. ShutDown sets m_bShutting and then sends WM_CLOSE, which empties the list and
 * destroys the window, after which the thread deletes the object.
 */
#include "Ui/Progress/ProgressMonitorDlg.h"

#include <cwchar>
#include <iterator>
#include <string>

#include "Environment/OutlookEnvironment.h"
#include "Holders/RegKey.h"
#include "Locale/CLocalizedDialog.h"
#include "Locale/KorvexLocale.h"
#include "Logging/KVXLogging.h"
#include "Logging/TraceVarArgs.h"
#include "ScopedRegKey.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/DispatchableWait.h"
#include "Ui/Progress/ProgressResources.h"
#include "Ui/Progress/ProgressTexts.h"


namespace Korvex::Util {

extern HINSTANCE g_hToolsModule;

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\ProgressMonitorDlg.cpp";
// Under HKEY_CURRENT_USER; holds the DWORD values Enabled, X and Y.
const wchar_t kConfigKey[] = L"Software\\Korvex\\ProgressMonitor";
// Two minutes for the window to appear; GetInstance logs an error and goes on when they run out.
constexpr DWORD kCreationWaitMs = 120000;
// The time ShutDown gives the window to handle WM_CLOSE before it turns to waiting for the thread.
constexpr DWORD kCloseWaitMs = 2000;
constexpr DWORD kThreadEndWaitMs = 20000;
constexpr UINT_PTR kHideTimer = 10;
// Counted from the latest completed task; GetInstance(true) cancels the countdown.
constexpr UINT kHideAfterMs = 8000;
constexpr int kMaxRows = 50;
// A bit mask, not a count. Bit 0 is set, so the window appears on new tasks unless the user has
// chosen otherwise.
constexpr int kDefaultEnabled = 3;
constexpr int kDefaultOffset = 50;

// Work the callers' threads hand to the window's own thread.
constexpr UINT kMsgNewTask = WM_APP + 1;    // lParam: the task whose row was inserted
constexpr UINT kMsgHideTimer = WM_APP + 2;  // wParam: 1 start, 0 stop

CLocalizedControl *s_controls[] = {
    new CLocalizedCapion(L"PROGRESS_MONITOR_CAPTION"),
    new CLocalizedButton(IDC_PROGRESS_CANCELALL, L"PROGRESS_MONITOR_IDC_PROGRESS_CANCELLALL"),
    // A check box in the dialog; declared as a button, which sets its text the same way.
    new CLocalizedButton(IDC_PROGRESS_SHOW, L"PROGRESS_MONITOR_IDC_PROGRESS_SHOW"),
    new CLocalizedButton(IDC_PROGRESS_CANCELTASK, L"PROGRESS_MONITOR_IDC_PROGRESS_CANCELTASK"),
};
CLocalizedDialog s_table(s_controls, static_cast<unsigned int>(std::size(s_controls)));

// The line number is a parameter because __LINE__ written in here would give this helper's own
// line for all callers.
template <typename... Args>
void Line(DWORD level, const wchar_t *function, int line, const wchar_t *format, Args... args)
{
    TraceVarArgs(true, true, 0, level, kSource, function, line, false)(format, args...);
}

template <typename... Args>
void Comment(const wchar_t *format, Args... args)
{
    TraceVarArgs(true, false, LogBits::AreaProg, LogBits::General, nullptr, nullptr, 0, false)(format, args...);
}

// Leaves a control alone when its text is already right, which spares it a needless repaint. The
// buffer has one character more than the text for the terminator that GetWindowTextW writes; the
// resize cuts it off again before the comparison.
void SetIfDifferent(HWND control, const std::wstring &text)
{
    int length = GetWindowTextLengthW(control);
    std::wstring shown(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(control, shown.data(), length + 1);
    shown.resize(static_cast<size_t>(length));
    if (shown != text) {
        SetWindowTextW(control, text.c_str());
    }
}

// Keeps at most 63 characters. wcsncpy adds no terminator to a text that fills the space, hence
// the explicit one. The text must not be null.
void CopyText(wchar_t (&target)[64], const wchar_t *text)
{
    wcsncpy(target, text, std::size(target) - 1);
    target[std::size(target) - 1] = L'\0';
}

// One DWORD of the configuration key, written with its default when it cannot be read.
int ReadOrDefault(HKEY key, const wchar_t *name, int defaultValue, const wchar_t *error)
{
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    // Type and size are checked too: a value of the right name stored as a string counts as
    // unreadable and is replaced by the default.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(value)) {
        return static_cast<int>(value);
    }
    value = static_cast<DWORD>(defaultValue);
    if (RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value)) !=
        ERROR_SUCCESS) {
        Line(LogBits::Error, L"Korvex::Util::ProgressMonitorDlg::IsShowPopupProgressMonitor", __LINE__, L"%s", error);
    }
    // A failed write changes nothing for the caller, who gets the default either way.
    return defaultValue;
}

// Negative numbers survive the round trip: -8, a position left of the primary monitor, is stored
// as 0xFFFFFFF8, and ReadOrDefault casts it back to -8.
LSTATUS WriteDword(HKEY key, const wchar_t *name, int value)
{
    DWORD data = static_cast<DWORD>(value);
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data), sizeof(data));
}

}  // namespace

// Read and written under m_csGeneral. It is null before the first GetInstance(true) and again once
// the destructor has run.
ProgressMonitorDlg *ProgressMonitorDlg::instance = nullptr;
long ProgressMonitorDlg::m_lUIEnabled = 0;
// Must allow re-entry by the same thread: CreateProgressTask holds it while it calls GetInstance,
// which enters it again.
CriticalSection ProgressMonitorDlg::m_csGeneral;
// Guards m_bShutting alone. Callers' threads hold m_csGeneral while they wait in SendMessageW for
// the window's thread; if IsShutting needed that lock too, a handler asking it on the window's
// thread would block both.
CriticalSection ProgressMonitorDlg::m_csShut;

// Runs on the thread that calls GetInstance, before there is a window: it loads the configuration
// and prepares the texts that MakeWindow inserts later.
ProgressMonitorDlg::ProgressMonitorDlg()
{
    // Comes before the configuration is read, because the default position is derived from this
    // window.
    m_hClientWnd = FindClientWindow();
    m_nEnabled = IsShowPopupProgressMonitor();
    m_nShowOnNewTask = m_nEnabled & EnabledShowOnNewTask;
    m_nPinned = m_nEnabled & EnabledPinned;
    // A manual-reset event: once the window is ready it stays signalled.
    m_hDlgCreateEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CopyText(m_szTab, GetLocalizedString(L"columnTasks"));
    CopyText(m_szNameColumn, GetLocalizedString(L"columnName"));
    CopyText(m_szProgressColumn, GetLocalizedString(L"columnProgress"));
    m_tabItem.mask = TCIF_TEXT;
    // The structure points to the member buffer and holds no copy, so the buffer has to last until
    // MakeWindow inserts the tab. The column texts below work the same way.
    m_tabItem.pszText = m_szTab;
    for (LVCOLUMNW *column : {&m_nameColumn, &m_progressColumn}) {
        column->mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column->fmt = LVCFMT_CENTER;
    }
    m_nameColumn.pszText = m_szNameColumn;
    m_nameColumn.iSubItem = 0;
    m_progressColumn.pszText = m_szProgressColumn;
    m_progressColumn.iSubItem = 1;
}

// Reached through the delete at the end of RealThreadMain, so it runs on the window's thread.
ProgressMonitorDlg::~ProgressMonitorDlg()
{
    if (m_hDlgCreateEvent) {
        CloseHandle(m_hDlgCreateEvent);
    }
    if (m_hImageList) {
        ImageList_Destroy(m_hImageList);
    }
    // ImageList_GetIcon made these as separate icons, which the destroyed image list does not take
    // with it.
    for (HICON icon : {m_hPinnedIcon, m_hUnpinnedIcon}) {
        if (icon) {
            DestroyIcon(icon);
        }
    }
    AutoCriticalSection guard(m_csGeneral);
    // From here on GetInstance(true) makes a new monitor.
    if (instance == this) {
        instance = nullptr;
    }
}

// Without create it returns the current object, possibly null, and leaves the hide timer alone.
// With create the lock is held until the window is ready, so a second caller waits and then gets
// the same object.
ProgressMonitorDlg *ProgressMonitorDlg::GetInstance(bool create)
{
    AutoCriticalSection guard(m_csGeneral);
    if (!create) {
        return instance;
    }
    if (!instance) {
        instance = new ProgressMonitorDlg();
        instance->Create();
        Comment(L"Waiting for Progress dlg");
        // The thread's end (a window that could not be made) ends the wait as well.
        HANDLE stop = instance->m_hThread ? instance->m_hThread : INVALID_HANDLE_VALUE;
        // The calling thread may own windows, so its messages keep flowing during the wait. A zero
        // result means a time-out, a failed wait or an ended thread; the object is returned all
        // the same.
        if (!DispatchableWait(instance->m_hDlgCreateEvent, kCreationWaitMs, stop)) {
            Line(LogBits::Error, L"Korvex::Util::ProgressMonitorDlg::GetInstance", __LINE__,
                 L"Progress dlg creation timeout");
        }
        Comment(L"Progress dlg created");
        instance->ShowDlg(instance->m_nLastShowCmd);
    }
    // Stops a pending countdown, so that the window does not vanish just as a caller wants to use
    // it.
    instance->KillHideDialogTimer();
    return instance;
}

// Returns null once a shutdown has begun, which the caller must be ready for. The task ends with
// its list row: OnNotify deletes it when the row goes, so a caller must not use the pointer after
// that.
ProgressTask *ProgressMonitorDlg::CreateProgressTask(int taskType, const wchar_t *mailbox, int stepMinimum,
                                                     int stepMaximum, bool countItems)
{
    AutoCriticalSection guard(m_csGeneral);
    ProgressMonitorDlg *monitor = GetInstance(true);
    if (monitor->IsShutting()) {
        return nullptr;
    }
    auto *task = new ProgressTask(monitor, monitor->m_hList, taskType, mailbox, stepMinimum, stepMaximum, countItems);
    if (monitor->m_nShowOnNewTask) {
        // Shown without activation, so the user's typing is not interrupted.
        monitor->ShowDlg(SW_SHOWNOACTIVATE);
    }
    return task;
}

bool ProgressMonitorDlg::IsShutting()
{
    AutoCriticalSection guard(m_csShut);
    return m_bShutting;
}

// The user-interface thread holds a reference on this library, so that the library cannot go
// while the window's code runs; the thread gives it back as it ends.
void ProgressMonitorDlg::Create() { StartWindowThread(true); }

void ProgressMonitorDlg::RealThreadMain()
{
    static const wchar_t kFunction[] = L"Korvex::Util::ProgressMonitorDlg::RealThreadMain";
    // Nothing sets the event on this path; GetInstance stops waiting because the thread ends.
    if (!MakeWindow()) {
        return;  // the instance stays, without a window
    }
    Comment(L"Setting m_hDlgCreateEvent");
    // Set only after MakeWindow has stored the control handles: the thread released by it goes on
    // to use m_hDlg and m_hList.
    SetEvent(m_hDlgCreateEvent);
    if (!m_nShowOnNewTask) {
        ShowDlg(SW_HIDE);
    }
    Comment(L"Entering Message Loop");
    const DWORD error = PumpMessages(m_hDlg);
    if (error != 0 && error != ERROR_INVALID_WINDOW_HANDLE) {
        Line(LogBits::Warning, kFunction, __LINE__, L"GetMessage returned unexpected code: %d",
             static_cast<int>(error));
    }
    Comment(L"Exiting Message Loop");
    // The object must have come from new, as in GetInstance, and no member may be touched after
    // this. OnCancel has already removed the rows and with them the tasks, which were given a
    // pointer to this monitor.
    delete this;
}

// Fails only when the dialog itself cannot be created. Later problems, such as a column that
// cannot be inserted or images that do not load, leave a plainer but usable window.
bool ProgressMonitorDlg::MakeWindow()
{
    static const wchar_t kFunction[] = L"Korvex::Util::ProgressMonitorDlg::MakeWindow";
    // The classes have to be registered before the dialog is created, or its list, bar and tab
    // controls could not be made.
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_TAB_CLASSES};
    InitCommonControlsEx(&classes);
    HWND dialog = g_hToolsModule ? CreateDialogParamW(g_hToolsModule, MAKEINTRESOURCEW(IDD_PROGRESS_MONITOR), nullptr,
                                                      DialogProc, reinterpret_cast<LPARAM>(this))
                                 : nullptr;
    if (!dialog) {
        Line(LogBits::Error, kFunction, __LINE__, L"failed to create the dialog box: %d",
             static_cast<int>(GetLastError()));
        return false;
    }
    // Set after CreateDialogParamW returns, so m_hDlg is still null while WM_INITDIALOG is
    // handled.
    m_hDlg = dialog;
    if (!SetWindowPos(dialog, nullptr, m_nX, m_nY, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        Line(LogBits::Warning, kFunction, __LINE__, L"Failed to position progress dlg. Err: %08X",
             static_cast<unsigned>(GetLastError()));
    }
    m_hSummary = GetDlgItem(dialog, IDC_PROGRESS_SUMMARY);
    m_hProgress = GetDlgItem(dialog, IDC_PROGRESS_BAR);
    m_hShowCheck = GetDlgItem(dialog, IDC_PROGRESS_SHOW);
    m_hList = GetDlgItem(dialog, IDC_PROGRESS_LIST);
    m_hTaskLine = GetDlgItem(dialog, IDC_PROGRESS_TASKLINE);
    m_hActivity = GetDlgItem(dialog, IDC_PROGRESS_ACTIVITY);
    m_hTab = GetDlgItem(dialog, IDC_PROGRESS_TAB);
    m_hPin = GetDlgItem(dialog, IDC_PROGRESS_PIN);
    m_hCancelAll = GetDlgItem(dialog, IDC_PROGRESS_CANCELALL);
    m_hCancelTask = GetDlgItem(dialog, IDC_PROGRESS_CANCELTASK);
    m_hDetails = GetDlgItem(dialog, IDC_PROGRESS_DETAILS);
    m_hSeparator = GetDlgItem(dialog, IDC_PROGRESS_SEPARATOR);
    RECT window{};
    RECT separator{};
    GetWindowRect(dialog, &window);
    GetWindowRect(m_hSeparator, &separator);
    // The height that ToggleDetails takes away or gives back. With the window's bottom edge at 600
    // and the separator's at 400 it is 201.
    m_nDetailsHeight = window.bottom - separator.bottom + 1;

    if (TabCtrl_InsertItem(m_hTab, 0, &m_tabItem) < 0) {
        Line(LogBits::Error, kFunction, __LINE__, L"failed to insert tab &d in TabControl", 0);
    }
    RECT client{};
    GetClientRect(m_hList, &client);
    // Room for the vertical scroll bar is set aside now, so that its later appearance does not
    // push the columns out of view.
    const int width = client.right - client.left - GetSystemMetrics(SM_CXVSCROLL);
    // Integer division rounds down: a width of 383 gives 287 and 95, leaving one pixel unused.
    m_nameColumn.cx = width * 75 / 100;
    m_progressColumn.cx = width * 25 / 100;
    int columnIndex = 0;
    for (LVCOLUMNW *column : {&m_nameColumn, &m_progressColumn}) {
        if (ListView_InsertColumn(m_hList, columnIndex, column) < 0) {
            Line(LogBits::Error, kFunction, __LINE__, L"failed to insert column &d in ListView", columnIndex);
        }
        ++columnIndex;
    }

    // The bitmap is cut into images 16 pixels wide, with magenta as the transparent colour.
    m_hImageList = ImageList_LoadImageW(g_hToolsModule, MAKEINTRESOURCEW(IDB_PROGRESS_IMAGES), 16, 0,
                                        RGB(255, 0, 255), IMAGE_BITMAP, LR_CREATEDIBSECTION);
    // Without the image list both icons stay null and the rows have no images.
    if (m_hImageList) {
        m_hPinnedIcon = ImageList_GetIcon(m_hImageList, 1, ILD_NORMAL);
        m_hUnpinnedIcon = ImageList_GetIcon(m_hImageList, 2, ILD_NORMAL);
        ListView_SetImageList(m_hList, m_hImageList, LVSIL_SMALL);
    }
    const int icon = GetBrand(nullptr) ? IDI_PROGRESS_NEUTRAL : IDI_PROGRESS_KORVEX;
    auto *small = static_cast<HICON>(LoadImageW(g_hToolsModule, MAKEINTRESOURCEW(icon), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    if (small) {
        SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    }

    ShowWindow(m_hCancelAll, SW_HIDE);
    ShowWindow(m_hCancelTask, SW_HIDE);
    // Also gives the details button its first text.
    ShowTaskDetails(m_bDetailsShown);
    CheckDlgButton(dialog, IDC_PROGRESS_SHOW, m_nShowOnNewTask ? BST_UNCHECKED : BST_CHECKED);
    SendMessageW(m_hPin, BM_SETIMAGE, IMAGE_ICON,
                 reinterpret_cast<LPARAM>(m_nPinned ? m_hPinnedIcon : m_hUnpinnedIcon));
    SendMessageW(m_hPin, BM_SETCHECK, m_nPinned ? BST_CHECKED : BST_UNCHECKED, 0);
    return true;
}

INT_PTR CALLBACK ProgressMonitorDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // CreateDialogParamW passes the object in lParam. It is kept with the window because this
        // static procedure has no other way to find it.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        Comment(L"WM_INITDIALOG");
        s_table.Localize(window);
        return TRUE;
    }
    // Messages that arrive before WM_INITDIALOG find no object here and get the default handling.
    auto *self = reinterpret_cast<ProgressMonitorDlg *>(GetWindowLongPtrW(window, DWLP_USER));
    return self ? self->OnMessage(message, wParam, lParam) : FALSE;
}

// TRUE tells the dialog manager that the message was handled; FALSE leaves it to the default
// handling.
INT_PTR ProgressMonitorDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        Comment(L"WM_SIZE");
        // Remembered because UpdateTopSummary shows the window again with this command; without
        // it, the next progress update would restore a window the user had minimized.
        m_nLastShowCmd = wParam == SIZE_MINIMIZED ? SW_SHOWMINIMIZED : SW_SHOWNOACTIVATE;
        return FALSE;
    case WM_NOTIFY:
        OnNotify(*reinterpret_cast<const NMHDR *>(lParam));
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDCANCEL:
            Comment(L"WM_COMMAND(IDCANCEL)");
            OnCancel();
            return TRUE;
        case IDC_PROGRESS_DETAILS:
            Comment(L"WM_COMMAND(IDC_PROGRESS_DETAILS)");
            ToggleDetails();
            return TRUE;
        case IDC_PROGRESS_SHOW:
            Comment(L"WM_COMMAND(IDC_PROGRESS_SHOW)");
            TakeShowCheckBox();
            return TRUE;
        case IDC_PROGRESS_PIN:
            Comment(L"WM_COMMAND(IDC_PROGRESS_PIN)");
            OnPin();
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        Comment(L"WM_CLOSE");
        OnCancel();  // at once: the dialog's own handling would only post IDCANCEL
        return TRUE;
    case WM_TIMER:
        if (wParam == kHideTimer) {
            HideDlgWindow();
        }
        return TRUE;
    case kMsgNewTask:
        // The message is sent, not posted, so the sender waits until the list has been updated.
        NotifyNewTask(reinterpret_cast<ProgressTask *>(lParam));
        return TRUE;
    case kMsgHideTimer:
        if (wParam) {
            StartHideTimer();
        } else {
            StopHideTimer();
        }
        return TRUE;
    case WM_DESTROY:
        PostQuitMessage(0);  // the loop waits in GetMessage
        return FALSE;
    default:
        return FALSE;
    }
}

void ProgressMonitorDlg::OnNotify(const NMHDR &header)
{
    if (header.hwndFrom != m_hList) {
        return;
    }
    switch (header.code) {
    // The place where tasks are deleted. ListView_DeleteItem sends this notification before it
    // returns, so TrimList and RemoveTasks need no delete of their own.
    case LVN_DELETEITEM: {
        Comment(L"WM_NOTIFY(LVN_DELETEITEM)");
        auto *task = reinterpret_cast<ProgressTask *>(reinterpret_cast<const NMLISTVIEW &>(header).lParam);
        if (task) {
            // The task lets go of its row first, as the list is already removing it.
            task->m_pRow.reset();
            delete task;
        }
        break;
    }
    case LVN_INSERTITEM:
        Comment(L"WM_NOTIFY(LVN_INSERTITEM)");
        break;
    case LVN_ITEMCHANGED:
    case NM_CLICK:
        Comment(header.code == NM_CLICK ? L"WM_NOTIFY(NM_CLICK)" : L"WM_NOTIFY(LVN_ITEMCHANGED)");
        // During a shutdown, removing rows can change the selection; the summaries are then left
        // as they are while the tasks go.
        if (!IsShutting()) {
            UpdateSummaries();
        }
        break;
    default:
        break;
    }
}

// "Don't show this dialog box": Enabled bit 0 is its opposite.
void ProgressMonitorDlg::TakeShowCheckBox()
{
    const bool dontShow = IsDlgButtonChecked(m_hDlg, IDC_PROGRESS_SHOW) == BST_CHECKED;
    // Just this bit changes: a ticked box turns 3 into 2. m_nShowOnNewTask follows at the next
    // ShowDlg.
    m_nEnabled = (m_nEnabled & ~EnabledShowOnNewTask) | (dontShow ? 0 : EnabledShowOnNewTask);
}

// An ordinary close only hides the window, so the tasks and their rows live on. It is destroyed
// only after ShutDown has set m_bShutting.
void ProgressMonitorDlg::OnCancel()
{
    TakeShowCheckBox();
    // Comes before DestroyWindow, because the stored position is read from the live window.
    StoreProgressMonitorConfig();
    if (IsShutting()) {
        // The rows go while the list still exists, so that their notifications reach OnNotify and
        // the tasks are deleted.
        RemoveTasks();
        DestroyWindow(m_hDlg);
    } else {
        ShowDlg(SW_HIDE);
    }
}

void ProgressMonitorDlg::OnPin()
{
    // The button's current image serves as the old state. BM_GETIMAGE returns the handle given to
    // BM_SETIMAGE, so comparing handles is enough.
    const bool wasPinned = reinterpret_cast<HICON>(SendMessageW(m_hPin, BM_GETIMAGE, IMAGE_ICON, 0)) == m_hPinnedIcon;
    SendMessageW(m_hPin, BM_SETCHECK, wasPinned ? BST_UNCHECKED : BST_CHECKED, 0);
    SendMessageW(m_hPin, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(wasPinned ? m_hUnpinnedIcon : m_hPinnedIcon));
    m_nEnabled = wasPinned ? (m_nEnabled & ~EnabledPinned) : (m_nEnabled | EnabledPinned);
    m_nPinned = m_nEnabled & EnabledPinned;
    // An unpinned window may hide, so the countdown starts. Pinning needs no stop: HideDlgWindow
    // checks the flag when the timer fires.
    if (wasPinned) {
        SetHideDialogTimer();
    }
}

void ProgressMonitorDlg::ToggleDetails()
{
    RECT window{};
    GetWindowRect(m_hDlg, &window);
    // With a details height of 201, a window 450 high shrinks to 249 and grows back to 450 on the
    // next click.
    const int height = window.bottom - window.top + (m_bDetailsShown ? -m_nDetailsHeight : m_nDetailsHeight);
    SetWindowPos(m_hDlg, nullptr, 0, 0, window.right - window.left, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_bDetailsShown = !m_bDetailsShown;
    ShowTaskDetails(m_bDetailsShown);
}

void ProgressMonitorDlg::ShowTaskDetails(bool shown)
{
    for (HWND control : {m_hList, m_hTab, m_hPin, m_hTaskLine, m_hActivity}) {
        ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
    }
    // The button names what the next click does, the opposite of the present state.
    SetWindowTextW(m_hDetails, GetLocalizedString(shown ? L"hideDetails" : L"showDetails"));
}

// Returns the Enabled mask and also fills m_nX and m_nY. The default position is 50 pixels right
// of and below the client window's corner: a window at 200,100 gives 250,150, and no client window
// gives 50,50. If the key cannot be opened, the defaults apply without being stored.
int ProgressMonitorDlg::IsShowPopupProgressMonitor()
{
    RECT client{};
    if (m_hClientWnd) {
        GetWindowRect(m_hClientWnd, &client);
    }
    m_nX = client.left + kDefaultOffset;
    m_nY = client.top + kDefaultOffset;
    int enabled = kDefaultEnabled;
    HKEY opened = nullptr;
    DWORD disposition = 0;
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kConfigKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &opened, &disposition);
    ScopedRegKey key(status == ERROR_SUCCESS ? opened : nullptr);
    if (status != ERROR_SUCCESS) {
        Line(LogBits::Error, L"Korvex::Util::ProgressMonitorDlg::IsShowPopupProgressMonitor", __LINE__,
             L"ProgressMonitorDlg::IsShowPopupProgressMonitor - failed on registry access");
    } else if (disposition == REG_CREATED_NEW_KEY) {
        // A new key gets the three defaults at once. A failed write is logged and does not stop
        // the others.
        const struct {
            const wchar_t *name;
            int value;
            const wchar_t *error;
        } defaults[] = {{L"Enabled", enabled, L"Failed to set default Enabled"},
                        {L"X", m_nX, L"Failed to set default X"},
                        {L"Y", m_nY, L"Failed to set default Y"}};
        for (const auto &value : defaults) {
            if (WriteDword(key.Get(), value.name, value.value) != ERROR_SUCCESS) {
                Line(LogBits::Error, L"Korvex::Util::ProgressMonitorDlg::IsShowPopupProgressMonitor", __LINE__, L"%s",
                     value.error);
            }
        }
    } else {
        // Each value falls back by itself: a missing Y gets its default while a stored X is kept.
        enabled = ReadOrDefault(key.Get(), L"Enabled", enabled, L"Failed to set default Enabled");
        m_nX = ReadOrDefault(key.Get(), L"X", m_nX, L"Failed to set default X");
        m_nY = ReadOrDefault(key.Get(), L"Y", m_nY, L"Failed to set default Y");
    }
    Comment(L"Popup progress monitor registry config: %d", enabled);
    return enabled;
}

void ProgressMonitorDlg::StoreProgressMonitorConfig()
{
    static const wchar_t kFunction[] = L"Korvex::Util::ProgressMonitorDlg::StoreProgressMonitorConfig";
    RegKey key(HKEY_CURRENT_USER);
    if (key.Create(kConfigKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        Line(LogBits::Error, kFunction, __LINE__, L"failed on registry access");
        return;
    }
    if (WriteDword(key.Handle(), L"Enabled", m_nEnabled) != ERROR_SUCCESS) {
        Line(LogBits::Error, kFunction, __LINE__, L"Failed to write Enabled");
    }
    RECT window{};
    // If this fails, the last known position is written instead.
    if (GetWindowRect(m_hDlg, &window)) {
        m_nX = window.left;
        m_nY = window.top;
    }
    LSTATUS status = WriteDword(key.Handle(), L"X", m_nX);
    if (status != ERROR_SUCCESS) {
        Line(LogBits::Error, kFunction, __LINE__, L"Failed to write X. Error:%d", static_cast<int>(status));
    }
    status = WriteDword(key.Handle(), L"Y", m_nY);
    if (status != ERROR_SUCCESS) {
        Line(LogBits::Error, kFunction, __LINE__, L"Failed to write Y. Error:%d", static_cast<int>(status));
    }
    Comment(L"Popup progress monitor registry config: %d", m_nEnabled);
}

// Other methods show the window through here, so the conditions for visibility stay in one place.
// Any command can end in hiding: a disabled user interface or an Enabled mask of 0 overrides it.
void ProgressMonitorDlg::ShowDlg(int showCommand)
{
    if (!m_hDlg) {
        return;
    }
    // Forcing overrides the user's configuration but not a disabled user interface.
    const bool visible = IsUIEnabled() && (m_nEnabled > 0 || m_bForcedVisible);
    ShowWindow(m_hDlg, visible ? showCommand : SW_HIDE);
    m_nShowOnNewTask = m_nEnabled & EnabledShowOnNewTask;
    // Stored after ShowWindow, because the WM_SIZE that showing may cause writes this field too.
    // After SW_HIDE the stored command keeps UpdateTopSummary from bringing the window back.
    m_nLastShowCmd = showCommand;
    CheckDlgButton(m_hDlg, IDC_PROGRESS_SHOW, m_nShowOnNewTask ? BST_UNCHECKED : BST_CHECKED);
    BringOntoScreen();
}

// A window that is on no monitor any more (one was unplugged, or it was dragged away) comes back.
void ProgressMonitorDlg::BringOntoScreen()
{
    RECT window{};
    GetWindowRect(m_hDlg, &window);
    // The primary screen, used when the monitor cannot be queried.
    RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST), &monitor)) {
        screen = monitor.rcMonitor;
    }
    RECT common{};
    // The smallest overlap is enough to leave the window where it is. A window from 2000 to 2400
    // beside a single screen 1920 wide has none, so it moves to 0,0.
    if (IntersectRect(&common, &window, &screen)) {
        return;
    }
    if (!SetWindowPos(m_hDlg, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        Line(LogBits::Warning, L"Korvex::Util::ProgressMonitorDlg::ShowDlg", __LINE__,
             L"Failed to position progress dlg. Err: %08X", static_cast<unsigned>(GetLastError()));
    }
    m_nX = 0;
    m_nY = 0;
}

void ProgressMonitorDlg::BringToTop()
{
    if (m_hDlg) {
        SetWindowPos(m_hDlg, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

// Only records the wish; the next ShowDlg acts on it. The countdown is stopped because
// HideDlgWindow would clear the flag again.
void ProgressMonitorDlg::ForceShow(bool visible)
{
    m_bForcedVisible = visible;
    KillHideDialogTimer();
}

// Changes the fields in memory only. StoreProgressMonitorConfig writes the registry, and the check
// box follows at the next ShowDlg.
void ProgressMonitorDlg::SetEnabled(int enabled)
{
    AutoCriticalSection guard(m_csGeneral);
    m_nEnabled = enabled;
    m_nShowOnNewTask = enabled & EnabledShowOnNewTask;
    m_nPinned = enabled & EnabledPinned;
}

void ProgressMonitorDlg::ShutDown()
{
    static const wchar_t kFunction[] = L"Korvex::Util::ProgressMonitorDlg::ShutDown";
    if (!m_hThread || !m_hDlg) {
        return;
    }
    Comment(L"Telling progress dlg message loop to terminate...");
    {
        AutoCriticalSection guard(m_csShut);
        // Has to be set before WM_CLOSE arrives, since OnCancel would otherwise just hide the
        // window and the thread would run on. It also makes CreateProgressTask refuse new tasks.
        m_bShutting = true;
    }
    // The thread frees this object as it ends: keep a handle of our own to wait on.
    HANDLE thread = nullptr;
    DuplicateHandle(GetCurrentProcess(), m_hThread, GetCurrentProcess(), &thread, SYNCHRONIZE, FALSE, 0);
    // Worked out before the close message goes out. After that the object may already be deleted,
    // so the rest of this method uses local variables only.
    const bool onWindowThread = GetCurrentThreadId() == m_dwThreadId;
    if (onWindowThread) {
        // Posted here, so that the handler now running can return before the window is destroyed.
        // The window's thread cannot wait for its own end either, so the wait below is skipped for
        // it.
        PostMessageW(m_hDlg, WM_CLOSE, 0, 0);
    } else {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(m_hDlg, WM_CLOSE, 0, 0, SMTO_NORMAL, kCloseWaitMs, &result);
    }
    if (thread && !onWindowThread) {
        // The destructor enters m_csGeneral. A caller that held this lock would keep the thread
        // from ending and use up the full 20 seconds.
        if (WaitForSingleObject(thread, kThreadEndWaitMs) == WAIT_OBJECT_0) {
            Comment(L"PROGRESS thread was terminated successfully");
        } else {
            Line(LogBits::Warning, kFunction, __LINE__, L"PROGRESS thread was not terminated successfully");
        }
    }
    if (thread) {
        CloseHandle(thread);
    }
}

void ProgressMonitorDlg::NotifyNewTaskFrom(ProgressTask *task)
{
    SendMessageW(m_hDlg, kMsgNewTask, 0, reinterpret_cast<LPARAM>(task));
}

void ProgressMonitorDlg::NotifyNewTask(ProgressTask *task)
{
    // Counts the tasks reported since the monitor was made. TrimList does not lower it: after the
    // 51st task the summary can count 51 while 50 rows remain.
    ++m_nTaskCount;
    TrimList();
    // Asked for after the trimming, because a deleted row moves the ones below it up.
    int row = task->Row();
    if (row >= 0) {
        ListView_SetItemState(m_hList, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        // SelectedTask goes by the selection mark, which selecting a row from code does not move.
        ListView_SetSelectionMark(m_hList, row);
        ListView_EnsureVisible(m_hList, row, FALSE);
    }
    UpdateSummaries();
}

// Over 50 rows, the oldest completed rows go; running and failed ones stay.
void ProgressMonitorDlg::TrimList()
{
    static const wchar_t kFunction[] = L"Korvex::Util::ProgressMonitorDlg::NotifyNewTask";
    while (ListView_GetItemCount(m_hList) > kMaxRows) {
        const int count = ListView_GetItemCount(m_hList);
        int completed = -1;
        for (int row = 0; row < count && completed < 0; ++row) {
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = row;
            if (!ListView_GetItem(m_hList, &item)) {
                Line(LogBits::Error, kFunction, __LINE__, L"Failed to access listview item");
                return;
            }
            auto *task = reinterpret_cast<ProgressTask *>(item.lParam);
            if (!task) {
                Line(LogBits::Error, kFunction, __LINE__, L"Null lParam");
                return;
            }
            if (task->m_nStatus & ProgressTask::StatusCompleted) {
                completed = row;
            }
        }
        // With no completed row to give up, the list is allowed to grow past the limit; the return
        // also keeps the loop from running forever.
        if (completed < 0) {
            Line(LogBits::Warning, kFunction, __LINE__, L"Can't make room in list because too many failed tasks");
            return;
        }
        // Deletes the task as well, through OnNotify, so pointers read from this row are invalid
        // afterwards.
        if (!ListView_DeleteItem(m_hList, completed)) {
            Line(LogBits::Error, kFunction, __LINE__, L"Failed to delete listview item");
            return;
        }
    }
}

void ProgressMonitorDlg::RemoveTasks()
{
    while (ListView_GetItemCount(m_hList) > 0) {
        // Row 0 each time, because the remaining rows move up. A failure has to end the loop, as
        // the count would no longer fall.
        if (!ListView_DeleteItem(m_hList, 0)) {
            Line(LogBits::Error, L"Korvex::Util::ProgressMonitorDlg::RemoveTasks", __LINE__,
                 L"Failed to delete listview item");
            return;
        }
    }
}

// Returns null when no row carries the mark or it cannot be read. The row still owns the task, so
// the pointer holds only until that row is deleted.
ProgressTask *ProgressMonitorDlg::SelectedTask()
{
    const int mark = ListView_GetSelectionMark(m_hList);
    if (mark < 0) {
        return nullptr;
    }
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = mark;
    if (!ListView_GetItem(m_hList, &item)) {
        Line(LogBits::Error, L"Korvex::Util::ProgressMonitorDlg::SelectedTask", __LINE__,
             L"Can't read LVITEM from listview");
        return nullptr;
    }
    return reinterpret_cast<ProgressTask *>(item.lParam);
}

void ProgressMonitorDlg::UpdateTopSummary()
{
    if (!m_hDlg) {
        return;
    }
    SetIfDifferent(m_hSummary, ProgressTexts::TasksCompleted(m_nSuccessCount, m_nTaskCount));
    if (ProgressTask *task = SelectedTask()) {
        // A completed task without steps, or one that stopped short of its maximum, still gets a
        // full bar. Completed at 37 of 40, it is drawn as 100 in a range of 1 to 100; at 40 of 40
        // its own range fills the bar anyway.
        const bool full = (task->m_nStatus & ProgressTask::StatusCompleted) &&
                          (task->m_nStepMax == 0 || task->m_nStepMax != task->m_nStepPos);
        SendMessageW(m_hProgress, PBM_SETRANGE32, full ? 1 : static_cast<WPARAM>(task->m_nStepMin),
                     full ? 100 : static_cast<LPARAM>(task->m_nStepMax));
        SendMessageW(m_hProgress, PBM_SETPOS, full ? 100 : static_cast<WPARAM>(task->m_nStepPos), 0);
    } else {
        SendMessageW(m_hProgress, PBM_SETPOS, 0, 0);
    }
    // Repeats the last command, so a hidden or minimized window stays that way while its contents
    // change.
    ShowDlg(m_nLastShowCmd);
}

void ProgressMonitorDlg::UpdateSummaries()
{
    UpdateTopSummary();
    UpdateBottomSummary();
}

void ProgressMonitorDlg::UpdateBottomSummary()
{
    if (!m_hDlg) {
        return;
    }
    ProgressTask *task = SelectedTask();
    const std::wstring taskText = task ? task->TaskText() : std::wstring();
    const std::wstring activityText = task ? task->ActivityText() : std::wstring();
    SetIfDifferent(m_hTaskLine, taskText);
    SetIfDifferent(m_hActivity, activityText);
    if (task) {
        // Hands the task the very texts now on display, so it knows what the window shows for it.
        task->RememberTexts(taskText, activityText);
    }
}

void ProgressMonitorDlg::TaskCompleted(int flags)
{
    AutoCriticalSection guard(m_csGeneral);
    // A failed task is left out of the success count, which keeps HideDlgWindow from hiding the
    // window on its own.
    if (!(flags & ProgressTask::StatusFailed)) {
        ++m_nSuccessCount;
    }
    SetHideDialogTimer();
}

// Timers belong to the window's thread: the callers' threads ask it to set or kill them.
void ProgressMonitorDlg::SetHideDialogTimer()
{
    SendMessageW(m_hDlg, kMsgHideTimer, 1, 0);
}

void ProgressMonitorDlg::KillHideDialogTimer()
{
    SendMessageW(m_hDlg, kMsgHideTimer, 0, 0);
}

void ProgressMonitorDlg::StartHideTimer()
{
    // The delay starts afresh, so several tasks ending in a row hide the window 8 seconds after
    // the last one.
    StopHideTimer();
    m_uHideTimer = SetTimer(m_hDlg, kHideTimer, kHideAfterMs, nullptr);
    if (!m_uHideTimer) {
        Line(LogBits::Error, L"Korvex::Util::ProgressMonitorDlg::SetHideDialogTimer", __LINE__,
             L"failed to set the timer for hidding the dlg window, error code: %d", static_cast<int>(GetLastError()));
    }
}

void ProgressMonitorDlg::StopHideTimer()
{
    if (m_uHideTimer) {
        KillTimer(m_hDlg, kHideTimer);
        m_uHideTimer = 0;
    }
}

void ProgressMonitorDlg::HideDlgWindow()
{
    // Hides only when no task is running or failed: with 5 tasks and 4 successes the window stays
    // for the user to see.
    if (m_nSuccessCount >= m_nTaskCount && !(m_nEnabled & EnabledPinned)) {
        m_bForcedVisible = false;
        // Bypasses ShowDlg, so m_nLastShowCmd keeps its value and the next summary update can
        // bring the window back.
        ShowWindow(m_hDlg, SW_HIDE);
    }
    // A Windows timer repeats until it is killed, so it is stopped whether or not the window was
    // hidden.
    StopHideTimer();
}

// This class has its own count, separate from the one in GenericProgressDlg, so the two windows
// are enabled independently.
void ProgressMonitorDlg::AddUIInstance() { ProgressWindowThread::AddUIInstance(m_lUIEnabled); }

void ProgressMonitorDlg::ReleseUIInstance() { ProgressWindowThread::ReleaseUIInstance(m_lUIEnabled); }

int ProgressMonitorDlg::IsUIEnabled() { return ProgressWindowThread::IsUIEnabled(m_lUIEnabled); }

}  // namespace Korvex::Util

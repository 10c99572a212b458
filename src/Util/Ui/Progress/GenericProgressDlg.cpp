/*
 * Drives a progress dialog across two threads. RunWindow creates the dialog, publishes its handle
 * in m_hDlg and pumps its messages, while the working thread calls the setters. These keep the
 * numbers in fields, and pass them on to the controls while m_hDlg is set. The MAPI methods feed
 * the same setters and fields. The destructor closes the window and waits for the thread, because
 * that thread uses this object.
 */
#include "Ui/Progress/GenericProgressDlg.h"

#include <commctrl.h>

#include <cwchar>
#include <iterator>

#include "Locale/CLocalizedDialog.h"
#include "Logging/KVXLogging.h"
#include "Logging/TraceVarArgs.h"
#include "Ui/Progress/ProgressResources.h"
#include "Ui/Progress/ProgressTexts.h"


namespace Korvex::Util {

extern HINSTANCE g_hToolsModule;

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\GenericProgressDlg.cpp";
// How long the destructor lets the UI thread end by itself before it ends it.
constexpr DWORD kThreadEndWaitMs = 5000;
// The comparison is strict: position 10 leaves the window as it is, 11 shows it.
constexpr int kShowAbove = 10;

// IID_IMAPIProgress.
const GUID kIidMapiProgress = {0x0002031F, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

CLocalizedControl *s_controls[] = {new CLocalizedCapion(L"SYNC_PROGRESS_CAPTION")};
CLocalizedDialog s_table(s_controls, static_cast<unsigned int>(std::size(s_controls)));

}  // namespace

long GenericProgressDlg::m_lUIEnabled = 0;

GenericProgressDlg::GenericProgressDlg() = default;

GenericProgressDlg::~GenericProgressDlg()
{
    if (!m_hThread) {
        return;
    }
    // Set before m_hDlg is read: if the window is still being made, no IDCANCEL can be posted, and
    // RunWindow finds this flag instead of entering its loop.
    m_bStopping = true;
    if (HWND dialog = m_hDlg.load()) {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }
    // Ends the message loop even when there was no window handle to post IDCANCEL to.
    PostThreadMessageW(m_dwThreadId, WM_QUIT, 0, 0);
    if (WaitForSingleObject(m_hThread, kThreadEndWaitMs) != WAIT_OBJECT_0) {
        TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::GenericProgressDlg::~GenericProgressDlg",
                     __LINE__, false)(L"The progress window's thread did not end; ending it");
        // The last resort: a thread left running would go on using the destroyed object.
        TerminateThread(m_hThread, 1);
    }
}

void GenericProgressDlg::Create() { StartWindowThread(false); }

// The body of the UI thread. The dialog has to be created here, since a window's messages arrive
// only at the thread that made it.
void GenericProgressDlg::RunWindow()
{
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    HWND dialog = CreateDialogParamW(g_hToolsModule, MAKEINTRESOURCEW(IDD_GENERIC_PROGRESS), nullptr, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    if (!dialog) {
        TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::GenericProgressDlg::RunWindow", __LINE__,
                     false)(L"failed to create the dialog box: %d", static_cast<int>(GetLastError()));
        return;
    }
    SetDlgItemTextW(dialog, IDC_GENERIC_MESSAGE, L"");
    // The fields start from these defaults together with the new window; values that a setter
    // stored earlier are replaced.
    m_nPos = 0;
    m_nMin = 0;
    m_nMax = 100;
    m_nStep = 1;
    m_hProgress = GetDlgItem(dialog, IDC_GENERIC_BAR);
    m_hCounter = GetDlgItem(dialog, IDC_GENERIC_COUNTER);
    // Published last: a setter that sees this handle also finds m_hProgress and m_hCounter filled
    // in.
    m_hDlg = dialog;
    if (!m_bStopping) {
        PumpMessages(dialog);
    }
    // Cleared before the window is destroyed, so that later setter calls leave the controls alone.
    m_hDlg = nullptr;
    // After IDCANCEL the dialog procedure has already destroyed the window.
    if (IsWindow(dialog)) {
        DestroyWindow(dialog);
    }
}

INT_PTR CALLBACK GenericProgressDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        s_table.Localize(window);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            // Leads to WM_DESTROY and so to the end of the loop. The window does not come back,
            // but the setters go on updating their fields.
            DestroyWindow(window);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        PostQuitMessage(0);  // the loop waits in GetMessage
        return FALSE;
    default:
        return FALSE;
    }
}

void GenericProgressDlg::SetMessage(const wchar_t *text)
{
    if (HWND dialog = m_hDlg.load()) {
        SetDlgItemTextW(dialog, IDC_GENERIC_MESSAGE, text ? text : L"");
    }
}

// Restarts the position at the minimum. The fields change even without a window, so GetMin and
// GetMax answer with the new limits.
void GenericProgressDlg::SetRange(int minimum, int maximum)
{
    m_nMin = minimum;
    m_nMax = maximum;
    m_nPos = minimum;
    if (m_hDlg.load()) {
        PostMessageW(m_hProgress, PBM_SETRANGE32, static_cast<WPARAM>(minimum), static_cast<LPARAM>(maximum));
        PostMessageW(m_hProgress, PBM_SETPOS, static_cast<WPARAM>(minimum), 0);
    }
    UpdateCounter();
}

void GenericProgressDlg::SetPos(int position)
{
    m_nPos = position;
    if (m_hDlg.load()) {
        PostMessageW(m_hProgress, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    }
    UpdateCounter();
    ShowPastTen();
}

void GenericProgressDlg::SetStep(int step)
{
    m_nStep = step;
    if (m_hDlg.load()) {
        PostMessageW(m_hProgress, PBM_SETSTEP, static_cast<WPARAM>(step), 0);
    }
}

// With a step of 1 after SetRange(0, 500), the eleventh call takes m_nPos to 11 and is the first
// to show the window.
void GenericProgressDlg::StepIt()
{
    if (m_hDlg.load()) {
        PostMessageW(m_hProgress, PBM_STEPIT, 0, 0);
    }
    m_nPos += m_nStep;
    UpdateCounter();
    ShowPastTen();
}

void GenericProgressDlg::SetMarqueeMode(bool on)
{
    if (!m_hDlg.load()) {
        return;
    }
    LONG_PTR style = GetWindowLongPtrW(m_hProgress, GWL_STYLE);
    if (on) {
        // The style goes on before the message, because a progress bar accepts PBM_SETMARQUEE only
        // with PBS_MARQUEE set. The 100 is the time between animation steps in milliseconds.
        SetWindowLongPtrW(m_hProgress, GWL_STYLE, style | PBS_MARQUEE);
        PostMessageW(m_hProgress, PBM_SETMARQUEE, TRUE, 100);
    } else {
        PostMessageW(m_hProgress, PBM_SETMARQUEE, FALSE, 100);
        SetWindowLongPtrW(m_hProgress, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    }
}

void GenericProgressDlg::Show()
{
    if (HWND dialog = m_hDlg.load()) {
        // With the user interface disabled this hides a window that is already visible.
        ShowWindow(dialog, IsUIEnabled() ? SW_SHOWNORMAL : SW_HIDE);
    }
}

void GenericProgressDlg::SetForegroundWindow()
{
    if (HWND dialog = m_hDlg.load()) {
        ::SetForegroundWindow(dialog);
    }
}

void GenericProgressDlg::ShowPastTen()
{
    if (m_nPos > kShowAbove) {
        Show();
    }
}

void GenericProgressDlg::UpdateCounter()
{
    if (!m_hDlg.load()) {
        return;
    }
    const std::wstring counter = ProgressTexts::OfTotal(m_nPos, m_nMax);
    // At most 255 characters are copied. The last element keeps its initial zero, so a longer text
    // stays terminated.
    wcsncpy(m_szCounter, counter.c_str(), std::size(m_szCounter) - 1);
    SetWindowTextW(m_hCounter, m_szCounter);
}

STDMETHODIMP GenericProgressDlg::QueryInterface(REFIID iid, void **out)
{
    if (!out) {
        return E_INVALIDARG;
    }
    // No reference is added for the returned pointer: AddRef and Release return a constant, and
    // Release does not delete the object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidMapiProgress)) {
        *out = static_cast<IMAPIProgress *>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) GenericProgressDlg::AddRef()
{
    return 1;
}

STDMETHODIMP_(ULONG) GenericProgressDlg::Release()
{
    return 1;
}

// The count and total are ignored; the value is taken as a position within the limits given to
// SetLimits.
STDMETHODIMP GenericProgressDlg::Progress(ULONG value, ULONG, ULONG)
{
    SetPos(static_cast<int>(value));
    return S_OK;
}

STDMETHODIMP GenericProgressDlg::GetFlags(ULONG *flags)
{
    if (flags) {
        *flags = m_ulFlags;
    }
    return S_OK;
}

STDMETHODIMP GenericProgressDlg::GetMax(ULONG *maximum)
{
    if (maximum) {
        *maximum = static_cast<ULONG>(m_nMax);
    }
    return S_OK;
}

STDMETHODIMP GenericProgressDlg::GetMin(ULONG *minimum)
{
    if (!minimum) {
        return E_INVALIDARG;
    }
    *minimum = static_cast<ULONG>(m_nMin);
    return S_OK;
}

STDMETHODIMP GenericProgressDlg::SetLimits(ULONG *minimum, ULONG *maximum, ULONG *flags)
{
    if (!minimum || !maximum || !flags) {
        return E_INVALIDARG;
    }
    // New limits also move the position back to the minimum. The flags are just kept for GetFlags.
    SetRange(static_cast<int>(*minimum), static_cast<int>(*maximum));
    m_ulFlags = *flags;
    return S_OK;
}

void GenericProgressDlg::AddUIInstance() { ProgressWindowThread::AddUIInstance(m_lUIEnabled); }

void GenericProgressDlg::ReleseUIInstance() { ProgressWindowThread::ReleaseUIInstance(m_lUIEnabled); }

int GenericProgressDlg::IsUIEnabled() { return ProgressWindowThread::IsUIEnabled(m_lUIEnabled); }

}  // namespace Korvex::Util

/*
 * Lets one observer answer a window before it is made, or act on it once it is up. ShowMessageBox
 * and Ask build an event and pass it to Notify; an answer of 0 leads to the real window.
 * ShowDialog goes a longer way: HookedDialogProc catches WM_INITDIALOG, Announce subclasses the
 * window, and AnnouncedProc posts a message on show whose arrival reaches the observer through
 * OnShown. The record of an announced window hangs on it as a window property until WM_NCDESTROY,
 * and one lock guards the observer with its context.
 */
#include "common/StandInUi.h"

#include <new>

namespace KvxPlatform {

namespace {

// Guards g_observer and g_context as a pair, so that no reader gets one observer with another's
// context.
SRWLOCK g_observerLock = SRWLOCK_INIT;
KvxUiObserver g_observer = nullptr;
void *g_context = nullptr;
LONG g_liveWindows = 0;

const wchar_t kAnnouncedProperty[] = L"KvxStandInUi";

// Posted by an announced window to itself; the observer hears of the window when it arrives.
UINT ShownMessage()
{
    // A registered message cannot collide with the WM_USER or WM_APP numbers the subclassed window
    // uses for itself.
    static const UINT message = RegisterWindowMessageW(L"KvxStandInUiShown");
    return message;
}

KvxUiEvent MakeEvent(UINT stage, LPCWSTR kind, HWND window, LPCWSTR text, LPCWSTR caption, UINT type)
{
    // Zeroing leaves setAnswer and answerSlot null; Ask alone fills them in.
    KvxUiEvent event{};
    event.size = sizeof(event);
    event.stage = stage;
    event.kind = kind;
    event.window = window;
    event.text = text;
    event.caption = caption;
    event.type = type;
    return event;
}

// The observer's answer; 0 without one.
INT_PTR Notify(KvxUiEvent &event)
{
    // The pair is copied and the lock released before the call: SRW locks are not recursive, so an
    // observer that calls SetObserver would otherwise deadlock.
    AcquireSRWLockShared(&g_observerLock);
    const KvxUiObserver observer = g_observer;
    void *const context = g_context;
    ReleaseSRWLockShared(&g_observerLock);
    return observer ? observer(context, &event) : 0;
}

void WINAPI SetAnswerText(KvxUiEvent *event, LPCWSTR answer)
{
    // An event of another stage has no slot, so the call does nothing there.
    if (!event || !event->answerSlot) {
        return;
    }
    try {
        *static_cast<std::wstring *>(event->answerSlot) = answer ? answer : L"";
    } catch (const std::bad_alloc &) {
        // the answer stays as it was
    }
}

// What the seam keeps of an announced window, from Announce until the window's WM_NCDESTROY.
struct Announced {
    std::wstring kind;
    bool kindGiven = false;
    bool sheet = false;
    bool pending = false;  // to be announced once shown
    WNDPROC previous = nullptr;
};

// Queued, as a user's click would be: the window's loop ends it next.
void Cancel(HWND window, bool sheet)
{
    if (sheet) {
        PostMessageW(window, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    } else {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
}

// The observer may end the window while it runs: what the event shows is copied first.
void OnShown(HWND window, const Announced &announced)
{
    // One more than the length leaves room for the terminator, and the resize then trims to what
    // was copied: "Pick" has length 4, gets a buffer of 5 and ends at 4.
    std::wstring caption(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    caption.resize(static_cast<size_t>(GetWindowTextW(window, caption.data(), static_cast<int>(caption.size()))));
    const std::wstring kind = announced.kind;
    const bool sheet = announced.sheet;
    KvxUiEvent event = MakeEvent(KvxUiShown, announced.kindGiven ? kind.c_str() : nullptr, window, nullptr,
                                 caption.c_str(), 0);
    // If the observer destroyed the window, WM_NCDESTROY has deleted the record behind announced,
    // so from here on only the local copies may be used.
    if (Notify(event) != 0 && IsWindow(window)) {
        Cancel(window, sheet);
    }
}

LRESULT CALLBACK AnnouncedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *announced = static_cast<Announced *>(GetPropW(window, kAnnouncedProperty));
    if (!announced) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // Read up front because the WM_NCDESTROY branch deletes the record before it forwards the
    // message.
    const WNDPROC previous = announced->previous;
    if (message == ShownMessage()) {
        if (announced->pending) {
            // Cleared before the observer runs: a second queued message, handled while the
            // observer pumps messages, must not announce the window again.
            announced->pending = false;
            OnShown(window, *announced);
        }
        return 0;
    }
    if (message == WM_NCDESTROY) {
        // The window's last message: the old procedure goes back and the property comes off before
        // the record is freed, so nothing can find it afterwards.
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        RemovePropW(window, kAnnouncedProperty);
        delete announced;
        InterlockedDecrement(&g_liveWindows);
        return CallWindowProcW(previous, window, message, wParam, lParam);
    }
    const LRESULT result = CallWindowProcW(previous, window, message, wParam, lParam);
    // A modal dialog shows itself once its loop first finds no message: it is up from then on.
    if (message == WM_WINDOWPOSCHANGED && (reinterpret_cast<const WINDOWPOS *>(lParam)->flags & SWP_SHOWWINDOW) &&
        announced->pending) {
        // Posted rather than called, so that the observer runs from the message loop and not in
        // the middle of showing the window.
        PostMessageW(window, ShownMessage(), 0, 0);
    }
    return result;
}

// A dialog of ShowDialog runs through this procedure until WM_INITDIALOG, which hands it to its
// own procedure and announces it.
struct DialogHook {
    LPCWSTR kind;
    DLGPROC proc;
    LPARAM param;
};

INT_PTR CALLBACK HookedDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_INITDIALOG) {
        // Messages such as WM_SETFONT come before WM_INITDIALOG; FALSE leaves them to the dialog
        // manager.
        return FALSE;
    }
    const auto *hook = reinterpret_cast<const DialogHook *>(lParam);
    // Swapped before the call, so that messages the dialog gets during its own initialisation
    // already reach its procedure. That procedure sees the caller's param, not the hook.
    SetWindowLongPtrW(window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(hook->proc));
    const INT_PTR result = hook->proc(window, message, wParam, hook->param);
    StandInUi::Announce(hook->kind, window, false);
    return result;
}

}  // namespace

void StandInUi::SetObserver(KvxUiObserver observer, void *context)
{
    AcquireSRWLockExclusive(&g_observerLock);
    g_observer = observer;
    // Without an observer the context is dropped too, so GetObserver reports null for both.
    g_context = observer ? context : nullptr;
    ReleaseSRWLockExclusive(&g_observerLock);
}

void StandInUi::GetObserver(KvxUiObserver *observer, void **context)
{
    AcquireSRWLockShared(&g_observerLock);
    if (observer) {
        *observer = g_observer;
    }
    if (context) {
        *context = g_context;
    }
    ReleaseSRWLockShared(&g_observerLock);
}

int StandInUi::ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    KvxUiEvent event = MakeEvent(KvxUiMessageBox, kMessageBoxKind, owner, text, caption, type);
    const INT_PTR answer = Notify(event);
    if (answer == 0) {
        return MessageBoxW(owner, text, caption, type);
    }
    // A button the box lacks becomes its cancel value: IDCANCEL for an MB_YESNO box returns IDNO.
    return MessageBoxHasButton(type, answer) ? static_cast<int>(answer) : MessageBoxCancel(type);
}

std::optional<StandInUi::Answer> StandInUi::Ask(LPCWSTR kind, HWND owner, LPCWSTR input, LPCWSTR caption)
{
    std::wstring text;
    KvxUiEvent event = MakeEvent(KvxUiAsk, kind, owner, input, caption, 0);
    event.setAnswer = SetAnswerText;
    // The slot points at a local, so setAnswer may be called only while the observer is running.
    event.answerSlot = &text;
    const INT_PTR answer = Notify(event);
    if (answer == 0) {
        return std::nullopt;
    }
    // IDOK without a setAnswer call gives empty text. Any other non-zero answer counts as a
    // cancel, and text already set is dropped.
    if (answer == IDOK) {
        return Answer{IDOK, std::move(text)};
    }
    return Answer{IDCANCEL, {}};
}

INT_PTR StandInUi::ShowDialog(LPCWSTR kind, HINSTANCE module, LPCWSTR dialogTemplate, HWND owner, DLGPROC proc,
                              LPARAM param)
{
    // The hook can live on the stack because DialogBoxParamW returns only after the dialog has
    // ended.
    DialogHook hook{kind, proc, param};
    return DialogBoxParamW(module, dialogTemplate, owner, HookedDialogProc, reinterpret_cast<LPARAM>(&hook));
}

void StandInUi::Announce(LPCWSTR kind, HWND window, bool sheet)
{
    if (!IsWindow(window)) {
        return;
    }
    auto *announced = static_cast<Announced *>(GetPropW(window, kAnnouncedProperty));
    // A window announced again keeps its record and gets the new kind. Subclassing it twice would
    // store AnnouncedProc as its own previous procedure and recurse without end.
    if (!announced) {
        announced = new (std::nothrow) Announced;
        // The property is set before the procedure is swapped, since AnnouncedProc finds its
        // record through it. On failure the window stays as it was, unannounced.
        if (!announced || !SetPropW(window, kAnnouncedProperty, announced)) {
            delete announced;
            return;
        }
        announced->previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AnnouncedProc)));
        InterlockedIncrement(&g_liveWindows);
    }
    announced->kindGiven = kind != nullptr;
    try {
        announced->kind = kind ? kind : L"";
    } catch (const std::bad_alloc &) {
        announced->kindGiven = false;  // announced without its kind rather than thrown into user32
    }
    announced->sheet = sheet;
    announced->pending = true;
    // A window already visible may get no further show change, so the message is posted here.
    if (IsWindowVisible(window)) {
        PostMessageW(window, ShownMessage(), 0, 0);
    }
}

// Exchanging 0 for 0 changes nothing and serves as an atomic read.
long StandInUi::LiveWindows() { return InterlockedCompareExchange(&g_liveWindows, 0, 0); }

}  // namespace KvxPlatform

// Answers the message boxes and dialogs of a test, in the order the test expects them: the
// product's (src/Util/Ui/UiSeam.h) and the platform stand-ins' (platform/common's
// common/UiObserver.h). Anything unexpected fails the test and is cancelled at once, so no test
// ever waits on a window.
//   ScriptedUi ui;                                   // answers from here on, until it goes
//   ui.ExpectMessageBox(L"Delete", IDYES);           // the product's next box
//   ui.RunPlatformWindow(L"mapi.configsheet", [](HWND sheet) {
//       WindowDriver driver(sheet);
//       driver.SetText(IDC_SERVER, L"mail.example.com");
//       driver.PressOk();
//   });
// The stand-ins' steps (RunPlatformWindow, AnswerPlatformWindow, ExpectPlatformMessageBox) reach
// every loaded module that exports KvxSetUiObserver, and the seam linked into the test executable
// itself. A module loaded after the ScriptedUi was made is reached once the test calls
// AttachPlatform.
#pragma once

#include <windows.h>
#include <shtypes.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Ui/UiSeam.h"
#include "common/UiObserver.h"

namespace Korvex::Test {

// A stand-in's event as the ScriptedUi saw it (common/UiObserver.h; null texts read as empty).
struct PlatformEvent {
    UINT stage = 0;  // KvxUiMessageBox, KvxUiAsk, KvxUiShown
    std::wstring kind;
    HWND window = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
};

// The answer to an ask-first window: IDOK with the text the stand-in returns, or IDCANCEL.
struct PlatformAnswer {
    INT_PTR result = IDOK;
    std::wstring text;
};

class ScriptedUi {
public:
    ScriptedUi();
    ~ScriptedUi();
    ScriptedUi(const ScriptedUi &) = delete;
    ScriptedUi &operator=(const ScriptedUi &) = delete;

    // The product's seam.
    // The next message box must contain textPart in its text; it is closed with button (IDOK, ...).
    void ExpectMessageBox(const std::wstring &textPart, int button);
    // The next dialog is not created; the caller gets result.
    void AnswerDialog(INT_PTR result);
    // The next dialog is created for real; script runs with its window once it is initialised and
    // must end it (for example by posting WM_COMMAND IDOK).
    void RunDialog(std::function<void(HWND)> script);
    // The next folder picker is answered with the item list of this file-system folder (cancelled
    // when it cannot be made), or with what pick returns (null: cancelled); none is shown.
    void AnswerFolderPicker(const std::wstring &folder);
    void AnswerFolderPicker(std::function<LPITEMIDLIST()> pick);
    // The next certificate viewer counts as shown (Requests() holds its certificate); none is shown.
    void ExpectCertificateViewer();

    // The stand-ins' seam.
    // The next stand-in window must be of kind; it is made for real and script runs with it (a
    // sheet's frame) on its thread, inside its modal loop, once it is up. The script must end the
    // window (WindowDriver's PressOk, Click(IDOK), ...); a script that throws or records a failure
    // has the window cancelled.
    void RunPlatformWindow(const std::wstring &kind, std::function<void(HWND)> script);
    // The next stand-in window must be of kind and ask first; it is not made, and the stand-in
    // returns answer as if the user had chosen it. The function form sees the event (its input).
    void AnswerPlatformWindow(const std::wstring &kind, PlatformAnswer answer);
    void AnswerPlatformWindow(const std::wstring &kind, std::function<PlatformAnswer(const PlatformEvent &)> answer);
    // The next stand-in message box must contain textPart in its text; it is answered with button
    // and never shown.
    void ExpectPlatformMessageBox(const std::wstring &textPart, int button);
    // Installs this ScriptedUi into the stand-ins loaded since it was made (each module once).
    void AttachPlatform();

    // Everything the code under test asked for, in order.
    std::vector<Util::UiRequest> Requests() const;
    std::vector<PlatformEvent> PlatformEvents() const;

private:
    enum class StepKind { MessageBox, Dialog, FolderPicker, CertificateViewer, PlatformWindow, PlatformAnswer,
                          PlatformMessageBox };
    struct Step {
        StepKind kind;
        std::wstring textPart;  // a box's text part; a stand-in window's kind
        INT_PTR answer = 0;
        std::function<void(HWND)> script;
        std::function<PlatformAnswer(const PlatformEvent &)> platformAnswer;
        std::function<LPITEMIDLIST()> pick;
    };
    // A stand-in module this ScriptedUi is installed in, and the observer it had before.
    struct Attached {
        HMODULE module = nullptr;
        KvxSetUiObserverFunction set = nullptr;
        KvxUiObserver previous = nullptr;
        void *previousContext = nullptr;
    };

    void Push(Step step);
    std::optional<INT_PTR> Handle(const Util::UiRequest &request);
    // A folder picker's or a certificate viewer's answer.
    INT_PTR HandleShell(const Util::UiRequest &request);
    static INT_PTR CALLBACK Observe(void *context, KvxUiEvent *event);
    INT_PTR OnPlatformEvent(const KvxUiEvent &event);
    INT_PTR OnPlatformMessageBox(const PlatformEvent &event);
    INT_PTR OnPlatformAsk(KvxUiEvent &raw, const PlatformEvent &event);
    INT_PTR OnPlatformShown(const PlatformEvent &event);
    // Runs a stand-in window's script; false when it threw or recorded a failure.
    static bool RunScript(const std::function<void(HWND)> &script, const PlatformEvent &event);
    // Takes the front step if it is of kind (and, for a stand-in window, names the event's kind).
    bool TakeStep(StepKind kind, const std::wstring &windowKind, Step &step);

    mutable std::mutex m_lock;
    std::deque<Step> m_steps;
    std::vector<Util::UiRequest> m_requests;
    std::vector<PlatformEvent> m_platformEvents;
    std::function<void(HWND)> m_runningScript;
    // Scripts of stand-in windows that asked first and are being made: kind and script.
    std::deque<std::pair<std::wstring, std::function<void(HWND)>>> m_askedScripts;
    Util::UiHandler m_previous;
    std::vector<Attached> m_attached;
    KvxUiObserver m_ownPrevious = nullptr;  // the seam linked into the test executable
    void *m_ownPreviousContext = nullptr;
};

}  // namespace Korvex::Test

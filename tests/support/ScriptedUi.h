// Answers the system's message boxes and dialogs in a test, in the order the test expects them.
// Anything unexpected fails the test and is cancelled, so no test ever waits on a window.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Ui/UiSeam.h"

namespace Korvex::Test {

class ScriptedUi {
public:
    ScriptedUi();
    ~ScriptedUi();
    ScriptedUi(const ScriptedUi &) = delete;
    ScriptedUi &operator=(const ScriptedUi &) = delete;

    // The next message box must contain textPart in its text; it is closed with button (IDOK, ...).
    void ExpectMessageBox(const std::wstring &textPart, int button);
    // The next dialog is not created; the caller gets result.
    void AnswerDialog(INT_PTR result);
    // The next dialog is created for real; script runs with its window once it is initialised and
    // must end it (for example by posting WM_COMMAND IDOK).
    void RunDialog(std::function<void(HWND)> script);

    // Everything the code under test asked for, in order.
    std::vector<Util::UiRequest> Requests() const;

private:
    struct Step {
        Util::UiRequest::Kind kind;
        std::wstring textPart;
        INT_PTR answer = 0;
        std::function<void(HWND)> script;
    };

    std::optional<INT_PTR> Handle(const Util::UiRequest &request);

    mutable std::mutex m_lock;
    std::deque<Step> m_steps;
    std::vector<Util::UiRequest> m_requests;
    std::function<void(HWND)> m_runningScript;
    Util::UiHandler m_previous;
};

}  // namespace Korvex::Test

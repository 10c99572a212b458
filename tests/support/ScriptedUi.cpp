#include "ScriptedUi.h"

#include <gtest/gtest.h>

namespace Korvex::Test {

using Util::UiRequest;

ScriptedUi::ScriptedUi()
{
    m_previous = Util::UiSeam::SetHandler([this](const UiRequest &request) { return Handle(request); });
}

ScriptedUi::~ScriptedUi()
{
    Util::UiSeam::SetHandler(std::move(m_previous));
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_steps.empty()) {
        ADD_FAILURE() << m_steps.size() << " expected message box(es) or dialog(s) never came";
    }
}

void ScriptedUi::ExpectMessageBox(const std::wstring &textPart, int button)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_steps.push_back({UiRequest::Kind::MessageBox, textPart, button, {}});
}

void ScriptedUi::AnswerDialog(INT_PTR result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_steps.push_back({UiRequest::Kind::Dialog, {}, result, {}});
}

void ScriptedUi::RunDialog(std::function<void(HWND)> script)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_steps.push_back({UiRequest::Kind::Dialog, {}, 0, std::move(script)});
}

std::vector<UiRequest> ScriptedUi::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

std::optional<INT_PTR> ScriptedUi::Handle(const UiRequest &request)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (request.kind == UiRequest::Kind::DialogCreated) {
        std::function<void(HWND)> script = std::move(m_runningScript);
        m_runningScript = nullptr;
        guard.unlock();
        if (script) {
            script(request.window);
        } else {
            PostMessageW(request.window, WM_COMMAND, IDCANCEL, 0);
        }
        return std::nullopt;
    }
    m_requests.push_back(request);
    const INT_PTR cancel = request.kind == UiRequest::Kind::MessageBox ? IDCANCEL : -1;
    if (m_steps.empty() || m_steps.front().kind != request.kind) {
        guard.unlock();
        ADD_FAILURE() << "unexpected " << (request.kind == UiRequest::Kind::MessageBox ? "message box" : "dialog")
                      << ": " << testing::PrintToString(request.text);
        return cancel;
    }
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    if (request.kind == UiRequest::Kind::MessageBox) {
        if (request.text.find(step.textPart) == std::wstring::npos) {
            guard.unlock();
            ADD_FAILURE() << "message box " << testing::PrintToString(request.text) << " lacks "
                          << testing::PrintToString(step.textPart);
            return cancel;
        }
        return step.answer;
    }
    if (step.script) {
        m_runningScript = std::move(step.script);
        return std::nullopt;
    }
    return step.answer;
}

}  // namespace Korvex::Test

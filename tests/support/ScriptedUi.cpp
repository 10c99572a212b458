#include "ScriptedUi.h"

#include <psapi.h>
#include <shlobj.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>

#include "common/StandInUi.h"

namespace Korvex::Test {

using Util::UiRequest;

namespace {

std::wstring Text(LPCWSTR text) { return text ? text : L""; }

std::vector<HMODULE> LoadedModules()
{
    std::vector<HMODULE> modules(256);
    for (;;) {
        DWORD needed = 0;
        if (!EnumProcessModules(GetCurrentProcess(), modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                                &needed)) {
            return {};
        }
        if (needed <= modules.size() * sizeof(HMODULE)) {
            modules.resize(needed / sizeof(HMODULE));
            return modules;
        }
        modules.resize(needed / sizeof(HMODULE));
    }
}

bool StillLoaded(HMODULE module, KvxSetUiObserverFunction set)
{
    HMODULE found = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(set)), &found) &&
           found == module;
}

}  // namespace

ScriptedUi::ScriptedUi()
{
    m_previous = Util::UiSeam::SetHandler([this](const UiRequest &request) { return Handle(request); });
    KvxPlatform::StandInUi::GetObserver(&m_ownPrevious, &m_ownPreviousContext);
    KvxPlatform::StandInUi::SetObserver(Observe, this);
    AttachPlatform();
}

ScriptedUi::~ScriptedUi()
{
    for (auto it = m_attached.rbegin(); it != m_attached.rend(); ++it) {
        if (StillLoaded(it->module, it->set)) {
            it->set(it->previous, it->previousContext);
        }
    }
    KvxPlatform::StandInUi::SetObserver(m_ownPrevious, m_ownPreviousContext);
    Util::UiSeam::SetHandler(std::move(m_previous));
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_steps.empty()) {
        ADD_FAILURE() << m_steps.size() << " expected message box(es) or window(s) never came";
    }
    if (!m_askedScripts.empty()) {
        ADD_FAILURE() << "the stand-in window " << testing::PrintToString(m_askedScripts.front().first)
                      << " asked to be shown and never came up";
    }
}

void ScriptedUi::AttachPlatform()
{
    for (HMODULE module : LoadedModules()) {
        auto set = reinterpret_cast<KvxSetUiObserverFunction>(
            reinterpret_cast<void *>(GetProcAddress(module, KvxPlatform::kSetUiObserverExport)));
        auto get = reinterpret_cast<KvxGetUiObserverFunction>(
            reinterpret_cast<void *>(GetProcAddress(module, KvxPlatform::kGetUiObserverExport)));
        if (!set || !get) {
            continue;
        }
        bool known = false;
        for (const Attached &attached : m_attached) {
            known = known || (attached.module == module && attached.set == set);
        }
        if (known) {
            continue;
        }
        Attached attached{module, set, nullptr, nullptr};
        get(&attached.previous, &attached.previousContext);
        set(Observe, this);
        m_attached.push_back(attached);
    }
}

void ScriptedUi::Push(Step step)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_steps.push_back(std::move(step));
}

void ScriptedUi::ExpectMessageBox(const std::wstring &textPart, int button)
{
    Push({StepKind::MessageBox, textPart, button, {}, {}});
}

void ScriptedUi::AnswerDialog(INT_PTR result) { Push({StepKind::Dialog, {}, result, {}, {}}); }

void ScriptedUi::RunDialog(std::function<void(HWND)> script) { Push({StepKind::Dialog, {}, 0, std::move(script), {}}); }

void ScriptedUi::AnswerFolderPicker(const std::wstring &folder)
{
    AnswerFolderPicker([folder]() -> LPITEMIDLIST { return ILCreateFromPathW(folder.c_str()); });
}

void ScriptedUi::AnswerFolderPicker(std::function<LPITEMIDLIST()> pick)
{
    Step step{StepKind::FolderPicker, {}, 0, {}, {}};
    step.pick = std::move(pick);
    Push(std::move(step));
}

void ScriptedUi::ExpectCertificateViewer() { Push({StepKind::CertificateViewer, {}, TRUE, {}, {}}); }

void ScriptedUi::RunPlatformWindow(const std::wstring &kind, std::function<void(HWND)> script)
{
    Push({StepKind::PlatformWindow, kind, 0, std::move(script), {}});
}

void ScriptedUi::AnswerPlatformWindow(const std::wstring &kind, PlatformAnswer answer)
{
    AnswerPlatformWindow(kind, [answer](const PlatformEvent &) { return answer; });
}

void ScriptedUi::AnswerPlatformWindow(const std::wstring &kind,
                                      std::function<PlatformAnswer(const PlatformEvent &)> answer)
{
    Push({StepKind::PlatformAnswer, kind, 0, {}, std::move(answer)});
}

void ScriptedUi::ExpectPlatformMessageBox(const std::wstring &textPart, int button)
{
    Push({StepKind::PlatformMessageBox, textPart, button, {}, {}});
}

std::vector<UiRequest> ScriptedUi::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

std::vector<PlatformEvent> ScriptedUi::PlatformEvents() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_platformEvents;
}

bool ScriptedUi::TakeStep(StepKind kind, const std::wstring &windowKind, Step &step)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_steps.empty() || m_steps.front().kind != kind) {
        return false;
    }
    const bool window = kind == StepKind::PlatformWindow || kind == StepKind::PlatformAnswer;
    if (window && m_steps.front().textPart != windowKind) {
        return false;
    }
    step = std::move(m_steps.front());
    m_steps.pop_front();
    return true;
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
    guard.unlock();
    if (request.kind == UiRequest::Kind::FolderPicker || request.kind == UiRequest::Kind::CertificateViewer) {
        return HandleShell(request);
    }
    const bool box = request.kind == UiRequest::Kind::MessageBox;
    const INT_PTR cancel = box ? IDCANCEL : -1;
    Step step;
    if (!TakeStep(box ? StepKind::MessageBox : StepKind::Dialog, {}, step)) {
        ADD_FAILURE() << "unexpected " << (box ? "message box" : "dialog") << ": " << testing::PrintToString(request.text);
        return cancel;
    }
    if (box) {
        if (request.text.find(step.textPart) == std::wstring::npos) {
            ADD_FAILURE() << "message box " << testing::PrintToString(request.text) << " lacks "
                          << testing::PrintToString(step.textPart);
            return cancel;
        }
        return step.answer;
    }
    if (step.script) {
        guard.lock();
        m_runningScript = std::move(step.script);
        return std::nullopt;
    }
    return step.answer;
}

INT_PTR ScriptedUi::HandleShell(const UiRequest &request)
{
    const bool picker = request.kind == UiRequest::Kind::FolderPicker;
    Step step;
    if (!TakeStep(picker ? StepKind::FolderPicker : StepKind::CertificateViewer, {}, step)) {
        ADD_FAILURE() << "unexpected " << (picker ? "folder picker: " : "certificate viewer")
                      << (picker ? testing::PrintToString(request.caption) : std::string());
        return 0;
    }
    if (!picker) {
        return step.answer;
    }
    // ILCreateFromPathW's list comes from the shell allocator (SHAlloc), as SHBrowseForFolderW's.
    return reinterpret_cast<INT_PTR>(step.pick ? step.pick() : nullptr);
}

INT_PTR CALLBACK ScriptedUi::Observe(void *context, KvxUiEvent *event)
{
    // Nothing may leave the callback: it returns into the stand-in's module.
    try {
        return event ? static_cast<ScriptedUi *>(context)->OnPlatformEvent(*event) : 0;
    } catch (...) {
        ADD_FAILURE() << "the scripted UI failed on a stand-in's event";
        return event && event->stage == KvxUiMessageBox ? KvxPlatform::MessageBoxCancel(event->type) : IDCANCEL;
    }
}

INT_PTR ScriptedUi::OnPlatformEvent(const KvxUiEvent &raw)
{
    PlatformEvent event{raw.stage, Text(raw.kind), raw.window, Text(raw.text), Text(raw.caption), raw.type};
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_platformEvents.push_back(event);
    }
    switch (raw.stage) {
    case KvxUiMessageBox:
        return OnPlatformMessageBox(event);
    case KvxUiAsk:
        return OnPlatformAsk(const_cast<KvxUiEvent &>(raw), event);
    case KvxUiShown:
        return OnPlatformShown(event);
    default:
        return 0;
    }
}

INT_PTR ScriptedUi::OnPlatformMessageBox(const PlatformEvent &event)
{
    const int cancel = KvxPlatform::MessageBoxCancel(event.type);
    Step step;
    if (!TakeStep(StepKind::PlatformMessageBox, {}, step)) {
        ADD_FAILURE() << "unexpected stand-in message box: " << testing::PrintToString(event.text);
        return cancel;
    }
    if (event.text.find(step.textPart) == std::wstring::npos) {
        ADD_FAILURE() << "stand-in message box " << testing::PrintToString(event.text) << " lacks "
                      << testing::PrintToString(step.textPart);
        return cancel;
    }
    return step.answer;
}

INT_PTR ScriptedUi::OnPlatformAsk(KvxUiEvent &raw, const PlatformEvent &event)
{
    Step step;
    if (TakeStep(StepKind::PlatformWindow, event.kind, step)) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_askedScripts.emplace_back(event.kind, std::move(step.script));
        return 0;
    }
    if (!TakeStep(StepKind::PlatformAnswer, event.kind, step)) {
        ADD_FAILURE() << "unexpected stand-in window " << testing::PrintToString(event.kind) << " asked with "
                      << testing::PrintToString(event.text);
        return IDCANCEL;
    }
    PlatformAnswer answer;
    try {
        answer = step.platformAnswer(event);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "the answer to stand-in window " << testing::PrintToString(event.kind) << " threw: " << e.what();
        return IDCANCEL;
    }
    if (answer.result == IDOK && raw.setAnswer) {
        raw.setAnswer(&raw, answer.text.c_str());
    }
    return answer.result;
}

INT_PTR ScriptedUi::OnPlatformShown(const PlatformEvent &event)
{
    std::function<void(HWND)> script;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto asked = std::find_if(m_askedScripts.begin(), m_askedScripts.end(),
                                  [&](const auto &entry) { return entry.first == event.kind; });
        if (asked != m_askedScripts.end()) {
            script = std::move(asked->second);
            m_askedScripts.erase(asked);
            found = true;
        }
    }
    Step step;
    if (!found && TakeStep(StepKind::PlatformWindow, event.kind, step)) {
        script = std::move(step.script);
        found = true;
    }
    if (!found) {
        ADD_FAILURE() << "unexpected stand-in window " << testing::PrintToString(event.kind) << " ("
                      << testing::PrintToString(event.caption) << ")";
        return IDCANCEL;
    }
    return RunScript(script, event) ? 0 : IDCANCEL;
}

bool ScriptedUi::RunScript(const std::function<void(HWND)> &script, const PlatformEvent &event)
{
    // The script's failures are gathered while it runs and then reported as they came, so that a
    // failure spy around the test still sees them and the window is cancelled all the same.
    testing::TestPartResultArray parts;
    std::string threw;
    {
        testing::ScopedFakeTestPartResultReporter gather(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &parts);
        try {
            if (script) {
                script(event.window);
            }
        } catch (const std::exception &e) {
            threw = std::string("threw: ") + e.what();
        } catch (...) {
            threw = "threw";
        }
    }
    bool failed = !threw.empty();
    for (int i = 0; i < parts.size(); ++i) {
        const testing::TestPartResult &part = parts.GetTestPartResult(i);
        failed = failed || part.failed();
        testing::internal::AssertHelper(part.type(), part.file_name(), part.line_number(), part.message()) =
            testing::Message();
    }
    if (!threw.empty()) {
        ADD_FAILURE() << "the script of stand-in window " << testing::PrintToString(event.kind) << " " << threw;
    }
    return !failed;
}

}  // namespace Korvex::Test

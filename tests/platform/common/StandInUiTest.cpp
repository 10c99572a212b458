// The stand-ins' window seam itself (common/StandInUi.h, its exports): what an observer hears and
// when, what its answers do, and the windows it leaves alone. The fixture module's windows stand
// for a stand-in's; an observer of the test's own records what it hears.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "UiSeamFixtureModule.h"
#include "common/StandInUi.h"

namespace {

using Korvex::Test::UiSeamFixtureModule;
using Korvex::Test::WindowCloser;
using KvxPlatform::StandInUi;

// An observer that records every event and answers each stage as told.
class Recorder {
public:
    // An event's strings may be gone once the observer returns, so they are copied here and the
    // tests can compare them later. An empty optional stands for a null pointer in the event,
    // which the tests tell apart from an empty string.
    struct Heard {
        UINT stage = 0;
        std::optional<std::wstring> kind, text, caption;
        HWND window = nullptr;
        UINT type = 0;
        DWORD thread = 0;
        HWND page = nullptr;  // a sheet's current page when it was announced
    };

    // One answer for each stage, set by a test before it opens a window. An askAnswer or
    // shownAnswer left at 0 decides nothing, and the window goes on as a real one.
    INT_PTR boxAnswer = 0;
    INT_PTR askAnswer = 0;
    // Offered through the event's setAnswer whenever it is not empty, whatever askAnswer is, so a
    // test can also offer a text together with a cancelling answer.
    std::wstring askText;
    INT_PTR shownAnswer = 0;
    // Called with every event, after it was recorded (on the event's thread).
    std::function<void(const KvxUiEvent &)> also;

    // The static callback both seams are given. The context is the recorder's address, so the
    // recorder must outlive its registration.
    static INT_PTR CALLBACK Observe(void *context, KvxUiEvent *event)
    {
        return static_cast<Recorder *>(context)->On(*event);
    }
    // Returns a copy taken under the lock, because events can arrive on another thread than the
    // test's.
    std::vector<Heard> Events() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }

private:
    static std::optional<std::wstring> Text(LPCWSTR text)
    {
        return text ? std::optional<std::wstring>(text) : std::nullopt;
    }
    // Records first, then runs the hook, then answers, so a hook that calls Events() already finds
    // the event it is called for.
    INT_PTR On(KvxUiEvent &event)
    {
        Heard heard{event.stage, Text(event.kind), Text(event.text), Text(event.caption), event.window, event.type,
                    GetCurrentThreadId(), nullptr};
        // A sheet must be asked for its page now: by the time a test reads the events the window
        // has been destroyed.
        if (event.stage == KvxUiShown) {
            heard.page = reinterpret_cast<HWND>(SendMessageW(event.window, PSM_GETCURRENTPAGEHWND, 0, 0));
        }
        {
            // The lock is held for the push only. The mutex is not recursive, so a hook calling
            // Events() would deadlock if it were still held further down.
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(heard);
        }
        if (also) {
            also(event);
        }
        // Message boxes and asks have answers of their own; KvxUiShown falls to the default with
        // whatever else is announced.
        switch (event.stage) {
        case KvxUiMessageBox:
            return boxAnswer;
        case KvxUiAsk:
            if (!askText.empty()) {
                event.setAnswer(&event, askText.c_str());
            }
            return askAnswer;
        default:
            return shownAnswer;
        }
    }

    mutable std::mutex m_lock;
    std::vector<Heard> m_events;
};

// Two copies of the seam are in play: the one inside the fixture module and the one linked into
// this executable. Each keeps its own observer, and both are pointed at the same recorder, so the
// events of either land in one list in the order they came.
class StandInSeam : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, m_fixture.Module());
        m_fixture.setObserver(Recorder::Observe, &m_recorder);
        StandInUi::SetObserver(Recorder::Observe, &m_recorder);
    }
    // Both observers are unset here, before the members go, because the recorder is destroyed with
    // the test and the module is unloaded after it.
    void TearDown() override
    {
        m_fixture.setObserver(nullptr, nullptr);
        StandInUi::SetObserver(nullptr, nullptr);
    }

    UiSeamFixtureModule m_fixture;
    Recorder m_recorder;
};

TEST_F(StandInSeam, AMessageBoxIsAnsweredWithTheObserversButtonOrItsCancelValue)
{
    // The observer's answer is returned only if the box has that button. MB_OK answered with
    // IDCANCEL gives IDOK, its one button, and MB_ABORTRETRYIGNORE gives IDABORT. The row with
    // MB_ICONWARNING shows that the icon bits do not disturb the choice: IDYES is not on an
    // OK/Cancel box, so IDCANCEL comes back.
    const struct {
        UINT type;
        INT_PTR answer;
        int expected;
    } cases[] = {
        {MB_YESNO, IDYES, IDYES},
        {MB_YESNO, IDOK, IDNO},  // a button the box lacks: its cancel value
        {MB_YESNOCANCEL, IDNO, IDNO},
        {MB_YESNOCANCEL, IDRETRY, IDCANCEL},
        {MB_OKCANCEL | MB_ICONWARNING, IDYES, IDCANCEL},
        {MB_OK, IDCANCEL, IDOK},
        {MB_ABORTRETRYIGNORE, IDCANCEL, IDABORT},
        {MB_RETRYCANCEL, IDRETRY, IDRETRY},
        {MB_CANCELTRYCONTINUE, IDNO, IDCANCEL},
    };
    for (const auto &c : cases) {
        m_recorder.boxAnswer = c.answer;
        EXPECT_EQ(c.expected, m_fixture.messageBox(nullptr, L"Delete it?", L"Fixture", c.type))
            << "type " << c.type << ", answer " << c.answer;
    }
    const auto events = m_recorder.Events();
    // One event for each call; the assertion also keeps the indexes below in range.
    ASSERT_EQ(std::size(cases), events.size());
    EXPECT_EQ(static_cast<UINT>(KvxUiMessageBox), events[0].stage);
    EXPECT_EQ(L"messagebox", events[0].kind);
    EXPECT_EQ(L"Delete it?", events[0].text);
    EXPECT_EQ(L"Fixture", events[0].caption);
    // The type arrives whole, with its icon bits, not cut down to the buttons.
    EXPECT_EQ(static_cast<UINT>(MB_OKCANCEL | MB_ICONWARNING), events[4].type);
    EXPECT_EQ(GetCurrentThreadId(), events[0].thread);
}

TEST_F(StandInSeam, AnAskIsAnsweredWithTheObserversTextOrCancelled)
{
    // Filled beforehand with a text that neither pick expects, so a pick that wrote nothing would
    // show.
    wchar_t answer[64] = L"untouched";
    m_recorder.askAnswer = IDOK;
    m_recorder.askText = L"one;two";
    EXPECT_EQ(IDOK, m_fixture.pick(nullptr, L"contacts", L"Pick", answer, 64));
    EXPECT_STREQ(L"one;two", answer);
    // Any other answer is a cancel, and its text is not taken.
    m_recorder.askAnswer = IDABORT;
    // askText is still set, so the recorder offers "one;two" again, and the buffer still holds it
    // from the first pick. The empty string expected next shows that a cancelled pick clears the
    // buffer.
    EXPECT_EQ(IDCANCEL, m_fixture.pick(nullptr, L"contacts", L"Pick", answer, 64));
    EXPECT_STREQ(L"", answer);
    const auto events = m_recorder.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(static_cast<UINT>(KvxUiAsk), events[0].stage);
    EXPECT_EQ(L"fixture.pick", events[0].kind);
    // The text is made by the fixture from its input: "contacts" is announced as "input=contacts".
    EXPECT_EQ(L"input=contacts", events[0].text);
    EXPECT_EQ(L"Pick", events[0].caption);
}

TEST_F(StandInSeam, EventsArePassedOnAsTheStandInGaveThem)
{
    m_recorder.askAnswer = IDCANCEL;
    // No real window is needed, as only the value of the handle is compared.
    HWND owner = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
    // These two go through the seam of this executable. Between them each string is once null and
    // once given: the null caption must stay null, while the empty one must arrive as an empty
    // string.
    EXPECT_EQ(IDCANCEL, StandInUi::Ask(L"no.such.kind", nullptr, L"text without a caption", nullptr)->result);
    EXPECT_EQ(IDCANCEL, StandInUi::Ask(nullptr, owner, nullptr, L"")->result);
    const auto events = m_recorder.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(L"no.such.kind", events[0].kind);
    EXPECT_EQ(nullptr, events[0].window);
    EXPECT_EQ(L"text without a caption", events[0].text);
    EXPECT_FALSE(events[0].caption.has_value());
    EXPECT_FALSE(events[1].kind.has_value());
    EXPECT_EQ(owner, events[1].window);
    EXPECT_FALSE(events[1].text.has_value());
    EXPECT_EQ(L"", events[1].caption);
}

TEST_F(StandInSeam, AWindowIsAnnouncedOnItsThreadOnceItAndItsFirstPageAreUp)
{
    m_recorder.shownAnswer = IDCANCEL;  // any answer but 0 cancels the window
    FixtureSheetResult sheet{};
    DWORD sheetThread = 0;
    // The sheet runs on a thread of its own and the dialog further down on the test's, so a seam
    // that announced from one fixed thread would fail one of the two thread checks.
    std::thread worker([&] {
        sheetThread = GetCurrentThreadId();
        m_fixture.showSheet(nullptr, &sheet);
    });
    // Joined before the dialog is shown: this fixes the sheet as event 0 and the dialog as event
    // 1, and makes sheetThread and sheet ready to read.
    worker.join();
    wchar_t text[16] = {};
    EXPECT_EQ(IDCANCEL, m_fixture.showDialog(nullptr, text, 16, nullptr));
    const auto events = m_recorder.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(static_cast<UINT>(KvxUiShown), events[0].stage);
    EXPECT_EQ(L"fixture.sheet", events[0].kind);
    EXPECT_EQ(L"Fixture sheet", events[0].caption);
    EXPECT_EQ(sheetThread, events[0].thread);
    EXPECT_NE(nullptr, events[0].page) << "the first page is up";
    EXPECT_EQ(0, sheet.applied);
    EXPECT_LE(sheet.result, 0) << "cancelled";
    EXPECT_EQ(L"fixture.dialog", events[1].kind);
    EXPECT_EQ(L"Fixture dialog", events[1].caption);
    EXPECT_EQ(GetCurrentThreadId(), events[1].thread);
    // The handle was recorded while the dialog was up; showDialog has returned since, so it must
    // no longer name a window.
    EXPECT_FALSE(IsWindow(events[1].window)) << "the window has gone";
}

TEST_F(StandInSeam, WithoutAnObserverTheRealWindowRuns)
{
    // Unsets the module's observer only, which is the one its pick asks.
    m_fixture.setObserver(nullptr, nullptr);
    wchar_t answer[16] = {};
    {
        // Made before the pick, because the pick blocks in its window's loop until the worker
        // sends IDOK. The scope's end joins the worker.
        WindowCloser user(GetCurrentThreadId(), L"Fixture pick", IDOK);
        EXPECT_EQ(IDOK, m_fixture.pick(nullptr, L"x", nullptr, answer, 16));
    }
    EXPECT_TRUE(m_recorder.Events().empty());
}

TEST_F(StandInSeam, AnObserverUnsetBeforeTheWindowIsUpLeavesItRunningForReal)
{
    // Asked first, the observer lets the window show and goes; the window is then a real one.
    m_recorder.also = [this](const KvxUiEvent &) { m_fixture.setObserver(nullptr, nullptr); };
    wchar_t answer[16] = {};
    {
        WindowCloser user(GetCurrentThreadId(), L"Fixture pick", IDCANCEL);
        EXPECT_EQ(IDCANCEL, m_fixture.pick(nullptr, L"x", nullptr, answer, 16));
    }
    const auto events = m_recorder.Events();
    // The ask is the only event: the real window that follows is not announced, since the observer
    // had gone by then.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(static_cast<UINT>(KvxUiAsk), events[0].stage);
}

TEST_F(StandInSeam, TheSeamForgetsAWindowAsItGoes)
{
    ASSERT_EQ(0, StandInUi::LiveWindows());
    // Starts at -1 so that an observer never called is not mistaken for one that counted 0
    // windows.
    long during = -1;
    m_recorder.also = [&](const KvxUiEvent &) { during = StandInUi::LiveWindows(); };
    m_recorder.shownAnswer = 1;
    // The fixture's dialog template, shown by the seam linked into this executable.
    const INT_PTR result = StandInUi::ShowDialog(
        nullptr, m_fixture.Module(), MAKEINTRESOURCEW(IDD_FIXTURE_DIALOG), nullptr,
        [](HWND window, UINT message, WPARAM wParam, LPARAM) CALLBACK -> INT_PTR {
            // The seam's cancel arrives here as an IDCANCEL command. Ending with 7, a value the
            // seam would not make up, shows that ShowDialog returns what the window's own
            // procedure gave: shownAnswer 1, then IDCANCEL, then EndDialog with 7.
            if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
                EndDialog(window, 7);
            }
            // TRUE for WM_INITDIALOG lets the system set the first focus; FALSE for the rest
            // leaves them to the default dialog handling.
            return message == WM_INITDIALOG;
        },
        0);
    EXPECT_EQ(7, result);
    // The window is already counted while it is being announced, and the count is back at 0 once
    // ShowDialog returns.
    EXPECT_EQ(1, during);
    EXPECT_EQ(0, StandInUi::LiveWindows());
    const auto events = m_recorder.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_FALSE(events[0].kind.has_value()) << "a window of no kind is announced as it is";
}

}  // namespace

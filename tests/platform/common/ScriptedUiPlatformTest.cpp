// ScriptedUi answering the stand-ins' windows (tests/support): the fixture module's dialog, sheet,
// pick and message box, driven through WindowDriver; unexpected windows fail and end at once.
#include <windows.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptedUi.h"
#include "UiSeamFixtureModule.h"
#include "WindowDriver.h"
#include "WindowShot.h"

namespace {

using Korvex::Test::PlatformAnswer;
using Korvex::Test::PlatformEvent;
using Korvex::Test::ScriptedUi;
using Korvex::Test::UiSeamFixtureModule;
using Korvex::Test::WindowCloser;
using Korvex::Test::WindowDriver;
using Korvex::Test::WindowShot;

using testing::ElementsAre;
using testing::HasSubstr;

// The failures body records, gathered as a failure spy gathers them (fatal ones too).
std::vector<std::string> Failures(const std::function<void()> &body)
{
    testing::TestPartResultArray parts;
    {
        testing::ScopedFakeTestPartResultReporter spy(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &parts);
        body();
    }
    std::vector<std::string> failures;
    for (int i = 0; i < parts.size(); ++i) {
        if (parts.GetTestPartResult(i).failed()) {
            failures.push_back(parts.GetTestPartResult(i).message());
        }
    }
    return failures;
}

class ScriptedStandIns : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, m_fixture.Module()); }

    INT_PTR ShowDialog(std::wstring *text = nullptr, BOOL *checked = nullptr)
    {
        wchar_t buffer[64] = {};
        const INT_PTR result = m_fixture.showDialog(nullptr, buffer, 64, checked);
        if (text) {
            *text = buffer;
        }
        return result;
    }
    INT_PTR Pick(const wchar_t *input, std::wstring &answer)
    {
        wchar_t buffer[64] = L"untouched";
        const INT_PTR result = m_fixture.pick(nullptr, input, L"Pick two", buffer, 64);
        answer = buffer;
        return result;
    }

    UiSeamFixtureModule m_fixture;
};

TEST_F(ScriptedStandIns, ARunScriptTypesIntoTheDialogAndPressesOk)
{
    ScriptedUi ui;
    ui.RunPlatformWindow(L"fixture.dialog", [](HWND window) {
        WindowDriver dialog(window);
        EXPECT_TRUE(dialog.SetText(IDC_FIXTURE_EDIT, L"abc"));
        EXPECT_TRUE(dialog.SetCheck(IDC_FIXTURE_CHECK, true));
        EXPECT_EQ(L"abc", dialog.Text(IDC_FIXTURE_EDIT));
        EXPECT_TRUE(dialog.PressOk());
    });
    std::wstring text;
    BOOL checked = FALSE;
    EXPECT_EQ(IDOK, ShowDialog(&text, &checked));
    EXPECT_EQ(L"abc", text) << "the text comes from the edit's EN_CHANGE";
    EXPECT_TRUE(checked);
    const auto events = ui.PlatformEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(static_cast<UINT>(KvxUiShown), events[0].stage);
    EXPECT_EQ(L"Fixture dialog", events[0].caption);
}

TEST_F(ScriptedStandIns, AnExpectedMessageBoxIsAnsweredAndNeverShown)
{
    ScriptedUi ui;
    ui.ExpectPlatformMessageBox(L"Delete", IDYES);
    EXPECT_EQ(IDYES, m_fixture.messageBox(nullptr, L"Delete the 3 items?", L"Fixture", MB_YESNO));
    const auto events = ui.PlatformEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(static_cast<UINT>(KvxUiMessageBox), events[0].stage);
    EXPECT_EQ(static_cast<UINT>(MB_YESNO), events[0].type);
}

TEST_F(ScriptedStandIns, AnAnsweredPickReturnsTheAnswerWithoutAWindow)
{
    ScriptedUi ui;
    std::wstring seen;
    ui.AnswerPlatformWindow(L"fixture.pick", [&](const PlatformEvent &event) {
        seen = event.text + L"|" + event.caption;
        return PlatformAnswer{IDOK, L"x;y"};
    });
    ui.AnswerPlatformWindow(L"fixture.pick", PlatformAnswer{IDCANCEL, L"ignored"});
    std::wstring answer;
    EXPECT_EQ(IDOK, Pick(L"a;b", answer));
    EXPECT_EQ(L"x;y", answer);
    EXPECT_EQ(L"input=a;b|Pick two", seen);
    EXPECT_EQ(IDCANCEL, Pick(L"c", answer));
    EXPECT_EQ(L"", answer);
    for (const PlatformEvent &event : ui.PlatformEvents()) {
        EXPECT_EQ(static_cast<UINT>(KvxUiAsk), event.stage) << "no window was made";
    }
}

TEST_F(ScriptedStandIns, APickThatAsksFirstCanRunForReal)
{
    ScriptedUi ui;
    ui.RunPlatformWindow(L"fixture.pick", [](HWND window) {
        WindowDriver pick(window);
        pick.SetText(IDC_PICK_EDIT, L"typed");
        pick.PressOk();
    });
    std::wstring answer;
    EXPECT_EQ(IDOK, Pick(L"a", answer));
    EXPECT_EQ(L"typed", answer);
    const auto events = ui.PlatformEvents();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(static_cast<UINT>(KvxUiAsk), events[0].stage);
    EXPECT_EQ(static_cast<UINT>(KvxUiShown), events[1].stage);
}

TEST_F(ScriptedStandIns, AnUnexpectedWindowOrBoxFailsTheTestAndEndsAtOnce)
{
    const struct {
        const char *form;
        std::function<INT_PTR(UiSeamFixtureModule &)> show;
        INT_PTR expected;
        const char *failure;
    } cases[] = {
        {"dialog", [](UiSeamFixtureModule &f) { return f.showDialog(nullptr, nullptr, 0, nullptr); }, IDCANCEL,
         "unexpected stand-in window L\"fixture.dialog\" (L\"Fixture dialog\")"},
        {"pick", [](UiSeamFixtureModule &f) { return f.pick(nullptr, L"in", nullptr, nullptr, 0); }, IDCANCEL,
         "unexpected stand-in window L\"fixture.pick\" asked with L\"input=in\""},
        {"box", [](UiSeamFixtureModule &f) { return INT_PTR{f.messageBox(nullptr, L"Go?", L"F", MB_YESNO)}; }, IDNO,
         "unexpected stand-in message box: L\"Go?\""},
        {"sheet",
         [](UiSeamFixtureModule &f) {
             FixtureSheetResult sheet{};
             f.showSheet(nullptr, &sheet);
             return sheet.applied == 0 && sheet.result <= 0 ? INT_PTR{IDCANCEL} : sheet.result;
         },
         IDCANCEL, "unexpected stand-in window L\"fixture.sheet\" (L\"Fixture sheet\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        ScriptedUi ui;
        INT_PTR result = 0;
        EXPECT_THAT(Failures([&] { result = c.show(m_fixture); }), ElementsAre(HasSubstr(c.failure)));
        EXPECT_EQ(c.expected, result);
    }
}

TEST_F(ScriptedStandIns, AWindowOfAnotherKindThanTheNextStepIsUnexpected)
{
    ScriptedUi ui;
    ui.RunPlatformWindow(L"fixture.sheet", [](HWND window) {
        WindowDriver sheet(window);
        sheet.ShowPage(1);
        sheet.PressOk();
    });
    INT_PTR result = 0;
    EXPECT_THAT(Failures([&] { result = ShowDialog(); }),
                ElementsAre(HasSubstr("unexpected stand-in window L\"fixture.dialog\"")));
    EXPECT_EQ(IDCANCEL, result);
    FixtureSheetResult sheet{};
    m_fixture.showSheet(nullptr, &sheet);  // the step is still there
    EXPECT_EQ(1, sheet.applied);
}

TEST_F(ScriptedStandIns, AScriptThatThrowsOrFailsHasTheWindowCancelled)
{
    const struct {
        const char *form;
        std::function<void(HWND)> script;
        const char *failure;
    } cases[] = {
        {"throws", [](HWND) { throw std::runtime_error("no such server"); }, "threw: no such server"},
        {"fails", [](HWND window) { WindowDriver(window).Click(4242); }, "no control 4242"},
        {"asserts",
         [](HWND window) {
             ASSERT_TRUE(WindowDriver(window).Checked(IDC_FIXTURE_CHECK)) << "not checked";
             WindowDriver(window).PressOk();
         },
         "not checked"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        ScriptedUi ui;
        ui.RunPlatformWindow(L"fixture.dialog", c.script);
        INT_PTR result = 0;
        EXPECT_THAT(Failures([&] { result = ShowDialog(); }), ElementsAre(HasSubstr(c.failure)));
        EXPECT_EQ(IDCANCEL, result);
    }
}

TEST_F(ScriptedStandIns, WithoutAScriptedUiTheRealDialogRuns)
{
    ASSERT_EQ(nullptr, m_fixture.Observer());
    WindowCloser user(GetCurrentThreadId(), L"Fixture dialog", IDOK);
    EXPECT_EQ(IDOK, ShowDialog());
}

TEST_F(ScriptedStandIns, AttachesAtConstructionAndRestoresThePreviousObserver)
{
    {
        ScriptedUi outer;
        EXPECT_NE(nullptr, m_fixture.Observer()) << "loaded before: attached at construction";
        {
            ScriptedUi inner;
            inner.AttachPlatform();  // each module once
            inner.ExpectPlatformMessageBox(L"inner", IDOK);
            EXPECT_EQ(IDOK, m_fixture.messageBox(nullptr, L"inner", L"F", MB_OKCANCEL));
        }
        outer.ExpectPlatformMessageBox(L"outer", IDCANCEL);
        EXPECT_EQ(IDCANCEL, m_fixture.messageBox(nullptr, L"outer", L"F", MB_OKCANCEL));
    }
    EXPECT_EQ(nullptr, m_fixture.Observer()) << "restored";
}

TEST(ScriptedUiAttach, AModuleLoadedLaterIsReachedOnceTheTestAttachesIt)
{
    ScriptedUi ui;
    UiSeamFixtureModule later;  // unloaded again before the ScriptedUi goes
    ASSERT_NE(nullptr, later.Module());
    EXPECT_EQ(nullptr, later.Observer());
    ui.AttachPlatform();
    EXPECT_NE(nullptr, later.Observer());
    ui.ExpectPlatformMessageBox(L"later", IDOK);
    EXPECT_EQ(IDOK, later.messageBox(nullptr, L"later", L"F", MB_OK));
}

TEST(ScriptedUiAttach, MapiIsOneOfTheStandInsItReaches)
{
    HMODULE mapi = LoadLibraryW(L"MAPI32.DLL");
    ASSERT_NE(nullptr, mapi);
    auto get = reinterpret_cast<KvxGetUiObserverFunction>(
        reinterpret_cast<void *>(GetProcAddress(mapi, KvxPlatform::kGetUiObserverExport)));
    ASSERT_NE(nullptr, get);
    KvxUiObserver observer = nullptr;
    void *context = nullptr;
    {
        ScriptedUi ui;
        get(&observer, &context);
        EXPECT_NE(nullptr, observer);
        EXPECT_EQ(&ui, context);
    }
    get(&observer, &context);
    EXPECT_EQ(nullptr, observer);
    FreeLibrary(mapi);
}

TEST_F(ScriptedStandIns, TheDriverWorksTheSheetPageByPage)
{
    ScriptedUi ui;
    ui.RunPlatformWindow(L"fixture.sheet", [](HWND window) {
        WindowDriver sheet(window);
        ASSERT_TRUE(sheet.IsSheet());
        EXPECT_TRUE(WindowShot::LayoutFaults(window).empty());
        EXPECT_TRUE(sheet.SetText(IDC_PAGE1_EDIT, L"Quarterly"));
        EXPECT_TRUE(sheet.ShowPage(1));
        EXPECT_TRUE(WindowShot::LayoutFaults(window).empty());
        EXPECT_FALSE(sheet.Enabled(WindowDriver::kApplyButton));
        EXPECT_TRUE(sheet.SetCheck(IDC_PAGE2_CHECK, true));
        EXPECT_TRUE(sheet.Checked(IDC_PAGE2_CHECK));
        EXPECT_TRUE(sheet.Enabled(WindowDriver::kApplyButton)) << "the check box's change enables Apply";
        EXPECT_TRUE(sheet.PressApply());
        EXPECT_FALSE(sheet.Enabled(WindowDriver::kApplyButton)) << "applied";
        EXPECT_FALSE(sheet.Enabled(IDC_PAGE2_DISABLED));
        EXPECT_NONFATAL_FAILURE(sheet.Click(IDC_PAGE2_DISABLED),
                                "cannot click control 122 (L\"&Details...\"): it is disabled");
        EXPECT_NONFATAL_FAILURE(sheet.PressApply(), "cannot press Apply (button 12321): it is disabled");
        // Page 1 is not the current page.
        EXPECT_NONFATAL_FAILURE(sheet.Text(IDC_PAGE1_EDIT), "no control 111");
        EXPECT_TRUE(sheet.ShowPage(0));
        EXPECT_EQ(L"Quarterly", sheet.Text(IDC_PAGE1_EDIT));
        EXPECT_TRUE(sheet.PressCancel());
    });
    FixtureSheetResult sheet{};
    m_fixture.showSheet(nullptr, &sheet);
    EXPECT_EQ(1, sheet.applied);
    EXPECT_TRUE(sheet.checked);
}

TEST_F(ScriptedStandIns, TheDriverOnAWindowThatHasGoneFailsNamingTheControl)
{
    HWND gone = m_fixture.createLayout(nullptr, FALSE);
    ASSERT_NE(nullptr, gone);
    DestroyWindow(gone);
    WindowDriver driver(gone);
    EXPECT_NONFATAL_FAILURE(driver.Click(IDC_LAYOUT_EDIT), "control 143: the window has gone");
    EXPECT_NONFATAL_FAILURE(driver.Text(IDC_LAYOUT_LABEL), "control 142: the window has gone");
}

}  // namespace

// The log settings dialog's buttons in process: the presets and All/None, Factory Reset, the
// advanced part, the GAL requests, and the dialog's pictures.
#include <gtest/gtest.h>

#include "GalResyncRequest.h"
#include "LogPanelFixture.h"
#include "WindowShot.h"
#include "WindowText.h"

namespace Korvex::Test {
namespace {

using LogPanel::GalResyncRequest;

// The caption expected when Run is given true for the device server edition. The ordinary edition
// is expected to show "Korvex Logging Control" instead.
const std::wstring kDeviceServerCaption = L"Korvex for BlackBerry Enterprise Server Logging Control";

// The fifteen single threads, in the same order as kThreadBoxes. ThreadAllThreads is left out
// because it is a switch of its own: a preset can set it to 0 while some of these stay 1, so the
// tests read it separately.
const wchar_t *const kThreadValues[] = {
    L"ThreadMain",        L"ThreadMainSync",   L"ThreadDSDISync",  L"ThreadOnNotify",       L"ThreadGALSync",
    L"ThreadOthers",      L"ThreadHTTPCallback", L"ThreadKeywordUpdater", L"ThreadConnState", L"ThreadSpooler",
    L"ThreadReaper",      L"ThreadSync1Msg",   L"ThreadTrackedMail", L"ThreadWaitRqst",     L"ThreadIPSrch"};
const wchar_t *const kAreaValues[] = {L"AreaChanges", L"AreaAddins", L"AreaMAPI", L"AreaSync", L"AreaSAX",
                                      L"AreaStream",  L"AreaProg",   L"AreaConn", L"AreaGen",  L"AreaMsgMpr"};
const wchar_t *const kFunctionValues[] = {L"DetailFnAPI", L"DetailFnInternal", L"DetailFnDetailed",
                                          L"DetailFnIUnknown", L"DetailFnCtorDtor"};
const wchar_t *const kCommentValues[] = {
    L"DetailCmntGen",       L"DetailCmntProps",   L"DetailCmntRows",         L"DetailCmntStoreInfo",
    L"DetailCmntFolderInfo", L"DetailCmntMsgInfo", L"DetailCmntRestrictions", L"DetailCmntHTTP",
    L"DetailCmntParam",     L"DetailCmntIUnknown", L"DetailCmntSAX",         L"DetailCmntStack"};

// The number of ids matters: tests compare the marks with vectors of a fixed length, 15 here, 5
// for the function boxes and 12 for the comment boxes. A box added to one of these lists needs the
// matching length changed too.
const int kThreadBoxes[] = {IDC_THR_MAIN,      IDC_THR_MAINSYNC,   IDC_THR_DSDISYNC, IDC_THR_ONNOTIFY,
                            IDC_THR_GALSYNC,   IDC_THR_OTHERS,     IDC_THR_HTTPCB,   IDC_THR_KEYWORD,
                            IDC_THR_CONNSTATE, IDC_THR_SPOOLER,    IDC_THR_REAPER,   IDC_THR_SYNC1MSG,
                            IDC_THR_TRACKEDMAIL, IDC_THR_WAITRQST, IDC_THR_IPSRCH};
const int kFunctionBoxes[] = {IDC_FN_API, IDC_FN_INTERNAL, IDC_FN_DETAILED, IDC_FN_IUNKNOWN, IDC_FN_CTORDTOR};
const int kCommentBoxes[] = {IDC_CMNT_GEN,       IDC_CMNT_PROPS,   IDC_CMNT_ROWS,         IDC_CMNT_STOREINFO,
                             IDC_CMNT_FOLDERINFO, IDC_CMNT_MSGINFO, IDC_CMNT_RESTRICTIONS, IDC_CMNT_HTTP,
                             IDC_CMNT_PARAM,     IDC_CMNT_IUNKNOWN, IDC_CMNT_SAX,         IDC_CMNT_STACK};

// The names of a group's values that are 1 in the key.
template <size_t N>
std::set<std::wstring> On(const wchar_t *const (&names)[N])
{
    // The set drops the order of the names, so a caller compares the whole group at once, and a
    // value wrongly left on fails the test just as a missing one does.
    std::set<std::wstring> on;
    for (const wchar_t *name : names) {
        // An absent value reads as 0xBAD in these tests, so it fails the check below instead of
        // passing for "off". The check does not stop the loop: the name is left out of the set and
        // the rest are still read.
        const DWORD value = StoredDword(name);
        EXPECT_TRUE(value == 0 || value == 1) << testing::PrintToString(std::wstring(name)) << " " << value;
        if (value == 1) {
            on.insert(name);
        }
    }
    return on;
}

// Gives one mark for each id in the order of the array, so two calls with the same array can be
// compared directly. The array is taken by reference to keep its length N; a plain pointer would
// not match.
template <size_t N>
std::vector<bool> Marks(WindowDriver &d, const int (&ids)[N])
{
    std::vector<bool> marks;
    for (int id : ids) {
        marks.push_back(d.Checked(id));
    }
    return marks;
}

// GAL requests lie in the product key of the current user, not in the logging key that StoredDword
// reads by default.
DWORD RequestValue(const std::wstring &name) { return StoredDword(name, HKEY_CURRENT_USER, kProductKey); }

class LogPanelButtons : public LogPanelTest {};

// Starts from an empty key, so logging is off and all threads are on by factory value. The preset
// therefore has to turn ThreadAllThreads from 1 to 0 for its two threads to count, and must leave
// Enabled at 0.
TEST_F(LogPanelButtons, PresetGalSyncThenSaveWritesItsThreadsAreasAndDetails)
{
    // Run returns the dialog's result, so IDOK also shows that Save accepted the settings and
    // closed the window.
    EXPECT_EQ(IDOK, Run([](WindowDriver &d) {
        d.Click(IDC_PRESET_GALSYNC);
        d.PressOk();
    }));
    EXPECT_EQ(0u, StoredDword(L"ThreadAllThreads"));
    EXPECT_EQ((std::set<std::wstring>{L"ThreadGALSync", L"ThreadHTTPCallback"}), On(kThreadValues));
    EXPECT_EQ((std::set<std::wstring>{L"AreaChanges", L"AreaMAPI", L"AreaSync", L"AreaGen", L"AreaMsgMpr"}),
              On(kAreaValues));
    EXPECT_EQ((std::set<std::wstring>{L"DetailFnAPI", L"DetailFnInternal"}), On(kFunctionValues));
    EXPECT_EQ((std::set<std::wstring>{L"DetailCmntGen", L"DetailCmntProps", L"DetailCmntHTTP", L"DetailCmntParam"}),
              On(kCommentValues));
    EXPECT_EQ(0u, StoredDword(L"Enabled"));
}

// The factory values have many threads, areas and details on, so the empty sets below can only
// come from the preset. Enabled is stored as 1 first to show that the preset leaves it alone.
TEST_F(LogPanelButtons, ErrorsOnlyThenSaveClearsEveryThreadAreaAndDetailButNotLogging)
{
    Store(L"Enabled", DwordValue(1));
    EXPECT_EQ(IDOK, Run([](WindowDriver &d) {
        d.Click(IDC_PRESET_ERRORS);
        d.PressOk();
    }));
    EXPECT_EQ(0u, StoredDword(L"ThreadAllThreads"));
    EXPECT_TRUE(On(kThreadValues).empty());
    EXPECT_TRUE(On(kAreaValues).empty());
    EXPECT_TRUE(On(kFunctionValues).empty());
    EXPECT_TRUE(On(kCommentValues).empty());
    EXPECT_EQ(1u, StoredDword(L"Enabled"));
}

TEST_F(LogPanelButtons, HttpOnlyAfterUiThreadChecksAllAndKeepsMainCheckedButDisabled)
{
    Store(L"Enabled", DwordValue(1));
    std::vector<bool> functions;
    // Each flag starts as the opposite of what is expected, so the test fails if the script in Run
    // never gets to read the boxes.
    bool all = false, main = false, mainEnabled = true, mainSync = true;
    Run([&](WindowDriver &d) {
        // The first preset leaves the Main box checked and the second checks All. All disables the
        // single boxes without clearing them, which is why Main is expected to be checked and
        // disabled at once, while Main Sync stays unchecked.
        d.Click(IDC_PRESET_UITHREAD);
        d.Click(IDC_PRESET_HTTPONLY);
        d.Click(IDC_ADVANCED);
        all = d.Checked(IDC_THR_ALL);
        main = d.Checked(IDC_THR_MAIN);
        mainEnabled = d.Enabled(IDC_THR_MAIN);
        mainSync = d.Checked(IDC_THR_MAINSYNC);
        functions = Marks(d, kFunctionBoxes);
        d.PressCancel();
    });
    EXPECT_TRUE(all);
    EXPECT_TRUE(main);
    EXPECT_FALSE(mainEnabled);
    EXPECT_FALSE(mainSync);
    EXPECT_EQ(std::vector<bool>(5, false), functions);
}

// Each stored value is the opposite of what the preset should leave. For the device server lanes
// start at 1 and must end at 0; for the ordinary edition they start at 0 and must end at 1. A
// preset that did nothing would fail in both rounds.
TEST_F(LogPanelButtons, DefaultPutsBackTheFactoryMarksOfTheOtherGroupInEachEdition)
{
    for (bool deviceServer : {false, true}) {
        SCOPED_TRACE(deviceServer);
        // Both editions run inside one test, so the key is emptied here; otherwise the values
        // saved in the first round would be loaded in the second.
        RegistrySandbox::Clean();
        Store(L"ThreadLanes", DwordValue(deviceServer ? 1 : 0));
        Store(L"IndentCallDepth", DwordValue(0));
        Store(L"LogToDbgWin", DwordValue(1));
        Store(L"LogLocks", DwordValue(1));
        Store(L"AreaSAX", DwordValue(1));
        EXPECT_EQ(IDOK, Run(
                            [](WindowDriver &d) {
                                d.Click(IDC_PRESET_DEFAULT);
                                d.PressOk();
                            },
                            deviceServer));
        EXPECT_EQ(deviceServer ? 0u : 1u, StoredDword(L"ThreadLanes"));
        EXPECT_EQ(1u, StoredDword(L"IndentCallDepth"));
        EXPECT_EQ(0u, StoredDword(L"LogToDbgWin"));
        EXPECT_EQ(0u, StoredDword(L"AreaSAX"));
        // Log Locks keeps its mark.
        EXPECT_EQ(1u, StoredDword(L"LogLocks"));
    }
}

TEST_F(LogPanelButtons, AllAndNoneMarkTheirGroupOnlyAndChangeNoEnabledState)
{
    // With logging off the boxes would be disabled for that reason alone. With it on, the disabled
    // thread boxes below are due to the All box, which is checked by factory value.
    Store(L"Enabled", DwordValue(1));
    std::vector<bool> threadsNone, commentsAll, functionsAfter, functionsBefore, threadsEnabled;
    bool allBox = false;
    std::vector<bool> areasAll, areasNone;
    const int areas[] = {IDC_AREA_CHANGES, IDC_AREA_ADDINS, IDC_AREA_MAPI, IDC_AREA_SYNC, IDC_AREA_SAX,
                         IDC_AREA_STREAM,  IDC_AREA_PROG,   IDC_AREA_CONN, IDC_AREA_GEN,  IDC_AREA_MSGMPR};
    Run([&](WindowDriver &d) {
        d.Click(IDC_ADVANCED);
        // Taken before the detail group's All button is pressed, to show that this button marks
        // the twelve comment boxes and leaves the five function boxes as they were: API and
        // Internal on, the other three off.
        functionsBefore = Marks(d, kFunctionBoxes);
        // None clears the fifteen single threads but not the All box. As All stays checked, the
        // single boxes must also stay disabled.
        d.Click(IDC_THREADS_NONE);
        threadsNone = Marks(d, kThreadBoxes);
        allBox = d.Checked(IDC_THR_ALL);
        for (int id : kThreadBoxes) {
            threadsEnabled.push_back(d.Enabled(id));
        }
        d.Click(IDC_DETAIL_ALL);
        commentsAll = Marks(d, kCommentBoxes);
        functionsAfter = Marks(d, kFunctionBoxes);
        d.Click(IDC_AREAS_ALL);
        areasAll = Marks(d, areas);
        d.Click(IDC_AREAS_NONE);
        areasNone = Marks(d, areas);
        d.PressCancel();
    });
    EXPECT_EQ(std::vector<bool>(15, false), threadsNone);
    EXPECT_TRUE(allBox);
    EXPECT_EQ(std::vector<bool>(15, false), threadsEnabled);
    EXPECT_EQ(std::vector<bool>(12, true), commentsAll);
    EXPECT_EQ((std::vector<bool>{true, true, false, false, false}), functionsBefore);
    EXPECT_EQ(functionsBefore, functionsAfter);
    EXPECT_EQ(std::vector<bool>(10, true), areasAll);
    EXPECT_EQ(std::vector<bool>(10, false), areasNone);
}

TEST_F(LogPanelButtons, FactoryResetAsksThenShowsTheFactoryValuesWithoutWritingOrEnabling)
{
    Store(L"Enabled", DwordValue(1));
    // 300 differs from the factory depth of 100, so the field tells whether a reset took place: it
    // must still show 300 after the refused prompt and 100 after the accepted one.
    Store(L"MaxCallDepth", DwordValue(300));
    Store(L"FileName", TextValue(L"C:\\windows\\trace"));
    StoredValues opened;
    std::wstring depthAfterCancel, depth, directory, prefix;
    bool logging = true, lanes = true, pathEnabled = false;
    EXPECT_EQ(IDCANCEL, Run(
                            [&](WindowDriver &d) {
                                // Taken after the dialog has opened, because opening writes the
                                // missing values itself. A snapshot from before would differ even
                                // if the reset wrote nothing.
                                opened = Snapshot();
                                d.Click(IDC_ADVANCED);
                                // The answer has to be scripted before the click, since the prompt
                                // comes up while the click is being handled. The first answer is
                                // Cancel, the second OK.
                                m_ui.ExpectMessageBox(L"This will reset all logging settings", IDCANCEL);
                                d.Click(IDC_FACTORY_RESET);
                                depthAfterCancel = d.Text(IDC_MAX_DEPTH);
                                m_ui.ExpectMessageBox(L"Continue?", IDOK);
                                d.Click(IDC_FACTORY_RESET);
                                depth = d.Text(IDC_MAX_DEPTH);
                                directory = d.Text(IDC_LOG_PATH);
                                prefix = d.Text(IDC_LOG_PREFIX);
                                logging = d.Checked(IDC_ENABLE_LOGGING);
                                lanes = d.Checked(IDC_THREAD_LANES);
                                // The reset unchecks logging but does not recompute the enabled
                                // states, so the path field is expected to stay enabled although
                                // the logging box is now off.
                                pathEnabled = d.Enabled(IDC_LOG_PATH);
                                EXPECT_EQ(opened, Snapshot());
                                d.PressCancel();
                            },
                            true));
    EXPECT_EQ(L"300", depthAfterCancel);
    EXPECT_EQ(L"100", depth);
    EXPECT_EQ(LogPanel::LogPanelRules::WithoutTrailingBackslashes(TempDirectory()), directory);
    EXPECT_EQ(L"kvx", prefix);
    EXPECT_FALSE(logging);
    EXPECT_FALSE(lanes);
    EXPECT_TRUE(pathEnabled);
    EXPECT_EQ(opened, Snapshot());
    // Request 0 is recorded before any message box, so the first prompt, the one answered with
    // Cancel, is at index 1.
    const Util::UiRequest ask = m_ui.Requests().at(1);
    EXPECT_EQ(L"Confirm Reset", ask.caption);
    EXPECT_EQ(static_cast<UINT>(MB_OKCANCEL), ask.type & MB_TYPEMASK);
}

TEST_F(LogPanelButtons, AdvancedGrowsTheWindowToLabel1081AndBackKeepingItsWidth)
{
    // What one state of the window looks like: the frame and the two marker labels in screen
    // coordinates, the button's text, and whether two of the boxes are visible.
    struct Look {
        RECT window{}, fold{}, end{};
        std::wstring button;
        bool threadsShown = false, threadLifeShown = true;
    };
    auto look = [](WindowDriver &d) {
        Look l;
        GetWindowRect(d.Window(), &l.window);
        GetWindowRect(d.Control(IDC_COLLAPSED_END), &l.fold);
        GetWindowRect(d.Control(IDC_EXPANDED_END), &l.end);
        l.button = d.Text(IDC_ADVANCED);
        l.threadsShown = d.Visible(IDC_THR_ALL);
        l.threadLifeShown = d.Visible(IDC_LOG_THREAD_LIFE);
        return l;
    };
    // Filled in the order collapsed, expanded, collapsed again, so that indexes 0 and 2 can be
    // held to the same rules.
    std::vector<Look> looks;
    Run([&](WindowDriver &d) {
        looks.push_back(look(d));
        d.Click(IDC_ADVANCED);
        looks.push_back(look(d));
        d.Click(IDC_ADVANCED);
        looks.push_back(look(d));
        d.PressCancel();
    });
    ASSERT_EQ(3u, looks.size());
    for (size_t i : {0u, 2u}) {
        SCOPED_TRACE(i);
        const Look &collapsed = looks[i];
        // The collapsed window ends 4 pixels below the top of its marker label. With the label's
        // top at 400, the window's bottom is at 404.
        EXPECT_EQ(collapsed.fold.top + 4, collapsed.window.bottom);
        EXPECT_EQ(L"Advanced >>", collapsed.button);
        EXPECT_FALSE(collapsed.threadsShown);
    }
    const Look &expanded = looks[1];
    // The expanded window ends one label height below its marker. With a label from 600 to 610,
    // the window's bottom is at 620.
    EXPECT_EQ(expanded.end.bottom + (expanded.end.bottom - expanded.end.top), expanded.window.bottom);
    EXPECT_EQ(L"<< Advanced", expanded.button);
    EXPECT_TRUE(expanded.threadsShown);
    // This box stays hidden even with the advanced part open, so expanding must not simply show
    // every control.
    EXPECT_FALSE(expanded.threadLifeShown);
    EXPECT_EQ(looks[0].window.right - looks[0].window.left, expanded.window.right - expanded.window.left);
    EXPECT_EQ(looks[0].window.top, expanded.window.top);
    EXPECT_GT(expanded.window.bottom, looks[0].window.bottom);
}

TEST_F(LogPanelButtons, TheOrdinaryEditionHidesTheGalButtonsAndItsUpdateAsksTheMailClient)
{
    bool boxShown = true, updateShown = true, resetShown = true;
    RECT presets{}, gal{};
    std::wstring caption;
    Run([&](WindowDriver &d) {
        caption = WindowText(d.Window());
        boxShown = d.Visible(IDC_GB_GAL);
        updateShown = d.Visible(IDC_FORCE_GAL_UPDATE);
        resetShown = d.Visible(IDC_FORCE_GAL_RESET);
        GetWindowRect(d.Control(IDC_GB_PRESETS), &presets);
        GetWindowRect(d.Control(IDC_GB_GAL), &gal);
        // The text and its answer are queued before the command. The button is hidden in this
        // edition, so the command is sent with Command instead of a click on the control.
        m_ui.ExpectMessageBox(L"GAL sync was initiated. It will start within next 10 seconds..", IDOK);
        Command(d, IDC_FORCE_GAL_UPDATE);
        d.PressCancel();
    });
    EXPECT_EQ(L"Korvex Logging Control", caption);
    EXPECT_FALSE(boxShown || updateShown || resetShown);
    // The presets group ends level with the hidden GAL group and has the same width, so the layout
    // is lined up although the GAL group is not seen.
    EXPECT_EQ(gal.bottom, presets.bottom);
    EXPECT_EQ(gal.right - gal.left, presets.right - presets.left);
    // The whole key is compared, which also proves that no reset request and no request for a
    // device server agent was written.
    EXPECT_EQ((StoredValues{{L"ForceGalSyncDelta_Outlook.exe", DwordValue(1)}}), Snapshot(HKEY_CURRENT_USER, kProductKey));
    const Util::UiRequest box = m_ui.Requests().at(1);
    EXPECT_EQ(L"KVX Logging Control", box.caption);
}

TEST_F(LogPanelButtons, TheDeviceServerEditionAsksBothAgentsAndARepeatedResetLeavesOneRequest)
{
    // This value decides whom the request is for, while the true given to Run decides which
    // edition of the dialog opens. Both are needed here.
    Store(L"isBES", DwordValue(1), HKEY_LOCAL_MACHINE, kProductKey);
    std::wstring caption;
    bool updateShown = false;
    Run(
        [&](WindowDriver &d) {
            caption = WindowText(d.Window());
            updateShown = d.Visible(IDC_FORCE_GAL_UPDATE);
            // One answer for each of the three clicks below, the repeated reset included, as each
            // click reports on its own.
            for (int i = 0; i < 3; ++i) {
                m_ui.ExpectMessageBox(L"GAL sync was initiated.", IDOK);
            }
            // The update writes a delta request for both agents and the reset a full one for both,
            // four values in all. The second reset sets its two values to 1 again, so nothing adds
            // up.
            d.Click(IDC_FORCE_GAL_UPDATE);
            d.Click(IDC_FORCE_GAL_RESET);
            d.Click(IDC_FORCE_GAL_RESET);
            d.PressCancel();
        },
        true);
    EXPECT_EQ(kDeviceServerCaption, caption);
    EXPECT_TRUE(updateShown);
    for (const wchar_t *agent : {L"BlackBerryMailStoreSrvr.exe", L"BlackBerryAgent.exe"}) {
        EXPECT_EQ(1u, RequestValue(std::wstring(L"ForceGalSyncDelta_") + agent));
        EXPECT_EQ(1u, RequestValue(std::wstring(L"ForceGalSync_") + agent));
    }
    // 0xBAD stands for a value that is not there: the mail client gets no request from this
    // edition.
    EXPECT_EQ(0xBADu, RequestValue(L"ForceGalSyncDelta_Outlook.exe"));
}

TEST_F(LogPanelButtons, TheGalRequestReadsTheEditionAtTheClick)
{
    Run([&](WindowDriver &d) {
        // Stored only once the dialog is open. The request must then go to the device server agent
        // and not to Outlook, so the setting is read at the click and not kept from the opening.
        Store(L"isBES", DwordValue(1), HKEY_LOCAL_MACHINE, kProductKey);
        m_ui.ExpectMessageBox(L"GAL sync was initiated.", IDOK);
        Command(d, IDC_FORCE_GAL_RESET);
        d.PressCancel();
    });
    EXPECT_EQ(1u, RequestValue(L"ForceGalSync_BlackBerryAgent.exe"));
    EXPECT_EQ(0xBADu, RequestValue(L"ForceGalSync_Outlook.exe"));
}

TEST_F(LogPanelButtons, AGalRequestWithoutTheProductKeyReportsTheKeyAndWritesNothing)
{
    // The lock has to be a named object: it must last through the whole of Run, as the key is only
    // asked for when the button is clicked.
    ReadOnlyKey locked(HKEY_CURRENT_USER, kProductKey);
    Run(
        [&](WindowDriver &d) {
            m_ui.ExpectMessageBox(L"Failed to create registry key HKEY_CURRENT_USER\\Software\\Korvex", IDOK);
            d.Click(IDC_FORCE_GAL_UPDATE);
            d.PressCancel();
        },
        true);
    const Util::UiRequest box = m_ui.Requests().at(1);
    EXPECT_EQ(L"KVX Logging Control", box.caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK), box.type & MB_TYPEMASK);
    EXPECT_TRUE(Snapshot(HKEY_CURRENT_USER, kProductKey).empty());
}

// Calls the writer directly, without a dialog, because the key must open and yet refuse the write,
// and the dialog opens its own key.
TEST(LogPanelGalRequest, AFailedWriteNamesItsValueAndLeavesTheSecondUnwritten)
{
    // Storing an unrelated value creates the key, so the open below succeeds. The same value shows
    // at the end that nothing else was changed.
    Store(L"Other", DwordValue(0), HKEY_CURRENT_USER, kProductKey);
    HKEY key = nullptr;
    // The handle may only query values, so Windows refuses to set one through it. The first write,
    // for the mail store agent, fails, and the one for the second agent must not be tried.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_QUERY_VALUE, &key));
    const GalResyncRequest::Result result = GalResyncRequest::Write(key, GalResyncRequest::kDeltaPrefix, true);
    RegCloseKey(key);
    EXPECT_EQ(GalResyncRequest::Result::Status::ValueFailed, result.status);
    EXPECT_EQ(L"ForceGalSyncDelta_BlackBerryMailStoreSrvr.exe", result.value);
    EXPECT_EQ((StoredValues{{L"Other", DwordValue(0)}}), Snapshot(HKEY_CURRENT_USER, kProductKey));
}

TEST_F(LogPanelButtons, ShotCollapsed)
{
    Store(L"Enabled", DwordValue(1));
    Run([](WindowDriver &d) {
        // The picture has to be taken inside the script, while the window still exists;
        // PressCancel closes it.
        WindowShot::Check(d.Window(), L"log-panel", L"The log settings program, as it opens");
        d.PressCancel();
    });
}

TEST_F(LogPanelButtons, ShotAdvanced)
{
    Store(L"Enabled", DwordValue(1));
    // With All off and logging on, the single thread boxes are enabled, so the picture shows them
    // in their usable state.
    Store(L"ThreadAllThreads", DwordValue(0));
    Run([](WindowDriver &d) {
        d.Click(IDC_ADVANCED);
        WindowShot::Check(d.Window(), L"log-panel-advanced",
                          L"The log settings program with its advanced part: threads, areas, detail levels");
        d.PressCancel();
    });
}

}  // namespace
}  // namespace Korvex::Test

// The log settings dialog's rules without its window: the enabled states, the presets and the
// All/None groups, the file name's split, the numbers, and what Save refuses or writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "LogPanelResources.h"
#include "LogPanelRules.h"
#include "LogPanelValues.h"

namespace Korvex::LogPanel {
namespace {

const wchar_t kTemp[] = L"C:\\Temp\\";

// The temporary directory is fixed here, so that the expected paths do not depend on the machine
// or user running the tests.
LogPanelValues Factory(bool deviceServer = false) { return LogPanelValues::Factory(deviceServer, kTemp); }

// Turns the list of control states into a map by control id. The emplace check matters because a
// map would silently hide a control listed twice, possibly with contradictory states.
std::map<int, bool> States(const LogPanelValues &values, unsigned rules)
{
    std::map<int, bool> states;
    for (const ControlState &state : LogPanelRules::EnabledStates(values, rules)) {
        EXPECT_TRUE(states.emplace(state.id, state.enabled).second) << "control " << state.id << " twice";
    }
    return states;
}

// The boxes a preset leaves checked, starting from the given marks.
std::array<int, BoxCount> AfterPreset(Preset preset, std::array<int, BoxCount> boxes, bool deviceServer = false)
{
    const PresetMarks marks = LogPanelRules::MarksOf(preset, deviceServer);
    // The all-threads box is carried in its own member and not in the list of marks, so it has to
    // be applied separately. Boxes missing from the list keep the value they came in with.
    boxes[BoxThreadAll] = marks.allThreads;
    for (const auto &[box, checked] : marks.marks) {
        boxes[box] = checked;
    }
    return boxes;
}

// Only boxes of the given group are looked at, so a stray mark elsewhere does not show up here and
// needs a check of its own.
std::set<Box> Checked(const std::array<int, BoxCount> &boxes, const std::vector<Box> &group)
{
    std::set<Box> on;
    for (Box box : group) {
        if (boxes[box]) {
            on.insert(box);
        }
    }
    return on;
}

TEST(LogPanelValues, TheFactoryValuesFollowTheEditionAndTheTemporaryDirectory)
{
    const LogPanelValues values = Factory();
    // The directory loses the trailing backslash of kTemp, while the file name joins directory and
    // prefix with exactly one.
    EXPECT_EQ(L"C:\\Temp", values.directory);
    EXPECT_EQ(L"kvx", values.prefix);
    EXPECT_EQ(L"C:\\Temp\\kvx", LogPanelValues::FactoryFileName(kTemp));
    EXPECT_EQ((std::array<std::wstring, NumberCount>{L"10", L"100", L"7", L"100"}), values.numbers);
    EXPECT_EQ(1, values.boxes[BoxThreadLanes]);
    EXPECT_EQ(0, Factory(true).boxes[BoxThreadLanes]);
    // Making the lanes box equal and then comparing the whole objects shows that it is the only
    // value in which the two editions differ.
    LogPanelValues sameButLanes = Factory(true);
    sameButLanes.boxes[BoxThreadLanes] = 1;
    EXPECT_EQ(values, sameButLanes);
}

TEST(LogPanelValues, OpeningReadsAndSaveWritesEverySettingOnceWithMaxCallDepthLast)
{
    for (const std::vector<Setting> *order : {&ReadOrder(), &WriteOrder()}) {
        std::set<std::pair<int, int>> seen;
        for (const Setting &setting : *order) {
            EXPECT_TRUE(seen.insert({setting.kind, setting.index}).second);
        }
        // With duplicates ruled out above, the count proves completeness: one entry for each box,
        // one for each number, and one for the file name, which holds directory and prefix
        // together.
        EXPECT_EQ(static_cast<size_t>(BoxCount) + NumberCount + 1, seen.size());
    }
    EXPECT_EQ(Setting::Check, ReadOrder().front().kind);
    EXPECT_EQ(BoxEnabled, ReadOrder().front().index);
    EXPECT_EQ(Setting::FileName, ReadOrder()[1].kind);
    EXPECT_EQ(Setting::Numeric, WriteOrder().back().kind);
    EXPECT_EQ(NumberCallDepth, WriteOrder().back().index);
    EXPECT_EQ(BoxEnableAppDump, WriteOrder()[WriteOrder().size() - 2].index);
}

TEST(LogPanelRules, EnabledStatesFollowLoggingAllThreadsAndTheSingleFileLimit)
{
    // The first three numbers are the boxes as set, the last three the expected states. With
    // logging off everything is disabled, whatever the other boxes say. With 1, 1, 1 the single
    // thread boxes are disabled because all threads are chosen; with 1, 0, 0 they are enabled, but
    // the rolling controls are not.
    struct Case {
        int enabled, all, roll;
        bool settings, threads, rolling;
    } cases[] = {
        {0, 0, 1, false, false, false}, {1, 1, 1, true, false, true}, {1, 0, 1, true, true, true},
        {1, 0, 0, true, true, false},   {0, 0, 0, false, false, false},
    };
    const std::set<int> threads = {IDC_THR_MAIN,     IDC_THR_MAINSYNC,  IDC_THR_DSDISYNC,    IDC_THR_ONNOTIFY,
                                   IDC_THR_GALSYNC,  IDC_THR_OTHERS,    IDC_THR_HTTPCB,      IDC_THR_KEYWORD,
                                   IDC_THR_CONNSTATE, IDC_THR_SPOOLER,  IDC_THR_REAPER,      IDC_THR_SYNC1MSG,
                                   IDC_THR_TRACKEDMAIL, IDC_THR_WAITRQST, IDC_THR_IPSRCH};
    // The directory-size edit follows the single-file box, not its own.
    const std::set<int> rolling = {IDC_KEEP_LOGGING, IDC_ENABLE_MAX_DIR_SIZE, IDC_MAX_DIR_SIZE, IDC_MAX_DIR_SIZE_SPIN,
                                   IDC_DIR_SIZE_MB};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.all << c.roll);
        LogPanelValues values = Factory();
        values.boxes[BoxEnabled] = c.enabled;
        values.boxes[BoxThreadAll] = c.all;
        values.boxes[BoxEnableRoll] = c.roll;
        const std::map<int, bool> states = States(values, RuleEvery);
        // The total is 26 + 27 + 15 + 5 = 73 controls. A control added to or dropped from the
        // rules changes this sum, and a new one must also be placed in the right set above.
        EXPECT_EQ(26u + 27u + threads.size() + rolling.size(), states.size());
        for (const auto &[id, enabled] : states) {
            SCOPED_TRACE(id);
            // A control in neither set is expected to follow the logging box alone.
            EXPECT_EQ(threads.count(id) ? c.threads : rolling.count(id) ? c.rolling : c.settings, enabled);
        }
        // The buttons, group boxes, section labels and Calendar Tracking are never disabled.
        for (int id : {IDOK, IDCANCEL, IDC_FACTORY_RESET, IDC_ADVANCED, IDC_PRESET_DEFAULT, IDC_THREADS_ALL,
                       IDC_FORCE_GAL_UPDATE, IDC_GB_FILE, IDC_ROLLING_LABEL, IDC_PURGING_LABEL, IDC_CAL_TRACKING,
                       IDC_ENABLE_LOGGING}) {
            EXPECT_EQ(0u, states.count(id)) << id;
        }
        // Asking for a single rule returns just the controls of that rule, 15 for the threads and
        // 5 for rolling, not the full list.
        EXPECT_EQ(threads.size(), States(values, RuleThreads).size());
        EXPECT_EQ(rolling.size(), States(values, RuleRolling).size());
    }
}

TEST(LogPanelRules, ThePresetsMarkTheirBoxesAndLeaveTheOthers)
{
    const std::vector<Box> &threads = LogPanelRules::GroupBoxes(Group::Threads);
    const std::vector<Box> &areas = LogPanelRules::GroupBoxes(Group::Areas);
    const std::vector<Box> &functions = LogPanelRules::GroupBoxes(Group::FunctionDetail);
    const std::vector<Box> &comments = LogPanelRules::GroupBoxes(Group::CommentDetail);
    const std::set<Box> usualFunctions = {BoxFnAPI, BoxFnInternal};
    const std::set<Box> usualComments = {BoxCmntGen, BoxCmntProps, BoxCmntHTTP, BoxCmntParam};
    const std::set<Box> syncAreas = {BoxAreaChanges, BoxAreaMAPI, BoxAreaSync, BoxAreaGen, BoxAreaMsgMpr};
    std::set<Box> allButSax(areas.begin(), areas.end());
    allButSax.erase(BoxAreaSAX);
    const std::set<Box> allThreads(threads.begin(), threads.end());
    const std::set<Box> allAreas(areas.begin(), areas.end());
    const std::set<Box> allFunctions(functions.begin(), functions.end());
    const std::set<Box> allComments(comments.begin(), comments.end());
    // Default leaves out the HTTP callback thread although it also checks the all-threads box; the
    // two are independent marks.
    std::set<Box> defaultThreads = allThreads;
    defaultThreads.erase(BoxThreadHTTPCallback);
    // Marks a preset does not touch: every box checked beforehand, or none.
    struct Case {
        Preset preset;
        int all;
        std::set<Box> threads, areas, functions, comments;
        bool threadsKept;
    } cases[] = {
        {Preset::Default, 1, defaultThreads,
         {BoxAreaChanges, BoxAreaAddins, BoxAreaMAPI, BoxAreaSync, BoxAreaConn, BoxAreaGen}, usualFunctions,
         usualComments, false},
        {Preset::Full, 1, allThreads, allAreas, allFunctions, allComments, false},
        {Preset::UIThread, 0, {BoxThreadMain}, allButSax, usualFunctions, usualComments, false},
        {Preset::MainSync, 0, {BoxThreadMainSync}, syncAreas, usualFunctions, usualComments, false},
        {Preset::GALSync, 0, {BoxThreadGALSync, BoxThreadHTTPCallback}, syncAreas, usualFunctions, usualComments, false},
        {Preset::Spooler, 0, {BoxThreadSpooler}, allButSax, usualFunctions, usualComments, false},
        {Preset::ErrorsOnly, 0, {}, {}, {}, {}, false},
        {Preset::HTTPOnly, 1, {},
         {BoxAreaChanges, BoxAreaAddins, BoxAreaMAPI, BoxAreaSync, BoxAreaConn, BoxAreaProg, BoxAreaGen}, {},
         {BoxCmntHTTP}, true},
        {Preset::Changes, 1, {}, {BoxAreaChanges}, {}, usualComments, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.preset));
        // Both starting states are needed: from 0 a box the preset fails to check is noticed, from
        // 1 a box it fails to clear.
        for (int before : {0, 1}) {
            std::array<int, BoxCount> boxes{};
            boxes.fill(before);
            const std::array<int, BoxCount> after = AfterPreset(c.preset, boxes);
            EXPECT_EQ(c.all, after[BoxThreadAll]);
            // HTTPOnly and Changes do not touch the thread boxes, so all of them or none are
            // expected, as they were before. For the other presets the result must not depend on
            // the starting state.
            EXPECT_EQ(c.threadsKept ? (before ? allThreads : std::set<Box>()) : c.threads, Checked(after, threads));
            EXPECT_EQ(c.areas, Checked(after, areas));
            EXPECT_EQ(c.functions, Checked(after, functions));
            EXPECT_EQ(c.comments, Checked(after, comments));
            // Logging, the file settings and Calendar Tracking stay.
            for (Box box : {BoxEnabled, BoxEnableRoll, BoxKeepLogging, BoxEnableMaxDirSize, BoxEnableMaxAge,
                            BoxEnableAppDump, BoxLogSPH, BoxLogLocks}) {
                EXPECT_EQ(before, after[box]) << box;
            }
            // Default is the one preset that also sets these five options, so it is left out here;
            // its values are compared with the factory ones in the next test.
            if (c.preset != Preset::Default) {
                for (Box box : {BoxThreadLanes, BoxIndentCallDepth, BoxPrettyPrint, BoxLogThreadLife, BoxLogToDbgWin}) {
                    EXPECT_EQ(before, after[box]) << box;
                }
            }
        }
    }
}

TEST(LogPanelRules, DefaultGivesEveryBoxItTouchesItsFactoryValueInEachEdition)
{
    for (bool deviceServer : {false, true}) {
        SCOPED_TRACE(deviceServer);
        const LogPanelValues factory = Factory(deviceServer);
        for (int before : {0, 1}) {
            std::array<int, BoxCount> boxes{};
            boxes.fill(before);
            const std::array<int, BoxCount> after = AfterPreset(Preset::Default, boxes, deviceServer);
            // The all-threads box is not among the marks and is added by hand, so that it is
            // compared as well.
            std::set<int> touched = {BoxThreadAll};
            for (const auto &[box, checked] : LogPanelRules::MarksOf(Preset::Default, deviceServer).marks) {
                touched.insert(box);
            }
            // The sum is 48: the all-threads box, 15 threads, 10 areas, 5 function details, 12
            // comment details and the 5 options that only Default sets.
            EXPECT_EQ(static_cast<size_t>(1 + 15 + 10 + 5 + 12 + 5), touched.size());
            for (int box : touched) {
                EXPECT_EQ(factory.boxes[box], after[box]) << box;
            }
        }
    }
}

TEST(LogPanelRules, TheAllAndNoneGroupsLeaveOutTheAllThreadsBoxAndTheFunctionDetails)
{
    const std::vector<Box> &threads = LogPanelRules::GroupBoxes(Group::Threads);
    const std::vector<Box> &comments = LogPanelRules::GroupBoxes(Group::CommentDetail);
    EXPECT_EQ(15u, threads.size());
    EXPECT_EQ(10u, LogPanelRules::GroupBoxes(Group::Areas).size());
    EXPECT_EQ(12u, comments.size());
    // If the all-threads box were in its own group, the group's All and None would change it too,
    // and with it the enabled state of the other thread boxes.
    EXPECT_EQ(threads.end(), std::find(threads.begin(), threads.end(), BoxThreadAll));
    for (Box box : LogPanelRules::GroupBoxes(Group::FunctionDetail)) {
        EXPECT_EQ(comments.end(), std::find(comments.begin(), comments.end(), box));
    }
}

TEST(LogPanelRules, AFileNameSplitsAtItsLastBackslash)
{
    // Without a backslash the split returns false and must leave both outputs alone, hence the
    // "before" texts. A name ending in two backslashes splits at the last one, so the directory
    // keeps the other and the prefix is empty.
    struct Case {
        const wchar_t *name;
        bool split;
        const wchar_t *directory, *prefix;
    } cases[] = {
        {L"D:\\Logs\\kvx", true, L"D:\\Logs", L"kvx"},
        {L"D:\\kvx", true, L"D:", L"kvx"},
        {L"D:\\Logs\\\\", true, L"D:\\Logs\\", L""},
        {L"kvx", false, L"before", L"before"},
        {L"", false, L"before", L"before"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring directory = L"before", prefix = L"before";
        EXPECT_EQ(c.split, LogPanelRules::SplitFileName(c.name, directory, prefix));
        EXPECT_EQ(c.directory, directory);
        EXPECT_EQ(c.prefix, prefix);
    }
    // Every trailing backslash goes, not just one, and a text of nothing but backslashes becomes
    // empty.
    EXPECT_EQ(L"D:\\Logs", LogPanelRules::WithoutTrailingBackslashes(L"D:\\Logs\\\\\\"));
    EXPECT_EQ(L"", LogPanelRules::WithoutTrailingBackslashes(L"\\\\"));
}

TEST(LogPanelRules, ANumberIsTheDecimalTheFieldStartsWith)
{
    // Leading blanks are skipped and reading stops at the first character that is no digit, so
    // "12abc" gives 12 and "abc" gives 0. A negative number gives 0. Too large a number stays at
    // the maximum: 4294967296 gives 0xFFFFFFFF and does not wrap round to 0.
    struct Case {
        const wchar_t *text;
        DWORD value;
    } cases[] = {
        {L"250", 250}, {L"", 0}, {L"abc", 0}, {L"12abc", 12}, {L"  7", 7}, {L"-5", 0}, {L"0010", 10},
        {L"99999999999999999999", 0xFFFFFFFF}, {L"4294967295", 0xFFFFFFFF}, {L"4294967296", 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value, LogPanelRules::DecimalValue(c.text)) << testing::PrintToString(std::wstring(c.text));
    }
}

// PlanSave over the factory values with the changes of a case.
class SavePlanTest : public testing::Test {
protected:
    SavePlan Plan(const LogPanelValues &shown, bool storedDiffers = false)
    {
        // The shown values are compared with m_loaded, the state at opening. The callback takes
        // the place of the disk: it notes each directory asked about and reports only C:\Missing
        // as absent.
        return LogPanelRules::PlanSave(shown, m_loaded, LogPanelValues::FactoryFileName(kTemp), storedDiffers,
                                       [this](const std::wstring &directory) {
                                           m_asked.push_back(directory);
                                           return directory != L"C:\\Missing";
                                       });
    }

    LogPanelValues m_loaded = Factory();
    std::vector<std::wstring> m_asked;
};

TEST_F(SavePlanTest, NothingChangedWritesNothingUnlessAStoredValueCouldNotBeRead)
{
    EXPECT_EQ(SavePlan::Outcome::Unchanged, Plan(m_loaded).outcome);
    // The flag alone forces a write, even though the shown values equal the loaded ones.
    EXPECT_EQ(SavePlan::Outcome::Write, Plan(m_loaded, true).outcome);
    LogPanelValues shown = m_loaded;
    shown.boxes[BoxCmntStack] = 1;
    EXPECT_EQ(SavePlan::Outcome::Write, Plan(shown).outcome);
    // The numbers compare as their texts.
    shown = m_loaded;
    // "0100" and "100" are the same number, yet this counts as a change.
    shown.numbers[NumberCallDepth] = L"0100";
    EXPECT_EQ(SavePlan::Outcome::Write, Plan(shown).outcome);
    // The same directory typed with a trailing backslash is no change.
    shown = m_loaded;
    shown.directory += L"\\";
    EXPECT_EQ(SavePlan::Outcome::Unchanged, Plan(shown).outcome);
}

TEST_F(SavePlanTest, ADirectoryThatDoesNotExistIsRefusedWithTheFocusOnItsEdit)
{
    LogPanelValues shown = m_loaded;
    shown.directory = L"C:\\Missing\\\\";
    const SavePlan plan = Plan(shown);
    EXPECT_EQ(SavePlan::Outcome::Refused, plan.outcome);
    EXPECT_STREQ(L"MBOX_NO_LOG_FOLDER_ERR", plan.messageKey);
    EXPECT_EQ(IDC_LOG_PATH, plan.focus);
    // The check is made once, with the trailing backslashes already removed. A refused plan names
    // the message to show and the control to return to.
    EXPECT_EQ((std::vector<std::wstring>{L"C:\\Missing"}), m_asked);
}

TEST_F(SavePlanTest, TheDirectoryLimitMustBeTenTimesTheFileLimitWhenItIsOn)
{
    // The limit is inclusive: a file size of 20 needs 200, so 150 is refused and 200 accepted.
    // Empty or zero fields are replaced by 10 and 100 before the comparison and therefore pass.
    // With the box off, 20 and 150 are saved unchecked. The saved columns of refused rows are not
    // compared.
    struct Case {
        int on;
        const wchar_t *single, *directory;
        bool refused;
        DWORD singleSaved, directorySaved;
    } cases[] = {
        {1, L"20", L"150", true, 0, 0}, {1, L"20", L"200", false, 20, 200}, {1, L"10", L"99", true, 0, 0},
        {1, L"10", L"100", false, 10, 100}, {0, L"20", L"150", false, 20, 150}, {1, L"", L"", false, 10, 100},
        {1, L"0", L"0", false, 10, 100}, {1, L"999", L"9999", false, 999, 9999},
        {1, L"4294967295", L"5", true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.on << " " << testing::PrintToString(std::wstring(c.single)) << " "
                                        << testing::PrintToString(std::wstring(c.directory)));
        LogPanelValues shown = m_loaded;
        // Where the sizes stay at 10 and 100, switching this box on is the only change from the
        // factory values, and it is what makes the plan a write.
        shown.boxes[BoxEnableMaxDirSize] = c.on;
        shown.numbers[NumberFileSize] = c.single;
        shown.numbers[NumberDirSize] = c.directory;
        const SavePlan plan = Plan(shown);
        if (c.refused) {
            EXPECT_EQ(SavePlan::Outcome::Refused, plan.outcome);
            EXPECT_STREQ(L"MBOX_NO_LOG_SIZE_ERR", plan.messageKey);
            EXPECT_EQ(IDC_MAX_DIR_SIZE, plan.focus);
        } else {
            EXPECT_EQ(SavePlan::Outcome::Write, plan.outcome);
            EXPECT_EQ(c.singleSaved, plan.numbers[NumberFileSize]);
            EXPECT_EQ(c.directorySaved, plan.numbers[NumberDirSize]);
        }
    }
}

TEST_F(SavePlanTest, AnEmptyOrZeroDayCountIsSavedAsSevenAndTheCallDepthAsTyped)
{
    // Only the day count has a fallback: empty or "0" becomes 7, whereas an empty or zero call
    // depth is saved as 0. Trailing letters are dropped, so "5x" gives 5 and "12ab" gives 12.
    struct Case {
        const wchar_t *days, *depth;
        DWORD daysSaved, depthSaved;
    } cases[] = {{L"", L"0", 7, 0}, {L"0", L"", 7, 0}, {L"30", L"250", 30, 250}, {L"5x", L"12ab", 5, 12}};
    for (const Case &c : cases) {
        LogPanelValues shown = m_loaded;
        shown.numbers[NumberDays] = c.days;
        shown.numbers[NumberCallDepth] = c.depth;
        const SavePlan plan = Plan(shown);
        ASSERT_EQ(SavePlan::Outcome::Write, plan.outcome);
        EXPECT_EQ(c.daysSaved, plan.numbers[NumberDays]);
        EXPECT_EQ(c.depthSaved, plan.numbers[NumberCallDepth]);
    }
}

TEST_F(SavePlanTest, TheFileNameIsTheDirectoryWithoutTrailingBackslashesAndThePrefix)
{
    LogPanelValues shown = m_loaded;
    shown.directory = L"D:\\Logs\\\\\\";
    shown.prefix = L"trace";
    const SavePlan plan = Plan(shown);
    EXPECT_EQ(SavePlan::Outcome::Write, plan.outcome);
    EXPECT_EQ(L"D:\\Logs\\trace", plan.fileName);
    // The existence check gets the bare directory, not the file name with its prefix, since that
    // is no folder.
    EXPECT_EQ((std::vector<std::wstring>{L"D:\\Logs"}), m_asked);
}

}  // namespace
}  // namespace Korvex::LogPanel

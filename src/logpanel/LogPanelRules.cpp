#include "LogPanelRules.h"

#include <algorithm>
#include <cwctype>

#include "LogPanelResources.h"

namespace Korvex::LogPanel {

namespace {

// Enabled exactly while logging is on.
const int kLoggingControls[] = {
    IDC_THR_ALL,         IDC_LOG_TO_DBGWIN,   IDC_LOG_SPH,          IDC_LOG_LOCKS,       IDC_THREAD_LANES,
    IDC_INDENT_CALL_DEPTH, IDC_PRETTY_PRINT,  IDC_LOG_THREAD_LIFE,  IDC_ENABLE_MAX_AGE,  IDC_MAX_AGE_DAYS,
    IDC_MAX_AGE_SPIN,    IDC_DAYS_LABEL,      IDC_ENABLE_ROLL,      IDC_LOG_PATH,        IDC_LOG_PREFIX,
    IDC_EG_FILENAME,     IDC_MAX_FILE_SIZE,   IDC_MAX_FILE_SIZE_SPIN, IDC_FILE_SIZE_MB,  IDC_MAX_DEPTH_LABEL,
    IDC_MAX_DEPTH,       IDC_MAX_DEPTH_SPIN,  IDC_PATH_LABEL,       IDC_PREFIX_LABEL,    IDC_FUNCTION_LABEL,
    IDC_COMMENT_LABEL,
};

// Enabled while logging and the single-file limit are on.
const int kRollingControls[] = {IDC_KEEP_LOGGING, IDC_ENABLE_MAX_DIR_SIZE, IDC_MAX_DIR_SIZE, IDC_MAX_DIR_SIZE_SPIN,
                                IDC_DIR_SIZE_MB};

std::vector<Box> Range(Box first, Box last)
{
    std::vector<Box> boxes;
    for (int box = first; box <= last; ++box) {
        boxes.push_back(static_cast<Box>(box));
    }
    return boxes;
}

// Which boxes of a group a preset turns on: the listed ones, or all but the listed ones; a group
// it leaves alone is Unchanged.
struct Selection {
    enum Mode { Unchanged, Only, AllBut };
    Mode mode;
    std::vector<Box> listed;
};

struct PresetRow {
    Preset preset;
    int allThreads;
    Selection threads, areas, functions, comments;
};

const Selection kUsualFunctions{Selection::Only, {BoxFnAPI, BoxFnInternal}};
const Selection kUsualComments{Selection::Only, {BoxCmntGen, BoxCmntProps, BoxCmntHTTP, BoxCmntParam}};
const Selection kSyncAreas{Selection::Only, {BoxAreaChanges, BoxAreaMAPI, BoxAreaSync, BoxAreaGen, BoxAreaMsgMpr}};
const Selection kAllButSax{Selection::AllBut, {BoxAreaSAX}};
const Selection kEvery{Selection::AllBut, {}};
const Selection kNone{Selection::Only, {}};
const Selection kUnchanged{Selection::Unchanged, {}};

const PresetRow kPresets[] = {
    {Preset::Default, 1, {Selection::AllBut, {BoxThreadHTTPCallback}},
     {Selection::Only, {BoxAreaChanges, BoxAreaAddins, BoxAreaMAPI, BoxAreaSync, BoxAreaConn, BoxAreaGen}},
     kUsualFunctions, kUsualComments},
    {Preset::Full, 1, kEvery, kEvery, kEvery, kEvery},
    {Preset::UIThread, 0, {Selection::Only, {BoxThreadMain}}, kAllButSax, kUsualFunctions, kUsualComments},
    {Preset::MainSync, 0, {Selection::Only, {BoxThreadMainSync}}, kSyncAreas, kUsualFunctions, kUsualComments},
    {Preset::GALSync, 0, {Selection::Only, {BoxThreadGALSync, BoxThreadHTTPCallback}}, kSyncAreas, kUsualFunctions,
     kUsualComments},
    {Preset::Spooler, 0, {Selection::Only, {BoxThreadSpooler}}, kAllButSax, kUsualFunctions, kUsualComments},
    {Preset::ErrorsOnly, 0, kNone, kNone, kNone, kNone},
    {Preset::HTTPOnly, 1, kUnchanged,
     {Selection::Only,
      {BoxAreaChanges, BoxAreaAddins, BoxAreaMAPI, BoxAreaSync, BoxAreaConn, BoxAreaProg, BoxAreaGen}},
     kNone, {Selection::Only, {BoxCmntHTTP}}},
    {Preset::Changes, 1, kUnchanged, {Selection::Only, {BoxAreaChanges}}, kNone, kUsualComments},
};

void Mark(PresetMarks &marks, const std::vector<Box> &group, const Selection &selection)
{
    if (selection.mode == Selection::Unchanged) {
        return;
    }
    for (Box box : group) {
        const bool listed = std::find(selection.listed.begin(), selection.listed.end(), box) != selection.listed.end();
        marks.marks.emplace_back(box, listed == (selection.mode == Selection::Only) ? 1 : 0);
    }
}

}  // namespace

std::vector<ControlState> LogPanelRules::EnabledStates(const LogPanelValues &values, unsigned rules)
{
    const bool logging = values.boxes[BoxEnabled] != 0;
    std::vector<ControlState> states;
    if (rules & RuleLogging) {
        for (int id : kLoggingControls) {
            states.push_back({id, logging});
        }
        for (const std::vector<Box> *group : {&GroupBoxes(Group::FunctionDetail), &GroupBoxes(Group::CommentDetail),
                                              &GroupBoxes(Group::Areas)}) {
            for (Box box : *group) {
                states.push_back({kBoxRows[box].id, logging});
            }
        }
    }
    if (rules & RuleThreads) {
        const bool each = logging && values.boxes[BoxThreadAll] == 0;
        for (Box box : GroupBoxes(Group::Threads)) {
            states.push_back({kBoxRows[box].id, each});
        }
    }
    if (rules & RuleRolling) {
        const bool rolling = logging && values.boxes[BoxEnableRoll] != 0;
        for (int id : kRollingControls) {
            states.push_back({id, rolling});
        }
    }
    return states;
}

PresetMarks LogPanelRules::MarksOf(Preset preset, bool deviceServer)
{
    PresetMarks marks;
    const PresetRow *row = std::find_if(std::begin(kPresets), std::end(kPresets),
                                        [preset](const PresetRow &r) { return r.preset == preset; });
    if (row == std::end(kPresets)) {
        return marks;
    }
    marks.allThreads = row->allThreads;
    Mark(marks, GroupBoxes(Group::Threads), row->threads);
    Mark(marks, GroupBoxes(Group::Areas), row->areas);
    Mark(marks, GroupBoxes(Group::FunctionDetail), row->functions);
    Mark(marks, GroupBoxes(Group::CommentDetail), row->comments);
    if (preset == Preset::Default) {
        // Default gives the output options it touches their factory values too.
        marks.marks.insert(marks.marks.end(), {{BoxThreadLanes, deviceServer ? 0 : 1},
                                               {BoxIndentCallDepth, 1},
                                               {BoxPrettyPrint, 1},
                                               {BoxLogThreadLife, 0},
                                               {BoxLogToDbgWin, 0}});
    }
    return marks;
}

const std::vector<Box> &LogPanelRules::GroupBoxes(Group group)
{
    static const std::vector<Box> threads = Range(BoxThreadMain, BoxThreadIPSrch);
    static const std::vector<Box> areas = Range(BoxAreaChanges, BoxAreaMsgMpr);
    static const std::vector<Box> functions = Range(BoxFnAPI, BoxFnCtorDtor);
    static const std::vector<Box> comments = Range(BoxCmntGen, BoxCmntStack);
    switch (group) {
    case Group::Threads:
        return threads;
    case Group::Areas:
        return areas;
    case Group::FunctionDetail:
        return functions;
    case Group::CommentDetail:
        break;
    }
    return comments;
}

bool LogPanelRules::SplitFileName(const std::wstring &fileName, std::wstring &directory, std::wstring &prefix)
{
    const size_t slash = fileName.find_last_of(L'\\');
    if (slash == std::wstring::npos) {
        return false;
    }
    directory = fileName.substr(0, slash);
    prefix = fileName.substr(slash + 1);
    return true;
}

std::wstring LogPanelRules::WithoutTrailingBackslashes(const std::wstring &directory)
{
    const size_t last = directory.find_last_not_of(L'\\');
    return last == std::wstring::npos ? std::wstring() : directory.substr(0, last + 1);
}

DWORD LogPanelRules::DecimalValue(const std::wstring &text)
{
    size_t at = 0;
    while (at < text.size() && std::iswspace(text[at])) {
        ++at;
    }
    ULONGLONG value = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        value = std::min<ULONGLONG>(value * 10 + static_cast<ULONGLONG>(text[at] - L'0'), MAXDWORD);
    }
    return static_cast<DWORD>(value);
}

SavePlan LogPanelRules::PlanSave(const LogPanelValues &shown, const LogPanelValues &loaded,
                                 const std::wstring &loadedFileName, bool storedDiffers,
                                 const std::function<bool(const std::wstring &)> &directoryExists)
{
    SavePlan plan;
    const std::wstring directory = WithoutTrailingBackslashes(shown.directory);
    plan.fileName = directory + L"\\" + shown.prefix;
    if (!directoryExists(directory)) {
        plan.messageKey = L"MBOX_NO_LOG_FOLDER_ERR";
        plan.focus = IDC_LOG_PATH;
        return plan;
    }
    for (int number = 0; number < NumberCount; ++number) {
        plan.numbers[number] = DecimalValue(shown.numbers[number]);
    }
    // An empty or zero field takes the factory value; for the days, 0 would have the logger
    // delete every log file at its next start.
    for (Number number : {NumberFileSize, NumberDirSize, NumberDays}) {
        if (plan.numbers[number] == 0) {
            plan.numbers[number] = kNumberRows[number].factory;
        }
    }
    if (shown.boxes[BoxEnableMaxDirSize] &&
        static_cast<ULONGLONG>(plan.numbers[NumberDirSize]) < 10ULL * plan.numbers[NumberFileSize]) {
        plan.messageKey = L"MBOX_NO_LOG_SIZE_ERR";
        plan.focus = IDC_MAX_DIR_SIZE;
        return plan;
    }
    const bool same = shown.boxes == loaded.boxes && shown.numbers == loaded.numbers && plan.fileName == loadedFileName;
    plan.outcome = same && !storedDiffers ? SavePlan::Outcome::Unchanged : SavePlan::Outcome::Write;
    return plan;
}

}  // namespace Korvex::LogPanel

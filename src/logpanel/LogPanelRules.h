// The rules of the log settings dialog, apart from its window: which controls are enabled, what
// the presets and the All/None buttons mark, how the file name splits, and what Save may write.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "LogPanelValues.h"

namespace Korvex::LogPanel {

enum class Preset { Default, Full, UIThread, MainSync, GALSync, Spooler, ErrorsOnly, HTTPOnly, Changes };

// The check-box groups of the All/None buttons and the presets.
enum class Group { Threads, Areas, FunctionDetail, CommentDetail };

// The three enabled-state rules, as bits: every setting follows logging; the individual threads
// follow "All" too, the directory limits the single-file box.
enum EnabledRule : unsigned { RuleLogging = 1, RuleThreads = 2, RuleRolling = 4, RuleEvery = 7 };

struct ControlState {
    int id;
    bool enabled;
    bool operator==(const ControlState &other) const = default;
};

// A preset's marks: the "All" threads box first, then the listed boxes (others keep theirs).
struct PresetMarks {
    int allThreads = 0;
    std::vector<std::pair<Box, int>> marks;
};

// What Save does with the values shown.
struct SavePlan {
    enum class Outcome { Refused, Unchanged, Write };
    Outcome outcome = Outcome::Refused;
    // Refused: the message and the control that gets the focus.
    const wchar_t *messageKey = nullptr;
    int focus = 0;
    // Write: the file name and the four numbers as stored.
    std::wstring fileName;
    std::array<DWORD, NumberCount> numbers{};
};

class LogPanelRules {
public:
    // The enabled state of every control the rules govern.
    static std::vector<ControlState> EnabledStates(const LogPanelValues &values, unsigned rules);

    static PresetMarks MarksOf(Preset preset, bool deviceServer);
    // The boxes of a group in control order (the threads without the "All" box).
    static const std::vector<Box> &GroupBoxes(Group group);

    // Splits at the last "\": the directory before it, the prefix after it. A name without one
    // leaves both as they are (false).
    static bool SplitFileName(const std::wstring &fileName, std::wstring &directory, std::wstring &prefix);
    static std::wstring WithoutTrailingBackslashes(const std::wstring &directory);
    // The decimal number a field's text starts with (after blanks): 0 without digits, at most
    // 0xFFFFFFFF.
    static DWORD DecimalValue(const std::wstring &text);

    // Save's checks and what it would write. storedDiffers: what is shown is not what is stored
    // (a value or the key could not be read and shows its factory value), so that Save writes even
    // without a change.
    static SavePlan PlanSave(const LogPanelValues &shown, const LogPanelValues &loaded,
                             const std::wstring &loadedFileName, bool storedDiffers,
                             const std::function<bool(const std::wstring &)> &directoryExists);
};

}  // namespace Korvex::LogPanel

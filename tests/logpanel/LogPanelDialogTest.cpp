// The log settings dialog in process: its template and texts, what opening reads and writes,
// the enabled states, and what Save refuses, writes and reports.
#include <gtest/gtest.h>

#include <commctrl.h>

#include "Locale/KorvexLocale.h"
#include "LogPanelFixture.h"
#include "TempDir.h"
#include "WindowText.h"

namespace Korvex::Test {
namespace {

using LogPanel::CKVXLogPanelDlg;

// Every value of the key as an empty key leaves it, but the file name.
const std::pair<const wchar_t *, DWORD> kFactoryValues[] = {
    {L"Enabled", 0},                {L"EnableRoll", 1},           {L"MaxFileSizeMB", 10},
    {L"KeepLogging", 1},            {L"EnableMaxDirSize", 0},     {L"MaxDirSizeMB", 100},
    {L"EnableMaxAge", 1},           {L"MaxAgeDays", 7},           {L"ThreadAllThreads", 1},
    {L"ThreadMain", 1},             {L"ThreadMainSync", 1},       {L"ThreadDSDISync", 1},
    {L"ThreadOnNotify", 1},         {L"ThreadGALSync", 1},        {L"ThreadOthers", 1},
    {L"ThreadHTTPCallback", 0},     {L"ThreadKeywordUpdater", 1}, {L"ThreadConnState", 1},
    {L"ThreadSpooler", 1},          {L"ThreadReaper", 1},         {L"ThreadSync1Msg", 1},
    {L"ThreadTrackedMail", 1},      {L"ThreadWaitRqst", 1},       {L"ThreadIPSrch", 1},
    {L"LogToDbgWin", 0},            {L"LogSPH", 0},               {L"LogLocks", 0},
    {L"ThreadLanes", 1},            {L"IndentCallDepth", 1},      {L"PrettyPrint", 1},
    {L"LogThreadLife", 0},          {L"MaxCallDepth", 100},       {L"AreaChanges", 1},
    {L"AreaAddins", 1},             {L"AreaMAPI", 1},             {L"AreaSync", 1},
    {L"AreaSAX", 0},                {L"AreaStream", 0},           {L"AreaProg", 0},
    {L"AreaConn", 1},               {L"AreaGen", 1},              {L"AreaMsgMpr", 0},
    {L"DetailFnAPI", 1},            {L"DetailFnInternal", 1},     {L"DetailFnDetailed", 0},
    {L"DetailFnIUnknown", 0},       {L"DetailFnCtorDtor", 0},     {L"DetailCmntGen", 1},
    {L"DetailCmntProps", 1},        {L"DetailCmntRows", 0},       {L"DetailCmntStoreInfo", 0},
    {L"DetailCmntFolderInfo", 0},   {L"DetailCmntMsgInfo", 0},    {L"DetailCmntRestrictions", 0},
    {L"DetailCmntHTTP", 1},         {L"DetailCmntParam", 1},      {L"DetailCmntIUnknown", 0},
    {L"DetailCmntSAX", 0},          {L"DetailCmntStack", 0},      {L"EnableAppDump", 0},
};

// Builds the key expected after opening or saving: the factory values with those in changed put in
// their place. FactoryKey({{L"Enabled", 1}}) differs from the plain one in Enabled alone. Only
// names in kFactoryValues are looked up, so a misspelt name in changed has no effect.
StoredValues FactoryKey(const std::map<std::wstring, DWORD> &changed = {})
{
    StoredValues values;
    for (const auto &[name, value] : kFactoryValues) {
        auto found = changed.find(name);
        values[name] = DwordValue(found == changed.end() ? value : found->second);
    }
    // Kept out of the table because it depends on the machine's temporary directory. The prefix is
    // joined on directly, so TempDirectory must end with a backslash.
    values[L"FileName"] = TextValue(LogPanel::LogPanelRegistry::TempDirectory() + L"kvx");
    return values;
}

// The controls and the keys that relabel them; the caption is the first row.
const std::pair<int, const wchar_t *> kLocalized[] = {
    {0, L"LOGCTL_CAPTION"},
    {IDC_ENABLE_LOGGING, L"LOGCTL_ENABLE_GENERAL_LOG"}, {IDC_PATH_LABEL, L"LOGCTL_PATH"},
    {IDC_PREFIX_LABEL, L"LOGCTL_PREFIX"},             {IDC_ENABLE_ROLL, L"LOGCTL_ROLL"},
    {IDC_KEEP_LOGGING, L"LOGCTL_KEEP"},               {IDC_ENABLE_MAX_DIR_SIZE, L"LOGCTL_MAX_DIR_SIZE"},
    {IDC_ENABLE_MAX_AGE, L"LOGCTL_MAX_AGE"},          {IDC_DAYS_LABEL, L"LOGCTL_DAYS"},
    {IDC_THR_ALL, L"LOGCTL_ALL"},                     {IDC_LOG_TO_DBGWIN, L"LOGCTL_LOGTODBGWIN"},
    {IDC_LOG_SPH, L"LOGCTL_LOGSPH"},                  {IDC_LOG_LOCKS, L"LOGCTL_LOGLOCKS"},
    {IDC_THREAD_LANES, L"LOGCTL_THREADLANES"},        {IDC_INDENT_CALL_DEPTH, L"LOGCTL_INDENTCALLDEPTH"},
    {IDC_PRETTY_PRINT, L"LOGCTL_PRETTYPRINT"},        {IDC_LOG_THREAD_LIFE, L"LOGCTL_LOG_THREAD_LIFE"},
    {IDC_MAX_DEPTH_LABEL, L"LOGCTL_MAX_DEPTH"},       {IDC_AREA_CHANGES, L"LOGCTL_AREA_CHANGE"},
    {IDC_AREA_ADDINS, L"LOGCTL_AREA_ADDINS"},         {IDC_AREA_SYNC, L"LOGCTL_AREA_SYNC"},
    {IDC_AREA_STREAM, L"LOGCTL_AREA_STREAM"},         {IDC_AREA_PROG, L"LOGCTL_AREA_PROG"},
    {IDC_AREA_CONN, L"LOGCTL_AREA_CONN"},             {IDC_AREA_GEN, L"LOGCTL_GEN"},
    {IDC_AREA_MSGMPR, L"LOGCTL_AREA_MSGMPR"},         {IDC_FN_API, L"LOGCTL_DET_FN_API"},
    {IDC_FN_INTERNAL, L"LOGCTL_DET_FN_INTERNAL"},     {IDC_FN_DETAILED, L"LOGCTL_DET_FN_DETAILED"},
    {IDC_FN_CTORDTOR, L"LOGCTL_DET_FN_CTORDTOR"},     {IDC_CMNT_GEN, L"LOGCTL_GEN"},
    {IDC_CMNT_PROPS, L"LOGCTL_DET_CMNT_PROPS"},       {IDC_CMNT_ROWS, L"LOGCTL_DET_CMNT_ROWS"},
    {IDC_CMNT_STOREINFO, L"LOGCTL_DET_CMNT_STOREINFO"}, {IDC_CMNT_FOLDERINFO, L"LOGCTL_DET_CMNT_FOLDERINFO"},
    {IDC_CMNT_MSGINFO, L"LOGCTL_DET_CMNT_MSGINFO"},   {IDC_CMNT_RESTRICTIONS, L"LOGCTL_DET_CMNT_RESTRICTIONS"},
    {IDC_CMNT_PARAM, L"LOGCTL_DET_CMNT_PARAM"},       {IDC_CMNT_SAX, L"LOGCTL_DET_CMNT_SAX"},
    {IDC_CMNT_STACK, L"LOGCTL_DET_CMNT_STACK"},       {IDC_CAL_TRACKING, L"LOGCTL_CAL_TRACKING"},
    {IDC_GB_FILE, L"LOGCTL_GB_FILE"},                 {IDC_GB_THREADS, L"LOGCTL_GB_OPTIONS2"},
    {IDC_GB_AREAS, L"LOGCTL_GB_OPTIONS5"},            {IDC_GB_DETAIL, L"LOGCTL_GB_OPTIONS4"},
    {IDC_GB_OTHER, L"LOGCTL_GB_OTHER"},               {IDC_GB_PRESETS, L"LOGCTL_GB_OPTIONS6"},
    {IDC_EG_FILENAME, L"LOGCTL_EG_FILENAME"},         {IDC_PURGING_LABEL, L"LOGCTL_PURGING"},
    {IDC_ROLLING_LABEL, L"LOGCTL_ROLLING"},           {IDC_FUNCTION_LABEL, L"LOGCTL_FUNCTION"},
    {IDC_COMMENT_LABEL, L"LOGCTL_COMMENT"},           {IDOK, L"LOGCTL_IDOK"},
    {IDCANCEL, L"LOGCTL_IDCANCEL"},                   {IDC_FACTORY_RESET, L"LOGCTL_PRE_FACTORY_RESET"},
    {IDC_ADVANCED, L"LOGCTL_ADV_MORE"},               {IDC_PRESET_DEFAULT, L"LOGCTL_PRE_DEFAULT"},
    {IDC_PRESET_FULL, L"LOGCTL_PRE_ALL"},             {IDC_PRESET_UITHREAD, L"LOGCTL_PRE_UI"},
    {IDC_PRESET_MAINSYNC, L"LOGCTL_MAINSYNC"},        {IDC_PRESET_GALSYNC, L"LOGCTL_GALSYNC"},
    {IDC_PRESET_CHANGES, L"LOGCTL_PRE_CHANGE"},       {IDC_PRESET_SPOOLER, L"LOGCTL_SPOOLER"},
    {IDC_PRESET_HTTPONLY, L"LOGCTL_PRE_SOAPONLY"},    {IDC_PRESET_ERRORS, L"LOGCTL_PRE_ERRORS"},
    {IDC_THREADS_ALL, L"LOGCTL_ALL"},                 {IDC_THREADS_NONE, L"LOGCTL_NONE"},
    {IDC_AREAS_ALL, L"LOGCTL_ALL"},                   {IDC_AREAS_NONE, L"LOGCTL_NONE"},
    {IDC_DETAIL_ALL, L"LOGCTL_ALL"},                  {IDC_DETAIL_NONE, L"LOGCTL_NONE"},
    {IDC_FORCE_GAL_UPDATE, L"LOGCTL_FORCEGALSYNCDELTA"}, {IDC_FORCE_GAL_RESET, L"LOGCTL_FORCEGALSYNC"},
};

// The controls that keep their template's text (or have none).
const int kUnlocalized[] = {
    IDC_LOG_PATH,      IDC_LOG_PREFIX,     IDC_MAX_FILE_SIZE,   IDC_MAX_FILE_SIZE_SPIN, IDC_FILE_SIZE_MB,
    IDC_MAX_DIR_SIZE,  IDC_MAX_DIR_SIZE_SPIN, IDC_DIR_SIZE_MB,  IDC_MAX_AGE_DAYS,    IDC_MAX_AGE_SPIN,
    IDC_THR_MAIN,      IDC_THR_MAINSYNC,   IDC_THR_DSDISYNC,    IDC_THR_ONNOTIFY,    IDC_THR_GALSYNC,
    IDC_THR_OTHERS,    IDC_THR_HTTPCB,     IDC_THR_KEYWORD,     IDC_THR_CONNSTATE,   IDC_THR_SPOOLER,
    IDC_THR_REAPER,    IDC_THR_SYNC1MSG,   IDC_THR_TRACKEDMAIL, IDC_THR_WAITRQST,    IDC_THR_IPSRCH,
    IDC_MAX_DEPTH,     IDC_MAX_DEPTH_SPIN, IDC_AREA_MAPI,       IDC_AREA_SAX,        IDC_FN_IUNKNOWN,
    IDC_CMNT_HTTP,     IDC_CMNT_IUNKNOWN,  IDC_GB_GAL,          IDC_COLLAPSED_END,   IDC_EXPANDED_END,
};

// The template's header: style, size in dialog units, font.
struct TemplateHeader {
    // Filled by ReadHeader from the raw resource. The sizes are in dialog units, not pixels, so
    // they do not depend on the screen's scaling.
    DWORD style = 0;
    WORD items = 0;
    short cx = 0, cy = 0;
    WORD points = 0;
    std::wstring font;
};

// Steps over one field of variable length in a dialog template and returns the address after it.
// The field is either the marker 0xFFFF followed by a number, 4 bytes in all, or a text ending
// with a null.
const BYTE *SkipNameOrOrdinal(const BYTE *at)
{
    const WORD *word = reinterpret_cast<const WORD *>(at);
    if (*word == 0xFFFF) {
        return at + 4;
    }
    // The extra 1 covers the null. "AB" takes three words, 6 bytes; an empty field is a lone null
    // and takes 2.
    return reinterpret_cast<const BYTE *>(word + wcslen(reinterpret_cast<const wchar_t *>(word)) + 1);
}

// Reads the template straight from the resource, without making a window. It returns false and
// leaves the header at its defaults when the resource is missing or is not in the extended format;
// the offsets below hold for that format only.
bool ReadHeader(int id, TemplateHeader &header)
{
    // Null names the running executable, so the dialog's resources must be linked into this test
    // program.
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    const BYTE *base = found ? static_cast<const BYTE *>(LockResource(LoadResource(module, found))) : nullptr;
    // The second word of an extended template is 0xFFFF. In an older template the style would be
    // in that place and the fields would lie at other offsets.
    if (!base || reinterpret_cast<const WORD *>(base)[1] != 0xFFFF) {
        return false;
    }
    memcpy(&header.style, base + 12, sizeof(DWORD));
    memcpy(&header.items, base + 16, sizeof(WORD));
    memcpy(&header.cx, base + 22, sizeof(short));
    memcpy(&header.cy, base + 24, sizeof(short));
    // The menu, the window class and the title follow the fixed part in this order. Each may have
    // any length, so the font can only be found by stepping over all three.
    const BYTE *at = SkipNameOrOrdinal(SkipNameOrOrdinal(SkipNameOrOrdinal(base + 26)));
    memcpy(&header.points, at, sizeof(WORD));
    // The point size, weight, italic flag and character set take 6 bytes before the font's name.
    // These fields exist only in a template that sets a font, as this one is expected to.
    header.font = reinterpret_cast<const wchar_t *>(at + 6);
    return true;
}

class LogPanelDialog : public LogPanelTest {};

TEST_F(LogPanelDialog, TheTemplateHoldsEveryControlInAFixedFrameWithTheProgramIcon)
{
    TemplateHeader header;
    ASSERT_TRUE(ReadHeader(IDD_KVXLOGPANEL_DIALOG, header));
    EXPECT_EQ(640, header.cx);
    EXPECT_EQ(371, header.cy);
    EXPECT_EQ(8, header.points);
    EXPECT_EQ(L"MS Shell Dlg", header.font);
    // Without a thick frame the user cannot drag the window to another size; only the Advanced
    // button changes it.
    EXPECT_EQ(0u, header.style & WS_THICKFRAME);
    // Each control must be in exactly one of the two tables. The 1 is taken off for the caption's
    // row, which is no control. A control added to the template but to neither table makes the
    // counts differ here.
    EXPECT_EQ(std::size(kLocalized) - 1 + std::size(kUnlocalized), header.items);
    EXPECT_NE(nullptr, FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                     reinterpret_cast<LPCWSTR>(RT_GROUP_ICON)));
    HICON big = nullptr;
    HICON small = nullptr;
    HICON dragged = nullptr;
    EXPECT_EQ(IDCANCEL, Run([&](WindowDriver &d) {
        for (const auto &[id, key] : kLocalized) {
            // Id 0 is the caption's row and has no control to look up.
            if (id) {
                d.Control(id);
            }
        }
        for (int id : kUnlocalized) {
            d.Control(id);
        }
        // The icons are asked for while the window exists. The large, the small and the drag icon
        // are then expected to be one and the same handle.
        big = reinterpret_cast<HICON>(SendMessageW(d.Window(), WM_GETICON, ICON_BIG, 0));
        small = reinterpret_cast<HICON>(SendMessageW(d.Window(), WM_GETICON, ICON_SMALL, 0));
        dragged = reinterpret_cast<HICON>(SendMessageW(d.Window(), WM_QUERYDRAGICON, 0, 0));
        d.PressCancel();
    }));
    EXPECT_NE(nullptr, big);
    EXPECT_EQ(big, small);
    EXPECT_EQ(big, dragged);
}

TEST_F(LogPanelDialog, EveryTextOfTheTableComesFromTheMessageTables)
{
    std::vector<std::wstring> shown;
    EXPECT_EQ(IDCANCEL, Run([&](WindowDriver &d) {
        // The advanced part is opened first, so the button that opened it has changed its text by
        // the time it is read.
        d.Click(IDC_ADVANCED);
        for (const auto &[id, key] : kLocalized) {
            // Texts are collected in the order of the table, with the window's caption for id 0,
            // so shown[i] belongs to kLocalized[i].
            shown.push_back(id ? d.Text(id) : WindowText(d.Window()));
        }
        d.PressCancel();
    }));
    // The loop below pairs the two lists by index, so the test stops here if their lengths differ.
    ASSERT_EQ(std::size(kLocalized), shown.size());
    // One text is compared with a literal. The loop alone would also pass if the dialog and the
    // lookup both gave the same wrong text.
    EXPECT_EQ(L"Korvex Logging Control", shown[0]);
    for (size_t i = 0; i < shown.size(); ++i) {
        const std::wstring key = kLocalized[i].second;
        // The Advanced button tells what it does next: the part is expanded here.
        const std::wstring expected = Util::GetLocalizedString(key == L"LOGCTL_ADV_MORE" ? L"LOGCTL_ADV_LESS" : key.c_str());
        EXPECT_EQ(expected, shown[i]) << key;
    }
}

TEST_F(LogPanelDialog, TheNumberFieldsTakeTheirDigitsAndRanges)
{
    // The number of characters follows from the upper end: 999 needs three digits, 9999 needs
    // four. The two have to change together.
    struct Limit {
        int edit, upDown;
        int chars, top;
    } limits[] = {{IDC_MAX_FILE_SIZE, IDC_MAX_FILE_SIZE_SPIN, 3, 999},
                  {IDC_MAX_DIR_SIZE, IDC_MAX_DIR_SIZE_SPIN, 4, 9999},
                  {IDC_MAX_AGE_DAYS, IDC_MAX_AGE_SPIN, 3, 999},
                  {IDC_MAX_DEPTH, IDC_MAX_DEPTH_SPIN, 3, 999}};
    Run([&](WindowDriver &d) {
        for (const Limit &limit : limits) {
            SCOPED_TRACE(limit.edit);
            int low = 0, high = 0;
            // This message returns the range through two pointers to int, which works because the
            // dialog runs in the test's own process.
            SendMessageW(d.Control(limit.upDown), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low),
                         reinterpret_cast<LPARAM>(&high));
            EXPECT_EQ(1, low);
            EXPECT_EQ(limit.top, high);
            EXPECT_EQ(limit.chars, static_cast<int>(SendMessageW(d.Control(limit.edit), EM_GETLIMITTEXT, 0, 0)));
            // The style blocks letters typed by the user, but not text set by a program. Save
            // therefore still has to cope with a text such as "abc".
            EXPECT_TRUE(GetWindowLongPtrW(d.Control(limit.edit), GWL_STYLE) & ES_NUMBER);
        }
        d.PressCancel();
    });
}

TEST_F(LogPanelDialog, OpeningWritesEveryMissingValueWithItsFactoryValueAndCancelKeepsThem)
{
    // Two values are stored and all others are missing. Opening must keep these two, each the
    // opposite of its factory value, and add the rest.
    Store(L"Enabled", DwordValue(1));
    Store(L"ThreadMain", DwordValue(0));
    bool mainChecked = true, mainEnabled = true, allChecked = false, calendarShown = true;
    std::wstring directory, prefix;
    EXPECT_EQ(IDCANCEL, Run([&](WindowDriver &d) {
        // ASSERT_TRUE leaves only this script, not the test; the checks after Run still take
        // place.
        ASSERT_TRUE(d.Click(IDC_ADVANCED));
        mainChecked = d.Checked(IDC_THR_MAIN);
        mainEnabled = d.Enabled(IDC_THR_MAIN);
        allChecked = d.Checked(IDC_THR_ALL);
        calendarShown = d.Visible(IDC_CAL_TRACKING);
        directory = d.Text(IDC_LOG_PATH);
        prefix = d.Text(IDC_LOG_PREFIX);
        d.PressCancel();
    }));
    // Cancel does not take back what opening wrote. The comparison covers the whole key, so it
    // also shows that ShowAppDump, which is not in the table, is not added.
    EXPECT_EQ(FactoryKey({{L"Enabled", 1}, {L"ThreadMain", 0}}), Snapshot());
    EXPECT_FALSE(mainChecked);
    // ThreadAllThreads was missing and so counts as 1, which disables the single boxes. The stored
    // 0 of ThreadMain is still shown as unchecked beneath it.
    EXPECT_FALSE(mainEnabled);
    EXPECT_TRUE(allChecked);
    EXPECT_FALSE(calendarShown);
    EXPECT_EQ(LogPanel::LogPanelRules::WithoutTrailingBackslashes(TempDirectory()), directory);
    EXPECT_EQ(L"kvx", prefix);
}

TEST_F(LogPanelDialog, CalendarTrackingShowsOnlyWhenShowAppDumpIsAboveZero)
{
    // Each case starts with EnableAppDump at 1. Where the box is hidden, the value must fall to 0
    // just by opening, although the dialog is cancelled; where it is shown, the 1 must remain.
    struct Case {
        const char *name;
        bool showAppDump;
        DWORD show;
        bool shown;
        DWORD dumpAfter;
    } cases[] = {{"missing", false, 0, false, 0}, {"zero", true, 0, false, 0}, {"one", true, 1, true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySandbox::Clean();
        Store(L"EnableAppDump", DwordValue(1));
        // A missing value and a stored 0 are separate cases: for the first one nothing may be
        // stored at all.
        if (c.showAppDump) {
            Store(L"ShowAppDump", DwordValue(c.show));
        }
        // Starts as the opposite of the expected state, so a script that never ran cannot pass.
        bool shown = !c.shown, checked = false;
        Run([&](WindowDriver &d) {
            shown = d.Visible(IDC_CAL_TRACKING);
            checked = d.Checked(IDC_CAL_TRACKING);
            d.PressCancel();
        });
        EXPECT_EQ(c.shown, shown);
        EXPECT_EQ(c.dumpAfter != 0, checked);
        EXPECT_EQ(c.dumpAfter, StoredDword(L"EnableAppDump"));
    }
}

TEST_F(LogPanelDialog, StoredValuesOfAnotherTypeOrSizeAreShownAsFactoryAndReplacedOnlyBySave)
{
    // Each entry breaks one rule: text in place of a number, a number of 2 bytes instead of 4, the
    // right 4 bytes under the wrong type, and a path of 303 characters, longer than the usual 260
    // of MAX_PATH.
    const StoredValues odd = {
        {L"Enabled", TextValue(L"1")},
        {L"ThreadMain", {REG_DWORD, {0, 0}}},
        {L"AreaSAX", {REG_BINARY, {1, 0, 0, 0}}},
        {L"MaxFileSizeMB", TextValue(L"55")},
        {L"FileName", TextValue(L"C:\\" + std::wstring(300, L'x'))},
    };
    for (const auto &[name, value] : odd) {
        Store(name, value);
    }
    std::map<int, bool> checks;
    std::wstring size, directory;
    auto look = [&](WindowDriver &d) {
        d.Click(IDC_ADVANCED);
        for (int id : {IDC_ENABLE_LOGGING, IDC_THR_MAIN, IDC_AREA_SAX}) {
            checks[id] = d.Checked(id);
        }
        size = d.Text(IDC_MAX_FILE_SIZE);
        directory = d.Text(IDC_LOG_PATH);
    };
    EXPECT_EQ(IDCANCEL, Run([&](WindowDriver &d) {
        look(d);
        d.PressCancel();
    }));
    // Factory values, not converted ones: the text "1" does not check Enabled, and the binary 1
    // does not check the SAX area. ThreadMain is checked because its factory value is 1, though
    // its two stored bytes are 0.
    EXPECT_EQ((std::map<int, bool>{{IDC_ENABLE_LOGGING, false}, {IDC_THR_MAIN, true}, {IDC_AREA_SAX, false}}), checks);
    EXPECT_EQ(L"10", size);
    EXPECT_EQ(LogPanel::LogPanelRules::WithoutTrailingBackslashes(TempDirectory()), directory);
    // Cancelled: the odd values stay, the missing ones were written.
    const StoredValues stored = Snapshot();
    for (const auto &[name, value] : odd) {
        EXPECT_EQ(value, stored.at(name)) << testing::PrintToString(name);
    }
    EXPECT_EQ(DwordValue(1), stored.at(L"ThreadMainSync"));
    // Save without a change writes what the dialog shows.
    EXPECT_EQ(IDOK, Run([&](WindowDriver &d) { d.PressOk(); }));
    // Though the user changed nothing, this Save has to write, since what is shown differs from
    // what is stored. The result is the full factory key, with the right types.
    EXPECT_EQ(FactoryKey(), Snapshot());
}

TEST_F(LogPanelDialog, BadFileNamesAndNumbersBeyondTheFieldsOpenAndSaveAsTheyAre)
{
    // A null directory means that the temporary directory is expected. The path is split at its
    // last backslash: a name without one is dropped as a whole, the prefix included, and one
    // ending in two keeps the first in the directory and has an empty prefix. The last case lacks
    // the closing null and must still be read to its end.
    struct Case {
        const char *name;
        StoredValue fileName;
        const wchar_t *directory, *prefix;
    } cases[] = {
        {"no backslash", TextValue(L"kvxonly"), nullptr, L"kvx"},
        {"trailing backslashes", TextValue(L"C:\\windows\\\\"), L"C:\\windows\\", L""},
        {"a number", DwordValue(5), nullptr, L"kvx"},
        {"unterminated", {REG_SZ, {'C', 0, ':', 0, '\\', 0, 'k', 0}}, L"C:", L"k"},
    };
    const std::wstring temp = LogPanel::LogPanelRules::WithoutTrailingBackslashes(TempDirectory());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySandbox::Clean();
        Store(L"FileName", c.fileName);
        // Six digits, where the field lets the user type four. The limit applies to typing only,
        // so the stored number must be shown whole and not cut to 1234.
        Store(L"MaxDirSizeMB", DwordValue(123456));
        Store(L"MaxCallDepth", DwordValue(0xFFFFFFFF));
        std::wstring directory, prefix, dirSize, depth;
        EXPECT_EQ(IDCANCEL, Run([&](WindowDriver &d) {
            directory = d.Text(IDC_LOG_PATH);
            prefix = d.Text(IDC_LOG_PREFIX);
            dirSize = d.Text(IDC_MAX_DIR_SIZE);
            depth = d.Text(IDC_MAX_DEPTH);
            d.PressCancel();
        }));
        EXPECT_EQ(c.directory ? std::wstring(c.directory) : temp, directory);
        EXPECT_EQ(c.prefix, prefix);
        EXPECT_EQ(L"123456", dirSize);
        // The largest DWORD, shown without a sign; treated as a signed number it would read -1.
        EXPECT_EQ(L"4294967295", depth);
        EXPECT_EQ(c.fileName, Snapshot().at(L"FileName"));
        EXPECT_EQ(0xFFFFFFFFu, StoredDword(L"MaxCallDepth"));
    }
}

TEST_F(LogPanelDialog, TurningLoggingOffDisablesTheSettingsButNotTheButtons)
{
    // These values make every watched control start enabled: the single thread boxes need logging
    // on and All off. Otherwise the later change to disabled would prove nothing.
    Store(L"Enabled", DwordValue(1));
    Store(L"ThreadAllThreads", DwordValue(0));
    Store(L"MaxFileSizeMB", DwordValue(25));
    std::map<int, bool> on, off;
    std::wstring sizeAfterOff;
    const int watched[] = {IDC_THR_MAIN,   IDC_THR_ALL,      IDC_LOG_PATH,        IDC_MAX_DIR_SIZE,   IDC_KEEP_LOGGING,
                           IDC_AREA_SAX,   IDC_CMNT_STACK,   IDC_MAX_DEPTH,       IDC_PRESET_DEFAULT, IDC_THREADS_NONE,
                           IDC_AREAS_ALL,  IDC_DETAIL_NONE,  IDC_FACTORY_RESET,   IDC_ADVANCED,       IDOK,
                           IDCANCEL,       IDC_GB_THREADS,   IDC_ROLLING_LABEL};
    Run([&](WindowDriver &d) {
        d.Click(IDC_ADVANCED);
        for (int id : watched) {
            on[id] = d.Enabled(id);
        }
        // An edit that is never saved. Turning logging off has to drop the 77 and show the loaded
        // 25 again.
        d.SetText(IDC_MAX_FILE_SIZE, L"77");
        d.SetCheck(IDC_ENABLE_LOGGING, false);
        for (int id : watched) {
            off[id] = d.Enabled(id);
        }
        sizeAfterOff = d.Text(IDC_MAX_FILE_SIZE);
        // The single-file box takes the directory limits with it.
        d.SetCheck(IDC_ENABLE_LOGGING, true);
        // Without rolling there is a single file, so the limit on the directory's size is
        // disabled, while the size of that file can still be set.
        d.SetCheck(IDC_ENABLE_ROLL, false);
        EXPECT_FALSE(d.Enabled(IDC_MAX_DIR_SIZE));
        EXPECT_FALSE(d.Enabled(IDC_ENABLE_MAX_DIR_SIZE));
        EXPECT_TRUE(d.Enabled(IDC_MAX_FILE_SIZE));
        d.SetCheck(IDC_THR_ALL, true);
        EXPECT_FALSE(d.Enabled(IDC_THR_MAIN));
        d.PressCancel();
    });
    // Checked in both directions: the controls named here must stay enabled with logging off, and
    // every other watched one must be disabled. A new id in watched must be added to this
    // condition if it is a button, a group frame or a plain label.
    for (int id : watched) {
        EXPECT_TRUE(on[id]) << id;
        const bool button = id == IDC_PRESET_DEFAULT || id == IDC_THREADS_NONE || id == IDC_AREAS_ALL ||
                            id == IDC_DETAIL_NONE || id == IDC_FACTORY_RESET || id == IDC_ADVANCED || id == IDOK ||
                            id == IDCANCEL || id == IDC_GB_THREADS || id == IDC_ROLLING_LABEL;
        EXPECT_EQ(button, off[id]) << id;
    }
    // Turned off, the single-file size goes back to what was loaded.
    EXPECT_EQ(L"25", sizeAfterOff);
}

TEST_F(LogPanelDialog, SaveWithADirectoryThatDoesNotExistStaysOpenWithTheFocusOnThePath)
{
    Store(L"Enabled", DwordValue(1));
    bool focused = false, open = false;
    StoredValues before, after;
    EXPECT_EQ(IDCANCEL, Run([&](WindowDriver &d) {
        // Taken after opening, which writes the missing values, so that any later difference is
        // the work of Save.
        before = Snapshot();
        d.SetText(IDC_LOG_PATH, L"C:\\no\\such\\folder");
        // A second, valid change. If Save wrote some values before checking the directory, this
        // one would show up in the snapshot after it.
        d.SetCheck(IDC_ENABLE_MAX_AGE, false);
        m_ui.ExpectMessageBox(L"The specified Log File directory does not exist.", IDOK);
        d.PressOk();
        // GetFocus sees only the windows of the calling thread, so this has to be asked from the
        // script, which runs on the dialog's thread.
        focused = GetFocus() == d.Control(IDC_LOG_PATH);
        open = IsWindowVisible(d.Window()) != FALSE;
        after = Snapshot();
        d.PressCancel();
    }));
    EXPECT_TRUE(focused);
    EXPECT_TRUE(open);
    EXPECT_EQ(before, after);
    const std::vector<Util::UiRequest> requests = m_ui.Requests();
    // One request comes before the message box, so two in all means that Save reported a single
    // error. The check also guards the index used below.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(L"Error", requests[1].caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), requests[1].type);
}

TEST_F(LogPanelDialog, TheDirectoryLimitUnderTenSingleFilesIsRefusedThenALargerOneIsSaved)
{
    Store(L"Enabled", DwordValue(1));
    Store(L"EnableMaxDirSize", DwordValue(1));
    bool focused = false;
    DWORD afterRefusal = 0;
    EXPECT_EQ(IDOK, Run([&](WindowDriver &d) {
        // Ten files of 20 MB need 200 MB. 150 is refused, and 200, exactly ten times, is accepted,
        // so the limit itself counts as enough.
        d.SetText(IDC_MAX_FILE_SIZE, L"20");
        d.SetText(IDC_MAX_DIR_SIZE, L"150");
        m_ui.ExpectMessageBox(L"'Max Size of KVXLogs Directory' must be at least ten times 'Max Size of Single Log "
                              L"File'.",
                              IDOK);
        d.PressOk();
        focused = GetFocus() == d.Control(IDC_MAX_DIR_SIZE);
        // Still the factory 100 that opening wrote: the refused Save must not have stored the 150.
        afterRefusal = StoredDword(L"MaxDirSizeMB");
        d.SetText(IDC_MAX_DIR_SIZE, L"200");
        // The same dialog is saved again, which works because the refusal left it open. The IDOK
        // that Run returns comes from this second try.
        d.PressOk();
    }));
    EXPECT_TRUE(focused);
    EXPECT_EQ(100u, afterRefusal);
    EXPECT_EQ(200u, StoredDword(L"MaxDirSizeMB"));
    EXPECT_EQ(20u, StoredDword(L"MaxFileSizeMB"));
    EXPECT_EQ(L"Error", m_ui.Requests().at(1).caption);
}

TEST_F(LogPanelDialog, SaveWritesWhatTheFieldsHoldAndNothingWhenNothingChanged)
{
    // A folder that exists, since Save refuses a directory it cannot find.
    TempDir folder;
    Store(L"Enabled", DwordValue(1));
    // Unchanged: nothing is written, not even a value deleted meanwhile.
    EXPECT_EQ(IDOK, Run([&](WindowDriver &d) {
        // Deleted behind the open dialog's back. A Save that wrote all values regardless of
        // changes would bring it back, and the check for 0xBAD would fail.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kLogKey, L"AreaGen");
        d.PressOk();
    }));
    EXPECT_EQ(0xBADu, StoredDword(L"AreaGen"));
    EXPECT_EQ(IDOK, Run([&](WindowDriver &d) {
        // The three backslashes at the end must be dropped before the prefix is joined on, so that
        // just one stands between the folder and "trace".
        d.SetText(IDC_LOG_PATH, folder.Path().wstring() + L"\\\\\\");
        d.SetText(IDC_LOG_PREFIX, L"trace");
        // An empty number field is saved with its factory value, 10 here and 100 for the
        // directory, and not as 0.
        d.SetText(IDC_MAX_FILE_SIZE, L"");
        d.SetText(IDC_MAX_DIR_SIZE, L"");
        // Pasted text: the field's leading digits count, none count as empty.
        d.SetText(IDC_MAX_AGE_DAYS, L"abc");
        d.Click(IDC_ADVANCED);
        // Reading stops at the first character that is no digit, so "12ab" is saved as 12.
        d.SetText(IDC_MAX_DEPTH, L"12ab");
        d.PressOk();
    }));
    const StoredValues stored = Snapshot();
    EXPECT_EQ(TextValue(folder.Path().wstring() + L"\\trace"), stored.at(L"FileName"));
    EXPECT_EQ(DwordValue(10), stored.at(L"MaxFileSizeMB"));
    EXPECT_EQ(DwordValue(100), stored.at(L"MaxDirSizeMB"));
    EXPECT_EQ(DwordValue(7), stored.at(L"MaxAgeDays"));
    EXPECT_EQ(DwordValue(12), stored.at(L"MaxCallDepth"));
    // The value deleted in the first round is back because opening the dialog a second time wrote
    // it as missing.
    EXPECT_EQ(DwordValue(1), stored.at(L"AreaGen"));
    // The same number of values as in a factory key: Save added none under another name.
    EXPECT_EQ(FactoryKey().size(), stored.size());
}

TEST_F(LogPanelDialog, AFailedWriteIsReportedWithTheValueNameAndTheDialogStaysOpen)
{
    bool open = false;
    EXPECT_EQ(IDCANCEL, Run([&](WindowDriver &d) {
        // The key vanishes after the dialog has read it, so the failure comes in Save and not on
        // opening.
        RegDeleteTreeW(HKEY_CURRENT_USER, kLogKey);
        // A change is needed, as Save writes nothing without one. The message names Enabled, the
        // value whose write fails.
        d.SetCheck(IDC_ENABLE_LOGGING, true);
        m_ui.ExpectMessageBox(L"Failed to set registry value Enabled", IDOK);
        d.PressOk();
        open = IsWindowVisible(d.Window()) != FALSE;
        d.PressCancel();
    }));
    EXPECT_TRUE(open);
    EXPECT_EQ(L"KVX Logging Control", m_ui.Requests().at(1).caption);
    // The failed Save must not create the key again.
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kLogKey));
}

TEST_F(LogPanelDialog, WithoutTheLoggingKeyTheFactoryValuesShowAndSaveReportsTheKey)
{
    // Held until the end of the test, since both the opening and the two Saves have to meet the
    // refusal.
    ReadOnlyKey locked(HKEY_CURRENT_USER, kLogKey);
    bool lanes = false, open = false;
    std::wstring depth;
    const std::wstring refusal = L"Failed to create registry key HKEY_CURRENT_USER\\Software\\Korvex\\Logging";
    EXPECT_EQ(IDCANCEL, Run([&](WindowDriver &d) {
        // With nothing to read, the dialog falls back on the factory values: lanes on and a depth
        // of 100.
        lanes = d.Checked(IDC_THREAD_LANES);
        depth = d.Text(IDC_MAX_DEPTH);
        // What is shown was never read: Save must write it, changed or not.
        m_ui.ExpectMessageBox(refusal, IDOK);
        d.PressOk();
        // The second try has a real change. Both tries must end in the same message with the
        // dialog still open.
        d.SetCheck(IDC_ENABLE_LOGGING, true);
        m_ui.ExpectMessageBox(refusal, IDOK);
        d.PressOk();
        open = IsWindowVisible(d.Window()) != FALSE;
        d.PressCancel();
    }));
    EXPECT_TRUE(lanes);
    EXPECT_EQ(L"100", depth);
    EXPECT_TRUE(open);
    EXPECT_EQ(L"KVX Logging Control", m_ui.Requests().at(1).caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), m_ui.Requests().at(1).type);
    EXPECT_TRUE(Snapshot().empty());
}

TEST_F(LogPanelDialog, TheLegacyValueIsDeletedOrItsRefusalReportedBeforeTheCallDepthIsWritten)
{
    // The first part of the test: opening alone, even when cancelled, deletes the old value from
    // the machine's product key.
    Store(L"verboseLogging", DwordValue(1), HKEY_LOCAL_MACHINE, kProductKey);
    EXPECT_EQ(IDCANCEL, Run([](WindowDriver &d) { d.PressCancel(); }));
    EXPECT_EQ(0xBADu, StoredDword(L"verboseLogging", HKEY_LOCAL_MACHINE, kProductKey));

    // Stored again before the key is locked, as the lock would refuse this write too. From here on
    // the deletion fails.
    Store(L"verboseLogging", DwordValue(1), HKEY_LOCAL_MACHINE, kProductKey);
    ReadOnlyKey locked(HKEY_LOCAL_MACHINE, kProductKey);
    // Without a change nothing is written and no warning shows.
    EXPECT_EQ(IDOK, Run([](WindowDriver &d) { d.PressOk(); }));
    std::vector<std::pair<DWORD, DWORD>> atWarning;
    // SetHandler gives back the handler it replaces, here the fixture's scripted one. It is kept
    // so that the new handler can pass each request on and the scripted answers still work.
    Util::UiHandler scripted = Util::UiSeam::SetHandler(nullptr);
    Util::UiSeam::SetHandler([&](const Util::UiRequest &request) {
        // Other kinds of request also come through here, so only message boxes are recorded,
        // together with what the registry holds at that moment.
        if (request.kind == Util::UiRequest::Kind::MessageBox) {
            atWarning.emplace_back(StoredDword(L"Enabled"), StoredDword(L"MaxCallDepth"));
        }
        return scripted(request);
    });
    EXPECT_EQ(IDOK, Run([&](WindowDriver &d) {
        d.SetCheck(IDC_ENABLE_LOGGING, true);
        d.Click(IDC_ADVANCED);
        d.SetText(IDC_MAX_DEPTH, L"300");
        m_ui.ExpectMessageBox(L"Unable to delete the old VerboseLogging registry value.  Please delete it.", IDOK);
        d.PressOk();
    }));
    // The wrapper refers to local variables of this test and must not outlive them, so the
    // scripted handler is put back before they go.
    Util::UiSeam::SetHandler(scripted);
    // Every other value is written before the warning, the call depth after it.
    EXPECT_EQ((std::vector<std::pair<DWORD, DWORD>>{{1, 100}}), atWarning);
    EXPECT_EQ(300u, StoredDword(L"MaxCallDepth"));
    EXPECT_EQ(1u, StoredDword(L"Enabled"));
    EXPECT_EQ(1u, StoredDword(L"verboseLogging", HKEY_LOCAL_MACHINE, kProductKey));
    // The warning is the last request of several Runs, so it is taken from the end and not by a
    // fixed index.
    const Util::UiRequest warning = m_ui.Requests().back();
    EXPECT_EQ(L"Access Denied", warning.caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), warning.type);
}

}  // namespace
}  // namespace Korvex::Test

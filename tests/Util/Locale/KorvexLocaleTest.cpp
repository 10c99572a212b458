// Message tables: the table text form, reading tables from the library's resources, the choice of
// the language and the lookups with their fallbacks. The tables load once per process, so the
// cases that choose a language run in a child process each.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/OutlookRegistry.h"
#include "HostProcess.h"
#include "Locale/KorvexLocale.h"
#include "Locale/LocaleResource.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "TempDir.h"
#include "TestSeed.h"

namespace {

using Korvex::Test::LogCapture;
using Korvex::Test::OutlookRegistry;
using Korvex::Test::RegistrySandbox;
using namespace Korvex::Util;

using Korvex::Test::kProductKey;

LocaleMap Parse(const std::string &bytes, const LocaleBrands &brands = {L"Korvex", L"KXS"})
{
    LocaleMap map;
    ParseLocaleSettings(bytes.data(), bytes.size(), map, brands);
    return map;
}

// The UTF-16 form: the byte-order mark and the text's code units.
std::string Utf16(const std::wstring &text)
{
    std::wstring marked = L"\xFEFF" + text;
    return std::string(reinterpret_cast<const char *>(marked.data()), marked.size() * sizeof(wchar_t));
}

struct ParseCase {
    const char *what;
    std::string table;
    LocaleMap expected;
    LocaleBrands brands = {L"Korvex", L"KXS"};
};

TEST(LocaleParser, TableOfCases)
{
    const ParseCase cases[] = {
        {"every equals sign is consumed; a last line without a break is lost",
         "k = x=y\nv = a\\u003db\np = [korvex]/[KXS]\nlast = z",
         {{L"k", L"xy"}, {L"v", L"a=b"}, {L"p", L"Acme/KXS"}},
         {L"Acme", L"KXS"}},
        {"spaces in keys are dropped", "inbox = Inbox\na b = c\n", {{L"inbox", L"Inbox"}, {L"ab", L"c"}}},
        {"leading spaces of a value are dropped, inner and trailing ones stay", "k =   a  b  \n",
         {{L"k", L"a  b  "}}},
        {"placeholders in any case; others stay; none in keys",
         "p = [korvex]-[KORVEX]-[Korvex]-[plxKOR]-[kxs]-[other]-[KORVE\n[KORVEX]k = v\n",
         {{L"p", L"Acme-Acme-Acme-Acme-Srv-[other]-[KORVE"}, {L"[KORVEX]k", L"v"}},
         {L"Acme", L"Srv"}},
        {"escapes for line feed, carriage return and backslash", "e = a\\nb\\rc\\\\d\n",
         {{L"e", L"a\nb\rc\\d"}}},
        {"a backslash before another character stays", "pc = 100\\%\n", {{L"pc", L"100\\%"}}},
        {"code units; zero and non-hexadecimal digits store nothing",
         "u = \\u00e9\\u00E9\nz = \\u0000x\nh = \\uzzzzx\nt = a\\u00", 
         {{L"u", L"\x00e9\x00e9"}, {L"z", L"x"}, {L"h", L"x"}}},
        {"the later of two equal keys wins", "k = one\nk = two\n", {{L"k", L"two"}}},
        {"comment lines store nothing; a number sign inside a value is text",
         "# k = v\n#x\\\r\ny = 1\nk = a#b\n", {{L"y", L"1"}, {L"k", L"a#b"}}},
        {"a line without an equals sign is a key with an empty text", "lonely\n", {{L"lonely", L""}}},
        {"a line starting with an equals sign stores nothing and leaks nothing", "= v\nk = x\n\n", {{L"k", L"x"}}},
        {"CR, LF and CR LF end lines", "a = 1\rb = 2\r\nc = 3\nd = 4\r", 
         {{L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}, {L"d", L"4"}}},
        {"a backslash before CR or CR LF joins lines", "k = one\\\r\ntwo\nj = a\\\rb\n",
         {{L"k", L"onetwo"}, {L"j", L"ab"}}},
        {"a backslash before a lone LF stays", "k = one\\\ntwo\n", {{L"k", L"one\\"}, {L"two", L""}}},
        {"8-bit keys are trimmed of white space", "\tk\t = v\n", {{L"k", L"v"}}},
        {"the UTF-16 form: no u escapes, no trimming", Utf16(L"k = x=y\r\nw = \\u0041\n\tt = \x4e2d\n"),
         {{L"k", L"xy"}, {L"w", L"\\u0041"}, {L"\tt", L"\x4e2d"}}},
        {"the UTF-16 form joins lines and ends at a missing break too", Utf16(L"k = a\\\r\nb\nlast = z"),
         {{L"k", L"ab"}}},
        {"a brand's percent sign is doubled only in format texts",
         "t = [KORVEX] Mail\nf = [KORVEX]: %s\ne = [KXS] \\u0025d\n",
         {{L"t", L"50% Mail"}, {L"f", L"50%%: %s"}, {L"e", L"S%%rv %d"}},
         {L"50%", L"S%rv"}},
        {"one byte is no table", "k", {}},
        {"an empty table", "", {}},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, Parse(c.table, c.brands));
    }
}

TEST(LocaleParser, BoundedFuzzStaysInsideTheInputAndKeepsItsRules)
{
    const char alphabet[] = "ab =\\\\[]#\r\n\t%uU0e9KORVEXkxsPLX";
    std::mt19937 random(Korvex::Test::TestSeed(20240611));
    std::uniform_int_distribution<size_t> length(0, 64);
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    for (int round = 0; round < 3000; ++round) {
        std::string table;
        for (size_t n = length(random); n > 0; --n) {
            table += alphabet[pick(random)];
        }
        const bool wide = round % 4 == 0;
        LocaleMap map = wide ? Parse(Utf16(std::wstring(table.begin(), table.end()))) : Parse(table);
        for (const auto &[key, value] : map) {
            ASSERT_FALSE(key.empty()) << table;
            ASSERT_EQ(std::wstring::npos, key.find(L' ')) << table;
            ASSERT_EQ(std::wstring::npos, key.find(L'=')) << table;
            ASSERT_TRUE(value.empty() || value[0] != L' ') << table;
        }
    }
}

HMODULE ToolsModule()
{
    return GetModuleHandleW(L"KVXTOOLS32.dll");
}

TEST(LocaleTables, ALanguageWithoutTablesGetsTheNeutralOneAndNoTablesLeaveTheMapAlone)
{
    LogCapture log;
    LocaleMap german;
    EXPECT_TRUE(PopulateLocaleMap(ToolsModule(), 1031, german, LocaleIds::MessageTable, {L"Korvex", L"KXS"}));
    EXPECT_EQ(L"Posteingang", german[L"inbox"]);
    EXPECT_EQ(0u, log.Warnings());

    LocaleMap mexican;
    EXPECT_TRUE(PopulateLocaleMap(ToolsModule(), 2058, mexican, LocaleIds::MessageTable, {L"Korvex", L"KXS"}));
    EXPECT_EQ(L"Inbox", mexican[L"inbox"]);
    EXPECT_EQ(1u, log.Count(LogBits::Warning, L"InitLocaleMapping: can't load mappimg for LCID = 80a . Will use default one"));

    log.Clear();
    LocaleMap kept{{L"k", L"v"}};
    EXPECT_FALSE(PopulateLocaleMap(GetModuleHandleW(nullptr), 1031, kept, LocaleIds::MessageTable, {}));
    EXPECT_EQ((LocaleMap{{L"k", L"v"}}), kept);
    EXPECT_EQ(1u, log.Count(LogBits::Warning, L"can't load mappimg for LCID = 407 "));
    EXPECT_EQ(1u, log.Count(LogBits::Warning, L"InitLocaleMapping: can't load any locale mapping for LCID = 407."));
}

TEST(LocaleTables, FolderNamesMapBackToTheirKeys)
{
    const LocaleMap language = {{L"inbox", L"Posteingang"}, {L"trash", L"Papierkorb"}, {L"junk", L"Papierkorb"},
                                {L"sent", L""},             {L"notes", L"Notizen"},    {L"tasks", L"Aufgaben"}};
    LocaleMap reverse;
    PopulateReverseMap(language, reverse);
    const LocaleMap expected = {
        {L"Posteingang", L"inbox"}, {L"Papierkorb", L"junk"}, {L"", L"sent"}, {L"Aufgaben", L"tasks"}};
    EXPECT_EQ(expected, reverse);
}

TEST(LocaleLookup, MissingTextsComeBackAsTheCallersOwnPointer)
{
    const wchar_t key[] = L"NO_SUCH_KEY_ANYWHERE";
    EXPECT_EQ(key, GetLocalizedString(key));
    EXPECT_EQ(key, GetNeutralString(key));
    const wchar_t notAFolder[] = L"Not a folder name";
    EXPECT_EQ(notAFolder, ConvertLocalizedToNeutralString(notAFolder));
    EXPECT_STREQ(L"Inbox", GetNeutralString(L"inbox"));
    EXPECT_EQ(GetNeutralString(L"inbox"), GetNeutralString(L"inbox"));
}

// What a process that chose its language shows.
KVX_CHILD_ROLE(locale_choice)
{
    const wchar_t missing[] = L"NO_SUCH_KEY_ANYWHERE";
    const wchar_t *germanInbox = L"Posteingang";
    std::vector<std::wstring> lines = {
        std::to_wstring(GetOutlookLanguage(TRUE)),
        std::to_wstring(isLocalizedUI()),
        GetLocalizedString(L"inbox"),
        GetLocalizedString(L"syncIssues"),
        GetLocalizedString(L"FIXED_LanguageCode"),
        GetLocalizedString(L"IDT_KORVEX_CONFIG_DIALOG_CAPTION"),
        GetNeutralString(L"inbox"),
        ConvertLocalizedToNeutralString(germanInbox),
        GetLocalizedString(missing) == missing ? L"same" : L"other",
        std::to_wstring(GetUserDefaultUILanguage()),
    };
    Korvex::Test::WriteLines(args.at(0), lines);
    return 0;
}

std::vector<std::wstring> RunLocaleChild()
{
    Korvex::Test::TempDir dir;
    const std::wstring results = (dir / L"results.txt").wstring();
    EXPECT_EQ(0, Korvex::Test::RunChild("locale_choice", {results}));
    return Korvex::Test::ReadLines(results);
}

struct ChoiceCase {
    const char *what;
    DWORD setting;           // KVXLanguage, 0 for none
    DWORD uiLanguage;        // Outlook's LastUILanguage, 0 for none
    bool uiLanguageIsText;   // stored with the wrong type
    const wchar_t *language; // expected choice; null: the user's default UI language
    const wchar_t *localized;
    const wchar_t *inbox;
    const wchar_t *code;
    const wchar_t *backToNeutral;  // what the German inbox name converts to
};

TEST(LocaleLookup, TheLanguageFollowsTheSettingThenOutlookThenTheUserDefault)
{
    const ChoiceCase cases[] = {
        {"the setting", 1031, 0, false, L"1031", L"1", L"Posteingang", L"de", L"Inbox"},
        {"the setting over Outlook's language, without a table", 2058, 1031, false, L"2058", L"0", L"Inbox", L"en",
         L"Posteingang"},
        {"Outlook's language", 0, 1031, false, L"1031", L"1", L"Posteingang", L"de", L"Inbox"},
        {"Outlook's language of the wrong type", 0, 1031, true, nullptr, L"0", L"Inbox", L"en", L"Posteingang"},
        {"the user's default", 0, 0, false, nullptr, L"0", L"Inbox", L"en", L"Posteingang"},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox::Clean();
        OutlookRegistry outlook(L"Outlook.Application.16");
        if (c.setting) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"KVXLanguage", c.setting);
        }
        if (c.uiLanguage && c.uiLanguageIsText) {
            outlook.SetString(L"", L"LastUILanguage", L"1031");
        } else if (c.uiLanguage) {
            outlook.SetDword(L"", L"LastUILanguage", c.uiLanguage);
        }
        std::vector<std::wstring> lines = RunLocaleChild();
        ASSERT_EQ(10u, lines.size());
        EXPECT_EQ(c.language ? c.language : lines[9], lines[0]);
        EXPECT_EQ(c.localized, lines[1]);
        EXPECT_EQ(c.inbox, lines[2]);
        EXPECT_EQ(L"Sync Issues", lines[3]) << "missing in German: the neutral text";
        EXPECT_EQ(c.code, lines[4]);
        EXPECT_EQ(L"Korvex Server Configuration Settings", lines[5]);
        EXPECT_EQ(L"Inbox", lines[6]);
        EXPECT_EQ(c.backToNeutral, lines[7]);
        EXPECT_EQ(L"same", lines[8]);
    }
}

TEST(LocaleLookup, TheBrandsOfTheSettingsFillThePlaceholders)
{
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"CustomKorvexName", L"Acme");
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"CustomKXSName", L"KXS");
    std::vector<std::wstring> lines = RunLocaleChild();
    ASSERT_EQ(10u, lines.size());
    EXPECT_EQ(L"Acme Server Configuration Settings", lines[5]);
}

// Every language the library ships, with its FIXED_LanguageCode.
struct ShippedLanguage {
    DWORD id;
    const char *code;
};
const ShippedLanguage kShipped[] = {
    {0, "en"},     {1025, "ar"}, {1028, "zh_TW"}, {1029, "cs"}, {1030, "da"},    {1031, "de"}, {1034, "es"},
    {1036, "fr"},  {1037, "iw"}, {1038, "hu"},    {1040, "it"}, {1041, "ja"},    {1042, "ko"}, {1043, "nl"},
    {1045, "pl"},  {1046, "pt_BR"}, {1048, "ro"}, {1049, "ru"}, {1051, "sk"},    {1053, "sv"}, {1054, "th"},
    {1055, "tr"},  {1057, "id"}, {1058, "uk"},    {1060, "sl"}, {1069, "eu"},    {1081, "hi"}, {1086, "ms"},
    {1108, "lo"},  {2052, "zh_CN"}, {2070, "pt"}, {3076, "zh_HK"}, {3082, "es"}, {3084, "fr"},
};

const wchar_t *const kFolderKeys[] = {L"inbox", L"trash", L"junk", L"sent", L"drafts", L"contacts", L"calendar", L"tasks"};

// The keys of a shipped table, one per key line in file order (repeats included).
std::vector<std::wstring> KeyLines(const std::string &table)
{
    std::vector<std::wstring> keys;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        LocaleMap one = Parse(line + "\n");
        if (!one.empty()) {
            keys.push_back(one.begin()->first);
        }
    }
    return keys;
}

std::string ShippedTable(DWORD language, WORD id)
{
    LocaleResource table;
    if (!FindLocaleResource(ToolsModule(), id, language, table)) {
        return {};
    }
    return std::string(static_cast<const char *>(table.bytes), table.size);
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found)
{
    reinterpret_cast<std::set<DWORD> *>(found)->insert(language);
    return TRUE;
}

TEST(LocaleTables, EveryShippedTableIsSevenBitTextWithUniqueKeysAndTheFolderNames)
{
    std::set<DWORD> expected;
    for (const ShippedLanguage &language : kShipped) {
        expected.insert(language.id);
    }
    for (WORD id : {LocaleIds::MessageTable, LocaleIds::FixedTable}) {
        std::set<DWORD> found;
        EnumResourceLanguagesW(ToolsModule(), L"LOCALE", MAKEINTRESOURCEW(id), CollectLanguage,
                               reinterpret_cast<LONG_PTR>(&found));
        EXPECT_EQ(expected, found) << "table " << id;
    }
    for (const ShippedLanguage &language : kShipped) {
        SCOPED_TRACE(testing::Message() << "language " << language.id);
        LocaleMap merged;
        for (WORD id : {LocaleIds::MessageTable, LocaleIds::FixedTable}) {
            const std::string table = ShippedTable(language.id, id);
            ASSERT_FALSE(table.empty()) << "table " << id;
            EXPECT_EQ('\n', table.back()) << "the last line ends with a line break";
            EXPECT_EQ(std::string::npos, table.find('\r'));
            EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](char c) { return c > 0; })) << "7-bit text";
            const std::vector<std::wstring> keys = KeyLines(table);
            const std::set<std::wstring> unique(keys.begin(), keys.end());
            EXPECT_EQ(unique.size(), keys.size()) << "a key repeats in table " << id;
            LocaleMap map = Parse(table);
            EXPECT_EQ(unique.size(), map.size());
            merged.insert(map.begin(), map.end());
        }
        const std::wstring code(language.code, language.code + strlen(language.code));
        EXPECT_EQ(code, merged[L"FIXED_LanguageCode"]);
        for (const wchar_t *key : {L"FIXED_SafeSenders", L"FIXED_BlockedSenders", L"FIXED_SigsDlgCaption"}) {
            EXPECT_FALSE(merged[key].empty()) << key;
        }
        for (const wchar_t *key : kFolderKeys) {
            EXPECT_FALSE(merged[key].empty()) << key;
        }
    }
    EXPECT_EQ(1128u, Parse(ShippedTable(0, LocaleIds::MessageTable)).size());
}

// The library's own sources, from the tree the tests were built from.
std::filesystem::path ToolsSources()
{
    wchar_t root[MAX_PATH] = {};
    GetEnvironmentVariableW(L"KVX_SOURCE_DIR", root, MAX_PATH);
    return std::filesystem::path(std::wstring(L"Z:") + root) / L"src" / L"Util";
}

TEST(LocaleTables, EveryKeyTheLibraryLooksUpHasANeutralText)
{
    const std::filesystem::path folder = ToolsSources();
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder.string();
    // A key literal passed to a lookup, or to a localised control's constructor.
    const std::regex lookup(R"re((?:GetLocalizedString|GetNeutralString|CLocalized\w+)\s*\((?:[^;()]*?,\s*)?L"([^"]+)")re");
    size_t keys = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::wstring extension = entry.path().extension().wstring();
        if (extension != L".cpp" && extension != L".h") {
            continue;
        }
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), lookup), end; it != end; ++it) {
            const std::string key = (*it)[1];
            const std::wstring wideKey(key.begin(), key.end());
            ++keys;
            EXPECT_NE(wideKey.c_str(), GetNeutralString(wideKey.c_str()))
                << key << " in " << entry.path().filename().string();
        }
    }
    EXPECT_GT(keys, 0u) << "the scan finds the lookups";
}

}  // namespace

// The two time-zone mappers: the shipped CLDR mapping file and fixture files (through the path a
// mapper is made with), Wine's registry zone list and fixture lists under the user's key, and the
// process-wide instances made once under concurrent first calls (in a fresh child process).
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Mapi/RegTZMapper.h"
#include "Mapi/TimeZone.h"
#include "Mapi/WinZonesTZMapper.h"
#include "TempDir.h"

namespace Korvex::Test {
namespace {

using Mapi::RegTz;
using Mapi::RegTZMapper;
using Mapi::WinZonesTZMapper;
using Mail::TimeZone;
using Util::LogBits::Error;

// Checks two lookups that load lazily: one reads XML mapping files, the other a registry key
// holding one subkey per zone. Most tests write their input first, then ask a mapper made for that
// path or key, because a successful load is cached and later changes to the source go unseen.
// Results are judged by the returned HRESULT, the output string and the number of captured log
// lines, which shows how often a load ran. Tests that use the process-wide instances depend on the
// shipped mapping file and the system's zone list, so they expect real zone names. The key below
// must be the same for the helper that writes zones and the mapper that reads them.
const wchar_t kFixtureZones[] = L"Software\\Korvex\\TestZones";
// The registry and file paths both report Win32 error 2 in this form, 0x80070002, so one constant
// serves both mappers.
const HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The lookup goes through EXPECT, so a wrong result code is reported and the test carries on.
// Callers that expect a failure pass its code and ignore the returned text.
std::wstring Olson(WinZonesTZMapper &mapper, const wchar_t *windowsId, HRESULT expected = S_OK)
{
    // A marker that is no zone id: if the lookup leaves its output alone, the caller's comparison
    // fails with a readable value instead of an empty one.
    std::wstring olson = L"(none)";
    EXPECT_EQ(expected, mapper.WinToOlson(windowsId, olson)) << windowsId;
    return olson;
}

std::wstring Windows(WinZonesTZMapper &mapper, const wchar_t *olsonId, HRESULT expected = S_OK)
{
    std::wstring windows = L"(none)";
    EXPECT_EQ(expected, mapper.OlsonToWin(olsonId, windows)) << olsonId;
    return windows;
}

// Replaces a file that is already there, which the retry test uses to swap contents under one
// path. The stream closes on return, so the bytes are on disk before a mapper opens the file.
void WriteFile(const std::filesystem::path &path, const std::string &text)
{
    // Binary mode keeps line ends and UTF-8 bytes exactly as given; text mode would turn each \n
    // into \r\n on Windows.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Wraps mapZone nodes in the element path the mapper looks under. The doctype goes between the XML
// declaration and the root element, the place where XML permits it.
std::string ZonesFile(const std::string &nodes, const std::string &doctype = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n" + doctype +
           "<supplementalData><windowsZones><mapTimezones>\n" + nodes +
           "</mapTimezones></windowsZones></supplementalData>\n";
}

TEST(WinZonesTZMapper, TheShippedFileMapsBothWays)
{
    WinZonesTZMapper &mapper = WinZonesTZMapper::Instance();
    EXPECT_EQ(&mapper, &WinZonesTZMapper::Instance());
    // Ids match without regard to case, while the answer comes back in the spelling of the file.
    EXPECT_EQ(L"America/Los_Angeles", Olson(mapper, L"pacific standard time"));
    EXPECT_EQ(L"Asia/Tokyo", Olson(mapper, L"Tokyo Standard Time"));
    EXPECT_EQ(L"Pacific Standard Time", Windows(mapper, L"AMERICA/VANCOUVER"));
    EXPECT_EQ(L"Pacific Standard Time", Windows(mapper, L"America/Los_Angeles"));
    EXPECT_EQ(L"Tokyo Standard Time", Windows(mapper, L"asia/tokyo"));
    // Each id of a type of several ids, and ids the mapping lists by another name.
    const struct {
        const wchar_t *olson;
        const wchar_t *windows;
    } zones[] = {{L"America/Eirunepe", L"SA Pacific Standard Time"}, {L"America/Detroit", L"Eastern Standard Time"},
                 {L"Asia/Kolkata", L"India Standard Time"},        {L"Asia/Calcutta", L"India Standard Time"},
                 {L"asia/kathmandu", L"Nepal Standard Time"},      {L"Asia/Ho_Chi_Minh", L"SE Asia Standard Time"},
                 {L"America/Argentina/Buenos_Aires", L"Argentina Standard Time"},
                 {L"UTC", L"UTC"}};
    for (const auto &zone : zones) {
        EXPECT_EQ(zone.windows, Windows(mapper, zone.olson));
    }
    // A type attribute may hold several ids separated by blanks. Each is a key of its own, and the
    // joined text must not be one.
    Windows(mapper, L"America/Rio_Branco America/Eirunepe", MAPI_E_NOT_FOUND);
    Olson(mapper, L"Nowhere Standard Time", MAPI_E_NOT_FOUND);
    Windows(mapper, L"Mars/Olympus_Mons", MAPI_E_NOT_FOUND);
    // Null is answered like an unknown id, not treated as a caller error.
    Windows(mapper, nullptr, MAPI_E_NOT_FOUND);
}

// Territory 001 feeds both maps, Z-LEGACY only Windows to Olson, and a country code such as FR
// only Olson to Windows. Were country nodes allowed into the first map, a Windows name could
// resolve to a country's id instead of the default one.
TEST(WinZonesTZMapper, TerritoriesDecideTheDirection)
{
    TempDir dir;
    const auto path = dir / L"zones.xml";
    WriteFile(path, ZonesFile("<mapZone other=\"Both Standard Time\" territory=\"001\" type=\"Area/Both\"/>\n"
                              "<mapZone other=\"Legacy Standard Time\" territory=\"Z-LEGACY\" type=\"Area/Legacy\"/>\n"
                              "<mapZone other=\"Country Standard Time\" territory=\"FR\" type=\"Area/Country\"/>\n"
                              "<mapZone other=\"Both Standard Time\" territory=\"001\" type=\"Area/Second\"/>\n"
                              "<mapZone other=\"No Type Time\" territory=\"001\"/>\n"
                              "<mapZone territory=\"001\" type=\"Area/NoOther\"/>\n"
                              "<mapZone other=\"Café Time\" territory=\"001\" type=\"Area/Café\"/>\n"));
    WinZonesTZMapper mapper(path.wstring());
    // The capture can start after the mapper is made because the file is not read until the first
    // lookup below.
    LogCapture log;
    EXPECT_EQ(L"Area/Both", Olson(mapper, L"BOTH STANDARD TIME"));  // the first entry stays
    EXPECT_EQ(L"Both Standard Time", Windows(mapper, L"area/both"));
    // Two nodes share one Windows name: the second does not replace Area/Both in one direction,
    // but still adds its own id to the other.
    EXPECT_EQ(L"Both Standard Time", Windows(mapper, L"Area/Second"));
    EXPECT_EQ(L"Area/Legacy", Olson(mapper, L"Legacy Standard Time"));
    Windows(mapper, L"Area/Legacy", MAPI_E_NOT_FOUND);
    Olson(mapper, L"Country Standard Time", MAPI_E_NOT_FOUND);
    EXPECT_EQ(L"Country Standard Time", Windows(mapper, L"Area/Country"));
    // A node that lacks one of its two attributes is passed over without an error and without
    // spoiling the nodes after it.
    Olson(mapper, L"No Type Time", MAPI_E_NOT_FOUND);
    Windows(mapper, L"Area/NoOther", MAPI_E_NOT_FOUND);
    EXPECT_EQ(L"Area/Caf\u00e9", Olson(mapper, L"Caf\u00e9 Time"));  // read as UTF-8
    EXPECT_EQ(0u, log.Errors());
    // The count is of nodes selected, not entries made. Of seven nodes, the Windows-to-Olson pass
    // leaves out FR and the other pass leaves out Z-LEGACY, so each reports 6, including the two
    // with a missing attribute.
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Populating m_mapWinToOlson - 6 nodes"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Populating m_mapOlsonToWin - 6 nodes"));
}

TEST(WinZonesTZMapper, IdsAreFoundByTheirOtherNamesFromTheTimeZoneFileBesideTheMapping)
{
    TempDir dir;
    const auto path = dir / L"zones.xml";
    WriteFile(path, ZonesFile("<mapZone other=\"Old Standard Time\" territory=\"001\" type=\"Area/Old\"/>\n"));
    {
        // This mapper has its own scope and is not reused: it has already loaded without aliases,
        // and a loaded mapper does not look at the files again.
        WinZonesTZMapper without(path.wstring());
        Windows(without, L"Area/New", MAPI_E_NOT_FOUND);  // no time-zone file: ids as they are
    }
    // The double blank before Area/Newest checks that the alias list is split on runs of blanks.
    // Area/Other has an alias entry but no mapping, so knowing the name alone must not produce an
    // answer.
    WriteFile(dir / L"timezone.xml",
              "<ldmlBCP47><keyword><key name=\"tz\">\n"
              "<type name=\"old\" alias=\"Area/Old Area/New  Area/Newest\"/>\n"
              "<type name=\"other\" alias=\"Area/Other\"/>\n"
              "</key><key name=\"cu\"><type name=\"x\" alias=\"Area/Currency\"/></key></keyword></ldmlBCP47>\n");
    WinZonesTZMapper mapper(path.wstring());
    EXPECT_EQ(L"Old Standard Time", Windows(mapper, L"Area/Old"));
    EXPECT_EQ(L"Old Standard Time", Windows(mapper, L"area/new"));
    EXPECT_EQ(L"Old Standard Time", Windows(mapper, L"Area/Newest"));
    Windows(mapper, L"Area/Other", MAPI_E_NOT_FOUND);
    Windows(mapper, L"Area/Currency", MAPI_E_NOT_FOUND);
    EXPECT_EQ(L"Area/Old", Olson(mapper, L"Old Standard Time"));  // the mapping's own id back
}

TEST(WinZonesTZMapper, AFileThatCannotBeReadIsTriedAgainAtEveryLookup)
{
    TempDir dir;
    const auto path = dir / L"windowsZones.xml";
    // Making a mapper for a missing file succeeds; the error appears at the lookup that needs the
    // data.
    WinZonesTZMapper mapper(path.wstring());
    LogCapture log;
    Olson(mapper, L"Pacific Standard Time", kFileNotFound);
    Windows(mapper, L"America/Los_Angeles", kFileNotFound);
    // Two lookups give two pairs of messages, which shows that a failed load is not remembered.
    // The first message carries the Win32 code 2, the second the same error as an HRESULT.
    EXPECT_EQ(2u, log.Count(Error, L"Cannot open '" + path.wstring() + L"' : 0x2"));
    EXPECT_EQ(2u, log.Count(Error, L"Failed to load timezone maps: 0x80070002"));

    // Cut-off XML and an empty file fail in the parser, so the test asks only for failure and not
    // for a particular code.
    WriteFile(path, "<supplementalData><windowsZones><mapTimezones><mapZone");
    EXPECT_TRUE(FAILED(mapper.LoadFromWindowsZonesXML()));
    WriteFile(path, "");
    EXPECT_TRUE(FAILED(mapper.LoadFromWindowsZonesXML()));

    WriteFile(path, ZonesFile("<mapZone other=\"Late Standard Time\" territory=\"001\" type=\"Area/Late\"/>\n"));
    EXPECT_EQ(L"Area/Late", Olson(mapper, L"Late Standard Time"));
    // With the file gone, a second read would fail, so a correct answer can come only from the
    // maps in memory.
    std::filesystem::remove(path);
    EXPECT_EQ(L"Area/Late", Olson(mapper, L"Late Standard Time"));  // loaded once, kept
}

TEST(WinZonesTZMapper, DtdsAreAllowedButNothingOutsideTheFileIsRead)
{
    TempDir dir;
    // Read, the DTD would give a node its missing type, and the entity would add a node. (Wine's
    // MSXML reads neither even when asked to; Windows' would.)
    WriteFile(dir / L"zones.dtd", "<!ATTLIST mapZone type CDATA \"From/Dtd\">\n");
    WriteFile(dir / L"zones.ent", "<mapZone other=\"External Time\" territory=\"001\" type=\"Area/External\"/>\n");
    auto url = [&dir](const wchar_t *name) {
        std::string path = (dir / name).string();
        std::replace(path.begin(), path.end(), '\\', '/');
        return "file:///" + path;
    };
    const auto path = dir / L"zones.xml";
    const std::string doctype = "<!DOCTYPE supplementalData SYSTEM \"" + url(L"zones.dtd") + "\" [\n" +
                                "<!ENTITY external SYSTEM \"" + url(L"zones.ent") + "\">\n]>\n";
    WriteFile(path, ZonesFile("<mapZone other=\"Typed Time\" territory=\"001\" type=\"Area/Typed\"/>\n"
                              "<mapZone other=\"Untyped Time\" territory=\"001\"/>\n&external;\n",
                              doctype));
    WinZonesTZMapper mapper(path.wstring());
    // Shows that the document with its DTD was accepted and loaded. Without this, the two
    // not-found results below could simply come from a failed load.
    EXPECT_EQ(L"Area/Typed", Olson(mapper, L"Typed Time"));
    Olson(mapper, L"Untyped Time", MAPI_E_NOT_FOUND);
    Olson(mapper, L"External Time", MAPI_E_NOT_FOUND);
}

TEST(WinZonesTZMapper, FilesOverFourMegabytesAreRefused)
{
    TempDir dir;
    const auto path = dir / L"zones.xml";
    std::string text = ZonesFile("<mapZone other=\"Big Time\" territory=\"001\" type=\"Area/Big\"/>\n");
    // The blanks go before the root element, where XML allows them, so the document stays well
    // formed and size is the only reason to refuse it. The padding alone equals the limit, and the
    // XML around it takes the file over.
    text.insert(text.find("<supplementalData>"), std::string(WinZonesTZMapper::kLargestFile, ' '));
    WriteFile(path, text);
    WinZonesTZMapper mapper(path.wstring());
    LogCapture log;
    Olson(mapper, L"Big Time", HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(1u, log.Count(Error, L"is too large"));
}

TEST(WinZonesTZMapper, ConcurrentFirstLookupsLoadOnce)
{
    TempDir dir;
    const auto path = dir / L"zones.xml";
    WriteFile(path, ZonesFile("<mapZone other=\"Shared Time\" territory=\"001\" type=\"Area/Shared\"/>\n"));
    WinZonesTZMapper mapper(path.wstring());
    LogCapture log;
    std::vector<std::thread> threads;
    // Sized before the threads start, so no element moves while they run, and each thread writes
    // only its own slot without a lock.
    std::vector<std::wstring> answers(8);
    for (size_t i = 0; i < answers.size(); ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&mapper, &answers, i] { mapper.WinToOlson(L"Shared Time", answers[i]); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const std::wstring &answer : answers) {
        EXPECT_EQ(L"Area/Shared", answer);
    }
    // One message for eight callers: the threads that did not do the load still had to get its
    // result, as the answers above show.
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Populating m_mapWinToOlson"));
}

// Both mappers' instances asked for from many threads of a fresh process at once: one each, and
// each loaded once.
KVX_CHILD_ROLE(tzmappers)
{
    // Must exist before the first thread starts, or the single load message could be missed.
    LogCapture log;
    std::vector<std::thread> threads;
    std::vector<WinZonesTZMapper *> files(8);
    std::vector<RegTZMapper *> registries(8);
    std::vector<std::wstring> olson(8);
    std::vector<std::wstring> windows(8);
    for (size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] {
            files[i] = &WinZonesTZMapper::Instance();
            registries[i] = &RegTZMapper::Instance();
            files[i]->WinToOlson(L"Tokyo Standard Time", olson[i]);
            registries[i]->WinTZIDFromStandardName(L"Tokyo Standard Time", windows[i]);
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i] != files[0] || registries[i] != registries[0] || olson[i] != L"Asia/Tokyo" ||
            windows[i] != L"Tokyo Standard Time") {
            return 1;
        }
    }
    return log.Count(Util::LogBits::General, L"Populating m_mapWinToOlson") == 1 ? 0 : 2;
}

TEST(TZMappers, InstancesAreMadeOnceUnderConcurrentFirstCalls)
{
    // The name has to match the child role above; 0 is that role's success value.
    EXPECT_EQ(0, RunChild("tzmappers", {}));
}

// A zone of a fixture list under the user's key.
void AddZone(const std::wstring &key, const wchar_t *display, const TimeZone::_TZI &tzi, const wchar_t *standard,
             size_t tziSize = sizeof(TimeZone::_TZI))
{
    HKEY zone = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kFixtureZones) + L"\\" + key).c_str(), 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &zone, nullptr));
    if (display) {
        RegSetValueExW(zone, L"Display", 0, REG_SZ, reinterpret_cast<const BYTE *>(display),
                       static_cast<DWORD>((wcslen(display) + 1) * sizeof(wchar_t)));
    }
    if (standard) {
        RegSetValueExW(zone, L"Std", 0, REG_SZ, reinterpret_cast<const BYTE *>(standard),
                       static_cast<DWORD>((wcslen(standard) + 1) * sizeof(wchar_t)));
    }
    // Zero-filled to the wanted size, then overwritten by at most the size of the structure: 45
    // bytes get one zero at the end, 43 lose the last byte, and the copy never reads past tzi.
    std::vector<BYTE> bytes(tziSize, 0);
    memcpy(bytes.data(), &tzi, std::min(tziSize, sizeof(tzi)));
    RegSetValueExW(zone, L"TZI", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(zone);
}

// Biases are minutes to add to local time to get UTC, so UTC+05:00 is -300. A month of 0 means the
// zone has no such change.
TimeZone::_TZI Tzi(LONG bias, LONG daylightBias = 0, WORD standardMonth = 0, WORD daylightMonth = 0)
{
    TimeZone::_TZI tzi{};
    tzi.Bias = bias;
    tzi.DaylightBias = daylightBias;
    // Year 0 makes this a yearly rule, in which the day field counts weeks: month 11 gives the
    // first Sunday of November at 02:00, and month 3 in the daylight rule the second Sunday of
    // March at 02:00.
    tzi.StandardDate = {0, standardMonth, 0, static_cast<WORD>(standardMonth ? 1 : 0), 2, 0, 0, 0};
    tzi.DaylightDate = {0, daylightMonth, 0, static_cast<WORD>(daylightMonth ? 2 : 0), 2, 0, 0, 0};
    return tzi;
}

// The test framework builds a new fixture object for each test, so no test sees a zone list cached
// by another. The mapper exists before any zone is added, which works because it reads the key at
// the first lookup.
class RegTZMapperFixture : public testing::Test {
protected:
    RegTZMapper m_mapper{HKEY_CURRENT_USER, kFixtureZones};
};

TEST_F(RegTZMapperFixture, ZonesAreFoundByDisplayAndStandardName)
{
    AddZone(L"Island Standard Time", L"(UTC+05:00) Port Island", Tzi(-300, -60), L"Island Standard Time");
    // A TZI structure takes 44 bytes. One byte less here and one more in the next entry must both
    // get the zone skipped.
    AddZone(L"Short Standard Time", L"(UTC+01:00) Short", Tzi(-60), L"Short", 43);
    AddZone(L"Long Standard Time", L"(UTC+01:00) Long", Tzi(-60), L"Long", 45);
    AddZone(L"Blank Standard Time", nullptr, Tzi(-60), L"Blank");
    AddZone(L"Zcopy Standard Time", L"(UTC+05:00) PORT ISLAND", Tzi(-300), L"Copy");

    RegTz zone;
    // The GMT and UTC prefixes count as equal and case is ignored, so all three spellings reach
    // the same zone.
    for (const wchar_t *display : {L"(UTC+05:00) Port Island", L"(GMT+05:00) port island", L"(gmt+05:00) PORT ISLAND"}) {
        ASSERT_EQ(S_OK, m_mapper.FindByDisplayName(display, zone)) << display;
        EXPECT_EQ(L"island standard time", zone.name);  // the first of two equal displays
        EXPECT_EQ(L"(utc+05:00) port island", zone.display);
        // The entry was written with a daylight bias of -60 but no daylight month; the mapper
        // clears the bias, so it cannot upset a later match by definition.
        EXPECT_EQ(0, zone.tzi.DaylightBias);  // no daylight date
    }
    std::wstring id;
    EXPECT_EQ(S_OK, m_mapper.WinTZIDFromDisplayName(L"(GMT+05:00) Port Island", id));
    EXPECT_EQ(L"island standard time", id);
    EXPECT_EQ(S_OK, m_mapper.WinTZIDFromStandardName(L"Island Standard Time", id));
    // Lookup by standard name returns the key name in its own spelling, unlike the lower-case id
    // from the display lookup, and it compares case exactly, as the next line shows.
    EXPECT_EQ(L"Island Standard Time", id);
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_mapper.WinTZIDFromStandardName(L"island standard time", id));
    for (const wchar_t *skipped : {L"(UTC+01:00) Short", L"(UTC+01:00) Long"}) {
        EXPECT_EQ(MAPI_E_NOT_FOUND, m_mapper.FindByDisplayName(skipped, zone)) << skipped;
    }
    // An entry without a display text is dropped from the whole list, so its standard name does
    // not find it either.
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_mapper.WinTZIDFromStandardName(L"Blank", id));
}

TEST_F(RegTZMapperFixture, ZonesAreMatchedByTheirDefinition)
{
    AddZone(L"First Standard Time", L"(UTC-05:00) First City", Tzi(300, -60, 11, 3), L"First");
    AddZone(L"Second Standard Time", L"(UTC-05:00) Second City", Tzi(300, -60, 11, 3), L"Second");
    AddZone(L"Other Standard Time", L"(UTC-05:00) Other City", Tzi(300), L"Other");

    TimeZone::OlkTimeZone record{};
    // Bias, daylight bias and both change dates agree with the first two zones, so the earlier one
    // wins. The third has the same bias but no daylight saving and does not match.
    record.lBias = 300;
    record.lStandardBias = 7;  // not part of the match
    record.lDaylightBias = -60;
    record.stStandardDate = {0, 11, 0, 1, 2, 0, 30, 0};  // seconds are not part of it either
    record.stDaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};
    std::wstring id;
    EXPECT_EQ(S_OK, m_mapper.GuessWinTZIDFromPR_TIMEZONE_STRUCT_LEGACY(record, id));
    EXPECT_EQ(L"first standard time", id);
    // One minute off is enough to fail; there is no nearest match.
    record.lBias = 301;
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_mapper.GuessWinTZIDFromPR_TIMEZONE_STRUCT_LEGACY(record, id));

    // An id that is already a Windows name stays as spelled. Otherwise the part after the slash is
    // sought as a city in the display texts, and an underscore does not stand for a blank there.
    // When no city fits, the definition picks the first equal zone and the id is changed, yet the
    // result is still MAPI_E_NOT_FOUND, so that code does not mean the zone was left alone.
    const struct {
        const wchar_t *id;
        HRESULT hr;
        const wchar_t *after;
    } cases[] = {
        {L"SECOND STANDARD TIME", S_OK, L"SECOND STANDARD TIME"},  // already a Windows id
        {L"America/Second_City", MAPI_E_NOT_FOUND, L"First Standard Time"},  // as the list writes it
        {L"America/Second City", S_OK, L"Second Standard Time"},
        {L"Second City", S_OK, L"Second Standard Time"},
        {L"America/Nowhere", MAPI_E_NOT_FOUND, L"First Standard Time"},
    };
    for (const auto &c : cases) {
        TimeZone zone(c.id);
        // Offsets have the opposite sign to biases: -300 equals a bias of 300, and -240 equals 300
        // with a daylight bias of -60. The rules match too, so all cases fit First and Second
        // equally by definition.
        zone.SetStandardOffset(-300);
        zone.SetDaylightOffset(-240);
        zone.SetStandardStart(1, 0, 11, 2, 0, 0, 0);
        zone.SetDaylightStart(2, 0, 3, 2, 0, 0, 0);
        EXPECT_EQ(c.hr, m_mapper.EnsureTzNameIsWin(&zone)) << c.id;
        EXPECT_STREQ(c.after, zone.GetId()) << c.id;
    }

    LogCapture log;
    TimeZone unmatched(L"Asia/Nowhere");
    // UTC+10 is a bias of -600, which no fixture zone has. With neither city nor definition to go
    // by, the id stays unchanged and one error is logged.
    unmatched.SetStandardOffset(600);
    unmatched.SetDaylightOffset(600);
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_mapper.EnsureTzNameIsWin(&unmatched));
    EXPECT_STREQ(L"Asia/Nowhere", unmatched.GetId());
    EXPECT_EQ(1u, log.Count(Error, L"Failed to convert 'Asia/Nowhere' to a Windows TZ name"));
}

TEST_F(RegTZMapperFixture, AListThatCannotBeReadIsTriedAgain)
{
    LogCapture log;
    RegTz zone;
    // Both lookups run before any zone is added and expect the missing-key error itself, not
    // MAPI_E_NOT_FOUND, which is kept for a list that was read but lacks the zone.
    EXPECT_EQ(kFileNotFound, m_mapper.FindByDisplayName(L"(UTC) Anything", zone));
    std::wstring id;
    EXPECT_EQ(kFileNotFound, m_mapper.WinTZIDFromStandardName(L"Anything", id));
    EXPECT_EQ(2u, log.Count(Error, std::wstring(L"Error opening key ") + kFixtureZones + L" : 0x2"));

    AddZone(L"Unusable Standard Time", nullptr, Tzi(0), L"Unusable");
    // Reading a key whose entries are all unusable counts as success, though it yields no zones.
    EXPECT_EQ(S_OK, m_mapper.LoadFromRegistry());
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_mapper.WinTZIDFromStandardName(L"Unusable", id));
    AddZone(L"Later Standard Time", L"(UTC) Later", Tzi(0), L"Later");  // an empty list is read again
    EXPECT_EQ(S_OK, m_mapper.WinTZIDFromStandardName(L"Later", id));
    EXPECT_EQ(L"Later Standard Time", id);
}

TEST(RegTZMapper, WinesZoneListIsRead)
{
    RegTZMapper &mapper = RegTZMapper::Instance();
    EXPECT_EQ(&mapper, &RegTZMapper::Instance());
    RegTz tokyo;
    ASSERT_EQ(S_OK, mapper.FindByDisplayName(L"(UTC+09:00) Osaka, Sapporo, Tokyo", tokyo));
    EXPECT_EQ(L"tokyo standard time", tokyo.name);
    RegTz again;
    ASSERT_EQ(S_OK, mapper.FindByDisplayName(L"(gmt+09:00) OSAKA, SAPPORO, TOKYO", again));
    EXPECT_EQ(tokyo.name, again.name);
    std::wstring id;
    EXPECT_EQ(S_OK, mapper.WinTZIDFromStandardName(L"Tokyo Standard Time", id));
    EXPECT_EQ(L"Tokyo Standard Time", id);

    // As the server sends it: an Olson id, both offsets +540, no rules.
    TimeZone server(L"Asia/Tokyo");
    server.SetStandardOffset(540);
    // Equal offsets mean no daylight saving, so the missing rules do not matter here.
    server.SetDaylightOffset(540);
    EXPECT_EQ(S_OK, mapper.EnsureTzNameIsWin(&server));
    EXPECT_STREQ(L"Tokyo Standard Time", server.GetId());
    // A renamed zone the mapping file does not know under its new name, found by its city.
    TimeZone kyiv(L"Europe/Kyiv");
    kyiv.SetStandardOffset(120);
    kyiv.SetDaylightOffset(180);
    // Week 5 stands for the last such weekday of the month, here the last Sunday of October at
    // 04:00, and of March at 03:00 in the next call.
    kyiv.SetStandardStart(5, 0, 10, 4, 0, 0, 0);
    kyiv.SetDaylightStart(5, 0, 3, 3, 0, 0, 0);
    EXPECT_EQ(S_OK, mapper.EnsureTzNameIsWin(&kyiv));
    EXPECT_STREQ(L"FLE Standard Time", kyiv.GetId());

    TimeZone::OlkTimeZone record{};
    server.PopulateTimeZoneInfo(record);
    // Other zones may share UTC+9 without daylight saving, so the test does not demand Tokyo. It
    // checks only that the guessed id is accepted and kept, including its lower-case spelling.
    ASSERT_EQ(S_OK, mapper.GuessWinTZIDFromPR_TIMEZONE_STRUCT_LEGACY(record, id));
    TimeZone guessed(id.c_str());  // a zone of the list: its id is a Windows id already
    EXPECT_EQ(S_OK, mapper.EnsureTzNameIsWin(&guessed));
    EXPECT_EQ(id, guessed.GetId());
}

}  // namespace
}  // namespace Korvex::Test

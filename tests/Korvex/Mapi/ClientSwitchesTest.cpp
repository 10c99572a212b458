// Client switches and edition detection. Settings read on every call are tested here; answers a
// process caches (and everything of the BES edition, which is decided once per process) are read
// by fresh child processes.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Mapi/ClientSwitches.h"
#include "RegistrySandbox.h"
#include "SwitchProbe.h"

namespace Korvex::Test {
namespace {

using Strings = std::vector<std::wstring>;

const wchar_t kBesRoot[] = L"Software\\Research In Motion";

void SetUser(const wchar_t *name, DWORD value) { RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, name, value); }
void SetMachine(const wchar_t *name, DWORD value)
{
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, name, value);
}
// The edition is decided once per process, so this is meant for child processes started after it.
void MakeBES() { SetMachine(L"isBES", 1); }

// Deletes the keys of the BlackBerry server and of the client that a test wrote.
class ForeignKeys {
public:
    // Runs also when an ASSERT leaves the test early. Deleting a tree that does not exist only
    // returns an error, so a test may use this class whichever of the keys it wrote.
    ~ForeignKeys()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, kBesRoot);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBesRoot);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\16.0\\Outlook\\Preferences");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Outlook.Application");
    }
};

// A null name writes the key's default value. The type can be changed to store the same text as
// something other than REG_SZ, for tests of readers that accept one type only. It returns void
// because ASSERT_EQ requires that; a failure there ends this function, not the calling test.
void SetText(HKEY root, const std::wstring &key, const wchar_t *name, const std::wstring &text, DWORD type = REG_SZ)
{
    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr));
    RegSetValueExW(opened, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
}

bool ValueExists(HKEY root, const wchar_t *key, const wchar_t *name)
{
    // Without a buffer RegGetValueW only tells whether the value is there, and RRF_RT_ANY accepts
    // it whatever its type.
    return RegGetValueW(root, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// One switch: the function that reads it, its registry value, and the answer when neither the user
// nor the machine has that value.
struct SwitchCase {
    BOOL (*read)();
    const wchar_t *name;
    BOOL byDefault;
};

// These defaults hold outside the BES edition. That edition has its own answers for StorePassword,
// LocalRulesEnabled and PrefSyncEnabled, which child processes check further down.
const SwitchCase kSwitchCases[] = {
    {Mapi::TurnOffInboxFailures, L"turnOffInboxFailures", FALSE},
    {Mapi::SigSyncEnabled, L"SigSyncEnabled", TRUE},
    {Mapi::TagSyncEnabled, L"TagSyncEnabled", TRUE},
    {Mapi::PrefSyncEnabled, L"PrefSyncEnabled", TRUE},
    {Mapi::SyncOnChangeEnabled, L"SyncOnChangeEnabled", TRUE},
    {Mapi::IsLDAPEnabled, L"EnableLDAP", FALSE},
    {Mapi::StorePassword, L"StorePassword", TRUE},
    {Mapi::LocalRulesEnabled, L"EnableLocalRules", FALSE},
};

// Each step sets the opposite of the answer before it, so a value that is not read shows up. For a
// switch that is on by default: the machine's 0 turns it off, the user's 1 turns it on again, and
// the user's 7 counts as on like any other value that is not zero.
TEST(ClientSwitches, FlagsReadPerUserThenPerMachineThenTheDefault)
{
    for (const SwitchCase &c : kSwitchCases) {
        // The values of the row before would otherwise hide the default.
        RegistrySandbox::Clean();
        EXPECT_EQ(c.byDefault, c.read()) << c.name;
        SetMachine(c.name, c.byDefault ? 0 : 1);
        EXPECT_EQ(!c.byDefault, c.read()) << c.name;
        SetUser(c.name, c.byDefault ? 1 : 0);  // the user's value wins
        EXPECT_EQ(c.byDefault, c.read()) << c.name;
        SetUser(c.name, 7);
        EXPECT_TRUE(c.read()) << c.name;
    }
}

// A user's 0 is an answer, not a missing value: a reader that went on to the machine whenever it
// got 0 would say TRUE here.
TEST(ClientSwitches, AUsersZeroWinsOverAMachinesOne)
{
    SetMachine(L"PrefSyncEnabled", 1);
    SetUser(L"PrefSyncEnabled", 0);
    EXPECT_FALSE(Mapi::PrefSyncEnabled());
}

// Modes above 2 are read as 2, so 7 gives 2. The older switch DisableGalSync then changes only the
// outer modes: 1 turns mode 0 into 2, and 0 turns mode 2 into 0, while mode 1 stays as it is with
// either value. The older value is gone after the first read.
TEST(ClientSwitches, TheGalSyncModeIsClampedAndTheOlderSwitchMigrated)
{
    EXPECT_EQ(0u, Mapi::GetGALSyncMode());
    SetUser(L"GalSyncMode", 7);
    EXPECT_EQ(2u, Mapi::GetGALSyncMode());
    SetUser(L"GalSyncMode", 1);
    EXPECT_EQ(1u, Mapi::GetGALSyncMode());

    struct Migration {
        DWORD mode;
        DWORD legacy;
        ULONG result;
    } const migrations[] = {{0, 1, 2}, {0, 0, 0}, {2, 0, 0}, {1, 1, 1}, {1, 0, 1}};
    for (const Migration &m : migrations) {
        RegistrySandbox::Clean();
        // The mode is set per machine and the older switch per user. In the row 0/1 the machine's
        // mode alone would give 0, so the second read returns 2 only if the first one stored its
        // result.
        SetMachine(L"GalSyncMode", m.mode);
        SetUser(L"DisableGalSync", m.legacy);
        EXPECT_EQ(m.result, Mapi::GetGALSyncMode()) << m.mode << "/" << m.legacy;
        EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, kProductKey, L"DisableGalSync"));
        // The migrated mode stays where the next read finds it.
        EXPECT_EQ(m.result, Mapi::GetGALSyncMode()) << m.mode << "/" << m.legacy;
    }
}

TEST(ClientSwitches, TheLdapServerNameIsCopiedIntoTheCallersBuffer)
{
    // Room for 260 characters and the terminator. The initial text shows that a missing name is
    // written as a single blank and does not leave the buffer as it was.
    wchar_t buffer[261] = L"untouched";
    Mapi::GetLDAPServerName(buffer);
    EXPECT_STREQ(L" ", buffer);
    SetText(HKEY_CURRENT_USER, kProductKey, L"LDAPServerName", L"ldap.example.com");
    Mapi::GetLDAPServerName(buffer);
    EXPECT_STREQ(L"ldap.example.com", buffer);
    // 300 characters do not fit the buffer. The text is dropped as a whole instead of being cut,
    // so the answer is the blank of a missing name.
    SetText(HKEY_CURRENT_USER, kProductKey, L"LDAPServerName", std::wstring(300, L'l'));
    Mapi::GetLDAPServerName(buffer);  // an over-long text is ignored
    EXPECT_STREQ(L" ", buffer);
}

TEST(ClientSwitches, ThePreviousAttachmentLimitIsKeptPerUser)
{
    // With nothing stored the answer is the largest DWORD, which differs from a stored limit of 0.
    EXPECT_EQ(0xFFFFFFFFu, Mapi::GetPrevOLMaxAttSizeKB());
    Mapi::SetPrevOLMaxAttSizeKB(20480);
    EXPECT_EQ(20480u, Mapi::GetPrevOLMaxAttSizeKB());
    // Read straight from the registry, since the getter alone would not show under which root the
    // setter wrote.
    DWORD stored = 0;
    DWORD size = sizeof(stored);
    EXPECT_EQ(ERROR_SUCCESS,
              RegGetValueW(HKEY_CURRENT_USER, kProductKey, L"PrevOLMaxAttSize", RRF_RT_REG_DWORD, nullptr, &stored, &size));
    EXPECT_EQ(20480u, stored);
}

// Unlike the flags above, these ignore the user's value, and a text "1" does not count as a
// number. The last write replaces that text by a DWORD, after which the switch is on; any value
// but zero will do, as the 2 shows.
TEST(ClientSwitches, MachineSwitchesCountOnlyAsNonZeroDwordsPerMachine)
{
    EXPECT_FALSE(Mapi::IsSyncDisabled());
    SetUser(L"syncDisabled", 1);  // not read per user
    EXPECT_FALSE(Mapi::IsSyncDisabled());
    SetText(HKEY_LOCAL_MACHINE, kProductKey, L"syncDisabled", L"1");
    EXPECT_FALSE(Mapi::IsSyncDisabled());
    SetMachine(L"syncDisabled", 1);
    EXPECT_TRUE(Mapi::IsSyncDisabled());
    EXPECT_FALSE(Mapi::IsForceWaitSetUserUpdate());
    SetMachine(L"isForceWaitSetUserUpdate", 2);
    EXPECT_TRUE(Mapi::IsForceWaitSetUserUpdate());
}

// The server's name is the name of a registry value, so each server has its own limit, and 0
// stands for none. A null name also gives 0.
TEST(ClientSwitches, TransferAgentLimitsAreKeptPerServer)
{
    EXPECT_EQ(0u, Mapi::GetKorvexMtaMaxMessageBytes(L"mail.example.com"));
    Mapi::SetKorvexMtaMaxMessageBytes(L"mail.example.com", 10485760);
    EXPECT_EQ(10485760u, Mapi::GetKorvexMtaMaxMessageBytes(L"mail.example.com"));
    EXPECT_EQ(0u, Mapi::GetKorvexMtaMaxMessageBytes(L"other.example.com"));
    // Written without the setter, to fix the key and the value name that the getter looks at.
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, L"Software\\Korvex\\MtaMaxMessageSize", L"other.example.com", 77);
    EXPECT_EQ(77u, Mapi::GetKorvexMtaMaxMessageBytes(L"other.example.com"));
    EXPECT_EQ(0u, Mapi::GetKorvexMtaMaxMessageBytes(nullptr));
}

// The client's version, 16 at the end of the CurVer text, selects the 16.0 key under which the
// preferences lie.
TEST(ClientSwitches, TheClientsAttachmentLimitLivesInItsPreferences)
{
    ForeignKeys cleanup;
    SetText(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", nullptr, L"Outlook.Application.16");
    // Without the preferences key nothing is read or written.
    EXPECT_EQ(0u, Mapi::GetOLMaxAttSizeKB());
    Mapi::SetOLMaxAttSizeKB(1024);
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\16.0\\Outlook\\Preferences"));

    // An unrelated value is enough to create the key; from then on the setter writes into it.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\16.0\\Outlook\\Preferences", L"Other", 1);
    Mapi::SetOLMaxAttSizeKB(1024);
    EXPECT_EQ(1024u, Mapi::GetOLMaxAttSizeKB());
    SetText(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\16.0\\Outlook\\Preferences", L"MaximumAttachmentSize",
            L"2048");
    EXPECT_EQ(0u, Mapi::GetOLMaxAttSizeKB());  // only a DWORD counts
}

// IsCDOProfile looks for BES_CDO anywhere in the name, with exact case, and does not depend on the
// edition. The two other functions do: the server's profile is in the registry under just this
// name, and the answer is still no.
TEST(ClientSwitches, ProfileNamesOfTheBesEditionNeedTheEdition)
{
    EXPECT_TRUE(Mapi::IsCDOProfile(L"Agent BES_CDO 1"));
    EXPECT_FALSE(Mapi::IsCDOProfile(L"agent bes_cdo"));
    EXPECT_FALSE(Mapi::IsCDOProfile(nullptr));
    // Outside the BES edition no profile is the manager's or the server's.
    ForeignKeys cleanup;
    SetText(HKEY_CURRENT_USER, std::wstring(kBesRoot) + L"\\BlackBerry Enterprise Server\\Agents", L"MAPIProfile",
            L"BES Server");
    EXPECT_FALSE(Mapi::IsBESServerProfile(L"BES Server"));
    EXPECT_FALSE(Mapi::IsBESManagerProfile(nullptr));
}

TEST(ClientSwitches, StampingAServerIdIsLogged)
{
    LogCapture log;
    Mapi::OnStampingKorId(-12);
    // The id is logged as a signed number.
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Stamping PR_KORVEX_ID -12"));
}

// ---- Cached answers and the BES edition, each in a fresh process ----

TEST(ClientSwitchesPerProcess, CachedAnswersAreReadOncePerProcess)
{
    // The steps of one Probe run in order in a single child. A step of the form =Name=value writes
    // the registry in between and answers "set". The 3 MB read first are 3145728 bytes and stay so
    // after the change to 9, since the child keeps its first answer.
    SetUser(L"MaxMimeBufferSizeMB", 3);
    SetUser(L"DisableAutoArchive", 0);
    EXPECT_EQ((Strings{L"3145728", L"set", L"3145728", L"0", L"set", L"0"}),
              Probe({L"GetMaxMimeBufferSize", L"=MaxMimeBufferSizeMB=9", L"GetMaxMimeBufferSize",
                     L"IsAutoArchiveDisabled", L"=DisableAutoArchive=1", L"IsAutoArchiveDisabled"}));
    // Uncached readers see the change at once.
    EXPECT_EQ((Strings{L"1", L"set", L"0"}), Probe({L"SigSyncEnabled", L"=SigSyncEnabled=0", L"SigSyncEnabled"}));
}

TEST(ClientSwitchesPerProcess, CachedSettingsAndTheirDefaults)
{
    const Strings names = {L"IsAutoArchiveDisabled", L"IsCalendarAutoAddInvitesCheckDisabled",
                           L"IsCalHelperSyncAttendeeEditsEnabled", L"GetMaxMimeBufferSize", L"GetMaxKDBCount",
                           L"GetMaxStoreCount", L"GetAliasRefreshIntervalSecs", L"CanDumpComErrorToFile",
                           L"GetCalendarDeclinedPrefix"};
    // The answers come in the order of names. 20971520 bytes are the default of 20 MB.
    EXPECT_EQ((Strings{L"1", L"0", L"0", L"20971520", L"30", L"30", L"3600", L"0", L"[X]"}), Probe(names));

    // As a signed number this is -1, so auto-archive counts as not disabled and the answer is 0,
    // not the default 1.
    SetUser(L"DisableAutoArchive", 0xFFFFFFFF);  // not above 0
    SetUser(L"CalendarDisableAutoAddInvitesCheck", 1);
    SetUser(L"CalHelperSyncAttendeeEdits", 5);
    // 5000 MB would be 5242880000 bytes. The answer stops at 4293918720, which is 4095 MB, the
    // last whole megabyte count that fits in 32 bits; a plain multiplication would wrap to a much
    // smaller size.
    SetUser(L"MaxMimeBufferSizeMB", 5000);  // more than 32 bits of bytes
    // 0 is not taken as a limit: the answer is the default 30, while the 12 for the stores is used
    // as it is.
    SetUser(L"MaxKDBCount", 0);
    SetUser(L"MaxStoreCount", 12);
    SetUser(L"AliasRefreshIntervalSecs", 60);
    SetMachine(L"comErrorToFile", 1);
    SetText(HKEY_CURRENT_USER, kProductKey, L"CalendarDeclinedPrefix", L"Declined: ");
    EXPECT_EQ((Strings{L"0", L"1", L"1", L"4293918720", L"30", L"12", L"60", L"1", L"[Declined: ]"}), Probe(names));
}

// An empty text counts as not set. A text that is too long is cut, not dropped as the LDAP server
// name is. The 128 characters are those between the brackets.
TEST(ClientSwitchesPerProcess, TheDeclinedPrefixIsXUnlessSetAndAtMost128Characters)
{
    SetText(HKEY_CURRENT_USER, kProductKey, L"CalendarDeclinedPrefix", L"");
    EXPECT_EQ((Strings{L"[X]"}), Probe({L"GetCalendarDeclinedPrefix"}));
    SetText(HKEY_CURRENT_USER, kProductKey, L"CalendarDeclinedPrefix", std::wstring(200, L'p'));
    EXPECT_EQ((Strings{L"[" + std::wstring(128, L'p') + L"]"}), Probe({L"GetCalendarDeclinedPrefix"}));
}

// Each Probe starts a new process, so the edition is decided afresh from the isBES value of that
// moment. The same user settings can thus be read in both editions.
TEST(ClientSwitchesPerProcess, TheBesEditionHasItsOwnDefaultsAndFixedAnswers)
{
    const Strings names = {L"IsBESKVX", L"StorePassword", L"LocalRulesEnabled", L"PrefSyncEnabled",
                           L"GetMaxMimeBufferSize", L"GetMaxKDBCount", L"GetMaxStoreCount",
                           L"GetAliasRefreshIntervalSecs"};
    EXPECT_EQ((Strings{L"0", L"1", L"0", L"1", L"20971520", L"30", L"30", L"3600"}), Probe(names));
    MakeBES();
    EXPECT_EQ((Strings{L"1", L"1", L"0", L"0", L"1048576", L"250", L"250", L"7200"}), Probe(names));
    // In the BES edition the first two settings change nothing: passwords are stored and local
    // rules stay off. A 0 for the key databases and for the alias interval gives the defaults 250
    // and 7200, but a 0 for the stores gives 1000, not the 250 of a missing value.
    SetUser(L"StorePassword", 0);
    SetUser(L"EnableLocalRules", 1);
    SetUser(L"MaxKDBCount", 0);
    SetUser(L"MaxStoreCount", 0);
    SetUser(L"AliasRefreshIntervalSecs", 0);
    EXPECT_EQ((Strings{L"1", L"1", L"0", L"0", L"1048576", L"250", L"1000", L"7200"}), Probe(names));
    SetMachine(L"isBES", 0);
    // The user's values are still there and now count: no stored password, and local rules on. The
    // zeros lead to this edition's own defaults.
    EXPECT_EQ((Strings{L"0", L"0", L"1", L"1", L"20971520", L"30", L"30", L"3600"}), Probe(names));
}

// Within the BES edition a missing version is taken as version 5, and only an installed version
// below it, here 4.1.6, gives 0. Outside the edition the answer is 0 without regard to the setup
// key.
TEST(ClientSwitchesPerProcess, TheBesVersionFollowsItsSetupKey)
{
    ForeignKeys cleanup;
    const std::wstring setup = std::wstring(kBesRoot) + L"\\BlackBerry Enterprise Server\\Setup";
    EXPECT_EQ((Strings{L"0"}), Probe({L"IsBES5"}));  // not the BES edition
    MakeBES();
    EXPECT_EQ((Strings{L"1"}), Probe({L"IsBES5"}));  // no version yet
    SetText(HKEY_LOCAL_MACHINE, setup, L"InstallVersion", L"4.1.6");
    // Asked twice in one process, so that the remembered answer is compared as well as the first
    // one.
    EXPECT_EQ((Strings{L"0", L"0"}), Probe({L"IsBES5", L"IsBES5"}));
    SetText(HKEY_LOCAL_MACHINE, setup, L"InstallVersion", L"5.0.3");
    EXPECT_EQ((Strings{L"1"}), Probe({L"IsBES5"}));
    // The text says 4.1.6, but the wrong type makes it count as missing, hence the 1.
    SetText(HKEY_LOCAL_MACHINE, setup, L"InstallVersion", L"4.1.6", REG_EXPAND_SZ);  // only REG_SZ counts
    EXPECT_EQ((Strings{L"1"}), Probe({L"IsBES5"}));
}

// The single-user answer needs three things together: a host program with the name of the
// BlackBerry agent, the BES edition, and the machine's isSingleUserBES. They are added one by one,
// and the last line takes the host name away again while both registry values stay.
TEST(ClientSwitchesPerProcess, ABlackBerryProcessIsKnownByItsNameInAnyCase)
{
    const std::wstring host = BinDir() + L"\\bbmgrw32.exe";
    EXPECT_EQ((Strings{L"0", L"0"}), Probe({L"IsBlackBerry", L"IsSingleUserBESKVX"}));
    EXPECT_EQ((Strings{L"1", L"0"}), Probe({L"IsBlackBerry", L"IsSingleUserBESKVX"}, host));
    MakeBES();
    EXPECT_EQ((Strings{L"0"}), Probe({L"IsSingleUserBESKVX"}, host));
    SetMachine(L"isSingleUserBES", 1);
    EXPECT_EQ((Strings{L"1", L"1"}), Probe({L"IsSingleUserBESKVX", L"IsSingleUserBESKVX"}, host));
    EXPECT_EQ((Strings{L"0"}), Probe({L"IsSingleUserBESKVX"}));  // the agent is not calling
}

struct CorruptCase {
    const wchar_t *code;
    const wchar_t *corrupt;
};

TEST(ClientSwitchesPerProcess, CorruptStoreCodesComeFromTheMachinesListOrTheBuiltInFive)
{
    // The first five codes are the built-in ones. The last two are not, and serve to show that a
    // list of the machine has been read.
    const Strings steps = {L"IsKDBCorruptErrorCode:0x80040116", L"IsKDBCorruptErrorCode:0x80040119",
                           L"IsKDBCorruptErrorCode:0x8004011B", L"IsKDBCorruptErrorCode:0x80040600",
                           L"IsKDBCorruptErrorCode:0x8004011D", L"IsKDBCorruptErrorCode:0x8004010F",
                           L"IsKDBCorruptErrorCode:42"};
    EXPECT_EQ((Strings{L"1", L"1", L"1", L"1", L"1", L"0", L"0"}), Probe(steps));

    // Three texts, each with its own zero; the terminator of the whole array is the empty text
    // that closes a REG_MULTI_SZ, so sizeof must include it. The pieces are separate literals
    // because \0 directly before 42 would be read as the octal escape \042. Codes may be
    // hexadecimal or decimal, and abc matches none of the codes asked for.
    const wchar_t list[] = L"0x8004010F\0" L"42\0" L"abc\0";
    // Creates the key and the value, so that the key can be opened below; the list then replaces
    // the text and its type.
    SetText(HKEY_LOCAL_MACHINE, kProductKey, L"KDBCorruptErrorCodes", L"");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_SET_VALUE, &key));
    RegSetValueExW(key, L"KDBCorruptErrorCodes", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(list), sizeof(list));
    // The machine's list replaces the built-in codes and is not added to them.
    EXPECT_EQ((Strings{L"0", L"0", L"0", L"0", L"0", L"1", L"1"}), Probe(steps));

    // A list without entries is still a list: no code counts as corrupt, not even a built-in one.
    const wchar_t empty[] = L"\0";
    RegSetValueExW(key, L"KDBCorruptErrorCodes", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(empty), sizeof(empty));
    EXPECT_EQ((Strings{L"0", L"0", L"0", L"0", L"0", L"0", L"0"}), Probe(steps));
    RegCloseKey(key);

    // Any other type is not a list: the built-in codes apply.
    SetText(HKEY_LOCAL_MACHINE, kProductKey, L"KDBCorruptErrorCodes", L"42");
    EXPECT_EQ((Strings{L"1", L"1", L"1", L"1", L"1", L"0", L"0"}), Probe(steps));
}

TEST(ClientSwitchesPerProcess, BesProfilesAreComparedWithoutCase)
{
    ForeignKeys cleanup;
    // Everything is written before the child starts, because the child decides its edition once
    // and keeps the profile names it has read.
    MakeBES();
    const std::wstring agents = std::wstring(kBesRoot) + L"\\BlackBerry Enterprise Server\\Agents";
    const std::wstring manager = std::wstring(kBesRoot) + L"\\BlackBerry Enterprise Server\\Manager\\ExchangeAdaptor";
    SetText(HKEY_CURRENT_USER, agents, L"MAPIProfile", L"BES Server");
    SetText(HKEY_CURRENT_USER, manager, L"MAPIProfile", L"BES Manager");
    EXPECT_EQ(0, RunChild("bes_profiles", {}));
}

// The exit code tells which part failed: 1 for the server's profile, 2 for the manager's, 3 for
// the kept names. Each profile is also tried against the other's name, so a function that reads
// the wrong key is noticed.
KVX_CHILD_ROLE(bes_profiles)
{
    if (!Mapi::IsBESServerProfile(L"bes server") || Mapi::IsBESServerProfile(L"BES Manager")) {
        return 1;
    }
    if (!Mapi::IsBESManagerProfile(L"BES MANAGER") || Mapi::IsBESManagerProfile(L"BES Server")) {
        return 2;
    }
    // The names are cached: a changed registry does not matter any more.
    RegDeleteTreeW(HKEY_CURRENT_USER, kBesRoot);
    return Mapi::IsBESServerProfile(L"BES Server") ? 0 : 3;
}

}  // namespace
}  // namespace Korvex::Test

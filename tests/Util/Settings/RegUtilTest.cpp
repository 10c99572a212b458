// Settings: per user, then per machine, then the catalogue default; bad stored data never wins.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HostProcess.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "Settings/RegUtil.h"
#include "TempDir.h"

namespace {

using Korvex::Test::LogCapture;
using Korvex::Test::RegistrySandbox;
using Korvex::Util::RegUtil;
namespace RegLimits = Korvex::Util::RegLimits;

using Korvex::Test::kProductKey;
const wchar_t kConnection[] = L"Software\\Korvex\\Connection";

struct Reading {
    long result = -1;
    DWORD size = 0;
    DWORD number = 0;
    std::wstring text;
};

// Reads one setting the way the system does: a sub-key row first when one is given.
Reading Read(const wchar_t *subKey, const wchar_t *name, int quiet = 0)
{
    RegUtil reg(subKey ? subKey : name, KEY_READ, quiet);
    Reading reading;
    if (reg.Status() != ERROR_SUCCESS) {
        return reading;
    }
    if (subKey) {
        HKEY key = nullptr;
        reg.OpenKey(&key);
        reg.SetName(name);
    }
    BYTE buffer[RegLimits::cbTextBuffer + 16];
    memset(buffer, 0xCC, sizeof(buffer));
    reading.result = reg.QueryValue(buffer, &reading.size);
    memcpy(&reading.number, buffer, sizeof(reading.number));
    if (reading.size >= sizeof(wchar_t) && reading.size <= RegLimits::cbTextBuffer) {
        reading.text.assign(reinterpret_cast<const wchar_t *>(buffer), reading.size / sizeof(wchar_t) - 1);
    }
    return reading;
}

void SetRaw(HKEY root, const std::wstring &subKey, const wchar_t *name, DWORD type, const void *data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                             nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size));
    RegCloseKey(key);
}

bool ValueExists(HKEY root, const std::wstring &subKey, const wchar_t *name)
{
    return RegGetValueW(root, subKey.c_str(), name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

struct DwordDefault {
    const wchar_t *subKey;
    const wchar_t *name;
    DWORD value;
};

TEST(RegUtil, UnsetDwordSettingsReadTheirCatalogueDefault)
{
    const DwordDefault cases[] = {
        {L"Connection", L"ConnectTimeout", 900000},
        {L"Connection", L"ReceiveTimeout", 900000},
        {nullptr, L"PrevOLMaxAttSize", 0xFFFFFFFF},
        {L"Logging", L"Enabled", 0},
        {L"Logging", L"MaxCallDepth", 100},
        {nullptr, L"KorvexServerPort", 80},
        {nullptr, L"StorePassword", 1},
    };
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, std::wstring(kProductKey) + L"\\Logging", L"Other", 1);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kConnection, L"Other", 1);
    for (const DwordDefault &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        LogCapture capture;
        Reading reading = Read(c.subKey, c.name);
        EXPECT_EQ(ERROR_NOT_FOUND, reading.result);
        EXPECT_EQ(4u, reading.size);
        EXPECT_EQ(c.value, reading.number);
        EXPECT_EQ(0u, capture.Warnings());
    }
}

struct TextDefault {
    const wchar_t *name;
    const wchar_t *text;
};

TEST(RegUtil, UnsetTextSettingsReadTheirCatalogueDefault)
{
    const TextDefault cases[] = {
        {L"FileName", L" "},  // one space and an empty text are different defaults
        {L"KorvexEmailAddr", L""},
        {L"CustomKorvexName", L"Korvex"},
        {L"ProxyServerPort", L"80"},
    };
    for (const TextDefault &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        Reading reading = Read(nullptr, c.name);
        EXPECT_EQ(ERROR_NOT_FOUND, reading.result);
        EXPECT_EQ(c.text, reading.text);
        EXPECT_EQ((wcslen(c.text) + 1) * sizeof(wchar_t), reading.size);
    }
}

TEST(RegUtil, PerUserBeatsPerMachineWhichBeatsTheDefault)
{
    struct Case {
        bool user;
        bool machine;
        DWORD expected;
        long result;
    };
    const Case cases[] = {
        {true, true, 111, ERROR_SUCCESS},
        {false, true, 222, ERROR_SUCCESS},
        {true, false, 111, ERROR_SUCCESS},
        {false, false, 900000, ERROR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "user " << c.user << " machine " << c.machine);
        RegistrySandbox::Clean();
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kConnection, L"Unrelated", 1);
        if (c.user) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kConnection, L"SendTimeout", 111);
        }
        if (c.machine) {
            RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kConnection, L"SendTimeout", 222);
        }
        Reading reading = Read(L"Connection", L"SendTimeout");
        EXPECT_EQ(c.result, reading.result);
        EXPECT_EQ(c.expected, reading.number);
    }
}

struct BadDword {
    const char *what;
    DWORD type;
    std::vector<BYTE> data;
};

// A DWORD setting stored with another type is not read as a number (a text "0" is not 0x30).
TEST(RegUtil, DwordSettingStoredWithAnotherTypeKeepsTheDefaultAndWarns)
{
    const wchar_t zero[] = L"0";
    const BadDword cases[] = {
        {"text 0", REG_SZ, std::vector<BYTE>(reinterpret_cast<const BYTE *>(zero),
                                             reinterpret_cast<const BYTE *>(zero) + sizeof(zero))},
        {"binary of four bytes", REG_BINARY, {1, 0, 0, 0}},
        {"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"dword of two bytes", REG_DWORD, {1, 0}},
    };
    for (const BadDword &c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox::Clean();
        SetRaw(HKEY_CURRENT_USER, kProductKey, L"AllowInvalidCerts", c.type, c.data.data(),
               static_cast<DWORD>(c.data.size()));
        LogCapture capture;
        Reading reading = Read(nullptr, L"AllowInvalidCerts");
        EXPECT_EQ(ERROR_NOT_FOUND, reading.result);
        EXPECT_EQ(0u, reading.number);
        EXPECT_EQ(1u, capture.Count(0x4000, L"AllowInvalidCerts"));
    }
}

TEST(RegUtil, AnUnusableUserValueLeavesTheMachineValueInForce)
{
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"GalSort", L"7");
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"GalSort", 5);
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"InstallDirectory", std::wstring(1000, L'x'));
    RegistrySandbox::SetString(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDirectory", L"C:\\Korvex");
    LogCapture capture;
    Reading number = Read(nullptr, L"GalSort");
    EXPECT_EQ(ERROR_SUCCESS, number.result);
    EXPECT_EQ(5u, number.number);
    Reading text = Read(nullptr, L"InstallDirectory");
    EXPECT_EQ(ERROR_SUCCESS, text.result);
    EXPECT_EQ(L"C:\\Korvex", text.text);
    EXPECT_EQ(2u, capture.Warnings());
}

TEST(RegUtil, TextSettingsAreReadUpTo260Characters)
{
    struct Case {
        const char *what;
        DWORD type;
        std::wstring stored;
        bool terminated;
        bool accepted;
    };
    const Case cases[] = {
        {"short", REG_SZ, L"mail.example.com", true, true},
        {"260 characters", REG_SZ, std::wstring(260, L'a'), true, true},
        {"expandable", REG_EXPAND_SZ, L"%TEMP%\\kvx", true, true},
        {"261 characters", REG_SZ, std::wstring(261, L'b'), true, false},
        {"261 characters without terminator", REG_SZ, std::wstring(261, L'c'), false, false},
        {"1000 characters", REG_SZ, std::wstring(1000, L'd'), true, false},
        {"a DWORD", REG_DWORD, std::wstring(2, L'\x0001'), false, false},
        {"binary", REG_BINARY, L"bin", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox::Clean();
        DWORD bytes = static_cast<DWORD>((c.stored.size() + (c.terminated ? 1 : 0)) * sizeof(wchar_t));
        SetRaw(HKEY_CURRENT_USER, kProductKey, L"KorvexServerName", c.type, c.stored.c_str(), bytes);
        LogCapture capture;
        Reading reading = Read(nullptr, L"KorvexServerName");
        if (c.accepted) {
            EXPECT_EQ(ERROR_SUCCESS, reading.result);
            EXPECT_EQ(c.stored, reading.text);
            EXPECT_EQ(0u, capture.Warnings());
        } else {
            EXPECT_EQ(ERROR_NOT_FOUND, reading.result);
            EXPECT_EQ(L" ", reading.text);
            EXPECT_EQ(1u, capture.Count(0x4000, L"KorvexServerName"));
        }
        EXPECT_LE(reading.size, RegLimits::cbTextBuffer);
    }
}

TEST(RegUtil, WritesLandOnlyPerUser)
{
    {
        RegUtil reg(L"Connection", KEY_ALL_ACCESS, 0);
        ASSERT_EQ(ERROR_SUCCESS, reg.Status());
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, reg.CreateKey(&key));
        EXPECT_EQ(static_cast<long>(REG_CREATED_NEW_KEY), reg.Disposition());
        reg.SetName(L"ConnectTimeout");
        EXPECT_EQ(ERROR_SUCCESS, reg.SetValue(static_cast<DWORD>(30000)));
    }
    {
        RegUtil reg(L"KorvexServerName", KEY_ALL_ACCESS, 0);
        EXPECT_EQ(ERROR_SUCCESS, reg.SetValue(L"mail.example.com"));
    }
    EXPECT_EQ(30000u, Read(L"Connection", L"ConnectTimeout").number);
    EXPECT_EQ(L"mail.example.com", Read(nullptr, L"KorvexServerName").text);
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, kConnection, L"ConnectTimeout"));
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, kProductKey, L"KorvexServerName"));
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, kProductKey));

    RegUtil again(L"Connection", KEY_ALL_ACCESS, 0);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, again.CreateKey(&key));
    EXPECT_EQ(static_cast<long>(REG_OPENED_EXISTING_KEY), again.Disposition());
}

TEST(RegUtil, DeletingAUserValueBringsBackTheDefault)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"GalDeltaSync", 60);
    {
        RegUtil reg(L"GalDeltaSync", KEY_ALL_ACCESS, 0);
        EXPECT_EQ(ERROR_SUCCESS, reg.DeleteValue(reg.CUKey()));
    }
    Reading reading = Read(nullptr, L"GalDeltaSync");
    EXPECT_EQ(ERROR_NOT_FOUND, reading.result);
    EXPECT_EQ(240u, reading.number);
}

TEST(RegUtil, AnOverLongTextIsNotWrittenAndTheStoredOneStays)
{
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"LDAPServerName", L"ldap.example.com");
    LogCapture capture;
    {
        RegUtil reg(L"LDAPServerName", KEY_ALL_ACCESS, 0);
        EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetValue(std::wstring(261, L'x').c_str()));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetValue(static_cast<const wchar_t *>(nullptr)));
        EXPECT_EQ(ERROR_SUCCESS, reg.SetValue(std::wstring(260, L'y').c_str()));
    }
    EXPECT_EQ(2u, capture.Count(0x4000, L"LDAPServerName"));
    EXPECT_EQ(std::wstring(260, L'y'), Read(nullptr, L"LDAPServerName").text);
}

TEST(RegUtil, AnOverLongNameIsRefusedWithAWarning)
{
    std::wstring name(20000, L'n');
    LogCapture capture;
    RegUtil reg(name.c_str(), KEY_ALL_ACCESS, 1);
    reg.SetType(REG_DWORD);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetValue(static_cast<DWORD>(1)));
    DWORD value = 0xCCCCCCCC;
    DWORD size = 0;
    EXPECT_EQ(ERROR_NOT_FOUND, reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(2u, capture.Warnings());
}

TEST(RegUtil, UnknownNamesAreReportedAndNotRead)
{
    LogCapture capture;
    RegUtil reg(L"NoSuchSetting", KEY_READ, 0);
    EXPECT_EQ(1u, capture.Count(0x4000, L"Registry value 'NoSuchSetting' is not recognised by RegUtil"));
    DWORD value = 0x12345678;
    DWORD size = 0;
    EXPECT_EQ(ERROR_NOT_FOUND, reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size));
    EXPECT_EQ(0x12345678u, value);
    EXPECT_EQ(1u, capture.Count(0x8000, L"QueryValue called for 'NoSuchSetting' with unsupported type: 0"));

    reg.SetType(7);
    EXPECT_EQ(1u, capture.Count(0x8000, L"SetType called with unsupported type: 7"));

    capture.Clear();
    RegUtil quiet(L"NoSuchSetting", KEY_READ, 1);
    EXPECT_EQ(0u, capture.Lines().size());
}

// A per-profile value inside the MtaMaxMessageSize sub-key: named after the profile, so not in the
// catalogue; the quiet reader takes the sub-key row's default "0" when it is missing.
TEST(RegUtil, ProfileValuesInsideASubKeyReadQuietly)
{
    struct Case {
        const char *what;
        bool subKey;
        bool value;
        DWORD expected;
    };
    const Case cases[] = {
        {"value present", true, true, 4096},
        {"value missing", true, false, 0},
        {"sub-key missing", false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox::Clean();
        const std::wstring subKey = std::wstring(kProductKey) + L"\\MtaMaxMessageSize";
        if (c.subKey) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, subKey, L"Other profile", 1);
        }
        if (c.value) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, subKey, L"Outlook profile", 4096);
        }
        // A value directly under the product key must not be taken for the sub-key's.
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"Outlook profile", 77);
        LogCapture capture;
        RegUtil reg(L"MtaMaxMessageSize", KEY_READ, 1);
        HKEY key = nullptr;
        EXPECT_EQ(c.subKey ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, reg.OpenKey(&key));
        reg.SetName(L"Outlook profile");
        reg.SetType(REG_DWORD);
        DWORD value = 0xCCCCCCCC;
        DWORD size = 0;
        EXPECT_EQ(c.value ? ERROR_SUCCESS : ERROR_NOT_FOUND, reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size));
        EXPECT_EQ(c.expected, value);
        EXPECT_EQ(0u, capture.Lines().size());
    }
}

TEST(RegUtil, AMissingSubKeyKeepsTheDefaultAndWarns)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"ConnectTimeout", 5);
    LogCapture capture;
    Reading reading = Read(L"Connection", L"ConnectTimeout");
    EXPECT_EQ(ERROR_NOT_FOUND, reading.result);
    EXPECT_EQ(900000u, reading.number);
    EXPECT_EQ(1u, capture.Count(0x4000, L"Software\\Korvex\\Connection"));
}

// The BES edition is decided once per process, so it is read in a child.
KVX_CHILD_ROLE(read_settings)
{
    std::vector<std::wstring> lines;
    for (size_t i = 1; i < args.size(); ++i) {
        size_t slash = args[i].find(L'/');
        std::wstring subKey = slash == std::wstring::npos ? L"" : args[i].substr(0, slash);
        std::wstring name = slash == std::wstring::npos ? args[i] : args[i].substr(slash + 1);
        Reading reading = Read(subKey.empty() ? nullptr : subKey.c_str(), name.c_str());
        lines.push_back(args[i] + L"=" + std::to_wstring(reading.number));
    }
    Korvex::Test::WriteLines(args[0], lines);
    return 0;
}

struct EditionDefault {
    const wchar_t *setting;
    DWORD ordinary;
    DWORD bes;
};

const EditionDefault kEditionDefaults[] = {
    {L"Logging/ThreadLanes", 1, 0},
    {L"KorvexConnectionMethod", 1, 0},
    {L"ProxyChoice", 2, 1},
    {L"PrefSyncEnabled", 1, 0},
    {L"MaxKDBCount", 30, 250},
    {L"MaxStoreCount", 30, 250},
    {L"MaxMimeBufferSizeMB", 20, 1},
    {L"ShareAutomountEnabled", 1, 0},
    {L"AliasRefreshIntervalSecs", 3600, 7200},
    {L"Connection/ConnectTimeout", 900000, 900000},
    {L"Logging/IndentCallDepth", 1, 1},
};

std::vector<std::wstring> ReadInChild(bool bes)
{
    if (bes) {
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
    }
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, std::wstring(kProductKey) + L"\\Logging", L"Other", 1);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kConnection, L"Other", 1);
    Korvex::Test::TempDir dir;
    std::wstring result = (dir / L"settings.txt").wstring();
    std::vector<std::wstring> args{result};
    for (const EditionDefault &row : kEditionDefaults) {
        args.push_back(row.setting);
    }
    EXPECT_EQ(0, Korvex::Test::RunChild("read_settings", args));
    return Korvex::Test::ReadLines(result);
}

TEST(RegUtil, EachEditionReadsItsOwnDefaults)
{
    for (bool bes : {false, true}) {
        SCOPED_TRACE(bes ? "BES edition" : "ordinary edition");
        RegistrySandbox::Clean();
        std::vector<std::wstring> lines = ReadInChild(bes);
        ASSERT_EQ(std::size(kEditionDefaults), lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            const EditionDefault &row = kEditionDefaults[i];
            EXPECT_EQ(std::wstring(row.setting) + L"=" + std::to_wstring(bes ? row.bes : row.ordinary), lines[i]);
        }
    }
}

}  // namespace

// The store's upkeep at logon: whether the store file's repair is enabled, where the profile keeps
// the store file, the repair tool driven to its end, and the client's disabled-items list for the
// add-ins.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Environment/OutlookEnvironment.h"
#include "Provider/KorvexMSProvider.h"
#include "LoggingFixture.h"
#include "RegistrySandbox.h"
#include "store/StoreRegistry.h"

namespace Korvex::Test {
namespace KdbMaintenanceTestFile {

using Store::KorvexMSProvider;

std::wstring VersionText()
{
    unsigned char major = 0;
    unsigned char minor = 0;
    Util::GetOutlookVersion(major, minor);
    return std::to_wstring(major) + L"." + std::to_wstring(minor);
}

std::wstring DisabledItemsKey()
{
    return L"Software\\Microsoft\\Office\\" + VersionText() + L"\\Outlook\\Resiliency\\DisabledItems";
}

std::wstring AddinKey(const wchar_t *addin)
{
    return std::wstring(L"Software\\Microsoft\\Office\\Outlook\\Addins\\") + addin + L"Addin.Addin";
}

void SetValue(HKEY root, const std::wstring &key, const wchar_t *name, DWORD type, const void *data, DWORD size)
{
    HKEY handle = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(handle, name, 0, type, static_cast<const BYTE *>(data), size));
    RegCloseKey(handle);
}

DWORD Dword(HKEY root, const std::wstring &key, const wchar_t *name)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size));
    return value;
}

// A disabled item: twelve bytes of header, then the item's path (terminated or not).
std::vector<BYTE> Item(const std::wstring &path, bool terminated)
{
    std::vector<BYTE> data(12, 0x01);
    const BYTE *p = reinterpret_cast<const BYTE *>(path.c_str());
    data.insert(data.end(), p, p + (path.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
    return data;
}

class KdbMaintenance : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean()
    {
        RegistrySandbox::Clean();
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\Outlook\\Addins\\KVXAddin.Addin");
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\Outlook\\Addins\\KVXExitAddin.Addin");
        RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Microsoft\\Office\\" + VersionText() + L"\\Outlook\\Resiliency").c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, ProfilesKey().c_str());
    }
    static std::wstring ProfilesKey()
    {
        unsigned char major = 0;
        unsigned char minor = 0;
        Util::GetOutlookVersion(major, minor);
        return (major > 14 ? L"Software\\Microsoft\\Office\\" + VersionText() + L"\\Outlook\\Profiles\\"
                           : std::wstring(L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging "
                                          L"Subsystem\\Profiles\\")) +
               L"KdbProfile";
    }
};

TEST_F(KdbMaintenance, RepairRunsOnlyWhenThePositiveSettingIsThere)
{
    EXPECT_TRUE(KorvexMSProvider::isKdbRepairDisabled());  // no product key
    struct Case {
        DWORD type;
        DWORD value;
        bool disabled;
    } cases[] = {{REG_DWORD, 0, true}, {REG_DWORD, 1, false}, {REG_DWORD, 7, false},
                 {REG_DWORD, 0x80000000u, true}, {REG_BINARY, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value);
        SetValue(HKEY_LOCAL_MACHINE, kProductKey, L"KdbRepairEnabled", c.type, &c.value, sizeof(c.value));
        EXPECT_EQ(c.disabled, KorvexMSProvider::isKdbRepairDisabled());
    }
}

TEST_F(KdbMaintenance, TheStoreFileIsTheOneInTheProfilesKorvexSection)
{
    wchar_t path[KorvexMSProvider::kKdbPathChars] = L"stale";
    EXPECT_FALSE(KorvexMSProvider::GetRootKdbPath(L"KdbProfile", path));  // no profile
    EXPECT_EQ(L'\0', path[0]);
    const std::wstring profile = ProfilesKey();
    auto text = [&](const std::wstring &section, const wchar_t *name, const std::wstring &value, bool terminated) {
        SetValue(HKEY_CURRENT_USER, profile + L"\\" + section, name, REG_BINARY, value.c_str(),
                 static_cast<DWORD>((value.size() + (terminated ? 1 : 0)) * sizeof(wchar_t)));
    };
    // Another service's section with a file, and a Korvex section whose file is too long.
    text(L"0a", L"001f3d09", L"MSPST MS", true);
    text(L"0a", L"001f6700", L"C:\\other.pst", true);
    text(L"0b", L"001f3d09", L"KVMS", true);
    text(L"0b", L"001f6700", std::wstring(KorvexMSProvider::kKdbPathChars, L'x'), true);
    EXPECT_FALSE(KorvexMSProvider::GetRootKdbPath(L"KdbProfile", path));
    // The Korvex section's file, stored without its terminator.
    text(L"0c", L"001f3d09", L"KVMS", false);
    text(L"0c", L"001f6700", L"C:\\stores\\pat.kdb", false);
    ASSERT_TRUE(KorvexMSProvider::GetRootKdbPath(L"KdbProfile", path));
    EXPECT_STREQ(L"C:\\stores\\pat.kdb", path);
}

TEST_F(KdbMaintenance, ADisabledAddinIsNamedAndOtherwiseTheAddinsAreSetToLoad)
{
    struct Case {
        const wchar_t *path;
        bool terminated;
        bool enabled;
    } cases[] = {
        {L"", false, true},  // header only
        {L"C:\\Program Files\\Other\\other.dll", true, true},
        {L"C:\\Program Files\\Other\\notkvxaddin.dll", true, true},
        {L"C:\\Program Files\\Korvex\\kvxaddin.dll", true, false},
        {L"c:\\korvex\\KvxExitAddin.DLL", false, false},
    };
    const std::wstring key = DisabledItemsKey();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << testing::PrintToString(std::wstring(c.path)));
        const std::vector<BYTE> data = Item(c.path, c.terminated);
        SetValue(HKEY_CURRENT_USER, key, L"5A1B", REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
        std::wstring item = L"stale";
        EXPECT_EQ(c.enabled, KorvexMSProvider::AreKorvexAddinsEnabled(item));
        EXPECT_EQ(c.enabled ? L"" : L"5A1B", item);
    }
    // Enabling removes the item once; then the add-ins that were set not to load are set to load.
    const DWORD two = 2;
    const DWORD three = 3;
    SetValue(HKEY_CURRENT_USER, AddinKey(L"KVX"), L"LoadBehavior", REG_DWORD, &two, sizeof(two));
    SetValue(HKEY_CURRENT_USER, AddinKey(L"KVXExit"), L"LoadBehavior", REG_DWORD, &three, sizeof(three));
    std::wstring item;
    EXPECT_FALSE(KorvexMSProvider::AreKorvexAddinsEnabled(item));
    EXPECT_EQ(2u, Dword(HKEY_CURRENT_USER, AddinKey(L"KVX"), L"LoadBehavior"));
    EXPECT_TRUE(KorvexMSProvider::EnableKorvexAddin(item.c_str()));
    EXPECT_FALSE(KorvexMSProvider::EnableKorvexAddin(item.c_str()));
    EXPECT_TRUE(KorvexMSProvider::AreKorvexAddinsEnabled(item));
    EXPECT_EQ(3u, Dword(HKEY_CURRENT_USER, AddinKey(L"KVX"), L"LoadBehavior"));
    EXPECT_EQ(3u, Dword(HKEY_CURRENT_USER, AddinKey(L"KVXExit"), L"LoadBehavior"));
}

class KdbRepair : public LoggingTest {
protected:
    bool Logged(const std::wstring &text) const
    {
        const std::vector<std::wstring> texts = MainTexts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::wstring &line) { return line.find(text) != std::wstring::npos; });
    }
};

TEST_F(KdbRepair, TheToolIsDrivenToItsEndWhateverTheFileIs)
{
    const std::filesystem::path clean = m_dir.Path() / L"clean.kdb";
    KvxPst::StoreRegistry::Open(clean, true, MAPIUID{{9}}, L"Repaired");  // created, then closed
    const std::filesystem::path damaged = m_dir.Path() / L"damaged.kdb";
    { std::ofstream(damaged, std::ios::binary) << "these are not personal folders"; }
    struct Case {
        std::filesystem::path file;
        const wchar_t *logged;
    } cases[] = {
        {clean, L"found edit control. No errors found. clicking OK"},
        {damaged, L"found OK button. done repairing. clicking OK"},
        {m_dir.Path() / L"missing.kdb", L"did not find edit control. there was an error. clicking OK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.file.string());
        Start({});
        // True only once the tool has exited.
        EXPECT_TRUE(KorvexMSProvider::CheckRepairKdb(c.file.wstring().c_str()));
        EXPECT_TRUE(Logged(c.logged));
    }
}

}  // namespace KdbMaintenanceTestFile
}  // namespace Korvex::Test

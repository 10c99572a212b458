// Outlook's meeting regeneration and forward notifications switched off per host version (the BES
// edition's CDO value is in StoreContextBesTest).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Context/MeetingRegeneration.h"
#include "ProfileSandbox.h"

namespace Korvex::Test {
namespace MeetingRegenerationTestFile {

// The DWORD of the value, or -1 when it is missing or of another type.
long long Dword(HKEY root, const std::wstring &key, const wchar_t *name)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = REG_NONE;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return -1;
    }
    LSTATUS status = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(value) : -1;
}

TEST(MeetingRegeneration, ValuesFollowTheHostVersionAndStayTheSameWhenRunAgain)
{
    struct Case {
        const wchar_t *curVer;
        const wchar_t *version;
        long long forwardNotifications;
    } cases[] = {
        {L"Outlook.Application.12", L"12.0", -1},
        {L"Outlook.Application.14", L"14.0", 1},
        {L"Outlook.Application.16", L"16.0", 1},
    };
    ProfileSandbox sandbox;
    // BES-edition cases of this process or an earlier one in the prefix may have left the value.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows Messaging Subsystem\\CDO",
                       L"DisableMeetingRegeneration");
    for (const Case &c : cases) {
        const std::wstring key = std::wstring(L"Software\\Microsoft\\Office\\") + c.version + L"\\Outlook\\Options\\Calendar";
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        ProfileSandbox::SetClientVersion(c.curVer);
        for (int run = 0; run < 2; ++run) {
            Store::FixMeetingRegenerationAndFwdNotifs();
            EXPECT_EQ(1, Dword(HKEY_CURRENT_USER, key, L"DisableMeetingRegeneration")) << c.version << " run " << run;
            EXPECT_EQ(c.forwardNotifications, Dword(HKEY_CURRENT_USER, key, L"DisableOlkSendingMtgFwdNotifs"))
                << c.version << " run " << run;
        }
        EXPECT_EQ(-1, Dword(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows Messaging Subsystem\\CDO",
                            L"DisableMeetingRegeneration"))
            << "outside the BES edition";
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    }
}

}  // namespace MeetingRegenerationTestFile
}  // namespace Korvex::Test

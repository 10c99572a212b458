#include "Context/MeetingRegeneration.h"

#include <windows.h>

#include <cwchar>

#include "Environment/OutlookEnvironment.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "ScopedRegKey.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\MeetingRegeneration.cpp";
constexpr const wchar_t *kFunction = L"Korvex::Store::FixMeetingRegenerationAndFwdNotifs";
constexpr const wchar_t *kCdoKey = L"Software\\Microsoft\\Windows Messaging Subsystem\\CDO";
constexpr const wchar_t *kRegeneration = L"DisableMeetingRegeneration";
constexpr const wchar_t *kForwardNotifications = L"DisableOlkSendingMtgFwdNotifs";

TraceVarArgs ErrorLine(int line) { return TraceVarArgs(true, true, 0, Error, kSource, kFunction, line, false); }

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }

LSTATUS CreateKey(HKEY root, const wchar_t *path, Util::ScopedRegKey &key)
{
    HKEY opened = nullptr;
    LSTATUS status = RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                     &opened, nullptr);
    if (status == ERROR_SUCCESS) {
        key.Reset(opened);
    }
    return status;
}

LSTATUS SetOne(HKEY key, const wchar_t *name)
{
    const DWORD one = 1;
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof(one));
}

}  // namespace

void FixMeetingRegenerationAndFwdNotifs()
{
    CLogBlock block(AreaGeneral, FnInternal, kFunction, L"");
    unsigned char major = 0;
    unsigned char minor = 0;
    try {
        Util::GetOutlookVersion(major, minor);
    } catch (...) {
        major = 0;
    }
    wchar_t path[128] = {};
    std::swprintf(path, 128, L"Software\\Microsoft\\Office\\%d.%d\\Outlook\\Options\\Calendar", major, minor);
    Util::ScopedRegKey outlook;
    if (major == 0 || CreateKey(HKEY_CURRENT_USER, path, outlook) != ERROR_SUCCESS) {
        ErrorLine(__LINE__)(L"could not create the outlook key");
    } else {
        if (SetOne(outlook.Get(), kRegeneration) == ERROR_SUCCESS) {
            Comment()(L"Successfully created DisableMeetingRegeneration");
        } else {
            ErrorLine(__LINE__)(L"Could not create DisableMeetingRegeneration");
        }
        if (major > 12) {
            if (SetOne(outlook.Get(), kForwardNotifications) == ERROR_SUCCESS) {
                Comment()(L"Successfully created DisableOlkSendingMtgFwdNotifs");
            } else {
                ErrorLine(__LINE__)(L"Could not create DisableOlkSendingMtgFwdNotifs");
            }
        }
    }
    if (!Mapi::IsBESKVX()) {
        return;
    }
    Util::ScopedRegKey cdo;
    if (CreateKey(HKEY_LOCAL_MACHINE, kCdoKey, cdo) != ERROR_SUCCESS) {
        ErrorLine(__LINE__)(L"could not create the BES key");
        return;
    }
    if (SetOne(cdo.Get(), kRegeneration) != ERROR_SUCCESS) {
        ErrorLine(__LINE__)(L"could not create the BES value");
    } else {
        Comment()(L"successfully created the BES key");
    }
}

}  // namespace Korvex::Store

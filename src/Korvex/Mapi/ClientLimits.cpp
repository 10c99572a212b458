// Message size limits: the server's transfer agent (kept per server name under the product key)
// and the client's own attachment limit in its preferences.
#include <cstdio>
#include <iterator>

#include "Environment/OutlookEnvironment.h"
#include "Holders/RegKey.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/SwitchLocks.h"
#include "Settings/RegUtil.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Mapi {

namespace {

using Util::AutoCriticalSection;

const wchar_t kMtaSubKey[] = L"MtaMaxMessageSize";
const wchar_t kAttachmentLimit[] = L"MaximumAttachmentSize";

// HKCU\Software\Microsoft\Office\<version>\Outlook\Preferences of the installed client.
LONG OpenPreferences(Util::RegKey &key)
{
    unsigned char major = 0;
    unsigned char minor = 0;
    Util::GetOutlookVersion(major, minor);
    wchar_t path[128] = {};
    // Version 16.0 gives "Software\Microsoft\Office\16.0\Outlook\Preferences".
    swprintf(path, std::size(path), L"Software\\Microsoft\\Office\\%d.%d\\Outlook\\Preferences", major, minor);
    return key.Open(path, KEY_ALL_ACCESS);
}

}  // namespace

// The server name is the name of the registry value. The result is 0 for a null name or when no
// usable value is found, so a stored 0 looks the same as no limit on record.
ULONG GetKorvexMtaMaxMessageBytes(const wchar_t *server)
{
    if (!server) {
        return 0;
    }
    AutoCriticalSection guard(SwitchLocks::OutlookSettings());
    // Per user first, then per machine.
    Util::RegKey user(HKEY_CURRENT_USER);
    Util::RegKey machine(HKEY_LOCAL_MACHINE);
    const std::wstring path = std::wstring(L"Software\\Korvex\\") + kMtaSubKey;
    // A side that lacks the key or holds a value of the wrong type or size is passed over, so a
    // malformed user value does not hide the machine's. A well-formed user value wins even when it
    // is 0.
    for (Util::RegKey *side : {&user, &machine}) {
        Util::RegValue value;
        // Type and size are checked before GetDword reads the data as four bytes.
        if (side->Open(path.c_str(), KEY_QUERY_VALUE) == ERROR_SUCCESS &&
            side->QueryValue(server, value) == ERROR_SUCCESS && value.GetType() == REG_DWORD &&
            value.Data().size() == sizeof(DWORD)) {
            return value.GetDword();
        }
    }
    return 0;
}

// Failures are silent: if the key cannot be created nothing is written, and a later read returns
// whatever was there before.
void SetKorvexMtaMaxMessageBytes(const wchar_t *server, ULONG bytes)
{
    if (!server) {
        return;
    }
    AutoCriticalSection guard(SwitchLocks::OutlookSettings());
    Util::RegUtil reg(kMtaSubKey, KEY_ALL_ACCESS, 1);
    HKEY key = nullptr;
    if (reg.CreateKey(&key) != ERROR_SUCCESS || !key) {
        return;
    }
    const DWORD value = bytes;
    RegSetValueExW(key, server, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

// Returns 0 when the preference is missing, unreadable or not a four-byte DWORD.
ULONG GetOLMaxAttSizeKB()
{
    AutoCriticalSection guard(SwitchLocks::OutlookSettings());
    Util::RegKey key(HKEY_CURRENT_USER);
    Util::RegValue value;
    if (OpenPreferences(key) != ERROR_SUCCESS || key.QueryValue(kAttachmentLimit, value) != ERROR_SUCCESS ||
        value.GetType() != REG_DWORD || value.Data().size() != sizeof(DWORD)) {
        return 0;
    }
    return value.GetDword();
}

void SetOLMaxAttSizeKB(ULONG kilobytes)
{
    AutoCriticalSection guard(SwitchLocks::OutlookSettings());
    Util::RegKey key(HKEY_CURRENT_USER);
    if (OpenPreferences(key) != ERROR_SUCCESS) {
        return;
    }
    Util::RegValue value;
    value.SetType(REG_DWORD);
    // The data must have its four bytes before GetDword is assigned to, since the assignment
    // writes into them.
    value.Data().resize(sizeof(DWORD));
    value.GetDword() = kilobytes;
    key.SetValue(kAttachmentLimit, value);
}

}  // namespace Korvex::Mapi

// The settings read through RegUtil, the machine-wide switches, and the small logged hooks.
#include "Mapi/ClientSwitches.h"

#include <cwchar>

#include "KorvexTrace.h"
#include "Mapi/MachineSwitch.h"
#include "Mapi/SwitchLocks.h"
#include "Settings/RegUtil.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Mapi {

namespace {

using Util::AutoCriticalSection;
using Util::RegUtil;
using Util::LogBits::AreaGeneral;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\ClientSwitches.cpp";

// Counted in characters and used as the index at which a longer prefix is cut off.
constexpr size_t kMaxDeclinedPrefix = 128;

// The DWORD setting: false (value untouched) when neither product key can be opened, else the
// stored value or the catalogue default.
bool ReadDword(const wchar_t *name, DWORD &value)
{
    RegUtil reg(name, KEY_READ, 0);
    if (reg.Status() != 0) {
        return false;
    }
    DWORD size = sizeof(value);
    reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);
    return true;
}

// The fallback counts only when the settings cannot be opened at all; otherwise the stored or
// catalogue value decides. Any non-zero number becomes TRUE, so callers may compare with TRUE.
BOOL DwordFlag(const wchar_t *name, BOOL fallback)
{
    DWORD value = 0;
    return ReadDword(name, value) ? (value != 0 ? TRUE : FALSE) : fallback;
}

// A "value > 0" switch (the stored DWORD taken as signed), read once under the switch lock.
BOOL CachedPositive(int &cache, const wchar_t *name, int fallback)
{
    AutoCriticalSection guard(SwitchLocks::Switches());
    // A negative cache means not read yet. The fallback is cached like a real answer, so a changed
    // setting shows only after the process restarts. A stored 0xFFFFFFFF is -1 when signed and
    // gives 0.
    if (cache < 0) {
        DWORD value = 0;
        cache = ReadDword(name, value) ? (static_cast<LONG>(value) > 0 ? 1 : 0) : fallback;
    }
    return cache;
}

// A count read once it is known (non-zero); a 0 read takes the edition's own number.
ULONG CachedCount(ULONG &cache, const wchar_t *name, ULONG zeroAs, ULONG zeroAsBES)
{
    AutoCriticalSection guard(SwitchLocks::Switches());
    // Zero means not read yet, so both substitutes must be non-zero for the cache to hold. A
    // MaxKDBCount of 0, for example, becomes 30, or 250 in the BES edition.
    if (cache == 0) {
        DWORD value = 0;
        if (!ReadDword(name, value)) {
            value = 0;
        }
        cache = value != 0 ? value : (IsBESKVX() ? zeroAsBES : zeroAs);
    }
    return cache;
}

// The int caches start at -1 because 0 is a valid answer for them; the ULONG caches below use 0 as
// their unread mark.
int g_autoArchiveDisabled = -1;
int g_autoAddInvitesCheckDisabled = -1;
int g_calHelperSyncAttendeeEdits = -1;
int g_comErrorToFile = -1;
ULONG g_maxMimeBufferSize = 0;
ULONG g_maxKDBCount = 0;
ULONG g_maxStoreCount = 0;
ULONG g_aliasRefreshIntervalSecs = 0;
std::wstring g_declinedPrefix;

}  // namespace

namespace SwitchLocks {

// Guards the cached values. As a local static the section is built on first use, so it is ready
// even for a caller that runs during static initialisation.
Util::CriticalSection &Switches()
{
    static Util::CriticalSection section;
    return section;
}

// A separate lock for the attachment and message size limits, shared with ClientLimits.cpp, so
// registry work there does not hold up readers of the cached switches.
Util::CriticalSection &OutlookSettings()
{
    static Util::CriticalSection section;
    return section;
}

}  // namespace SwitchLocks

BOOL TurnOffInboxFailures() { return DwordFlag(L"turnOffInboxFailures", FALSE); }
BOOL SigSyncEnabled() { return DwordFlag(L"SigSyncEnabled", FALSE); }
BOOL TagSyncEnabled() { return DwordFlag(L"TagSyncEnabled", FALSE); }
BOOL PrefSyncEnabled() { return DwordFlag(L"PrefSyncEnabled", FALSE); }
// The one flag of this group that counts as on when the settings cannot be opened.
BOOL SyncOnChangeEnabled() { return DwordFlag(L"SyncOnChangeEnabled", TRUE); }
BOOL IsLDAPEnabled() { return DwordFlag(L"EnableLDAP", FALSE); }

void GetLDAPServerName(wchar_t *buffer)
{
    if (!buffer) {
        return;
    }
    RegUtil reg(L"LDAPServerName", KEY_READ, 0);
    if (reg.Status() != 0) {
        return;
    }
    wchar_t text[Util::RegLimits::cbTextBuffer / sizeof(wchar_t)] = {};
    DWORD size = sizeof(text);
    reg.QueryValue(reinterpret_cast<BYTE *>(text), &size);
    // wcsncpy fills the rest with nulls, so cchMaxText + 1 characters of the caller's buffer are
    // written however short the name is. The terminator is set separately because wcsncpy adds
    // none when the text fills the limit.
    wcsncpy(buffer, text, Util::RegLimits::cchMaxText);
    buffer[Util::RegLimits::cchMaxText] = L'\0';
}

BOOL StorePassword()
{
    return IsBESKVX() ? TRUE : DwordFlag(L"StorePassword", TRUE);
}

BOOL LocalRulesEnabled()
{
    return IsBESKVX() ? FALSE : DwordFlag(L"EnableLocalRules", FALSE);
}

BOOL IsAutoArchiveDisabled()
{
    // Unreadable settings count as disabled here, while the two switches below fall back to 0.
    return CachedPositive(g_autoArchiveDisabled, L"DisableAutoArchive", 1);
}

BOOL IsCalendarAutoAddInvitesCheckDisabled()
{
    return CachedPositive(g_autoAddInvitesCheckDisabled, L"CalendarDisableAutoAddInvitesCheck", 0);
}

BOOL IsCalHelperSyncAttendeeEditsEnabled()
{
    return CachedPositive(g_calHelperSyncAttendeeEdits, L"CalHelperSyncAttendeeEdits", 0);
}

ULONG GetMaxMimeBufferSize()
{
    // The largest number of megabytes whose byte count fits 32 bits.
    constexpr DWORD kMaxMegabytes = 4095;
    AutoCriticalSection guard(SwitchLocks::Switches());
    if (g_maxMimeBufferSize == 0) {
        // This 1 stays when the settings cannot be opened and gives a buffer of 1048576 bytes.
        DWORD megabytes = 1;
        ReadDword(L"MaxMimeBufferSizeMB", megabytes);
        if (megabytes > kMaxMegabytes) {
            KVX_RPC_WARNING(L"Korvex::Mapi::GetMaxMimeBufferSize")(
                L"MaxMimeBufferSizeMB %u is too large; %u is used", megabytes, kMaxMegabytes);
            megabytes = kMaxMegabytes;
        }
        // 4095 shifted by 20 is 4293918720, which still fits; 4096 would wrap to 0. A setting of 0
        // leaves the cache at 0, so the next call reads the registry again.
        g_maxMimeBufferSize = megabytes << 20;
    }
    return g_maxMimeBufferSize;
}

ULONG GetMaxKDBCount() { return CachedCount(g_maxKDBCount, L"MaxKDBCount", 30, 250); }
ULONG GetMaxStoreCount() { return CachedCount(g_maxStoreCount, L"MaxStoreCount", 30, 1000); }

ULONGLONG GetAliasRefreshIntervalSecs()
{
    return CachedCount(g_aliasRefreshIntervalSecs, L"AliasRefreshIntervalSecs", 3600, 7200);
}

ULONG GetPrevOLMaxAttSizeKB()
{
    AutoCriticalSection guard(SwitchLocks::OutlookSettings());
    // ReadDword leaves the value alone when the settings cannot be opened, so this number then
    // reaches the caller as the unset mark.
    DWORD value = 0xFFFFFFFF;
    ReadDword(L"PrevOLMaxAttSize", value);
    return value;
}

void SetPrevOLMaxAttSizeKB(ULONG kilobytes)
{
    AutoCriticalSection guard(SwitchLocks::OutlookSettings());
    RegUtil reg(L"PrevOLMaxAttSize", KEY_ALL_ACCESS, 0);
    if (reg.Status() == 0) {
        reg.SetValue(static_cast<DWORD>(kilobytes));
    }
}

// More than a read: the first call that finds the older per-user value converts and deletes it.
// That is why the key is opened with full access, and when this fails the mode is 0.
ULONG GetGALSyncMode()
{
    const wchar_t kLegacy[] = L"DisableGalSync";
    RegUtil reg(L"GalSyncMode", KEY_ALL_ACCESS, 0);
    if (reg.Status() != 0) {
        return 0;
    }
    DWORD mode = 0;
    DWORD size = sizeof(mode);
    reg.QueryValue(reinterpret_cast<BYTE *>(&mode), &size);
    // Larger numbers count as off; a stored 7 is returned as 2.
    if (mode > 2) {
        mode = 2;
    }
    HKEY user = reg.CUKey();
    DWORD legacy = 0;
    DWORD type = REG_NONE;
    DWORD legacySize = sizeof(legacy);
    const LSTATUS found =
        user ? RegQueryValueExW(user, kLegacy, nullptr, &type, reinterpret_cast<BYTE *>(&legacy), &legacySize)
             : ERROR_FILE_NOT_FOUND;
    // ERROR_MORE_DATA means that the value exists but is longer than a DWORD, such as a string. It
    // still counts as found, so it is cleaned up too.
    if (found == ERROR_SUCCESS || found == ERROR_MORE_DATA) {
        // Mode 1 has no counterpart in the older on/off value, so it is kept. In the other modes
        // the older value wins: mode 2 with a DisableGalSync of 0 becomes 0.
        if (mode != 1) {
            // Only a DWORD says anything; any other stored form counts as 0.
            mode = (found == ERROR_SUCCESS && type == REG_DWORD && legacySize == sizeof(legacy) && legacy) ? 2 : 0;
            // Per user, where settings are written and where later reads look first.
            reg.SetValue(mode);
        }
        // Deleted after the new mode has been written, so that later calls do not let the older
        // value override it again.
        RegDeleteValueW(user, kLegacy);
    }
    return mode;
}

void GetCalendarDeclinedPrefix(std::wstring &prefix)
{
    AutoCriticalSection guard(SwitchLocks::Switches());
    if (g_declinedPrefix.empty()) {
        // The default goes in first, so it remains when the settings cannot be opened or hold an
        // empty text. It also makes the cache non-empty, which stops further reads.
        g_declinedPrefix = L"X";
        RegUtil reg(L"CalendarDeclinedPrefix", KEY_READ, 0);
        if (reg.Status() == 0) {
            wchar_t text[Util::RegLimits::cbTextBuffer / sizeof(wchar_t)] = {};
            DWORD size = sizeof(text);
            reg.QueryValue(reinterpret_cast<BYTE *>(text), &size);
            text[kMaxDeclinedPrefix] = L'\0';
            if (text[0]) {
                g_declinedPrefix = text;
            }
        }
    }
    // Copied while the lock is held, as another thread may be filling the cached string.
    prefix = g_declinedPrefix;
}

// This switch and the next are read afresh on each call; any state other than On gives FALSE.
BOOL IsSyncDisabled() { return MachineSwitch::Read(L"syncDisabled") == MachineSwitch::On; }
BOOL IsForceWaitSetUserUpdate() { return MachineSwitch::Read(L"isForceWaitSetUserUpdate") == MachineSwitch::On; }

BOOL CanDumpComErrorToFile()
{
    AutoCriticalSection guard(SwitchLocks::Switches());
    if (g_comErrorToFile < 0) {
        g_comErrorToFile = MachineSwitch::Read(L"comErrorToFile") == MachineSwitch::On ? 1 : 0;
    }
    return g_comErrorToFile;
}

void OnStampingKorId(LONG id)
{
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Stamping PR_KORVEX_ID %d", id);
}

}  // namespace Korvex::Mapi

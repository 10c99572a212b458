/*
 * Keeps two Outlook options in the registry in step with their account preferences on the server.
 * SyncPrefs has AddPrefToPushOrPullMap compare each option with its last-synced value and put it
 * in m_push or m_pull; ProcessPushMap and then ProcessPullMap carry these out through the store
 * context. The kRows table translates names and values both ways, so an option has to be listed
 * there as well as in g_OLPrefs. Last-synced values are written after a successful push or a
 * successful local write, which lets the next pass recognise a local change. A pull that changed
 * an option starts a thread with a message box.
 */
#include "Account/CPrefsSync.h"

#include <cstdio>
#include <cwchar>
#include <iterator>

#include "Account/AccountSyncSupport.h"
#include "Context/IStoreContext.h"
#include "Environment/OutlookEnvironment.h"
#include "Errors/C_Exception.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Rpc/UserSession.h"
#include "Ui/UiSeam.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using AccountSync::Warning;

constexpr const wchar_t *kSource = L"PrefsSync";
// The key carries neither an Outlook version nor a profile name, so all versions and profiles of
// one Windows user share these last-synced values.
constexpr const wchar_t *kLastValuesKey = L"Software\\Korvex\\PrefsSyncLastValues";
constexpr const wchar_t *kReceiptResponse = L"Options\\Mail\\Receipt Response";
constexpr const wchar_t *kReadReceipt = L"Preferences\\ReadReceipt";
constexpr const wchar_t *kSendReceiptsPref = L"korvexPrefMailSendReadReceipts";
constexpr const wchar_t *kRequestReceiptsPref = L"korvexPrefMailRequestReadReceipts";
constexpr DWORD kRestartPromptMs = 30000;

#define KVX_OLPREFS_NAME(name) L"Korvex::Sync::CPrefsSync::" L## #name

TraceVarArgs Error(const wchar_t *function, int line) { return AccountSync::Error(kSource, function, line); }

// The server's texts of an option's values, by the client's value.
struct ValueText {
    DWORD value;
    const wchar_t *text;
};
constexpr ValueText kReceiptResponseTexts[] = {{0, L"always"}, {1, L"never"}, {2, L"prompt"}};
constexpr ValueText kReadReceiptTexts[] = {{0, L"FALSE"}, {1, L"TRUE"}};

// One option: its client name, its server name and its value texts.
struct PrefRow {
    const wchar_t *client;
    const wchar_t *server;
    const ValueText *texts;
    size_t count;
};
// Read in both directions. Server names and value texts are matched by their beginning, so no
// server name may begin another one, and neither may two texts of the same row.
constexpr PrefRow kRows[] = {
    {kReceiptResponse, kSendReceiptsPref, kReceiptResponseTexts, std::size(kReceiptResponseTexts)},
    {kReadReceipt, kRequestReceiptsPref, kReadReceiptTexts, std::size(kReadReceiptTexts)},
};

const PrefRow *RowOfClient(const std::wstring &name)
{
    for (const PrefRow &row : kRows) {
        if (_wcsicmp(row.client, name.c_str()) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// Compared without regard to case over the literal's length, as the server's texts are.
bool StartsLike(const std::wstring &text, const wchar_t *literal)
{
    // The text may run on after the literal: "TRUE;" matches "TRUE". An empty text matches none of
    // the names or values in kRows.
    return _wcsnicmp(text.c_str(), literal, wcslen(literal)) == 0;
}

const PrefRow *RowOfServer(const std::wstring &name)
{
    for (const PrefRow &row : kRows) {
        if (StartsLike(name, row.server)) {
            return &row;
        }
    }
    return nullptr;
}

// The DWORD of a value; false for a missing value or one of another type or size.
bool ReadDword(HKEY root, const std::wstring &path, const std::wstring &name, DWORD &value, LONG &status)
{
    HKEY key = nullptr;
    status = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (status != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD read = 0;
    DWORD size = sizeof(read);
    status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&read), &size);
    RegCloseKey(key);
    // A two-byte REG_BINARY, for example, is read without an error, so type and size are checked
    // here. ERROR_INVALID_DATA lets GetOLPref tell such a value from a missing one.
    if (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(read))) {
        status = ERROR_INVALID_DATA;
    }
    if (status != ERROR_SUCCESS) {
        return false;
    }
    value = read;
    return true;
}

// Opens the key for setting values, making it when it is missing.
HKEY OpenOrCreate(const std::wstring &path, LONG &status, bool &created)
{
    HKEY key = nullptr;
    created = false;
    status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &key);
    if (status == ERROR_SUCCESS) {
        return key;
    }
    // Any failed open leads here, not just a missing key. The flag is set before the attempt, so
    // it is true even when creating fails; the returned handle tells whether there is a key, and
    // the caller has to close it.
    created = true;
    status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
    return status == ERROR_SUCCESS ? key : nullptr;
}

// The value name of an option alone: what follows its last backslash.
std::wstring ValueNameOf(const wchar_t *pref)
{
    // "Options\Mail\Receipt Response" gives "Receipt Response". The path is dropped, so two
    // options with the same value name would share one last-synced value.
    const wchar_t *slash = wcsrchr(pref, L'\\');
    return slash ? slash + 1 : pref;
}

// Handle of the newest prompt's thread, null until the first one starts. It stays open after the
// box has closed; StartRestartPrompt and WaitForRestartPrompt use it under g_promptLock.
HANDLE g_promptThread = nullptr;
SRWLOCK g_promptLock = SRWLOCK_INIT;

DWORD WINAPI ShowRestartPrompt(LPVOID)
{
    Util::MessageBoxTimeout(Util::FindClientWindow(), Util::GetLocalizedString(L"MBOX_PREFSYNC_NEED_RESTART"),
                            Util::GetLocalizedString(L"MBOX_CAPTION_PREFS_UPDATED"), MB_ICONINFORMATION, 0,
                            kRestartPromptMs);
    return 0;
}

}  // namespace

// Apart from case, the spelling has to match the client names in kRows; otherwise RowOfClient
// finds no row and the option is neither pushed nor pulled.
const wchar_t CPrefsSync::g_OLPrefs[kPrefCount][101] = {L"Options\\Mail\\Receipt Response",
                                                        L"Preferences\\ReadReceipt"};
// In the order of g_OLPrefs, since GetOLPref uses one index for both. By kRows, 0 is "always" for
// the first option and "FALSE" for the second.
const DWORD CPrefsSync::g_OLPrefDefaults[kPrefCount] = {0, 0};

CPrefsSync::CPrefsSync(Store::IStoreContext *context) : m_pContext(context)
{
    unsigned char major = 0;
    unsigned char minor = 0;
    try {
        Util::GetOutlookVersion(major, minor);
    } catch (...) {
        Error(KVX_OLPREFS_NAME(CPrefsSync), __LINE__)(L"the client's version cannot be read");
    }
    // Version 16.0 gives "Software\Microsoft\Office\16.0\Outlook\". The closing backslash is
    // needed because GetRegistryPathAndNameForPref appends the option's path directly.
    swprintf(m_szOutlookKey, std::size(m_szOutlookKey), L"Software\\Microsoft\\Office\\%d.%d\\Outlook\\",
             static_cast<int>(major), static_cast<int>(minor));
    std::wstring profile;
    if (m_pContext) {
        m_pContext->GetProfileName(profile);
    }
    Rpc::UserSession *session =
        profile.empty() ? Rpc::UserSession::GetInstance() : Rpc::UserSession::GetInstance(profile.c_str());
    // Without a session the version stays 0, and AddPrefToPushOrPullMap then leaves out the
    // ReadReceipt option, which needs 8 or more.
    if (session) {
        m_nServerMajorVersion = session->GetMajorVersion();
    }
}

void CPrefsSync::GetRegistryPathAndNameForPref(const wchar_t *pref, std::wstring &path, std::wstring &name) const
{
    const std::wstring full = std::wstring(m_szOutlookKey) + pref;
    const size_t slash = full.rfind(L'\\');
    // With version 16.0, "Preferences\ReadReceipt" splits into the path
    // "Software\Microsoft\Office\16.0\Outlook\Preferences\" and the name "ReadReceipt".
    path = full.substr(0, slash + 1);
    name = full.substr(slash + 1);
}

BOOL CPrefsSync::GetOLPref(const wchar_t *pref, DWORD &value) const
{
    const wchar_t *function = KVX_OLPREFS_NAME(GetOLPref);
    std::wstring path;
    std::wstring name;
    GetRegistryPathAndNameForPref(pref, path, name);
    LONG status = ERROR_SUCCESS;
    if (ReadDword(HKEY_CURRENT_USER, path, name, value, status)) {
        return TRUE;
    }
    HKEY probe = nullptr;
    // A missing key and a missing value both give ERROR_FILE_NOT_FOUND, so status cannot tell them
    // apart. The key is opened again just to choose the log line.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &probe) != ERROR_SUCCESS) {
        Warning(kSource, function, __LINE__)(
            L"Failed to open pref key '%s'. Error code: %d. User probably not yet configured this setting in OL",
            path.c_str(), static_cast<int>(status));
    } else {
        RegCloseKey(probe);
        if (status == ERROR_INVALID_DATA) {
            Warning(kSource, function, __LINE__)(L"OL pref '%s' is no DWORD; its default is used", pref);
        } else {
            Warning(kSource, function, __LINE__)(L"Failed to read OL pref '%s' because value doesn't exist", pref);
        }
    }
    value = 0;
    for (int i = 0; i < kPrefCount; ++i) {
        if (wcscmp(g_OLPrefs[i], pref) == 0) {
            value = g_OLPrefDefaults[i];
        }
    }
    return FALSE;
}

void CPrefsSync::SetOLPref(const wchar_t *pref, DWORD value) const
{
    const wchar_t *function = KVX_OLPREFS_NAME(SetOLPref);
    std::wstring path;
    std::wstring name;
    GetRegistryPathAndNameForPref(pref, path, name);
    LONG status = ERROR_SUCCESS;
    bool created = false;
    HKEY key = OpenOrCreate(path, status, created);
    if (created) {
        Comment()(L"OL pref key doesn't exist. Creating '%s'...", path.c_str());
    }
    if (!key) {
        Error(function, __LINE__)(L"Failed to create '%s'. Error:%d", path.c_str(), static_cast<int>(status));
        return;
    }
    status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        Error(function, __LINE__)(L"Failed to write OL pref. Error: %d", static_cast<int>(status));
        return;
    }
    // Recorded only after the write worked. If it were recorded after a failed one, the next pass
    // would see a difference and push the client's old value over the server's.
    SetPrefLastSyncedValue(pref, value);
}

BOOL CPrefsSync::GetPrefLastSyncedValue(const wchar_t *pref, DWORD &value) const
{
    LONG status = ERROR_SUCCESS;
    if (ReadDword(HKEY_CURRENT_USER, kLastValuesKey, ValueNameOf(pref), value, status)) {
        return TRUE;
    }
    value = 0;
    return FALSE;
}

void CPrefsSync::SetPrefLastSyncedValue(const wchar_t *pref, DWORD value) const
{
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, kLastValuesKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key, ValueNameOf(pref).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                sizeof(value));
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        Error(KVX_OLPREFS_NAME(SetPrefLastSyncedValue), __LINE__)(L"Failed to set Last sync val. Error:%d",
                                                                  static_cast<int>(status));
    }
}

BOOL CPrefsSync::IsFirstTimeSyncOfThisPref(const wchar_t *pref) const
{
    DWORD value = 0;
    return GetPrefLastSyncedValue(pref, value) ? FALSE : TRUE;
}

void CPrefsSync::SyncPrefs()
{
    const wchar_t *function = KVX_OLPREFS_NAME(SyncPrefs);
    try {
        if (!Mapi::PrefSyncEnabled()) {
            Comment()(L"PrefSync disabled by user");
            return;
        }
        LONG status = ERROR_SUCCESS;
        bool created = false;
        // Made before the options are sorted, since SetPrefLastSyncedValue opens the key but does
        // not create it. With no place for last values, each pass would count as a first one, so
        // the pass stops instead.
        HKEY key = OpenOrCreate(kLastValuesKey, status, created);
        if (!key) {
            Error(function, __LINE__)(L"Failed to create PrefsSync key...PrefSync cannot continue");
            return;
        }
        RegCloseKey(key);
        for (const wchar_t *pref : g_OLPrefs) {
            AddPrefToPushOrPullMap(pref);
        }
        ProcessPushMap();
        if (ProcessPullMap()) {
            Comment()(L"At least one OL pref updating - showing timeoutable restart warning");
            StartRestartPrompt();
        }
    } catch (const Util::C_Exception &) {
        throw;
    } catch (...) {
        Error(function, __LINE__)(L"Unknown SyncPrefs error");
    }
}

void CPrefsSync::AddPrefToPushOrPullMap(const wchar_t *pref)
{
    if (_wcsicmp(pref, kReadReceipt) == 0 && m_nServerMajorVersion < 8) {
        Comment()(L"Omitting pref '%s' from pref sync because unsupported by this KXS version", pref);
        return;
    }
    DWORD current = 0;
    // With no last value to compare with, a value the client holds wins and goes to the server; if
    // it holds none, the server's value is fetched.
    if (IsFirstTimeSyncOfThisPref(pref)) {
        if (GetOLPref(pref, current)) {
            m_push[pref] = current;
        } else {
            m_pull.insert(pref);
        }
        return;
    }
    // The result is not needed: a value deleted since the last pass reads as its default. With a
    // last value of 2, a current 2 is pulled, while a current 0, stored or by default, is pushed.
    GetOLPref(pref, current);
    DWORD last = 0;
    GetPrefLastSyncedValue(pref, last);
    if (current != last) {
        m_push[pref] = current;
    } else {
        m_pull.insert(pref);
    }
}

void CPrefsSync::OLPrefsToKXSPrefs(const std::map<std::wstring, DWORD> &push, PrefsMap &server)
{
    const wchar_t *function = KVX_OLPREFS_NAME(OLPrefsToKXSPrefs);
    server.clear();
    for (const auto &[name, value] : push) {
        const PrefRow *row = RowOfClient(name);
        if (!row) {
            Error(function, __LINE__)(L"Unrecognized OL pref '%s'", name.c_str());
            continue;
        }
        const ValueText *text = nullptr;
        for (size_t i = 0; i < row->count; ++i) {
            if (row->texts[i].value == value) {
                text = &row->texts[i];
            }
        }
        if (!text) {
            Error(function, __LINE__)(L"Unrecognized OL pref for '%s':%d", name.c_str(), static_cast<int>(value));
            continue;
        }
        // A Receipt Response of 2 becomes korvexPrefMailSendReadReceipts = "prompt". An option
        // without a row or text is logged and left out, and the others still go.
        server[row->server] = text->text;
    }
}

void CPrefsSync::ProcessPushMap()
{
    if (m_push.empty()) {
        Comment()(L"Nothing to push");
        return;
    }
    PrefsMap server;
    OLPrefsToKXSPrefs(m_push, server);
    // An empty translation succeeds without a server call, and a missing context fails. The test
    // below accepts S_OK alone, so other success codes count as failures.
    const HRESULT hr = server.empty() ? S_OK : (m_pContext ? m_pContext->SetKXSPrefs(server) : E_FAIL);
    if (hr != S_OK) {
        Error(KVX_OLPREFS_NAME(ProcessPushMap), __LINE__)(L"Failed to write KXS prefs");
        return;
    }
    Comment()(L"Updating last sync vals");
    // Reached only when the push succeeded. After a failed one the last values stay as they were,
    // so the next pass finds the same difference and tries again.
    for (const auto &[name, value] : m_push) {
        SetPrefLastSyncedValue(name.c_str(), value);
    }
}

void CPrefsSync::RemoveUnsupportedPrefs(PrefsMap &server)
{
    for (auto it = server.begin(); it != server.end();) {
        if (it->second == PrefsSyncManager::kNoSupportMarker) {
            Comment()(L"Stripping pref '%s' because unknown to KXS", it->first.c_str());
            it = server.erase(it);
        } else {
            ++it;
        }
    }
}

void CPrefsSync::KXSPrefsToOLPrefs(const PrefsMap &server, std::map<std::wstring, DWORD> &client)
{
    const wchar_t *function = KVX_OLPREFS_NAME(KXSPrefsToOLPrefs);
    client.clear();
    for (const auto &[name, value] : server) {
        const PrefRow *row = RowOfServer(name);
        if (!row) {
            Error(function, __LINE__)(L"Unrecognized KXS pref '%s'", name.c_str());
            continue;
        }
        const ValueText *text = nullptr;
        for (size_t i = 0; i < row->count; ++i) {
            if (StartsLike(value, row->texts[i].text)) {
                text = &row->texts[i];
            }
        }
        if (!text) {
            Error(function, __LINE__)(L"Unrecognized value in KXS pref '%s': '%s'", name.c_str(), value.c_str());
            continue;
        }
        client[row->client] = text->value;
    }
}

BOOL CPrefsSync::ProcessPullMap()
{
    if (m_pull.empty()) {
        Comment()(L"Nothing to pull");
        return FALSE;
    }
    PrefsMap server;
    for (const std::wstring &name : m_pull) {
        if (const PrefRow *row = RowOfClient(name)) {
            server[row->server] = L"";
        }
    }
    const HRESULT hr = m_pContext ? m_pContext->GetKXSPrefs(server) : E_FAIL;
    if (hr != S_OK) {
        Error(KVX_OLPREFS_NAME(ProcessPullMap), __LINE__)(L"Failed to read KXS prefs");
        return FALSE;
    }
    RemoveUnsupportedPrefs(server);
    std::map<std::wstring, DWORD> client;
    KXSPrefsToOLPrefs(server, client);
    BOOL changed = FALSE;
    for (const auto &[name, value] : client) {
        DWORD current = 0;
        // Compared before the write, which would hide the difference. A value the client does not
        // hold counts as a change even when the server sends its default.
        if (!GetOLPref(name.c_str(), current) || current != value) {
            changed = TRUE;
        }
        // Written even when nothing differs, because SetOLPref also records the last-synced value;
        // on a first pull this is what ends the option's first-time state.
        SetOLPref(name.c_str(), value);
    }
    return changed;
}

void CPrefsSync::StartRestartPrompt()
{
    HANDLE thread = CreateThread(nullptr, 0, &ShowRestartPrompt, nullptr, 0, nullptr);
    if (!thread) {
        Error(KVX_OLPREFS_NAME(StartRestartPrompt), __LINE__)(L"the restart box's thread did not start: %u",
                                                              static_cast<unsigned>(GetLastError()));
        return;
    }
    AcquireSRWLockExclusive(&g_promptLock);
    // After the swap, thread holds the previous prompt's handle, or null. Closing that handle does
    // not end its thread, so an older box stays until it is closed or times out.
    std::swap(g_promptThread, thread);
    ReleaseSRWLockExclusive(&g_promptLock);
    if (thread) {
        CloseHandle(thread);
    }
}

bool CPrefsSync::WaitForRestartPrompt(DWORD timeoutMs)
{
    AcquireSRWLockShared(&g_promptLock);
    HANDLE thread = nullptr;
    if (g_promptThread) {
        // The duplicate stays valid after the lock is released, when StartRestartPrompt may close
        // the original. Waiting outside the lock keeps a new prompt from being held up.
        DuplicateHandle(GetCurrentProcess(), g_promptThread, GetCurrentProcess(), &thread, SYNCHRONIZE, FALSE, 0);
    }
    ReleaseSRWLockShared(&g_promptLock);
    if (!thread) {
        return true;
    }
    // An ended thread stays signalled, so a box closed long ago returns true at once. A timeout of
    // 0 just polls.
    const bool done = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return done;
}

}  // namespace Korvex::Sync

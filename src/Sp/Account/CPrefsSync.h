// One two-way pass over two of the mail client's own options and the account preferences that
// match them on the server: whether the client answers read-receipt requests, and whether it asks
// for a read receipt on every message it sends. An option the person changed since the last pass
// goes to the server; otherwise the server's value comes to the client. The values of the last
// pass are kept under the user's product key ("PrefsSyncLastValues"). A pass that changed an
// option tells the person, in a box that closes itself, that a restart may be needed.
//   CPrefsSync prefs(context);
//   prefs.SyncPrefs();
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>

#include "Account/PrefsSyncManager.h"

namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Sync {

class CPrefsSync {
public:
    // The client's options this pass keeps in step: the path below the client's key and the value
    // name, and their defaults.
    static constexpr int kPrefCount = 2;
    static const wchar_t g_OLPrefs[kPrefCount][101];
    static const DWORD g_OLPrefDefaults[kPrefCount];

    explicit CPrefsSync(Store::IStoreContext *context);
    ~CPrefsSync() = default;
    CPrefsSync(const CPrefsSync &) = delete;
    CPrefsSync &operator=(const CPrefsSync &) = delete;

    // The pass; a structured exception goes on, any other is logged and swallowed.
    void SyncPrefs();

    // The key below HKEY_CURRENT_USER (ending in a backslash) and the value name of an option.
    void GetRegistryPathAndNameForPref(const wchar_t *pref, std::wstring &path, std::wstring &name) const;
    // TRUE when the client holds a DWORD for the option; else value is its default.
    BOOL GetOLPref(const wchar_t *pref, DWORD &value) const;
    void SetOLPref(const wchar_t *pref, DWORD value) const;
    BOOL GetPrefLastSyncedValue(const wchar_t *pref, DWORD &value) const;
    void SetPrefLastSyncedValue(const wchar_t *pref, DWORD value) const;
    BOOL IsFirstTimeSyncOfThisPref(const wchar_t *pref) const;

    void AddPrefToPushOrPullMap(const wchar_t *pref);
    void ProcessPushMap();
    // TRUE when a client option changed.
    BOOL ProcessPullMap();
    static void OLPrefsToKXSPrefs(const std::map<std::wstring, DWORD> &push, PrefsMap &server);
    static void KXSPrefsToOLPrefs(const PrefsMap &server, std::map<std::wstring, DWORD> &client);
    // Drops the preferences the server did not give.
    static void RemoveUnsupportedPrefs(PrefsMap &server);

    const std::map<std::wstring, DWORD> &PushMap() const { return m_push; }
    const std::set<std::wstring> &PullSet() const { return m_pull; }

    // Waits for the restart box of the last pass that showed one; true when none is open then.
    static bool WaitForRestartPrompt(DWORD timeoutMs);

private:
    void StartRestartPrompt();

    Store::IStoreContext *m_pContext;
    wchar_t m_szOutlookKey[260];
    std::map<std::wstring, DWORD> m_push;
    std::set<std::wstring> m_pull;
    int m_nServerMajorVersion = 0;
};

}  // namespace Korvex::Sync

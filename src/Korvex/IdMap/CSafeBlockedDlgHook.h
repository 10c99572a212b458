// Watches Outlook's Junk E-mail Options dialog through a CBT hook on the thread that loaded the
// store provider: when its Safe Senders or Blocked Senders page appears, one pass refreshes the
// lists (and the open list boxes) from the server; when the dialog closes, a pass sends the user's
// edits. Each pass runs on a short thread of its own, which keeps the library loaded until it ends.
//   g_SafeBlockedDlgHook.DeferredCtor();   // the store provider's entry point, on MAPI's thread
#pragma once

#include <windows.h>

#include "KvxExports.h"
#include "Threading/CriticalSection.h"

class KVXRPC_API CSafeBlockedDlgHook {
public:
    CSafeBlockedDlgHook() = default;
    // Removes the hook.
    ~CSafeBlockedDlgHook();
    CSafeBlockedDlgHook(const CSafeBlockedDlgHook &) = delete;
    CSafeBlockedDlgHook &operator=(const CSafeBlockedDlgHook &) = delete;

    // Once per process: in Outlook, takes the pages' localised captions and installs the hook for
    // the calling thread.
    void DeferredCtor();

    static LRESULT CALLBACK CBTProc(int code, WPARAM wParam, LPARAM lParam);
    // The parameter is a new int holding the mode, which the thread frees.
    static DWORD WINAPI SyncThread(LPVOID mode);
    static void SyncAndSuperimposeWarning();
    static bool IsOLSafeBlockedUIVisible();
    // Nonzero: the Safe Senders list box; zero: the Blocked Senders one. Null when there is none.
    static HWND GetSafeOrBlockedListboxHwnd(int safe);

private:
    static void StartSyncThread(int mode);

    static HHOOK m_hHook;
    static bool m_bDeferredCtorDone;
    static Korvex::Util::CriticalSection m_csDeferredCtorDone;
    static wchar_t m_lpszSafeCaption[256];
    static wchar_t m_lpszBlockedCaption[256];
    static HWND m_hwndJunkEmail;
    static HWND m_hwndSafePage;
    static HWND m_hwndBlockedPage;
    static HWND m_hwndSafePageListbox;
    static HWND m_hwndBlockedPageListbox;
    static bool m_bDoneEntrySync;
    static HANDLE m_hSyncThread;
    static Korvex::Util::CriticalSection m_cs;
};

extern KVXRPC_API CSafeBlockedDlgHook g_SafeBlockedDlgHook;

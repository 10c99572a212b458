// KvxClientHost.dll: the mail client's object model over a logged-on MAPI session, and its COM
// add-ins, for tests. One host per process; every call below is made on the thread that started it
// (the host's thread, a single-threaded apartment), and the host's objects live there. Objects
// reached on another thread through the Global Interface Table or a marshalled stream are proxies.
//   KvxClientOptions options = {sizeof options, 16, 1033, TRUE, mainWindow, nullptr, TRUE};
//   KvxClientStart(session, &options);
//   IDispatch *application = nullptr;
//   KvxClientApplication(&application);
//   ...
//   KvxClientRun(30000);   // until Application.Quit or the last window closing ends it
//   KvxClientQuit();       // or ends it now
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <mapix.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvxClientOptions {
    UINT size;             // sizeof(KvxClientOptions)
    int majorVersion;      // Application.Version is "<major>.0.0.0"; 0: 16
    LANGID uiLanguage;     // written as the client's LastUILanguage for the host's life; 0: not written
    BOOL firstExplorer;    // an explorer on the default Inbox exists from the start
    HWND mainWindow;       // the first explorer's window (null: the host makes one)
    LPCWSTR profileName;   // the session's profile, for the offline state (null: read from the session)
    BOOL loadAddins;       // connects the add-ins of the client's Addins keys (HKLM, then HKCU) at start
} KvxClientOptions;

// Starts the host over the session (which it holds until it ends), as the client starts: the first
// explorer; "Outlook.Application" registered as a local server's class object of the process; with
// loadAddins, OnConnection (ext_cm_Startup) of each add-in to connect, then OnAddInsUpdate of each,
// then OnStartupComplete of each; ApplicationEvents Startup. E_UNEXPECTED while a host runs;
// S_FALSE: started, and ended already by a quit asked during the start.
HRESULT WINAPI KvxClientStart(IMAPISession *session, const KvxClientOptions *options);
// Ends the host now as Application.Quit does: Close of each inspector, then each explorer;
// ApplicationEvents Quit; OnBeginShutdown of each add-in, then OnDisconnection (ext_dm_HostShutdown)
// in reverse order of connection, each add-in released; the class registration revoked and put back.
// Objects still held answer RPC_E_DISCONNECTED. S_FALSE when no host runs.
HRESULT WINAPI KvxClientQuit(void);
// Runs the host thread's messages until the host has ended (Application.Quit from any thread, the
// last window closing): S_OK, at once when none runs; HRESULT_FROM_WIN32(WAIT_TIMEOUT) after timeoutMs.
HRESULT WINAPI KvxClientRun(DWORD timeoutMs);
// Whether Application.Quit was asked of the running host, or of the last one.
HRESULT WINAPI KvxClientQuitAsked(BOOL *asked);
// The Application object (a new reference).
HRESULT WINAPI KvxClientApplication(IDispatch **application);

// Explorers: opened on a folder (null: the default Inbox) and shown, after NewExplorer; Activate
// makes one the active explorer (its Activate event).
HRESULT WINAPI KvxClientOpenExplorer(ULONG cbFolder, LPENTRYID folder, IDispatch **explorer);
HRESULT WINAPI KvxClientActivateExplorer(IDispatch *explorer);
HRESULT WINAPI KvxClientCloseExplorer(IDispatch *explorer);
// Switches the explorer's folder (FolderSwitch; the selection is emptied).
HRESULT WINAPI KvxClientSwitchFolder(IDispatch *explorer, ULONG cbFolder, LPENTRYID folder);
// Selects the messages of the explorer's folder's store by entry id (SelectionChange).
HRESULT WINAPI KvxClientSelect(IDispatch *explorer, ULONG count, const SBinary *entryIds);
// Selects the occurrence of the series that starts at start (UTC; SelectionChange).
HRESULT WINAPI KvxClientSelectOccurrence(IDispatch *explorer, const SBinary *series, FILETIME start);

// Inspectors: opened on a message of the default store (null: a new mail in Drafts) and shown,
// after NewInspector; activated (Activate); closed with olSave 0, olDiscard 1 or olPromptForSave 2
// (asked through the window seam), Close after.
HRESULT WINAPI KvxClientOpenInspector(const SBinary *entryId, IDispatch **inspector);
HRESULT WINAPI KvxClientActivateInspector(IDispatch *inspector);
HRESULT WINAPI KvxClientCloseInspector(IDispatch *inspector, LONG saveMode);

// The add-ins the start found, in the order it found them, and what became of each.
typedef enum KvxAddinState {
    KvxAddinListed = 0,        // not connected: a LoadBehavior other than 3, or the start ended before it
    KvxAddinNotLoadable = 1,   // no LoadBehavior, or one that is no REG_DWORD (result: the registry's error)
    KvxAddinFailed = 2,        // its creation, interface or OnConnection failed (result)
    KvxAddinConnected = 3,
    KvxAddinDisconnected = 4,  // by COMAddIn.Connect = False or the shutdown
} KvxAddinState;

typedef struct KvxClientAddin {
    WCHAR progId[256];
    WCHAR friendlyName[256];  // cut at 255 characters
    WCHAR description[256];
    BOOL machine;             // found under HKLM (else HKCU)
    DWORD loadBehavior;
    KvxAddinState state;
    HRESULT result;
} KvxClientAddin;

// The running host's add-ins, or the last one's: a CoTaskMemAlloc'd array (null when empty).
HRESULT WINAPI KvxClientAddins(ULONG *count, KvxClientAddin **addins);

// What the host recorded (events fired with their sink counts, calls from a wrong thread), one
// line each, as a CoTaskMemAlloc'd text; cleared by KvxClientClearRecord.
HRESULT WINAPI KvxClientRecord(LPWSTR *text);
HRESULT WINAPI KvxClientClearRecord(void);
// The sinks advised on an object's event source (source: its dispinterface id).
HRESULT WINAPI KvxClientSinkCount(IUnknown *object, REFIID source, ULONG *count);

// The fault switch: from now on member (by name, without case) of every object of kind
// ("Application", "NameSpace", "Explorer", "MailItem", ...) answers hr, or, with accessViolation,
// raises an access violation in its caller. A null kind clears every fault.
HRESULT WINAPI KvxClientSetFault(LPCWSTR kind, LPCWSTR member, HRESULT hr, BOOL accessViolation);

#ifdef __cplusplus
}
#endif

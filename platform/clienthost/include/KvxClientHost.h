// KvxClientHost.dll: the mail client's object model over a logged-on MAPI session, for tests. One
// host per process; every call below is made on the thread that started it (the host's thread,
// a single-threaded apartment), and the host's objects live there. Objects reached on another
// thread through the Global Interface Table or a marshalled stream are proxies.
//   KvxClientOptions options = {sizeof options, 16, 1033, TRUE, mainWindow};
//   KvxClientStart(session, &options);
//   IDispatch *application = nullptr;
//   KvxClientApplication(&application);
//   ...
//   KvxClientQuit();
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
} KvxClientOptions;

// Starts the host over the session (which it holds until KvxClientQuit). E_UNEXPECTED while a host runs.
HRESULT WINAPI KvxClientStart(IMAPISession *session, const KvxClientOptions *options);
// Closes the host's windows and releases its objects; objects still held answer RPC_E_DISCONNECTED.
HRESULT WINAPI KvxClientQuit(void);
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

// MAPI initialisation: MAPIInitialize / MAPIUninitialize count per thread and per process;
// ScInitMapiUtil / DeinitMapiUtil count the utility users. Unless the caller passes MAPI_NO_COINIT,
// MAPIInitialize enters COM on the thread (CoInitialize) and the matching MAPIUninitialize leaves
// it, as MAPI does: the threads of a provider that only initialise MAPI can use COM.
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>
#include <objbase.h>

#include "InitState.h"

namespace {

constexpr ULONG kNoCoInit = 0x00000008;  // MAPI_NO_COINIT
// Flags MAPIInitialize accepts: multithreaded notifications, NT service, no COM initialisation.
constexpr ULONG kInitFlags = MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NT_SERVICE | kNoCoInit;

KvxMapi::InitState &State() { return KvxMapi::ProcessInitState(); }

// Per thread, the MAPI initialisations that entered COM and are still to leave it.
thread_local ULONG t_comEntries = 0;

}  // namespace

KvxMapi::InitState &KvxMapi::ProcessInitState()
{
    static KvxMapi::InitState state;
    return state;
}

extern "C" HRESULT WINAPI MAPIInitialize(LPVOID lpMapiInit)
{
    if (lpMapiInit) {
        const auto *init = static_cast<const MAPIINIT_0 *>(lpMapiInit);
        if (init->ulVersion != MAPI_INIT_VERSION) {
            return MAPI_E_VERSION;
        }
        if (init->ulFlags & ~kInitFlags) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
    }
    const bool noCoInit = lpMapiInit && (static_cast<const MAPIINIT_0 *>(lpMapiInit)->ulFlags & kNoCoInit);
    // A thread already in the multithreaded apartment stays there (RPC_E_CHANGED_MODE): nothing to undo.
    if (!noCoInit && SUCCEEDED(CoInitialize(nullptr))) {
        ++t_comEntries;
    }
    State().Initialize();
    return S_OK;
}

extern "C" void WINAPI MAPIUninitialize()
{
    if (State().ThreadCount(GetCurrentThreadId()) == 0) {
        return;
    }
    State().Uninitialize();
    if (t_comEntries > 0) {
        --t_comEntries;
        CoUninitialize();
    }
}

STDAPI_(SCODE) ScInitMapiUtil(ULONG ulFlags)
{
    if (ulFlags != 0) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    State().InitUtil();
    return S_OK;
}

STDAPI_(VOID) DeinitMapiUtil(VOID)
{
    State().DeinitUtil();
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_THREAD_DETACH) {
        State().ThreadEnded();
    }
    return TRUE;
}

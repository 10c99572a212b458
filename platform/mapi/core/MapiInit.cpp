// MAPI initialisation: MAPIInitialize / MAPIUninitialize count per thread and per process;
// ScInitMapiUtil / DeinitMapiUtil count the utility users.
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include "InitState.h"

namespace {

// Flags MAPIInitialize accepts: multithreaded notifications, NT service, no COM initialisation.
constexpr ULONG kInitFlags = MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NT_SERVICE | 0x00000008;

KvxMapi::InitState &State() { return KvxMapi::ProcessInitState(); }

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
    State().Initialize();
    return S_OK;
}

extern "C" void WINAPI MAPIUninitialize()
{
    State().Uninitialize();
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

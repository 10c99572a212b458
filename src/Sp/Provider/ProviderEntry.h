// The store provider's entry point and the state of the module around it: MSProviderInit loads
// the personal-folders provider (mspst32.dll from MAPI's module folder), calls its own entry
// point and hands MAPI a KorvexMSProvider over the provider it returns. The modules it loads, the
// client's send/receive dialog setting it changes and the force-save flag live here for the
// whole process; the last provider's shutdown undoes what the entry point did.
//   extern "C" HRESULT __cdecl MSProviderInit(...) { return ProviderEntry::Init(...); }
#pragma once

#include <windows.h>
#include <mapispi.h>

#include <string>

namespace Korvex::Store {

class ProviderEntry {
public:
    ProviderEntry() = delete;

    // The nine arguments of MAPI's store provider entry point.
    static HRESULT Init(HINSTANCE instance, LPMALLOC malloc, LPALLOCATEBUFFER allocateBuffer,
                        LPALLOCATEMORE allocateMore, LPFREEBUFFER freeBuffer, ULONG flags, ULONG mapiVersion,
                        ULONG *providerVersion, LPMSPROVIDER *provider);

    // Sets the client's "SyncDlgSuppress" once per process (not in the BES edition), remembering
    // what it was; RestoreOLSendRcvDlg puts the remembered value back (or removes the value when
    // there was none) and lets the next entry call set it again.
    static void SuppressOLSendRcvDlg();
    static void RestoreOLSendRcvDlg();
    // The client's preferences key of its installed version, under HKCU.
    static std::wstring OutlookPreferencesKey();

    // The last provider of the process has been shut down: the address book's patches and the
    // dialog setting are put back. Nothing of this runs under the loader lock.
    static void OnLastProviderShutdown();
    // The last provider has been released after its shutdown: the modules the entry point loaded
    // are freed, so a later entry call loads them again.
    static void OnLastProviderReleased();

    // The force-save flag that the store's messages read when they are saved.
    static void SetForceSaveFlag(bool value);
    static bool GetForceSaveFlag();

    // Whether the store may sync for this profile in this process.
    static bool IsSyncEnabledForUser(const wchar_t *profileName);
    // Copies the effective "GalDeltaSync" setting to the user's own product key.
    static bool CopyGalDeltaSyncSettingToUser();

    // What the entry point has loaded (null when it has not, or the host had it already).
    struct LoadedModules {
        HMODULE personalFolders = nullptr;
        HMODULE transport = nullptr;
        HMODULE configuration = nullptr;
        HMODULE emsmdb = nullptr;
    };
    static LoadedModules Loaded();
    static LONG CallCount();

    // The full path of a file beside this module.
    static std::wstring BesideThisModule(const wchar_t *fileName);
};

}  // namespace Korvex::Store

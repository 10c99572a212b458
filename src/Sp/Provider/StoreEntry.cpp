// The store provider's exported entry points: MAPI's MSProviderInit, the self-registration, and
// the plain functions the other modules bind by name.
#include <windows.h>
#include <mapispi.h>

#include <string>

#include "Provider/ProviderEntry.h"
#include "Provider/StoreExports.h"
#include "Provider/StoreRegistration.h"

using Korvex::Store::ProviderEntry;
using Korvex::Store::StoreExports;

extern "C" {

HRESULT __cdecl MSProviderInit(HINSTANCE hInstance, LPMALLOC lpMalloc,
                                LPALLOCATEBUFFER lpAllocateBuffer, LPALLOCATEMORE lpAllocateMore,
                                LPFREEBUFFER lpFreeBuffer, ULONG ulFlags, ULONG ulMAPIVer, ULONG *lpulProviderVer,
                                LPMSPROVIDER *lppMSProvider)
{
    return ProviderEntry::Init(hInstance, lpMalloc, lpAllocateBuffer, lpAllocateMore, lpFreeBuffer, ulFlags, ulMAPIVer,
                               lpulProviderVer, lppMSProvider);
}

HRESULT WINAPI DllRegisterServer() { return Korvex::Store::StoreRegistration::Register(); }
HRESULT WINAPI DllUnregisterServer() { return Korvex::Store::StoreRegistration::Unregister(); }

void *WINAPI GetStoreContextManager() { return StoreExports::GetStoreContextManager(); }
void WINAPI DumpKVXState_() { StoreExports::DumpKVXState(); }
BOOL WINAPI IsOutlookOffline_(const wchar_t *profileName) { return StoreExports::IsOutlookOffline(profileName); }
BOOL WINAPI SetOutlookOffline_(const wchar_t *profileName) { return StoreExports::SetOutlookOffline(profileName); }
void WINAPI UpdateAllMasterCatListMsgs_(const BYTE *bytes, ULONG size, void *sourceContext)
{
    StoreExports::UpdateAllMasterCatListMsgs(bytes, size, sourceContext);
}
void WINAPI SetForceSaveFlagOnMessage(BOOL value) { StoreExports::SetForceSaveFlagOnMessage(value); }
void WINAPI ReinitializeOutlookAccounts(const wchar_t *profileName)
{
    StoreExports::ReinitializeOutlookAccounts(profileName);
}
void WINAPI SyncSignatures_(int pull, int push) { StoreExports::SyncSignatures(pull, push); }
HRESULT WINAPI GetPrimaryStoreEid(BYTE **entryId, ULONG *size, const wchar_t *profileName)
{
    return StoreExports::GetPrimaryStoreEid(entryId, size, profileName);
}
void *WINAPI IdMapperFromAcntGuid_(const std::wstring &accountGuid)
{
    return StoreExports::IdMapperFromAcntGuid(accountGuid);
}
std::wstring WINAPI AcntGuidFromStore_(const SPropValue *storeEntryId)
{
    return StoreExports::AcntGuidFromStore(storeEntryId);
}
HRESULT WINAPI OnStartup() { return StoreExports::OnStartup(); }
HRESULT WINAPI OnShutdown() { return StoreExports::OnShutdown(); }
HRESULT WINAPI OnAbortShutdown() { return StoreExports::OnAbortShutdown(); }
LONG WINAPI CreateNDRForSecondaryStore(IMessage *message, const wchar_t *body)
{
    return StoreExports::CreateNDRForSecondaryStore(message, body);
}
LONG WINAPI CreateNDRForPrimaryStore(IMessage *message, const wchar_t *body, const wchar_t *profileName)
{
    return StoreExports::CreateNDRForPrimaryStore(message, body, profileName);
}
HRESULT WINAPI GetMeetingRecipients(IMAPIProp *item, SRowSet **rows)
{
    return StoreExports::GetMeetingRecipients(item, rows);
}

}  // extern "C"

// Nothing runs under the loader lock: what the entry point did is undone by the last provider's
// shutdown, and at process exit nothing is freed.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

// The store context's account synchronisers: when a GAL synchroniser may run, making it and
// starting its syncs (automatic, or the user's full and delta resyncs), the signature synchroniser,
// and the preference calls handed to the process's preference manager.
#include "Account/CSignatureSync.h"
#include "Sync/GalSynchronizer.h"
#include "Account/PrefsSyncManager.h"
#include "Context/StoreContext.h"
#include "Com/COpenWrappers.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Provider/ProviderEntry.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kAccountSyncSource = L"src\\Sp\\Context\\StoreAccountSync.cpp";

// A trace object for the sync area; callers apply it at once to a format string and its arguments,
// so one object writes one line.
TraceVarArgs SyncComment() { return TraceVarArgs(true, false, AreaSync, General, nullptr, nullptr, 0, false); }

}  // namespace

// The refusals run from widest to narrowest: the registry switch, the GAL mode, the process, then
// the profile, and at the end only the primary store passes. userAction matters in mode 1 alone;
// mode 2 refuses the user's request as well.
bool StoreContext::ShouldInitiateGalSync(BOOL userAction)
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Store::StoreContext::ShouldInitiateGalSync", IdText());
    if (Mapi::IsSyncDisabled()) {
        SyncComment()(L"SYNC ENABLE - all syncing is disabled due to the registry key set");
        return false;
    }
    const ULONG mode = Mapi::GetGALSyncMode();
    if (mode == 1 && !userAction) {
        SyncComment()(L"GAL will sync only as a result of user action.  Automatic GAL sync disabled ");
        return false;
    }
    if (mode == 2) {
        SyncComment()(L"GAL syncing is disabled due to the registry key set");
        return false;
    }
    // This exit comes before the per-process and per-profile tests, so the primary store in the
    // admin program passes even when those would refuse.
    if (Mapi::IsBESKVX() && Util::GetApplicationType() == Util::AppTypeKxbAdmin && IsPrimaryStore()) {
        return true;
    }
    if (!Util::IsSyncEnabledForThisProcess()) {
        return false;
    }
    // Outside BES no per-profile test is made; being the primary store decides.
    if (!Mapi::IsBESKVX()) {
        return IsPrimaryStore() != FALSE;
    }
    if (!ProviderEntry::IsSyncEnabledForUser(m_profileName.c_str())) {
        SyncComment()(L" SYNC ENABLE - GAL sync is not enabled for this process on this profile: %s",
                      m_profileName.c_str());
        return false;
    }
    SyncComment()(L" SYNC ENABLE - GAL sync is enabled for this process on this profile: %s", m_profileName.c_str());
    return IsPrimaryStore() != FALSE;
}

// Makes at most one synchroniser, for the primary store. A refusal is silent: callers learn the
// outcome by calling GetGalSynchronizer again.
void StoreContext::CreateGalSynchronizer(BOOL userAction)
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Store::StoreContext::CreateGalSynchronizer", IdText());
    Util::AutoCriticalSection lock(m_csAccountSync);
    // m_pGalSynchronizer is tested again under the lock, since callers looked at it without one:
    // two threads that both found it null still end up with one object.
    if (!IsPrimaryStore() || m_pGalSynchronizer || !ShouldInitiateGalSync(userAction) ||
        Util::GetApplicationType() == Util::AppTypeCalHelper) {
        return;
    }
    Util::LogRefCount(L"Before GALSynchronizer INNER STORE", m_pInnerStore);
    auto *gal = new Sync::GalSynchronizer(m_pInnerStore);
    Util::LogRefCount(L"After GALSynchronizer INNER STORE", m_pInnerStore);
    // This reference belongs to m_pGalSynchronizer and is dropped by StopSynchronizing or a
    // repeated InitStoreContextImpl. The member is set after InitGalSync because
    // GetGalSynchronizer reads it without the lock and must not hand out an object that is still
    // being set up.
    gal->AddRef();
    gal->InitGalSync(m_profileParams);
    m_pGalSynchronizer = gal;
}

// Returns true even when no synchroniser could be made, so the result does not tell whether a sync
// was started.
bool StoreContext::InitiateGalSync()
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Store::StoreContext::InitiateGalSync", IdText());
    Util::ScopedInterface<Sync::GalSynchronizer> gal(GetGalSynchronizer());
    if (!gal) {
        SyncComment()(L"GALSYNC: Creating new GalSynchronizer");
        CreateGalSynchronizer(FALSE);
        // Attach takes over the reference GetGalSynchronizer added; gal stays empty if creation
        // was refused.
        gal.Attach(GetGalSynchronizer());
    }
    if (gal) {
        gal->RequestStartup(FALSE, FALSE, FALSE);
    }
    return true;
}

void StoreContext::CompleteResyncGal()
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Store::StoreContext::CompleteResyncGal", IdText());
    SyncGalForUser(TRUE);
}

void StoreContext::DeltaSyncGal()
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Store::StoreContext::DeltaSyncGal", IdText());
    SyncGalForUser(FALSE);
}

// The user's GAL commands: the synchroniser is made when the user may ask for a GAL sync, then runs
// a manual sync without the throttle retry.
void StoreContext::SyncGalForUser(BOOL full)
{
    Util::ScopedInterface<Sync::GalSynchronizer> gal(GetGalSynchronizer());
    if (gal) {
        SyncComment()(L"GALSYNC: GalSynchronizer already exists");
    } else if (ShouldInitiateGalSync(TRUE)) {
        SyncComment()(L"GALSYNC: Creating new GalSynchronizer");
        CreateGalSynchronizer(TRUE);
        gal.Attach(GetGalSynchronizer());
    }
    if (gal) {
        gal->SyncGAL(full, TRUE, FALSE);
    }
}

void StoreContext::CreateSigSynchronizer()
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Store::StoreContext::CreateSigSynchronizer", IdText());
    Util::AutoCriticalSection lock(m_csAccountSync);
    // Repeating the call is harmless: with m_pSigSync set nothing is made, which lets
    // SyncStoreSynchronous call it whenever it builds a folder synchroniser.
    if (!Util::IsSyncEnabledForThisProcess() || !IsPrimaryStore() || m_pSigSync) {
        return;
    }
    IMAPISupport *support = Rpc::UserSession::GetSupportObject();
    if (!support) {
        TraceVarArgs(true, true, 0, Error, kAccountSyncSource, L"Korvex::Store::StoreContext::CreateSigSynchronizer",
                     __LINE__, false)(L"Failed to get support object");
        return;
    }
    auto *signatures = new Sync::CSignatureSync(Rpc::UserSession::GetInstance(), support);
    signatures->AddRef();
    m_pSigSync = signatures;
}

int StoreContext::SyncSignatures(BOOL startup, BOOL pull, BOOL push, Rpc::KorvexConnection *connection)
{
    // A reference is taken under the lock and the sync runs outside it, so StopSynchronizing can
    // clear m_pSigSync meanwhile without destroying the object in use or waiting for the sync.
    Util::ScopedInterface<Sync::CSignatureSync> signatures;
    {
        Util::AutoCriticalSection lock(m_csAccountSync);
        if (m_pSigSync) {
            m_pSigSync->AddRef();
            signatures.Attach(m_pSigSync);
        }
    }
    // 0 stands both for no signature synchroniser and for a failed sync.
    if (!signatures) {
        return 0;
    }
    const std::wstring profile = m_profileName;
    return signatures->SyncSignatures(startup, pull, push, connection, m_pInnerStore, profile) ? 1 : 0;
}

HRESULT StoreContext::GetSenderDetails(Rpc::KorvexConnection *connection, Mapi::MapiWString &displayName,
                                       Mapi::MapiWString &address)
{
    // Here, as in the two preference calls below, the manager is told which store is meant by the
    // context pointer, and its result is passed back unchanged.
    return Sync::PrefsSyncManager::GetInstance()->GetSenderDetails(this, connection, displayName, address);
}

HRESULT StoreContext::GetKXSPrefs(std::map<std::wstring, std::wstring> &prefs)
{
    return Sync::PrefsSyncManager::GetInstance()->GetKXSPrefs(this, prefs);
}

HRESULT StoreContext::SetKXSPrefs(const std::map<std::wstring, std::wstring> &prefs)
{
    return Sync::PrefsSyncManager::GetInstance()->SetKXSPrefs(this, prefs);
}

}  // namespace Korvex::Store

// The stages of a sync run as members of the synchronizer. A test replaces any of them through
// SetTestStages; the others do their own work, or nothing where the engine has none for them yet.
#include "Sync/Synchronizer.h"

#include "Account/CPersonasSync.h"
#include "Account/CPrefsSync.h"
#include "Context/IStoreContext.h"
#include "Logging/CLogBlock.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/RpcException.h"
#include "Rpc/UserSession.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

void Synchronizer::SyncPrefs()
{
    const Stages &stages = TestStages();
    if (stages.syncPrefs) {
        stages.syncPrefs(*this);
        return;
    }
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (context) {
        CPrefsSync prefs(context.Get());
        prefs.SyncPrefs();
    }
}

void Synchronizer::SyncWhiteBlackLists()
{
    const Stages &stages = TestStages();
    if (stages.syncWhiteBlackLists) {
        stages.syncWhiteBlackLists(*this);
        return;
    }
    try {
        Rpc::UserSession::SyncWhiteBlackLists(0, GetConnection());
    } catch (const Rpc::RpcException &e) {
        SynchronizerLog::Warning(L"src\\Sp\\Sync\\SynchronizerStages.cpp", L"Korvex::Sync::Synchronizer::SyncWhiteBlackLists",
                                 __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
    }
}

void Synchronizer::SyncPersonas()
{
    const Stages &stages = TestStages();
    if (stages.syncPersonas) {
        stages.syncPersonas(*this);
        return;
    }
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (context) {
        CPersonasSync personas(context.Get(), GetConnection());
        personas.SyncPersonas();
    }
}

}  // namespace Korvex::Sync

// The GAL synchroniser of a primary store, as a stand-in: counted like the store's synchroniser,
// it records what it is asked (StubCallLog) and runs no GAL sync; it has no worker thread.
//   GalSynchronizer *gal = new GalSynchronizer(innerStore);   // count 0
//   gal->AddRef();
//   gal->InitGalSync(params);
//   gal->RequestShutdown();
//   gal->Release();
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Com/ComRefCounted.h"
#include "IRefCountedObject.h"

namespace Korvex::Mapi {
struct ProfileParams;
}

namespace Korvex::Sync {

class GalSynchronizer : public Util::ComRefCounted<Util::IRefCountedObject> {
public:
    explicit GalSynchronizer(IMAPIProp *innerStore);

    void InitGalSync(const Mapi::ProfileParams &params);
    void RequestStartup(BOOL full, BOOL manual, BOOL throttleRetry);
    void SyncGAL(BOOL full, BOOL manual, BOOL throttleRetry);
    // Stops the worker and waits for it; true.
    bool RequestShutdown();
    void CloseConnections();
    // Signals the worker's stop event without waiting.
    void StopGalSync();
    // The worker thread, owned here; null while none runs.
    HANDLE GetGalSyncThreadHandle() const { return nullptr; }
    bool IsStopRequested() const { return m_bStopRequested; }

protected:
    ~GalSynchronizer() override;

private:
    IMAPIProp *m_pInnerStore;
    bool m_bStopRequested = false;
};

}  // namespace Korvex::Sync

#include "Account/GalSynchronizer.h"

#include "Account/StubCallLog.h"

namespace Korvex::Sync {

GalSynchronizer::GalSynchronizer(IMAPIProp *innerStore) : m_pInnerStore(innerStore)
{
    if (m_pInnerStore) {
        m_pInnerStore->AddRef();
    }
    StubCallLog::Born("GalSynchronizer");
}

GalSynchronizer::~GalSynchronizer()
{
    if (m_pInnerStore) {
        m_pInnerStore->Release();
    }
    StubCallLog::Died("GalSynchronizer");
}

void GalSynchronizer::InitGalSync(const Mapi::ProfileParams &) { StubCallLog::Record("GalSynchronizer::InitGalSync"); }

void GalSynchronizer::RequestStartup(BOOL, BOOL, BOOL) { StubCallLog::Record("GalSynchronizer::RequestStartup"); }

void GalSynchronizer::SyncGAL(BOOL, BOOL, BOOL) { StubCallLog::Record("GalSynchronizer::SyncGAL"); }

bool GalSynchronizer::RequestShutdown()
{
    StubCallLog::Record("GalSynchronizer::RequestShutdown");
    m_bStopRequested = true;
    return true;
}

void GalSynchronizer::CloseConnections() { StubCallLog::Record("GalSynchronizer::CloseConnections"); }

void GalSynchronizer::StopGalSync()
{
    StubCallLog::Record("GalSynchronizer::StopGalSync");
    m_bStopRequested = true;
}

}  // namespace Korvex::Sync

#include "Sync/CSyncDSDI.h"

#include <mapix.h>

#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "ScopedMapiInitialize.h"
#include "Sync/Synchronizer.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

CSyncDSDI::CSyncDSDI(Synchronizer *synchronizer, const wchar_t *text, std::function<void()> deltaSync)
    : CThread(L"SyncDSDIThread"),
      m_pSynchronizer(synchronizer),
      m_text(text ? text : L""),
      m_wakeEvent(nullptr, FALSE, FALSE, nullptr),
      m_deltaSync(std::move(deltaSync))
{
    SetIdText(m_text);
}

CSyncDSDI::~CSyncDSDI() { StopThread(); }

bool CSyncDSDI::WaitForNextDeltaSync(HANDLE abortEvent)
{
    HANDLE handles[3] = {m_stopEvent.Handle(), abortEvent, m_wakeEvent.Handle()};
    // Without an abort event the stop event stands in for it.
    if (!handles[1] || handles[1] == INVALID_HANDLE_VALUE) {
        handles[1] = handles[0];
    }
    const DWORD result = WaitForMultipleObjects(3, handles, FALSE, kDeltaSyncIntervalMs);
    if (result == WAIT_OBJECT_0) {
        SynchronizerLog::Comment()(L"Initial sync is now complete. Exiting DSDI thread");
        return true;
    }
    if (result == WAIT_OBJECT_0 + 1) {
        SynchronizerLog::Comment()(L"Stop event was signalled. Exiting DSDI thread");
        return true;
    }
    SynchronizerLog::Comment()(L"Initial sync still not complete. Continuing DSDI sync");
    return false;
}

DWORD CSyncDSDI::ThreadMain()
{
    g_logger.SetThreadName(L"SYNCDSDI", 1, 1, 0, L"");
    Util::ScopedMapiInitialize mapi;
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, L"CSyncDSDI::ThreadMain", m_text);
    HANDLE abort = m_pSynchronizer ? m_pSynchronizer->GetAbortEvent() : nullptr;
    while (!WaitForNextDeltaSync(abort)) {
        if (m_deltaSync) {
            m_deltaSync();
        }
        InterlockedIncrement(&m_lDeltaSyncs);
    }
    return 0;
}

}  // namespace Korvex::Sync

/*
 * Runs delta syncs in a loop on a thread of its own, with a wait before each round. ThreadMain
 * lets WaitForNextDeltaSync decide whether to end or go on, so the first sync comes after a wake
 * or a full interval, not at thread start. A sync callback that returns false ends the loop too.
 */
#include "Sync/CSyncDSDI.h"

#include <mapix.h>

#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "ScopedMapiInitialize.h"
#include "Sync/Synchronizer.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

CSyncDSDI::CSyncDSDI(Synchronizer *synchronizer, const wchar_t *text, std::function<bool()> deltaSync)
    : CThread(L"SyncDSDIThread"),
      m_pSynchronizer(synchronizer),
      m_text(text ? text : L""),
      m_wakeEvent(nullptr, FALSE, FALSE, nullptr),
      m_deltaSync(std::move(deltaSync))
{
    SetIdText(m_text);
}

// The thread must stop here, while m_wakeEvent and m_deltaSync still exist: ThreadMain uses both,
// and members are destroyed before the base class destructor runs.
CSyncDSDI::~CSyncDSDI() { StopThread(); }

bool CSyncDSDI::WaitForNextDeltaSync(HANDLE abortEvent)
{
    // A wait may not name one handle twice, so without an abort event only two are waited on.
    const bool withAbort = abortEvent && abortEvent != INVALID_HANDLE_VALUE;
    // The order is the precedence: when several handles are signalled the lowest index is
    // reported, so stop beats abort and both beat a wake.
    HANDLE handles[3] = {m_stopEvent.Handle(), withAbort ? abortEvent : m_wakeEvent.Handle(), m_wakeEvent.Handle()};
    const DWORD count = withAbort ? 3 : 2;
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, kDeltaSyncIntervalMs);
    if (result == WAIT_OBJECT_0) {
        SynchronizerLog::Comment()(L"Initial sync is now complete. Exiting DSDI thread");
        return true;
    }
    // Index 1 means abort only when an abort event was passed; otherwise that slot holds the wake
    // event, which must continue the loop.
    if (withAbort && result == WAIT_OBJECT_0 + 1) {
        SynchronizerLog::Comment()(L"Stop event was signalled. Exiting DSDI thread");
        return true;
    }
    if (result == WAIT_FAILED) {
        // waiting again would only fail again: end the thread rather than sync without pause
        SynchronizerLog::Error(L"src\\Sp\\Sync\\CSyncDSDI.cpp", L"Korvex::Sync::CSyncDSDI::WaitForNextDeltaSync",
                               __LINE__)(
            L"the wait failed, error %u. Exiting DSDI thread", static_cast<unsigned>(GetLastError()));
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
        // An empty callback counts as "go on". The round that returns false is still counted
        // below.
        const bool more = !m_deltaSync || m_deltaSync();
        InterlockedIncrement(&m_lDeltaSyncs);
        if (!more) {
            break;
        }
    }
    return 0;
}

}  // namespace Korvex::Sync

/*
 * Takes the global logger back to a fresh state while holding three of its locks, and hands clock
 * requests on to LogClock.
 */
#include "Logging/LoggerTestSeam.h"

#include "Logging/CLogFile.h"
#include "Logging/CThreadList.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogClock.h"
#include "Logging/LogSection.h"
#include "Logging/SharedSummaryName.h"

namespace Korvex::Util {

void LoggerTestSeam::Reset()
{
    KVXLogging &log = g_logger;
    // The guards nest as output, main, settings and are released in reverse. Code that holds more
    // than one of these sections must take them in this order, or two threads can deadlock.
    LogSection output(log.m_csOutput);
    LogSection main(log.m_csMain);
    LogSection settings(log.m_csSettings);
    delete log.m_pMainLog;
    log.m_pMainLog = nullptr;
    delete log.m_pSummaryLog;
    log.m_pSummaryLog = nullptr;
    log.m_pSummaryName->Close();
    log.m_pThreads->Clear();
    // A fresh index: every thread's slot reads empty again.
    if (log.m_dwTlsIndex != TLS_OUT_OF_INDEXES) {
        TlsFree(log.m_dwTlsIndex);
    }
    log.m_dwTlsIndex = TlsAlloc();
    log.ResetState();
}

void LoggerTestSeam::FreezeClock(bool frozen)
{
    LogClock::Freeze(frozen);
}

void LoggerTestSeam::AdvanceClock(DWORD milliseconds)
{
    LogClock::Advance(milliseconds);
}

}  // namespace Korvex::Util

#include "Pool/CJobsPrototype.h"

#include "Logging/LogBits.h"

using namespace Korvex::Util::LogBits;

namespace {

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }

}  // namespace

CThroughputTimer::CThroughputTimer()
{
    QueryPerformanceFrequency(&m_frequency);
}

void CThroughputTimer::Start()
{
    QueryPerformanceCounter(&m_start);
    m_bRunning = true;
}

void CThroughputTimer::Advance()
{
    if (++m_nCount < m_nThreshold) {
        return;
    }
    QueryPerformanceCounter(&m_stop);
    m_bRunning = false;
    const LONGLONG stop = m_stop.QuadPart;
    const LONGLONG start = m_start.QuadPart;
    const LONGLONG ticks = stop - start;
    const LONGLONG frequency = m_frequency.QuadPart;
    const double seconds = frequency ? static_cast<double>(ticks) / static_cast<double>(frequency) : 0.0;
    Comment()(m_format, seconds);
    m_nCount = 0;
    Start();
}

void LogJobsPrototypeLifetime(bool created, const wchar_t *instanceName)
{
    if (created) {
        Comment()(L"%hs - - Instance of %s was created by thread id: 0x%Xh", "CJobsPrototype<CStoreSyncJob>",
                  instanceName, static_cast<unsigned>(GetCurrentThreadId()));
    } else {
        Comment()(L"%hs - Instance of %s was destroyed by thread id 0x%Xh", "CJobsPrototype<CStoreSyncJob>",
                  instanceName, static_cast<unsigned>(GetCurrentThreadId()));
    }
}

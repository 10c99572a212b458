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
    const double seconds = m_frequency.QuadPart
                               ? static_cast<double>(m_stop.QuadPart - m_start.QuadPart) / m_frequency.QuadPart
                               : 0.0;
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

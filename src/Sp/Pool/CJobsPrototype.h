// Creates the pool's jobs and disposes of them when they complete, keeping at most
// kMaxLiveJobs - 1 alive: Clone blocks the producer while that many are, and answers null once
// the prototype is stopping. Completions feed a throughput timer in the log.
//   CStoreSyncJob *job = CMultiThreadedSingleton<CJobsPrototype<CStoreSyncJob>>::Instance().Clone();
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Context/CEvent.h"
#include "Errors/C_Exception.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Pool/CJob.h"
#include "Pool/CMultiThreadedSingleton.h"
#include "Threading/AutoCriticalSection.h"

// Logs the seconds between throughput points (every `threshold` completions).
class CThroughputTimer {
public:
    CThroughputTimer();
    bool IsRunning() const { return m_bRunning; }
    void Start();
    // One more completion; at the threshold the elapsed seconds are logged and the timer restarts.
    void Advance();

private:
    LARGE_INTEGER m_start{};
    LARGE_INTEGER m_stop{};
    LARGE_INTEGER m_frequency{};
    bool m_bRunning = false;
    const wchar_t *m_format = L"%f\n";
    int m_nCount = 0;
    int m_nThreshold = 1;
};

// Logs the singleton's creation and destruction lines.
void LogJobsPrototypeLifetime(bool created, const wchar_t *instanceName);

template <typename Job>
class CJobsPrototype {
public:
    static constexpr size_t kMaxLiveJobs = 20001;

    CJobsPrototype()
        : m_instanceName(L" CJobsPrototype "),
          m_roomEvent(nullptr, TRUE, TRUE, nullptr),
          m_stopEvent(nullptr, TRUE, FALSE, nullptr)
    {
        LogJobsPrototypeLifetime(true, m_instanceName.c_str());
    }
    ~CJobsPrototype()
    {
        bool raised = false;
        Korvex::Util::C_Exception original(0, nullptr);
        try {
            for (CJob *job : m_liveJobs) {
                delete job;
            }
        } catch (Korvex::Util::C_Exception &exception) {
            original = exception;
            raised = true;
        } catch (...) {
        }
        m_liveJobs.clear();
        m_roomEvent.Close();
        m_stopEvent.Close();
        LogJobsPrototypeLifetime(false, m_instanceName.c_str());
        if (raised) {
            Korvex::Util::RaiseOriginalException(original);
        }
    }
    CJobsPrototype(const CJobsPrototype &) = delete;
    CJobsPrototype &operator=(const CJobsPrototype &) = delete;

    Job *Clone()
    {
        const DWORD result = m_roomEvent.WaitAny(&m_stopEvent, FALSE, INFINITE);
        // A set room event comes first in the wait: a stopping prototype is asked again.
        if (result == WAIT_OBJECT_0 + 1 || m_stopEvent.Wait(0) == WAIT_OBJECT_0) {
            return nullptr;
        }
        if (result != WAIT_OBJECT_0) {
            TraceVarArgs(true, true, 0, Korvex::Util::LogBits::Error, L"src\\Sp\\Pool\\CJobsPrototype.h",
                         L"CJobsPrototype::Clone", __LINE__, false)(L"Abnormal termination of WaitForMultipleObjects.");
            return nullptr;
        }
        Korvex::Util::AutoCriticalSection lock(Lock());
        Job *job = new Job();
        m_liveJobs.push_back(job);
        if (!m_timer.IsRunning()) {
            m_timer.Start();
        }
        UpdateRoom();
        return job;
    }

    void OnJobCompleted(CJob *job)
    {
        if (!job) {
            return;
        }
        Korvex::Util::AutoCriticalSection lock(Lock());
        ++m_nCompleted;
        m_nLastCompletedId = job->m_nId;
        auto found = std::find(m_liveJobs.begin(), m_liveJobs.end(), job);
        if (found == m_liveJobs.end()) {
            return;
        }
        m_liveJobs.erase(found);
        m_timer.Advance();
        UpdateRoom();
        delete job;
    }

    int NextJobId()
    {
        Korvex::Util::AutoCriticalSection lock(Lock());
        return m_nNextId++;
    }
    // Stopping: Clone answers null until the stop is reset.
    void SetStop() { m_stopEvent.Set(); }
    void ResetStop() { m_stopEvent.Reset(); }
    size_t LiveJobs()
    {
        Korvex::Util::AutoCriticalSection lock(Lock());
        return m_liveJobs.size();
    }
    int CompletedJobs()
    {
        Korvex::Util::AutoCriticalSection lock(Lock());
        return m_nCompleted;
    }

private:
    static Korvex::Util::CriticalSection &Lock() { return CMultiThreadedSingleton<CJobsPrototype>::Lock(); }
    void UpdateRoom()
    {
        if (m_liveJobs.size() < kMaxLiveJobs) {
            m_roomEvent.Set();
        } else {
            m_roomEvent.Reset();
        }
    }

    std::wstring m_instanceName;
    std::vector<CJob *> m_liveJobs;
    CEvent m_roomEvent;
    CEvent m_stopEvent;
    CThroughputTimer m_timer;
    int m_nCompleted = 0;
    int m_nLastCompletedId = 0;
    int m_nNextId = 0;
};

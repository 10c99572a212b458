// Hands out executors: an idle one, a new one while fewer than the policy's maximum exist, or
// none. Executors give themselves back when their job is done; the manager owns and stops them.
#pragma once

#include <windows.h>

#include <algorithm>
#include <list>
#include <string>

#include "Context/CEvent.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Pool/ExecutorPolicies.h"
#include "Pool/IExecutorManager.h"
#include "Threading/AutoCriticalSection.h"

template <typename Executor, typename AllocationPolicy, typename CreationPolicy, typename ThreadingModel>
class CExecutorManager : public IExecutorManager {
public:
    CExecutorManager(ICompletionEventSink *sink, const wchar_t *className)
        : m_nMaxExecutors(AllocationPolicy::MaxExecutors()),
          m_executorAvailable(nullptr, TRUE, FALSE, nullptr),
          m_pSink(sink),
          m_className(className)
    {
    }
    // Without the log block of Stop: the manager may go at the module's unload.
    ~CExecutorManager() override
    {
        StopExecutors();
        for (Executor *executor : m_allExecutors) {
            delete executor;
        }
    }
    CExecutorManager(const CExecutorManager &) = delete;
    CExecutorManager &operator=(const CExecutorManager &) = delete;

    int GetNoOfExecutors() override
    {
        Korvex::Util::AutoCriticalSection lock(m_lock);
        return m_nExecutors;
    }
    int GetMaxNoOfExecutors() override { return m_nMaxExecutors; }
    typename ThreadingModel::LockType &GetLock() override { return m_lock; }

    Executor *GetExecutor()
    {
        Korvex::Util::AutoCriticalSection lock(m_lock);
        if (!m_idleExecutors.empty()) {
            Executor *executor = m_idleExecutors.front();
            m_idleExecutors.pop_front();
            return executor;
        }
        if (m_nExecutors >= m_nMaxExecutors) {
            return nullptr;
        }
        Executor *executor = CreationPolicy::Create(this, m_pSink);
        AddJobExecutor(executor);
        ++m_nExecutors;
        return executor;
    }

    void ReleaseExecutor(CJobExecutor *executor) override
    {
        Korvex::Util::AutoCriticalSection lock(m_lock);
        auto *own = static_cast<Executor *>(executor);
        if (std::find(m_idleExecutors.begin(), m_idleExecutors.end(), own) == m_idleExecutors.end()) {
            m_idleExecutors.push_back(own);
            m_executorAvailable.Set();
        }
    }

    // The executor is stopped outside the lock: a running job releases it under that lock.
    void RemoveExecutor(CJobExecutor *executor) override
    {
        auto *own = static_cast<Executor *>(executor);
        {
            Korvex::Util::AutoCriticalSection lock(m_lock);
            auto found = std::find(m_allExecutors.begin(), m_allExecutors.end(), own);
            if (found == m_allExecutors.end()) {
                return;
            }
            m_allExecutors.erase(found);
            m_idleExecutors.remove(own);
            --m_nExecutors;
        }
        own->Stop();
        delete own;
    }

    // Stops every executor's thread, in creation order (each waits for its current job).
    void Stop()
    {
        const std::wstring function = m_className + L"::Stop";
        CLogBlock block(Korvex::Util::LogBits::AreaGeneral, Korvex::Util::LogBits::FnInternal, function.c_str(),
                        std::wstring());
        Comment()(L"--------------New executor is added.Total: %d", GetNoOfExecutors());
        StopExecutors();
    }

    // Every executor created, for the pool's suspend and resume.
    std::list<Executor *> AllExecutors()
    {
        Korvex::Util::AutoCriticalSection lock(m_lock);
        return m_allExecutors;
    }

    CEvent &ExecutorAvailableEvent() { return m_executorAvailable; }

private:
    void StopExecutors()
    {
        std::list<Executor *> executors;
        {
            Korvex::Util::AutoCriticalSection lock(m_lock);
            executors = m_allExecutors;
        }
        for (Executor *executor : executors) {
            executor->Stop();
        }
    }
    static TraceVarArgs Comment()
    {
        return TraceVarArgs(true, false, Korvex::Util::LogBits::AreaGeneral, Korvex::Util::LogBits::General, nullptr,
                            nullptr, 0, false);
    }
    void AddJobExecutor(Executor *executor)
    {
        if (std::find(m_allExecutors.begin(), m_allExecutors.end(), executor) != m_allExecutors.end()) {
            return;
        }
        Comment()(L"--------------New executor is added.Total: %d", static_cast<int>(m_allExecutors.size()));
        m_allExecutors.push_back(executor);
    }

    std::list<Executor *> m_idleExecutors;
    std::list<Executor *> m_allExecutors;
    int m_nMaxExecutors;
    int m_nExecutors = 0;
    CEvent m_executorAvailable;
    typename ThreadingModel::LockType m_lock;
    ICompletionEventSink *m_pSink;
    std::wstring m_className;
};

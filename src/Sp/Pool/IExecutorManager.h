// What an executor needs of the manager that created it.
#pragma once

#include "Threading/CriticalSection.h"

class CJobExecutor;

struct IExecutorManager {
    virtual int GetNoOfExecutors() = 0;
    virtual int GetMaxNoOfExecutors() = 0;
    virtual Korvex::Util::CriticalSection &GetLock() = 0;
    virtual void ReleaseExecutor(CJobExecutor *executor) = 0;
    virtual void RemoveExecutor(CJobExecutor *executor) = 0;
    virtual ~IExecutorManager() = default;
};

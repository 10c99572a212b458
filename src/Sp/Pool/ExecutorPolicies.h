// The policies of an executor manager: how many executors it may create, how it creates one,
// and the lock that guards its lists.
#pragma once

#include "Threading/CriticalSection.h"

struct ICompletionEventSink;
struct IExecutorManager;

// As many executors as "ConcurrencyValue" says (read once, clamped to 1..64, 8 by default).
struct CBasicAllocationPolicy {
    static int MaxExecutors();
};

// The executors kept for jobs of priority 4 while the basic ones are busy.
struct CExtraAllocationPolicy {
    static int MaxExecutors() { return 8; }
};

template <typename Executor>
struct CCreationPolicy {
    static Executor *Create(IExecutorManager *manager, ICompletionEventSink *sink)
    {
        return new Executor(manager, sink);
    }
};

using CCriticalSectionLock = Korvex::Util::CriticalSection;

template <typename Lock>
struct CMultithreadedModel {
    using LockType = Lock;
};

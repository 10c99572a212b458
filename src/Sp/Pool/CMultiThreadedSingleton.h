// One instance per process, created on first use under a lock (tested before and under it) and
// destroyed when the module unloads.
#pragma once

#include <atomic>

#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

template <typename T>
class CMultiThreadedSingleton {
public:
    static T &Instance()
    {
        T *instance = s_instance.load();
        if (!instance) {
            Korvex::Util::AutoCriticalSection lock(Lock());
            instance = s_instance.load();
            if (!instance) {
                instance = new T();
                s_instance.store(instance);
                static Destroyer destroyer;
            }
        }
        return *instance;
    }
    // The lock the instance is created under, which it may share for its own state.
    static Korvex::Util::CriticalSection &Lock()
    {
        static Korvex::Util::CriticalSection lock;
        return lock;
    }

private:
    struct Destroyer {
        ~Destroyer() { delete s_instance.exchange(nullptr); }
    };
    static inline std::atomic<T *> s_instance{nullptr};
};

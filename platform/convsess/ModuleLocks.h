// The count of live objects and server locks that DllCanUnloadNow answers from.
#pragma once

#include <windows.h>

namespace KvxConvSess {

class ModuleLocks {
public:
    static void Lock() { InterlockedIncrement(&s_count); }
    static void Unlock() { InterlockedDecrement(&s_count); }
    static LONG Count() { return InterlockedCompareExchange(&s_count, 0, 0); }

private:
    static inline LONG s_count = 0;
};

}  // namespace KvxConvSess

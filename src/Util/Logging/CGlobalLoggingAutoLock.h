// Holds the logger's global lock while the object lives. No logger operation takes that lock
// itself: it serialises callers that need several logger calls to stay together.
#pragma once

#include "KvxExports.h"

class KVXTOOLS_API CGlobalLoggingAutoLock {
public:
    CGlobalLoggingAutoLock();
    ~CGlobalLoggingAutoLock();
    CGlobalLoggingAutoLock(const CGlobalLoggingAutoLock &) = delete;
    CGlobalLoggingAutoLock &operator=(const CGlobalLoggingAutoLock &) = delete;
};

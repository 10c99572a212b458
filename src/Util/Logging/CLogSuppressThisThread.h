// Turns logging off for the calling thread while the object lives (nestable).
#pragma once

#include <windows.h>

#include "KvxExports.h"

class KVXTOOLS_API CLogSuppressThisThread {
public:
    explicit CLogSuppressThisThread(DWORD unused = 0);
    ~CLogSuppressThisThread();
    CLogSuppressThisThread(const CLogSuppressThisThread &) = delete;
    CLogSuppressThisThread &operator=(const CLogSuppressThisThread &) = delete;
};

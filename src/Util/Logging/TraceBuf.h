// One log statement of raw UTF-8 bytes (HTTP bodies), to the main log only.
//   TraceBuf(LogBits::AreaConn, LogBits::Http)(body, length);
#pragma once

#include <windows.h>

#include <cstddef>

#include "KvxExports.h"

class KVXTOOLS_API TraceBuf {
public:
    TraceBuf(DWORD area, DWORD level);
    void operator()(const char *utf8, size_t length) const;

private:
    TraceBuf();
    DWORD m_dwArea;
    DWORD m_dwLevel;
};

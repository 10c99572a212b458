// Gives the calling thread another name in the log for a scope ("MSPLOGON" during a provider
// logon, for example) and gives it its own name back at the end. An inactive guard does nothing.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

class KVXTOOLS_API CLoggingTempThreadName {
public:
    // The name must have exactly eight characters; the logging flag is passed on as the naming's
    // fixed flag (the system passes 0).
    CLoggingTempThreadName(int active, const wchar_t *name, int loggingFlag);
    ~CLoggingTempThreadName();
    CLoggingTempThreadName(const CLoggingTempThreadName &) = delete;
    CLoggingTempThreadName &operator=(const CLoggingTempThreadName &) = delete;

private:
    std::wstring m_savedName;
    int m_nRestore = 0;
    int m_nLoggingFlag;
    int m_nActive;
};

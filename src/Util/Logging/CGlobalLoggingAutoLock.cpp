#include "Logging/CGlobalLoggingAutoLock.h"

#include "Logging/KVXLogging.h"

CGlobalLoggingAutoLock::CGlobalLoggingAutoLock()
{
    EnterCriticalSection(&g_logger.m_csGlobal);
}

CGlobalLoggingAutoLock::~CGlobalLoggingAutoLock()
{
    LeaveCriticalSection(&g_logger.m_csGlobal);
}

#include "CGlobalLoggingAutoLock.h"

#include "KVXLogging.h"

CGlobalLoggingAutoLock::CGlobalLoggingAutoLock()
{
    EnterCriticalSection(&g_logger.m_csGlobal);
}

CGlobalLoggingAutoLock::~CGlobalLoggingAutoLock()
{
    LeaveCriticalSection(&g_logger.m_csGlobal);
}

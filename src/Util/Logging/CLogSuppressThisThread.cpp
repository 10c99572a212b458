#include "Logging/CLogSuppressThisThread.h"

#include "Logging/KVXLogging.h"

CLogSuppressThisThread::CLogSuppressThisThread(DWORD)
{
    g_logger.DisableLoggingForThisThread();
}

CLogSuppressThisThread::~CLogSuppressThisThread()
{
    g_logger.EnableLoggingForThisThread();
}

#include "Logging/CLoggingTempThreadName.h"

#include "Logging/CPerThreadLogData.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogSection.h"

CLoggingTempThreadName::CLoggingTempThreadName(int active, const wchar_t *name, int loggingFlag)
    : m_nLoggingFlag(loggingFlag), m_nActive(active)
{
    if (!m_nActive) {
        return;
    }
    g_logger.AddThread();
    {
        Korvex::Util::LogSection output(g_logger.m_csOutput);
        CPerThreadLogData *data = g_logger.GetPerThreadLogData();
        if (data) {
            m_savedName = data->GetThreadName();
            m_nRestore = 1;
        }
    }
    g_logger.SetThreadName(name, m_nLoggingFlag, 0, 0, L"");
}

CLoggingTempThreadName::~CLoggingTempThreadName()
{
    if (m_nActive && m_nRestore) {
        g_logger.SetThreadName(m_savedName.c_str(), m_nLoggingFlag, 0, 0, L"");
    }
}

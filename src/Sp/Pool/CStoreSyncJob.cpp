#include "Pool/CStoreSyncJob.h"

#include <windows.h>

void CStoreSyncJob::Dump(std::wstring &out)
{
    out += L"- delta job\n";
}

void CStoreSyncJob::Run()
{
    m_bRan = true;
    if (!m_pBridge) {
        return;
    }
    InterlockedExchange(&m_bRunning, 1);
    try {
        m_pBridge->Execute();
    } catch (...) {
        InterlockedExchange(&m_bRunning, 0);
        throw;
    }
    InterlockedExchange(&m_bRunning, 0);
}

#include "Pool/CJob.h"

#include <windows.h>

#include "ScopedMapiInitialize.h"

namespace {

volatile LONG g_nextJobId = -1;

}  // namespace

CJob::CJob() : m_nId(static_cast<int>(InterlockedIncrement(&g_nextJobId))) {}

void CJob::Dump(std::wstring &out)
{
    out += L"- regular job\n";
}

void CJob::Run()
{
    m_bRan = true;
    Korvex::Util::ScopedMapiInitialize mapi;
    if (m_pBridge) {
        m_pBridge->Execute();
    }
}

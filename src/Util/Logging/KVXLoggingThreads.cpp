// Per-thread records: registration, names and lanes, suppression, own log files, the lock chain
// and the memory dump.
#include <windows.h>
#include <psapi.h>

#include <cwchar>

#include "Logging/CLogFile.h"
#include "Logging/CPerThreadLogData.h"
#include "Logging/CThreadList.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogClock.h"
#include "Logging/LogSection.h"
#include "Logging/TraceVarArgs.h"

using Korvex::Util::LogClock;
using Korvex::Util::LogSection;
namespace LogBits = Korvex::Util::LogBits;

namespace {

const wchar_t kHttpCallbackName[] = L"HTTPCBCK";

bool IsEightCharacters(const wchar_t *name)
{
    return name && wcsnlen(name, CPerThreadLogData::cchName + 1) == CPerThreadLogData::cchName;
}

}  // namespace

DWORD KVXLogging::GetTlsAllocIndex()
{
    return m_dwTlsIndex;
}

CPerThreadLogData *KVXLogging::GetPerThreadLogData()
{
    if (m_dwTlsIndex == TLS_OUT_OF_INDEXES) {
        return nullptr;
    }
    return static_cast<CPerThreadLogData *>(TlsGetValue(m_dwTlsIndex));
}

CPerThreadLogData *KVXLogging::RegisterCallingThread()
{
    if (!m_pThreads) {
        return nullptr;
    }
    return m_pThreads->AddThread(m_dwTlsIndex, LogClock::Counter());
}

CPerThreadLogData *KVXLogging::RegisteredOrNew()
{
    CPerThreadLogData *data = GetPerThreadLogData();
    return data ? data : RegisterCallingThread();
}

void KVXLogging::AddThread()
{
    LogSection output(m_csOutput);
    if (!GetPerThreadLogData()) {
        RegisterCallingThread();
    }
}

void KVXLogging::RemoveThread()
{
    if (m_pThreads) {
        m_pThreads->RemoveThread(m_dwTlsIndex);
    }
}

void KVXLogging::SetThreadName(const wchar_t *name, int fixed, int keepFixed, int ownFile, const wchar_t *suffix)
{
    if (!IsEightCharacters(name)) {
        return;
    }
    LogSection output(m_csOutput);
    CPerThreadLogData *data = GetPerThreadLogData();
    bool registered = false;
    if (!data) {
        data = RegisterCallingThread();
        if (!data) {
            return;
        }
        registered = true;
        wcsncpy(data->m_szSuffix, suffix ? suffix : L"", CPerThreadLogData::cchSuffix);
        data->m_szSuffix[CPerThreadLogData::cchSuffix] = L'\0';
    }
    if (keepFixed && data->m_nNameFixed) {
        return;
    }
    data->SetName(name);
    if (registered) {
        data->m_nOwnFileWanted = ownFile;
        if (ownFile) {
            data->m_pLogFile = new CLogFile(1, 0, *this);
            data->m_nOwnsFile = 1;
        }
    }
    if (fixed) {
        data->m_nNameFixed = 1;
    }
    if (wcscmp(name, kHttpCallbackName) != 0) {
        m_pThreads->JoinSharedLane(*data);
    }
}

int KVXLogging::IsThreadName(const wchar_t *name)
{
    if (!IsEightCharacters(name)) {
        return 0;
    }
    LogSection output(m_csOutput);
    CPerThreadLogData *data = GetPerThreadLogData();
    return data && wcscmp(data->m_szName, name) == 0 ? 1 : 0;
}

void KVXLogging::GuessThreadName()
{
    LogSection output(m_csOutput);
    (void)GetPerThreadLogData();
}

DWORD KVXLogging::GetCallDepth()
{
    LogSection output(m_csOutput);
    CPerThreadLogData *data = GetPerThreadLogData();
    return data ? data->m_dwCallDepth : 0;
}

void KVXLogging::DisableLoggingForThisThread()
{
    // Registers the thread, so that a block it opens later in the scope stays silent too.
    LogSection output(m_csOutput);
    CPerThreadLogData *data = RegisteredOrNew();
    if (data) {
        ++data->m_nSuppression;
    }
}

void KVXLogging::EnableLoggingForThisThread()
{
    LogSection output(m_csOutput);
    CPerThreadLogData *data = GetPerThreadLogData();
    if (data && data->m_nSuppression > 0) {
        --data->m_nSuppression;
    }
}

void KVXLogging::StartNewLogfileForThisThread(const wchar_t *suffix)
{
    LogSection output(m_csOutput);
    CPerThreadLogData *data = GetPerThreadLogData();
    if (!data || !data->m_pLogFile) {
        return;
    }
    if (suffix && suffix[0]) {
        wcsncpy(data->m_szSuffix, suffix, CPerThreadLogData::cchSuffix);
        data->m_szSuffix[CPerThreadLogData::cchSuffix] = L'\0';
    }
    data->StartNewLogFile();
}

std::wstring KVXLogging::GetLogFileSuffix()
{
    LogSection output(m_csOutput);
    CPerThreadLogData *data = GetPerThreadLogData();
    return data ? std::wstring(data->m_szSuffix) : std::wstring();
}

void KVXLogging::OnThreadAcquiredLock(const void *lock, const wchar_t *name, DWORD level)
{
    if (!LogLocks()) {
        return;
    }
    CPerThreadLogData *data = GetPerThreadLogData();
    if (!data) {
        LogSection output(m_csOutput);
        data = RegisterCallingThread();
    }
    if (data) {
        data->OnThreadAcquiredLock(lock, name, level);
    }
}

void KVXLogging::OnThreadRelinquishedLock(const void *lock)
{
    if (!LogLocks()) {
        return;
    }
    CPerThreadLogData *data = GetPerThreadLogData();
    if (data) {
        data->OnThreadRelinquishedLock(lock);
    }
}

void KVXLogging::DumpLocksHeldByThisThread()
{
    CPerThreadLogData *data = GetPerThreadLogData();
    if (data) {
        data->DumpLocksHeldByThisThread();
    }
}

std::wstring KVXLogging::GetLockChainString()
{
    CPerThreadLogData *data = GetPerThreadLogData();
    return data ? data->GetLockChainString() : std::wstring();
}

void KVXLogging::ResetPrettyPrintTagIndent()
{
    LogSection output(m_csOutput);
    CPerThreadLogData *data = GetPerThreadLogData();
    if (data) {
        data->m_nTagIndent = 0;
        data->m_nInsideTag = 0;
        data->m_nOpeningTag = 0;
    }
}

void KVXLogging::LogProcessMemoryUsage()
{
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
    if (!process) {
        return;
    }
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    BOOL read = GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                                     sizeof(counters));
    CloseHandle(process);
    if (!read) {
        return;
    }
    const double mb = 1048576.0;
    TraceVarArgs comment(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false);
    comment(L" ");
    comment(L"Private:                      %fMb", counters.PrivateUsage / mb);
    comment(L"PagefileUsage:                %fMb", counters.PagefileUsage / mb);
    comment(L"PeakPagefileUsage:            %fMb", counters.PeakPagefileUsage / mb);
    comment(L" ");
    comment(L"WorkingSetSize:               %fMb", counters.WorkingSetSize / mb);
    comment(L"PeakWorkingSetSize:           %fMb", counters.PeakWorkingSetSize / mb);
    comment(L" ");
    comment(L"PageFaultCount:               %d", static_cast<int>(counters.PageFaultCount));
    comment(L"QuotaPeakPagedPoolUsage:      %d", static_cast<int>(counters.QuotaPeakPagedPoolUsage));
    comment(L"QuotaPagedPoolUsage:          %d", static_cast<int>(counters.QuotaPagedPoolUsage));
    comment(L"QuotaPeakNonPagedPoolUsage:   %d", static_cast<int>(counters.QuotaPeakNonPagedPoolUsage));
    comment(L"QuotaNonPagedPoolUsage:       %d", static_cast<int>(counters.QuotaNonPagedPoolUsage));
    comment(L" ");
}

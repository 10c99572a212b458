#include "Logging/CPerThreadLogData.h"

#include <cwchar>

#include "Logging/CLogFile.h"
#include "Logging/KVXLogging.h"
#include "Logging/TraceVarArgs.h"

using Korvex::Util::LogBits::AreaGeneral;
using Korvex::Util::LogBits::Error;
using Korvex::Util::LogBits::General;

namespace {

// The logger's own lines name its module, not this file.
const wchar_t kSource[] = L"src\\Util\\KorvexLogging";
const wchar_t kDefaultMainName[] = L"MAIN    ";

}  // namespace

CPerThreadLogData::CPerThreadLogData(DWORD lane, DWORD sequence, LONGLONG now)
    : m_dwLane(lane), m_dwSequence(sequence), m_llLastLine(now), m_llCreated(now)
{
}

CPerThreadLogData::~CPerThreadLogData()
{
    if (m_nOwnsFile) {
        delete m_pLogFile;
    }
}

const wchar_t *CPerThreadLogData::GetThreadName()
{
    if (!HasName()) {
        if (m_dwLane == 0) {
            SetName(kDefaultMainName);
            m_nNameFixed = 1;
        } else {
            wchar_t name[cchName + 1];
            _snwprintf(name, cchName + 1, L"THR%05X", static_cast<unsigned>(m_dwSequence & 0xFFFFF));
            name[cchName] = L'\0';
            SetName(name);
        }
    }
    return m_szName;
}

void CPerThreadLogData::SetName(const wchar_t *name)
{
    wcsncpy(m_szName, name, cchName);
    m_szName[cchName] = L'\0';
}

void CPerThreadLogData::StartNewLogFile()
{
    if (m_nOwnsFile) {
        delete m_pLogFile;
    }
    m_pLogFile = new CLogFile(1, 0);
    m_nOwnsFile = 1;
}

void CPerThreadLogData::OnThreadAcquiredLock(const void *lock, const wchar_t *name, DWORD level)
{
    bool held = false;
    for (const LockChainLink &link : m_lockChain) {
        held = held || link.lock == lock;
    }
    const wchar_t *printable = name ? name : L"";
    if (!m_lockChain.empty() && level > m_dwLastLockLevel && !held) {
        std::wstring chain = GetLockChainString();
        TraceVarArgs(true, true, 0, Error, kSource, L"CPerThreadLogData::OnThreadAcquiredLock", __LINE__, false)(
            L"Lock hierarchy violation while locking '%s(%d)'. ", printable, static_cast<int>(level));
        TraceVarArgs(true, true, 0, Error, kSource, L"CPerThreadLogData::OnThreadAcquiredLock", __LINE__, false)(
            L"Lower levels already present in the lock chain.");
        TraceVarArgs(true, true, 0, Error, kSource, L"CPerThreadLogData::OnThreadAcquiredLock", __LINE__, false)(
            L"Existing lock chain: %s", chain.c_str());
    }
    m_dwLastLockLevel = level;
    m_lockChain.push_back({lock, printable, level});
    if (g_logger.LogLocks()) {
        TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false)(L"... acquired '%s'", printable);
        DumpLocksHeldByThisThread();
    }
}

void CPerThreadLogData::OnThreadRelinquishedLock(const void *lock)
{
    if (m_lockChain.empty()) {
        return;
    }
    for (size_t i = m_lockChain.size(); i-- > 0;) {
        if (m_lockChain[i].lock != lock) {
            continue;
        }
        std::wstring name = m_lockChain[i].name;
        m_lockChain.erase(m_lockChain.begin() + static_cast<std::ptrdiff_t>(i));
        m_dwLastLockLevel = m_lockChain.empty() ? kNoLockLevel : m_lockChain.back().level;
        if (g_logger.LogLocks()) {
            TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false)(L"... relinquished '%s'",
                                                                                          name.c_str());
            DumpLocksHeldByThisThread();
        }
        return;
    }
}

std::wstring CPerThreadLogData::GetLockChainString() const
{
    std::wstring text;
    for (const LockChainLink &link : m_lockChain) {
        if (!text.empty()) {
            text += L"->";
        }
        text += link.name + L"(" + std::to_wstring(link.level) + L")";
    }
    return text;
}

void CPerThreadLogData::DumpLocksHeldByThisThread() const
{
    TraceVarArgs comment(true, false, AreaGeneral, General, nullptr, nullptr, 0, false);
    if (m_lockChain.empty()) {
        comment(L"LockChain: No locks held by this thread");
    } else {
        comment(L"LockChain: %d lock(s) held by this thread: %s", static_cast<int>(m_lockChain.size()),
                GetLockChainString().c_str());
    }
    comment(L" ");
}

#include "InitState.h"

namespace KvxMapi {

void InitState::Initialize()
{
    std::lock_guard guard(m_lock);
    ++m_perThread[::GetCurrentThreadId()];
}

void InitState::Uninitialize()
{
    std::lock_guard guard(m_lock);
    auto it = m_perThread.find(::GetCurrentThreadId());
    if (it == m_perThread.end()) {
        return;
    }
    if (--it->second == 0) {
        m_perThread.erase(it);
    }
}

void InitState::ThreadEnded()
{
    std::lock_guard guard(m_lock);
    m_perThread.erase(::GetCurrentThreadId());
}

void InitState::InitUtil()
{
    std::lock_guard guard(m_lock);
    ++m_utilUsers;
}

void InitState::DeinitUtil()
{
    std::lock_guard guard(m_lock);
    if (m_utilUsers > 0) {
        --m_utilUsers;
    }
}

ULONG InitState::ThreadCount(DWORD threadId) const
{
    std::lock_guard guard(m_lock);
    auto it = m_perThread.find(threadId);
    return it == m_perThread.end() ? 0 : it->second;
}

ULONG InitState::ThreadsInitialised() const
{
    std::lock_guard guard(m_lock);
    return static_cast<ULONG>(m_perThread.size());
}

ULONG InitState::UtilUsers() const
{
    std::lock_guard guard(m_lock);
    return m_utilUsers;
}

}  // namespace KvxMapi

#include "FormRecord.h"
#include "common/ComPtr.h"

namespace KvxMapi::Session {

using KvxPlatform::ComPtr;

FormRecord &FormRecord::Instance()
{
    static FormRecord *record = new FormRecord();
    return *record;
}

ULONG FormRecord::Prepare(IMessage *message)
{
    std::lock_guard guard(m_lock);
    const ULONG token = m_next++;
    m_prepared.emplace(token, ComPtr<IMessage>::Share(message));
    return token;
}

bool FormRecord::Show(ULONG token, const KVXSHOWNFORM &form)
{
    ComPtr<IMessage> message;  // released outside the lock
    std::lock_guard guard(m_lock);
    auto it = m_prepared.find(token);
    if (it == m_prepared.end()) {
        return false;
    }
    message = std::move(it->second);
    m_prepared.erase(it);
    m_shown.push_back(form);
    return true;
}

ULONG FormRecord::Count() const
{
    std::lock_guard guard(m_lock);
    return static_cast<ULONG>(m_shown.size());
}

bool FormRecord::Get(ULONG index, KVXSHOWNFORM &form) const
{
    std::lock_guard guard(m_lock);
    if (index >= m_shown.size()) {
        return false;
    }
    form = m_shown[index];
    return true;
}

}  // namespace KvxMapi::Session

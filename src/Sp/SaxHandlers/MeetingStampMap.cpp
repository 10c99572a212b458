#include "SaxHandlers/MeetingStampMap.h"

namespace Korvex::Sync::SaxHandlers {

MeetingStampMap &MeetingStampMap::Instance()
{
    static MeetingStampMap map;
    return map;
}

void MeetingStampMap::Put(const std::vector<BYTE> &globalId, long id, const FILETIME &time)
{
    Util::AutoCriticalSection guard(m_lock);
    m_stamps[globalId] = Stamp{id, time};
}

bool MeetingStampMap::Take(const std::vector<BYTE> &globalId, Stamp &stamp)
{
    Util::AutoCriticalSection guard(m_lock);
    auto found = m_stamps.find(globalId);
    if (found == m_stamps.end()) {
        return false;
    }
    stamp = found->second;
    m_stamps.erase(found);
    return true;
}

size_t MeetingStampMap::Size()
{
    Util::AutoCriticalSection guard(m_lock);
    return m_stamps.size();
}

}  // namespace Korvex::Sync::SaxHandlers

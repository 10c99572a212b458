// The meetings the BES edition stamped while downloading their messages: the meeting's global
// object id to the server id of its message and the time of the stamp. The message download
// writes it; the appointment writer takes entries out. Shared by every store of the process.
//   MeetingStampMap::Instance().Put(globalId, 41, now);
//   MeetingStampMap::Stamp stamp;
//   if (MeetingStampMap::Instance().Take(globalId, stamp)) ...
#pragma once

#include <windows.h>

#include <map>
#include <vector>

#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Sync::SaxHandlers {

class MeetingStampMap {
public:
    struct Stamp {
        long id = 0;
        FILETIME time{};
    };

    static MeetingStampMap &Instance();

    // Replaces an earlier entry of the same global id.
    void Put(const std::vector<BYTE> &globalId, long id, const FILETIME &time);
    // Removes the entry and hands it over; false when there is none.
    bool Take(const std::vector<BYTE> &globalId, Stamp &stamp);
    size_t Size();

private:
    MeetingStampMap() = default;

    Util::CriticalSection m_lock;
    std::map<std::vector<BYTE>, Stamp> m_stamps;
};

}  // namespace Korvex::Sync::SaxHandlers

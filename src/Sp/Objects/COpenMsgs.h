// The messages of the process that are open now, by entry id, so that other store objects reach an
// open instance instead of opening a second one. One list per process; in the BES edition it is
// never used (adds and removes do nothing, finds find nothing).
//   IMessage *open = COpenMsgs::Instance().FindMsg(eid);   // a reference the caller releases
//   if (open) { ...; open->Release(); }
// Entries are indexed by entry id; instances of one message are kept in the order they came.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Threading/CriticalSection.h"

namespace Korvex::Store {

class COpenMsgs {
public:
    static COpenMsgs &Instance();

    // Lists the inner message under its PR_ENTRYID; nothing when that cannot be read.
    void AddMsg(IMessage *message);
    // The first listed instance with these bytes, with a reference taken under the lock; null when none.
    IMessage *FindMsg(const SBinary &entryId);
    // Takes the first entry of this message off the list.
    void RemoveMsg(IMessage *message);
    size_t Count() const;

private:
    using Key = std::string;
    static Key KeyOf(ULONG cb, const BYTE *bytes) { return Key(reinterpret_cast<const char *>(bytes), cb); }

    mutable Util::CriticalSection m_cs;
    std::unordered_map<Key, std::vector<IMessage *>> m_byEntryId;
    std::unordered_multimap<IMessage *, Key> m_keys;
};

}  // namespace Korvex::Store

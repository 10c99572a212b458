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
#include <string_view>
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
    // Finds take the caller's bytes as they are: no key is built under the lock.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
    };
    static std::string_view ViewOf(ULONG cb, const BYTE *bytes)
    {
        return std::string_view(reinterpret_cast<const char *>(bytes), cb);
    }

    mutable Util::CriticalSection m_cs;
    std::unordered_map<Key, std::vector<IMessage *>, KeyHash, std::equal_to<>> m_byEntryId;
    std::unordered_multimap<IMessage *, Key> m_keys;
};

}  // namespace Korvex::Store

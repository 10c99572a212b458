// The local appointments of a folder by UID: a map from a UID key to the entry id of the
// appointment that carries it. The key of a text UID is the text; the key of a binary UID (a
// global object id) is its upper-case hex text. Iteration order carries no meaning.
//   UidMapper found;
//   found.Put(globalObjectId, entryId.cb, entryId.lpb, false);
//   UidMapEntry entry;
//   if (found.Get(globalObjectId, entry)) ...
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <unordered_map>

#include "KvxExports.h"
#include "Mapi/UidMapEntry.h"

namespace Korvex::Mapi {

class KVXRPC_API UidMapper {
public:
    using Map = std::unordered_map<std::string, UidMapEntry>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    // The key's entry becomes (bytes, flag), created or replaced.
    void Put(const char *key, ULONG count, const BYTE *entryId, bool found);
    void Put(const SBinary &uid, ULONG count, const BYTE *entryId, bool found);
    // A copy of the key's entry; false, the entry left alone, when there is none.
    bool Get(const char *key, UidMapEntry &entry) const;
    bool Get(const SBinary &uid, UidMapEntry &entry) const;
    iterator find(const char *key);
    iterator find(const SBinary &uid);

    iterator begin() { return m_map.begin(); }
    iterator end() { return m_map.end(); }
    const_iterator begin() const { return m_map.begin(); }
    const_iterator end() const { return m_map.end(); }
    bool IsEmpty() const { return m_map.empty(); }
    void Empty() { m_map.clear(); }

    // The key of a binary UID; false when its text cannot be made.
    static bool KeyOf(const SBinary &uid, std::string &key);

private:
    Map m_map;
};

}  // namespace Korvex::Mapi

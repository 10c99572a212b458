// The local appointments of a folder by UID: a map from a UID key to the entry id of the
// appointment that carries it. The key of a text UID is the text; the key of a binary UID (a
// global object id) is its upper-case hex text, which a lookup by binary UID never builds.
// Iteration gives (key, entry) pairs in an order that carries no meaning; iterators and entries
// stay valid until the next Put or Empty. The map keeps its keys in blocks of its own, so that
// entries cost no allocation each.
//   UidMapper found;
//   found.Put(globalObjectId, entryId.cb, entryId.lpb, false);
//   UidMapEntry entry;
//   if (found.Get(globalObjectId, entry)) ...
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "KvxExports.h"
#include "Mapi/UidMapEntry.h"

namespace Korvex::Mapi {

class KVXRPC_API UidMapper {
public:
    // The key is zero-terminated.
    using value_type = std::pair<std::string_view, UidMapEntry>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    UidMapper() = default;
    UidMapper(const UidMapper &other);
    UidMapper(UidMapper &&other) noexcept = default;
    UidMapper &operator=(const UidMapper &other);
    UidMapper &operator=(UidMapper &&other) noexcept = default;
    ~UidMapper();

    // The key's entry becomes (bytes, flag), created or replaced.
    void Put(const char *key, ULONG count, const BYTE *entryId, bool found);
    void Put(const SBinary &uid, ULONG count, const BYTE *entryId, bool found);
    // A copy of the key's entry; false, the entry left alone, when there is none.
    bool Get(const char *key, UidMapEntry &entry) const;
    bool Get(const SBinary &uid, UidMapEntry &entry) const;
    iterator find(const char *key);
    iterator find(const SBinary &uid);

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    bool IsEmpty() const { return m_entries.empty(); }
    void Empty();  // keeps the room it has for the next entries

private:
    // A key as given: a text, or the bytes whose hex text is the key.
    struct Key {
        const char *text = nullptr;
        const BYTE *bytes = nullptr;
        size_t length = 0;  // characters of the key text
    };
    // One place of the index: the entry's number + 1 (0: free) and the high bits of its key's hash.
    struct Slot {
        uint32_t entry = 0;
        uint32_t tag = 0;
    };

    static bool MakeKey(const SBinary &uid, Key &key);
    static Key TextKey(const char *text);
    static uint64_t Hash(const Key &key);
    static bool Equal(std::string_view stored, const Key &key);
    // The entry's number, or -1.
    ptrdiff_t Find(const Key &key) const;
    void Insert(size_t entry, uint64_t hash);
    void Put(const Key &key, ULONG count, const BYTE *entryId, bool found);
    std::string_view Store(const Key &key);

    std::vector<value_type> m_entries;
    std::vector<uint64_t> m_hashes;  // of each entry's key
    std::vector<Slot> m_slots;       // a power of two, at most half used
    std::vector<std::unique_ptr<char[]>> m_blocks;     // the key texts
    size_t m_blockIndex = 0;                            // the block being filled
    size_t m_blockUsed = 0;                             // and its characters in use
    std::vector<std::unique_ptr<char[]>> m_largeKeys;  // keys longer than a block
};

}  // namespace Korvex::Mapi

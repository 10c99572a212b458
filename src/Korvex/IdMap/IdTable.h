// The id map's memory tables: 32-bit key to 32-bit value, open addressing with linear probing in
// one flat array. A million pairs are one allocation, not a million nodes, so a reload after
// another process's change does not free and allocate every pair again, and a look-up touches one
// cache line. Erasing shifts the following entries back, so no tombstones pile up.
// Pointers returned by find and try_emplace stay valid until the next insertion or erase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Korvex::Mapi {

template <class Key, class Value>
class IdTable {
    static_assert(sizeof(Key) == 4, "keys are 32-bit ids");

public:
    struct Entry {
        Key first;
        Value second;
        bool used;
    };
    using iterator = Entry *;

    iterator end() const { return nullptr; }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    size_t count(Key key) const { return find(key) ? 1 : 0; }

    // Room for `pairs` entries without a rehash (at most half full).
    void reserve(size_t pairs)
    {
        size_t capacity = kMinCapacity;
        while (capacity < pairs * 2) {
            capacity *= 2;
        }
        if (capacity > m_entries.size()) {
            Rehash(capacity);
        }
    }

    // Keeps the array, so refilling to the same size allocates nothing.
    void clear()
    {
        if (m_count) {
            for (Entry &entry : m_entries) {
                entry.used = false;
            }
        }
        m_count = 0;
    }

    iterator find(Key key) const
    {
        if (m_entries.empty()) {
            return nullptr;
        }
        for (size_t at = Home(key);; at = (at + 1) & m_mask) {
            const Entry &entry = m_entries[at];
            if (!entry.used) {
                return nullptr;
            }
            if (entry.first == key) {
                return const_cast<Entry *>(&entry);
            }
        }
    }

    // Inserts key -> value unless the key is present; answers the entry and whether it is new.
    std::pair<iterator, bool> try_emplace(Key key, Value value)
    {
        if (Entry *known = find(key)) {
            return {known, false};
        }
        if ((m_count + 1) * 2 > m_entries.size()) {
            Rehash(m_entries.empty() ? kMinCapacity : m_entries.size() * 2);
        }
        size_t at = Home(key);
        while (m_entries[at].used) {
            at = (at + 1) & m_mask;
        }
        m_entries[at] = Entry{key, value, true};
        ++m_count;
        return {&m_entries[at], true};
    }

    void insert_or_assign(Key key, Value value)
    {
        auto [entry, added] = try_emplace(key, value);
        if (!added) {
            entry->second = value;
        }
    }

    Value &operator[](Key key) { return try_emplace(key, Value{}).first->second; }

    void erase(iterator entry)
    {
        if (!entry) {
            return;
        }
        size_t hole = static_cast<size_t>(entry - m_entries.data());
        m_entries[hole].used = false;
        --m_count;
        // Move back every following entry whose home lies at or before the hole (cyclically).
        for (size_t at = (hole + 1) & m_mask; m_entries[at].used; at = (at + 1) & m_mask) {
            const size_t home = Home(m_entries[at].first);
            if (((at - home) & m_mask) >= ((at - hole) & m_mask)) {
                m_entries[hole] = m_entries[at];
                m_entries[at].used = false;
                hole = at;
            }
        }
    }

    size_t erase(Key key)
    {
        Entry *entry = find(key);
        erase(entry);
        return entry ? 1 : 0;
    }

    template <class Visit>
    void for_each(Visit visit) const
    {
        for (const Entry &entry : m_entries) {
            if (entry.used) {
                visit(entry.first, entry.second);
            }
        }
    }

private:
    static constexpr size_t kMinCapacity = 16;

    // Fibonacci hashing: ids that share low bits (local ids carry their node type there) spread.
    size_t Home(Key key) const
    {
        const uint64_t mixed = static_cast<uint64_t>(static_cast<uint32_t>(key)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(mixed >> 32) & m_mask;
    }

    void Rehash(size_t capacity)
    {
        std::vector<Entry> old(capacity, Entry{});
        old.swap(m_entries);
        m_mask = capacity - 1;
        m_count = 0;
        for (const Entry &entry : old) {
            if (entry.used) {
                try_emplace(entry.first, entry.second);
            }
        }
    }

    std::vector<Entry> m_entries;
    size_t m_mask = 0;
    size_t m_count = 0;
};

}  // namespace Korvex::Mapi

/*
 * Lays an open-addressed hash index over a vector of pairs. Put and the lookups turn their
 * argument into a Key, Find walks the index from the key's hash, and a new key has its text copied
 * by Store before its entry number goes into a slot. Entries are not removed singly, so a free
 * slot met on the way proves a key absent. The pairs hold views into the text blocks, so a block
 * may be refilled only once the entries are cleared, as Empty does.
 */
#include "Mapi/UidMapper.h"

#include <algorithm>
#include <cstring>

namespace Korvex::Mapi {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kFirstSlots = 16;
constexpr size_t kBlockChars = 64 * 1024;

}  // namespace

UidMapper::UidMapper(const UidMapper &other)
{
    *this = other;
}

UidMapper &UidMapper::operator=(const UidMapper &other)
{
    if (&other != this) {
        Empty();
        // The views in other point into its blocks, so each text is stored anew. The entry numbers
        // stay the same, which lets the hashes and slots be copied as they are.
        for (const value_type &pair : other.m_entries) {
            m_entries.emplace_back(Store(TextKey(pair.first.data())), pair.second);
        }
        m_hashes = other.m_hashes;
        m_slots = other.m_slots;
    }
    return *this;
}

UidMapper::~UidMapper() = default;

bool UidMapper::MakeKey(const SBinary &uid, Key &key)
{
    // A count of 0 is accepted with a null pointer too and gives the empty key, the same as the
    // text "".
    if (uid.cb && !uid.lpb) {
        return false;
    }
    key = Key{nullptr, uid.lpb, 2 * static_cast<size_t>(uid.cb)};
    return true;
}

UidMapper::Key UidMapper::TextKey(const char *text)
{
    return Key{text, nullptr, std::strlen(text)};
}

// FNV-1a over the key text; a binary key's hex digits are made on the way.
uint64_t UidMapper::Hash(const Key &key)
{
    uint64_t hash = 0xCBF29CE484222325ULL;
    auto add = [&hash](char c) { hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL; };
    if (key.text) {
        for (size_t i = 0; i < key.length; ++i) {
            add(key.text[i]);
        }
    } else {
        // Feeds the characters the text form would have: bytes 0A F0 and the text "0AF0" get one
        // hash and find one entry. The text "0af0" is another key.
        for (size_t i = 0; i < key.length / 2; ++i) {
            add(kHexDigits[key.bytes[i] >> 4]);
            add(kHexDigits[key.bytes[i] & 0x0F]);
        }
    }
    return hash;
}

bool UidMapper::Equal(std::string_view stored, const Key &key)
{
    if (stored.size() != key.length) {
        return false;
    }
    if (key.text) {
        return std::memcmp(stored.data(), key.text, key.length) == 0;
    }
    for (size_t i = 0; i < key.length / 2; ++i) {
        if (stored[2 * i] != kHexDigits[key.bytes[i] >> 4] || stored[2 * i + 1] != kHexDigits[key.bytes[i] & 0x0F]) {
            return false;
        }
    }
    return true;
}

ptrdiff_t UidMapper::Find(const Key &key) const
{
    if (m_slots.empty()) {
        return -1;
    }
    const uint64_t hash = Hash(key);
    // The slot count is a power of two, so the mask wraps the probe: with 16 slots, place 15 is
    // followed by 0. The loop ends because Put leaves at least half of the slots free.
    const size_t mask = m_slots.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
        const Slot &slot = m_slots[at];
        if (!slot.entry) {
            return -1;
        }
        // The tag comes from the high half of the hash, the place from its low bits; a differing
        // tag spares the text comparison.
        if (slot.tag == tag && Equal(m_entries[slot.entry - 1].first, key)) {
            return static_cast<ptrdiff_t>(slot.entry - 1);
        }
    }
}

// Does not look for duplicates: Put has found the key to be new. There must be a free slot, or the
// loop would not end.
void UidMapper::Insert(size_t entry, uint64_t hash)
{
    const size_t mask = m_slots.size() - 1;
    size_t at = static_cast<size_t>(hash) & mask;
    while (m_slots[at].entry) {
        at = (at + 1) & mask;
    }
    m_slots[at] = {static_cast<uint32_t>(entry + 1), static_cast<uint32_t>(hash >> 32)};
}

// A zero-terminated copy of the key text in the map's blocks, which are filled in turn. A key
// longer than a block gets a block of its own.
std::string_view UidMapper::Store(const Key &key)
{
    const size_t need = key.length + 1;
    char *text = nullptr;
    if (need > kBlockChars) {
        m_largeKeys.emplace_back(new char[need]);
        text = m_largeKeys.back().get();
    } else {
        // After Empty the old blocks are filled again from the first. With 65,000 characters used,
        // a key needing 600 exceeds 65,536 and moves on to the next block.
        if (m_blocks.empty() || m_blockUsed + need > kBlockChars) {
            const size_t next = m_blocks.empty() ? 0 : m_blockIndex + 1;
            if (next == m_blocks.size()) {
                m_blocks.emplace_back(new char[kBlockChars]);
            }
            m_blockIndex = next;
            m_blockUsed = 0;
        }
        text = m_blocks[m_blockIndex].get() + m_blockUsed;
        m_blockUsed += need;
    }
    if (key.text) {
        std::memcpy(text, key.text, key.length);
    } else {
        for (size_t i = 0; i < key.length / 2; ++i) {
            text[2 * i] = kHexDigits[key.bytes[i] >> 4];
            text[2 * i + 1] = kHexDigits[key.bytes[i] & 0x0F];
        }
    }
    text[key.length] = '\0';
    return std::string_view(text, key.length);
}

void UidMapper::Put(const Key &key, ULONG count, const BYTE *entryId, bool found)
{
    const ptrdiff_t at = Find(key);
    if (at >= 0) {
        // The key text and the entry's number stay, so the index needs no change.
        m_entries[static_cast<size_t>(at)].second = UidMapEntry(count, entryId, found);
        return;
    }
    const uint64_t hash = Hash(key);
    m_entries.emplace_back(Store(key), UidMapEntry(count, entryId, found));
    m_hashes.push_back(hash);
    // The new entry already counts: the first gives 2 > 0 and makes 16 slots, the ninth gives 18 >
    // 16 and makes 32.
    if (2 * m_entries.size() > m_slots.size()) {
        // Twice the room: every entry gets its place again.
        m_slots.assign(std::max(kFirstSlots, 2 * m_slots.size()), Slot{});
        for (size_t i = 0; i < m_entries.size(); ++i) {
            Insert(i, m_hashes[i]);
        }
        return;
    }
    Insert(m_entries.size() - 1, hash);
}

void UidMapper::Put(const char *key, ULONG count, const BYTE *entryId, bool found)
{
    if (key) {
        Put(TextKey(key), count, entryId, found);
    }
}

void UidMapper::Put(const SBinary &uid, ULONG count, const BYTE *entryId, bool found)
{
    Key key;
    if (MakeKey(uid, key)) {
        Put(key, count, entryId, found);
    }
}

bool UidMapper::Get(const char *key, UidMapEntry &entry) const
{
    const ptrdiff_t at = key ? Find(TextKey(key)) : -1;
    if (at < 0) {
        return false;
    }
    entry = m_entries[static_cast<size_t>(at)].second;
    return true;
}

bool UidMapper::Get(const SBinary &uid, UidMapEntry &entry) const
{
    Key key;
    const ptrdiff_t at = MakeKey(uid, key) ? Find(key) : -1;
    if (at < 0) {
        return false;
    }
    entry = m_entries[static_cast<size_t>(at)].second;
    return true;
}

UidMapper::iterator UidMapper::find(const char *key)
{
    const ptrdiff_t at = key ? Find(TextKey(key)) : -1;
    return at < 0 ? end() : begin() + at;
}

UidMapper::iterator UidMapper::find(const SBinary &uid)
{
    Key key;
    const ptrdiff_t at = MakeKey(uid, key) ? Find(key) : -1;
    return at < 0 ? end() : begin() + at;
}

// The room stays for the next filling: a map emptied for every item does not allocate again.
void UidMapper::Empty()
{
    m_entries.clear();
    m_hashes.clear();
    m_slots.clear();
    m_largeKeys.clear();
    m_blockIndex = 0;
    m_blockUsed = 0;
}

}  // namespace Korvex::Mapi

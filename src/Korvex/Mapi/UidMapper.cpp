#include "Mapi/UidMapper.h"

#include "Mapi/OutlookUid.h"

namespace Korvex::Mapi {

bool UidMapper::KeyOf(const SBinary &uid, std::string &key)
{
    if (uid.cb && !uid.lpb) {
        return false;
    }
    try {
        key.resize(2 * static_cast<size_t>(uid.cb));
    } catch (const std::bad_alloc &) {
        return false;
    }
    HexEncodeA(uid.lpb, uid.cb, key.data());
    return true;
}

void UidMapper::Put(const char *key, ULONG count, const BYTE *entryId, bool found)
{
    if (key) {
        m_map.insert_or_assign(key, UidMapEntry(count, entryId, found));
    }
}

void UidMapper::Put(const SBinary &uid, ULONG count, const BYTE *entryId, bool found)
{
    std::string key;
    if (KeyOf(uid, key)) {
        m_map.insert_or_assign(std::move(key), UidMapEntry(count, entryId, found));
    }
}

bool UidMapper::Get(const char *key, UidMapEntry &entry) const
{
    if (!key) {
        return false;
    }
    const auto found = m_map.find(key);
    if (found == m_map.end()) {
        return false;
    }
    entry = found->second;
    return true;
}

bool UidMapper::Get(const SBinary &uid, UidMapEntry &entry) const
{
    std::string key;
    return KeyOf(uid, key) && Get(key.c_str(), entry);
}

UidMapper::iterator UidMapper::find(const char *key)
{
    return key ? m_map.find(key) : m_map.end();
}

UidMapper::iterator UidMapper::find(const SBinary &uid)
{
    std::string key;
    return KeyOf(uid, key) ? m_map.find(key) : m_map.end();
}

}  // namespace Korvex::Mapi

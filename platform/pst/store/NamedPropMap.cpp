/*
 * Names and ids are looked up first in two in-memory maps, which mirror the names table, and then
 * in the table itself. IdOf goes from name to id and can add a row in its own transaction; NameOf
 * and All go from id to name and fill the maps as they read. The public calls take m_lock before
 * the database lock, and new code must keep that order to avoid a deadlock.
 */
#include "NamedPropMap.h"

#include "StoreError.h"

#include "db/SqlTransaction.h"

#include <mapicode.h>

#include <cstring>

namespace KvxPst {

namespace {

std::span<const unsigned char> GuidBytes(const GUID &g)
{
    return {reinterpret_cast<const unsigned char *>(&g), sizeof(GUID)};
}

// Relies on the select order id, guid, kind, lid, name. A guid blob of the wrong length leaves the
// GUID all zero.
NamedPropMap::Name FromRow(const SqlStatement &s)
{
    NamedPropMap::Name n;
    const auto g = s.Blob(1);
    if (g.size() == sizeof(GUID)) {
        std::memcpy(&n.guid, g.data(), sizeof(GUID));
    }
    n.kind = static_cast<ULONG>(s.Int(2));
    if (n.kind == MNID_ID) {
        n.lid = static_cast<LONG>(s.Int(3));
    } else {
        n.text = std::wstring(s.Text(4));
    }
    return n;
}

}  // namespace

// The field that the kind doesn't use is blanked, so a numeric name with lid 5 and stray text gets
// the same key as lid 5 without text.
NamedPropMap::Key NamedPropMap::KeyOf(const Name &name)
{
    return Key(std::string(reinterpret_cast<const char *>(&name.guid), sizeof(GUID)), name.kind,
               name.kind == MNID_ID ? name.lid : 0, name.kind == MNID_STRING ? name.text : std::wstring());
}

// The caller must hold m_lock.
void NamedPropMap::Remember(ULONG id, const Name &name)
{
    m_ids[KeyOf(name)] = id;
    m_names[id] = name;
}

// Returns 0 for no match, which can't be mistaken for an id because ids start at 0x8000.
ULONG NamedPropMap::Find(const Name &name)
{
    std::lock_guard guard(m_db.Lock());
    if (name.kind == MNID_ID) {
        SqlScope s(m_db.Prepare("SELECT id FROM names WHERE guid = ?1 AND kind = 0 AND lid = ?2"));
        s->BindBlob(1, GuidBytes(name.guid)).Bind(2, static_cast<int64_t>(name.lid));
        return s->Step() ? static_cast<ULONG>(s->Int(0)) : 0;
    }
    SqlScope s(m_db.Prepare("SELECT id FROM names WHERE guid = ?1 AND kind = 1 AND name = ?2"));
    s->BindBlob(1, GuidBytes(name.guid)).BindText(2, name.text);
    return s->Step() ? static_cast<ULONG>(s->Int(0)) : 0;
}

ULONG NamedPropMap::IdOf(const Name &name, bool create)
{
    if (name.kind != MNID_ID && name.kind != MNID_STRING) {
        throw StoreError(MAPI_E_INVALID_PARAMETER);
    }
    std::lock_guard guard(m_lock);
    auto it = m_ids.find(KeyOf(name));
    if (it != m_ids.end()) {
        return it->second;
    }
    // Another process may have added it since.
    ULONG id = Find(name);
    if (!id && create) {
        SqlTransaction txn(m_db);
        // Asked again inside the transaction, since the name may have been added after the lookup
        // above.
        id = Find(name);
        if (!id) {
            // MAX over an empty table is NULL, so the first id is kFirstId; with 0x8004 as the
            // highest, the next is 0x8005.
            SqlScope next(m_db.Prepare("SELECT COALESCE(MAX(id) + 1, ?1) FROM names"));
            next->Bind(1, static_cast<int64_t>(kFirstId));
            next->Step();
            id = static_cast<ULONG>(next->Int(0));
            if (id > kLastId) {
                throw StoreError(MAPI_E_NOT_ENOUGH_RESOURCES);
            }
            SqlScope add(m_db.Prepare("INSERT INTO names (id, guid, kind, lid, name) VALUES (?1, ?2, ?3, ?4, ?5)"));
            add->Bind(1, static_cast<int64_t>(id)).BindBlob(2, GuidBytes(name.guid));
            add->Bind(3, static_cast<int64_t>(name.kind == MNID_ID ? 0 : 1));
            if (name.kind == MNID_ID) {
                add->Bind(4, static_cast<int64_t>(name.lid)).BindNull(5);
            } else {
                add->BindNull(4).BindText(5, name.text);
            }
            add->Run();
        }
        txn.Commit();
    }
    // Reached after the commit, so a failed insert leaves nothing in the maps. A miss isn't
    // remembered, and the next call asks the table again.
    if (id) {
        Remember(id, name);
    }
    return id;
}

std::optional<NamedPropMap::Name> NamedPropMap::NameOf(ULONG id)
{
    std::lock_guard guard(m_lock);
    auto it = m_names.find(id);
    if (it != m_names.end()) {
        return it->second;
    }
    std::lock_guard db(m_db.Lock());
    SqlScope s(m_db.Prepare("SELECT id, guid, kind, lid, name FROM names WHERE id = ?1"));
    s->Bind(1, static_cast<int64_t>(id));
    if (!s->Step()) {
        return std::nullopt;
    }
    Name n = FromRow(*s);
    Remember(id, n);
    return n;
}

std::vector<std::pair<ULONG, NamedPropMap::Name>> NamedPropMap::All()
{
    std::lock_guard guard(m_lock);
    std::lock_guard db(m_db.Lock());
    std::vector<std::pair<ULONG, Name>> out;
    SqlScope s(m_db.Prepare("SELECT id, guid, kind, lid, name FROM names ORDER BY id"));
    while (s->Step()) {
        const ULONG id = static_cast<ULONG>(s->Int(0));
        Name n = FromRow(*s);
        Remember(id, n);
        out.emplace_back(id, std::move(n));
    }
    return out;
}

}  // namespace KvxPst

// The store's named properties: each name (property set and number, or property set and string) has
// one property id from 0x8000 up, the same on every object of the store and in every process that
// opens the file. Ids are given out once and never reused.
#pragma once

#include "db/SqlDatabase.h"

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace KvxPst {

class NamedPropMap {
public:
    static constexpr ULONG kFirstId = 0x8000;
    static constexpr ULONG kLastId = 0xFFFE;

    struct Name {
        GUID guid{};
        ULONG kind = MNID_ID;  // MNID_ID or MNID_STRING
        LONG lid = 0;
        std::wstring text;
    };

    explicit NamedPropMap(SqlDatabase &db) : m_db(db) {}

    // The id of a name, or 0 when the store has none and create is false. Throws.
    ULONG IdOf(const Name &name, bool create);
    std::optional<Name> NameOf(ULONG id);
    std::vector<std::pair<ULONG, Name>> All();

private:
    using Key = std::tuple<std::string, ULONG, LONG, std::wstring>;
    static Key KeyOf(const Name &name);
    ULONG Find(const Name &name);
    void Remember(ULONG id, const Name &name);

    SqlDatabase &m_db;
    std::mutex m_lock;
    std::map<Key, ULONG> m_ids;
    std::map<ULONG, Name> m_names;
};

}  // namespace KvxPst

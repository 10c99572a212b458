// An in-memory set of properties with access rights and named-property ids: the behaviour behind
// IPropData and the messages, recipients and attachments of a message on storage.
#pragma once

#include "Allocators.h"

#include <windows.h>
#include <mapidefs.h>
#include <mapiutil.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KvxMapi {

class PropStore {
public:
    explicit PropStore(const Allocators &alloc) : m_alloc(alloc) {}

    const Allocators &Alloc() const { return m_alloc; }

    // IMAPIProp
    SCODE GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, LPSPropValue *values) const;
    SCODE GetPropList(ULONG flags, LPSPropTagArray *tags) const;
    SCODE SetProps(ULONG count, const SPropValue *values, LPSPropProblemArray *problems);
    SCODE DeleteProps(const SPropTagArray *tags, LPSPropProblemArray *problems);
    SCODE GetIDsFromNames(ULONG count, LPMAPINAMEID *names, ULONG flags, LPSPropTagArray *tags);
    SCODE GetNamesFromIDs(LPSPropTagArray *tags, const GUID *propSet, ULONG flags, ULONG *count,
                          LPMAPINAMEID **names) const;

    // IPropData
    SCODE SetObjAccess(ULONG access);
    SCODE SetPropAccess(const SPropTagArray *tags, const ULONG *access);
    SCODE GetPropAccess(LPSPropTagArray *tags, ULONG **access) const;
    SCODE AddObjProps(const SPropTagArray *tags, LPSPropProblemArray *problems);

    bool ReadOnly() const { return m_objAccess & IPROP_READONLY; }
    // Stored value for a property id, or null.
    const SPropValue *Find(ULONG propTag) const;
    // Every stored value, in id order (object markers excluded).
    std::vector<const SPropValue *> All() const;
    void Clear();
    // Sets values without access checks (loading from storage).
    SCODE Load(ULONG count, const SPropValue *values);

    struct Name {
        GUID guid;
        ULONG kind;
        LONG id;
        std::wstring text;
    };
    const std::vector<Name> &Names() const { return m_names; }
    void LoadNames(std::vector<Name> names) { m_names = std::move(names); }

private:
    struct Entry {
        std::unique_ptr<BYTE[]> data;
        SPropValue *value = nullptr;  // null for an object marker
        ULONG tag = 0;
        ULONG access = IPROP_READWRITE | IPROP_DIRTY;
    };

    static SCODE Store(const SPropValue &v, Entry &e);
    SCODE Problems(const std::vector<SPropProblem> &list, LPSPropProblemArray *out) const;
    SCODE CopyOut(const SPropValue &stored, ULONG wantedTag, LPSPropValue dst, void *parent) const;

    Allocators m_alloc;
    std::map<ULONG, Entry> m_props;  // by property id
    ULONG m_objAccess = IPROP_READWRITE;
    std::vector<Name> m_names;  // id 0x8000 + index
};

}  // namespace KvxMapi

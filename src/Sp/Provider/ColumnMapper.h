// The properties the wrapped store, folders and messages answer from another property of the
// inner object: the source key and the long-term entry id from PR_ENTRYID, the last-modification
// time and the favourites entry id from the product's named properties, the message code page
// from PR_INTERNET_CPID. The Map operations rewrite those tags in structures bound for the inner
// object and list what they rewrote; the Unmap operations put the caller's tags back into what
// the inner object returned.
//   ColumnMapper mapper;
//   mapper.InitColumnMapper(names);            // the store's named-property table
//   mapper.MapColumns(copy, &list);            // a copy: the caller's array stays as it was
//   hr = inner->GetProps(copy, flags, &count, &values);
//   mapper.UnmapProps(copy, count, values, list);
//   delete list;
// One map is built per named-property table and never changed; until a handle is bound to one,
// every operation answers MAPI_E_NOT_INITIALIZED and changes nothing. Lists are the receiver's.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <utility>
#include <vector>

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Store {

class ColumnMapper {
public:
    // (position, requested tag) in the order of the rewrites: the index in the tag array or sort
    // order, or for a restriction the address of the rewritten tag.
    using MappingList = std::vector<std::pair<ULONG_PTR, ULONG>>;

    // Restrictions nested deeper are refused with MAPI_E_TOO_COMPLEX.
    static constexpr ULONG kMaxRestrictionDepth = 512;

    ColumnMapper() = default;

    // Binds the handle to the map of these names, built once per table. Null names: the error
    // line "No named props" and the handle stays unbound.
    HRESULT InitColumnMapper(const Mapi::NamedProps *names);
    bool IsInitialized() const { return m_map != nullptr; }

    HRESULT MapColumns(SPropTagArray *tags, MappingList **out) const;
    HRESULT UnmapColumns(SPropTagArray *tags, const MappingList *list) const;
    HRESULT UnmapProps(SPropTagArray *tags, ULONG count, SPropValue *values, const MappingList *list) const;
    HRESULT MapSortOrder(SSortOrderSet *sortOrder, MappingList **out) const;
    HRESULT UnmapSortOrder(SSortOrderSet *sortOrder, const MappingList *list) const;
    HRESULT UnmapRowSet(SRowSet *rows, const MappingList *list) const;
    // Maps the table's current columns once: a list already in *list means done.
    HRESULT MapTableColumns(IMAPITable *table, MappingList **list) const;
    HRESULT MapRestriction(SRestriction *restriction, MappingList **out) const;

    // The id the inner object is asked for in place of this one, or the id itself.
    ULONG MappedId(ULONG propId) const;

    struct Map;

private:
    bool Rewrite(ULONG &tag, ULONG_PTR position, MappingList &list) const;
    void WalkRestriction(SRestriction *restriction, MappingList &list) const;

    const Map *m_map = nullptr;
};

}  // namespace Korvex::Store

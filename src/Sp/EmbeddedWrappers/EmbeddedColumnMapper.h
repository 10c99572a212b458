// The two views of an embedded store's objects. Its folders and messages live in the parent
// store's file, so the inner objects carry the parent's identity; going out, the mapper puts the
// embedded store's in its place (the store key in bytes 4..19 of every 24-byte entry id, the
// store and record keys, the provider identifier, the store entry id, the object and folder types).
// Going in, the entry-id functions write a given key, normally the parent's, into entry ids.
//   EmbeddedColumnMapper mapper(rootNodeId, storeEntryId, key);
//   hr = mapper.ApplyMap(EmbeddedColumnMapper::KindMessage, count, values);
// Entry ids of any length but 24 are refused with MAPI_E_INVALID_ENTRYID. Buffers handed out come
// from Korvex::Mapi::Memory and are the caller's to free.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <unordered_map>
#include <utility>
#include <vector>

namespace Korvex::Store {

class EmbeddedColumnMapper {
public:
    // The object a value comes from.
    enum ObjectKind : LONG {
        KindStore = 1,
        KindFolder = 3,
        KindRootFolder = -1,
        KindMessage = 5,
        KindAttachment = 7,
        KindTableRow = -2,
    };
    enum RuleKind : ULONG {
        RuleEntryId = 0,
        RuleProvider = 1,
        RuleRecordKey = 2,
        RuleStoreKey = 3,
        RuleStoreEntryId = 4,
        RuleObjectType = 5,
        RuleFolderType = 6,
    };
    // (column position, requested tag) of the columns a table's rows need rewritten; its owner
    // deletes it.
    using MappingList = std::vector<std::pair<ULONG, ULONG>>;

    static constexpr ULONG kEntryIdSize = 24;
    static constexpr ULONG kStoreEntryIdSize = 68;
    // The embedded store's provider identifier, {10314ABE-0B2A-46DC-B4B2-492AEBB384CB}.
    static const MAPIUID kEmbeddedProvider;
    // The personal-folders provider's identifier, {4154494E-BFF9-01B8-00AA-0037D96E0000}.
    static const MAPIUID kPstProvider;

    EmbeddedColumnMapper(ULONG rootNodeId, const BYTE (&storeEntryId)[kStoreEntryIdSize], const MAPIUID &key);

    // Entry ids and lists with the given key in bytes 4..19.
    static HRESULT MapEntryId(const MAPIUID &key, ULONG cb, BYTE *entryId);
    static HRESULT MapEntryId(const MAPIUID &key, ULONG cb, const BYTE *entryId, ULONG *cbOut, LPENTRYID *out);
    static HRESULT MapEntryIdList(const MAPIUID &key, const ENTRYLIST *list, LPENTRYLIST *out);
    // The inward form of restrictions: the entry-id values (PR_ENTRYID, PR_PARENT_ENTRYID and the
    // long-term entry id) get the given key; nothing else changes.
    static HRESULT MapRestrictionEntryIds(const MAPIUID &key, SRestriction *restriction);
    static HRESULT CopyAndMapRestrictionEntryIds(const MAPIUID &key, const SRestriction *restriction,
                                                 LPSRestriction *out);

    // Outward: values by their rule, with this mapper's key.
    HRESULT ApplyMap(LONG kind, SPropValue &value, void *base) const;
    HRESULT ApplyMap(LONG kind, ULONG count, SPropValue *values) const;
    HRESULT ApplyMap(SRowSet *rows, const MappingList *list) const;
    HRESULT MapColumns(const SPropTagArray *columns, MappingList **out) const;
    HRESULT MapTableColumns(IMAPITable *table, MappingList **list) const;
    HRESULT MapRestriction(SRestriction *restriction, void *base) const;
    HRESULT CopyAndMapRestriction(const SRestriction *restriction, LPSRestriction *out) const;

    // The GetProps of every embedded wrapper: single tags the mapper knows are answered without
    // the inner object, the rest is the inner answer mapped as values of that kind.
    static HRESULT GetProps(LONG kind, ULONG rootNodeId, ULONG supportMask, const BYTE (&storeEntryId)[kStoreEntryIdSize],
                            const MAPIUID &key, IMAPIProp *inner, LPSPropTagArray tags, ULONG flags, ULONG *count,
                            LPSPropValue *values);

    // The rule of a property id, or false when the map has none.
    bool RuleOf(ULONG tag, ULONG &rule) const;

private:
    HRESULT WrapStoreEntryIdInto(SPropValue &value, void *base) const;
    HRESULT MapStoreEntryId(SPropValue &value, void *base) const;

    std::unordered_map<USHORT, ULONG> m_map;
    ULONG m_rootNodeId;
    BYTE m_storeEntryId[kStoreEntryIdSize];
    MAPIUID m_key;
};

}  // namespace Korvex::Store

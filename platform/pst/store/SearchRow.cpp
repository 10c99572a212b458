/*
 * Answers property and sub-row requests while the restriction evaluator tests one stored message.
 * Matches passes the row itself to the evaluator, which calls back into FindProp, SubRowCount and
 * SubRow. FindProp tries Computed before the stored cells and remembers its answer in m_decoded,
 * while Sub fills the recipient and attachment lists on first use. Pointers handed out belong to
 * this row and end with it.
 */
#include "SearchRow.h"

#include "EntryId.h"
#include "PropCodec.h"
#include "StoreError.h"

#include "core/Allocators.h"
#include "core/RestrictionEvaluator.h"

#include <mapitags.h>

namespace KvxPst {

SearchRow::SearchRow(Store &store, const Store::ObjectRow &row, Store::PropList cells)
    : m_store(store), m_row(row), m_cells(std::move(cells))
{
}

SearchRow::~SearchRow()
{
    if (m_arena) {
        KvxMapi::Allocators{}.free(m_arena);
    }
}

bool SearchRow::Matches(const SRestriction &res) { return KvxMapi::RestrictionEvaluator::Evaluate(res, *this); }

std::optional<Cell> SearchRow::Computed(ULONG id) const
{
    if (m_row.kind == 0) {
        return std::nullopt;
    }
    auto objectId = [this](int64_t oid, ULONG kind) {
        const auto bytes = EntryId::Object(m_store.Key(), EntryId::NodeId(oid, kind));
        return PropCodec::Binary(bytes.data(), bytes.size());
    };
    switch (id) {
    case PROP_ID(PR_ENTRYID):
    case PROP_ID(PR_RECORD_KEY): return objectId(m_row.oid, m_row.kind);
    case PROP_ID(PR_PARENT_ENTRYID): return objectId(m_row.parent, kNodeFolder);
    case PROP_ID(PR_INSTANCE_KEY): {
        const ULONG nid = EntryId::NodeId(m_row.oid, m_row.kind);
        return PropCodec::Binary(&nid, sizeof(nid));
    }
    case PROP_ID(PR_OBJECT_TYPE): return PropCodec::Long(MAPI_MESSAGE);
    case PROP_ID(PR_STORE_RECORD_KEY):
    case PROP_ID(PR_MAPPING_SIGNATURE): return PropCodec::Binary(&m_store.Key(), sizeof(MAPIUID));
    default: return std::nullopt;
    }
}

// The cache key is the tag with its type, so one id asked for in two types is decoded twice, into
// separate values. A null answer is cached too, which spares a second search for a property the
// message lacks.
LPSPropValue SearchRow::FindProp(ULONG tag)
{
    tag &= ~MV_INSTANCE;
    auto known = m_decoded.find(tag);
    if (known != m_decoded.end()) {
        return known->second;
    }
    const ULONG id = PROP_ID(tag);
    std::optional<Cell> cell = Computed(id);
    if (!cell) {
        for (const auto &[cid, stored] : m_cells) {
            if (cid == id) {
                // A sub-row has kind 0 and no oid to load by, so a lazy cell there stays lazy and
                // ends as null below. Sub therefore loads attachment values whole before it builds
                // their rows.
                cell = stored.Lazy() && m_row.kind ? PropCodec::FromWhole(stored.type, m_store.LoadWhole(m_row.oid, id))
                                                   : stored;
                break;
            }
        }
    }
    SPropValue *out = nullptr;
    if (cell && !cell->Lazy()) {
        const KvxMapi::Allocators alloc;
        // The arena is allocated when the first value is found, and later values are chained to
        // it, so the destructor's single free releases them together.
        if (!m_arena && FAILED(alloc.Allocate(sizeof(SPropValue), m_arena))) {
            throw StoreError(MAPI_E_NOT_ENOUGH_MEMORY);
        }
        SPropValue *value = nullptr;
        if (FAILED(alloc.More(sizeof(SPropValue), m_arena, value))) {
            throw StoreError(MAPI_E_NOT_ENOUGH_MEMORY);
        }
        const ULONG type = PROP_TYPE(tag);
        if (SUCCEEDED(PropCodec::Decode(*cell, id, type, true, alloc, m_arena, *value))) {
            out = value;
        }
    }
    m_decoded[tag] = out;
    return out;
}

std::vector<std::unique_ptr<SearchRow>> &SearchRow::Sub(ULONG subObject)
{
    const bool recipients = subObject == PR_MESSAGE_RECIPIENTS;
    bool &loaded = recipients ? m_recipientsLoaded : m_attachmentsLoaded;
    auto &rows = recipients ? m_recipients : m_attachments;
    if (loaded || m_row.kind == 0) {
        return rows;
    }
    loaded = true;
    if (recipients) {
        for (auto &[rowid, props] : m_store.LoadRecipients(m_row.oid)) {
            rows.push_back(std::make_unique<SearchRow>(m_store, Store::ObjectRow{}, std::move(props)));
        }
    } else if (subObject == PR_MESSAGE_ATTACHMENTS) {
        for (const auto &a : m_store.Children(m_row.oid, kNodeAttachment)) {
            auto props = m_store.LoadProps(a.oid);
            for (auto &[id, cell] : props) {
                if (cell.Lazy()) {
                    cell = PropCodec::FromWhole(cell.type, m_store.LoadWhole(a.oid, id));
                }
            }
            // The number comes from the objects row, so it is added as a cell for FindProp to
            // find.
            props.emplace_back(PROP_ID(PR_ATTACH_NUM), PropCodec::Long(static_cast<LONG>(a.num)));
            rows.push_back(std::make_unique<SearchRow>(m_store, Store::ObjectRow{}, std::move(props)));
        }
    }
    return rows;
}

ULONG SearchRow::SubRowCount(ULONG subObject)
{
    // Other ids must be turned away before Sub is called, because Sub takes whatever is not
    // PR_MESSAGE_RECIPIENTS for the attachment list and would mark that list as loaded.
    if (subObject != PR_MESSAGE_RECIPIENTS && subObject != PR_MESSAGE_ATTACHMENTS) {
        return 0;
    }
    return static_cast<ULONG>(Sub(subObject).size());
}

IKvxRowAccess *SearchRow::SubRow(ULONG subObject, ULONG i)
{
    if (subObject != PR_MESSAGE_RECIPIENTS && subObject != PR_MESSAGE_ATTACHMENTS) {
        return nullptr;
    }
    auto &rows = Sub(subObject);
    return i < rows.size() ? rows[i].get() : nullptr;
}

}  // namespace KvxPst

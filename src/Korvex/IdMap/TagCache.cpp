/*
 * Loads the hidden tag messages of a store into two maps, name to id and name to entry id, and
 * answers lookups from them without going back to the store. Initialize has to run before the
 * lookups, and it needs both the store and the named-property object that the constructor obtains.
 * Add is the one place that fills the maps, so both hold the same names in the same case-blind
 * order. The name list is derived from the id map.
 */
#include "IdMap/TagCache.h"

#include <mapiutil.h>

#include "Diagnostics/MapiDump.h"
#include "KorvexTrace.h"
#include "Mapi/CEntryID.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\TagCache.cpp";

using Util::ScopedInterface;
using Util::ScopedRowSet;

}  // namespace

bool TagCache::NoCaseLess::operator()(const std::wstring &a, const std::wstring &b) const
{
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

TagCache::TagCache(IMsgStore *store) : m_pStore(store)
{
    if (m_pStore) {
        m_pStore->AddRef();
        m_pNamedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore);
    }
    if (!m_pNamedProps) {
        KVX_RPC_ERROR(L"Korvex::Mapi::TagCache::TagCache")(L"could not init name props...");
    }
}

TagCache::~TagCache()
{
    if (m_pStore) {
        m_pStore->Release();
    }
}

void TagCache::Add(const std::wstring &tagName, long id, const SBinary &entryId)
{
    // A name that differs only in case replaces the stored value but not the key: after "Red" and
    // then "RED" the cache still shows "Red", with the later id.
    m_ids.insert_or_assign(tagName, id);
    // The bytes are copied because the entry id belongs to the row set, which is freed when
    // Initialize returns.
    m_entryIds.insert_or_assign(tagName, std::vector<BYTE>(entryId.lpb, entryId.lpb + entryId.cb));
}

void TagCache::Initialize()
{
    const wchar_t *function = L"Korvex::Mapi::TagCache::Initialize";
    if (!m_pStore || !m_pNamedProps) {
        return;
    }
    ScopedInterface<IMAPIFolder> folder(GetTagFolder(m_pStore));
    if (!folder) {
        KVX_RPC_ERROR(function)(L"failed to get Tags folder. not initializing.");
        return;
    }
    ScopedInterface<IMAPITable> table;
    // MAPI_ASSOCIATED selects the folder's hidden messages; without it the table would list the
    // ordinary ones.
    HRESULT hr = folder->GetContentsTable(MAPI_UNICODE | MAPI_ASSOCIATED, table.Out());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Failed to get contents table for tag folder. Error 0x%x", static_cast<unsigned>(hr));
        return;
    }
    // Named properties get their ids from the store at run time, so these two tags cannot be
    // constants.
    const ULONG idTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, m_pNamedProps);
    const ULONG renameTag = NAMED_PROP(NamedProps::PR_KORVEX_PENDING_RENAME, PT_UNICODE, m_pNamedProps);
    // The order here fixes the indexes used below: 0 id, 1 name, 2 entry id, 3 pending name.
    SizedSPropTagArray(4, columns) = {4, {idTag, PR_DISPLAY_NAME_W, PR_ENTRYID, renameTag}};
    ULONG count = 0;
    if (FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
        FAILED(table->GetRowCount(0, &count)) || count == 0) {
        return;
    }
    ScopedRowSet rows;
    if (FAILED(table->QueryRows(static_cast<LONG>(count), 0, rows.Out())) || !rows) {
        return;
    }
    DumpRows(rows.Get(), Util::LogBits::Rows, false);
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        // A column the message lacks comes back with an error type in its tag, so comparing whole
        // tags also proves that the value is there. A row without id, name or entry id is skipped;
        // a missing pending name is no reason to skip it.
        if (row.cValues < 4 || row.lpProps[0].ulPropTag != idTag || row.lpProps[1].ulPropTag != PR_DISPLAY_NAME_W ||
            row.lpProps[2].ulPropTag != PR_ENTRYID || !row.lpProps[1].Value.lpszW) {
            continue;
        }
        const long id = row.lpProps[0].Value.l;
        Add(row.lpProps[1].Value.lpszW, id, row.lpProps[2].Value.bin);
        if (row.lpProps[3].ulPropTag == renameTag && row.lpProps[3].Value.lpszW && *row.lpProps[3].Value.lpszW) {
            // Both names lead to the same id and message, so a lookup works before and after the
            // rename is carried out.
            Add(row.lpProps[3].Value.lpszW, id, row.lpProps[2].Value.bin);
        }
    }
}

BOOL TagCache::TagId(const wchar_t *tagName, long &id, const wchar_t **name)
{
    id = 0;
    if (!tagName) {
        return FALSE;
    }
    const auto found = m_ids.find(tagName);
    if (found == m_ids.end()) {
        return FALSE;
    }
    id = found->second;
    // The name points into the map's own key; it is not a copy to free and lives no longer than
    // the cache.
    if (name) {
        *name = found->first.c_str();
    }
    return TRUE;
}

BOOL TagCache::TagEntryID(const wchar_t *tagName, CEntryID &entryId)
{
    entryId.Clear();
    const auto found = tagName ? m_entryIds.find(tagName) : m_entryIds.end();
    if (found == m_entryIds.end() || found->second.empty()) {
        return FALSE;
    }
    entryId = CEntryID(static_cast<ULONG>(found->second.size()), reinterpret_cast<const ENTRYID *>(found->second.data()));
    return TRUE;
}

const std::vector<std::wstring> &TagCache::GetTagList()
{
    // Once filled, the list is not rebuilt, so names cached after that do not appear in it. Ask
    // for it after Initialize.
    if (m_tagList.empty()) {
        for (const auto &entry : m_ids) {
            m_tagList.push_back(entry.first);
        }
    }
    return m_tagList;
}

}  // namespace Korvex::Mapi

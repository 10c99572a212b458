// The context manager's cache of the contact address-book containers this process put in the
// search path, merged into the path whenever it is rewritten.
#include <mapicode.h>
#include <mapitags.h>

#include <cstring>

#include "Context/StoreContextManager.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/Memory.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\SearchPathCache.cpp";

bool RowsHold(const SRowSet *rows, const Mapi::CEntryID &entryId)
{
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        for (ULONG v = 0; v < row.cValues; ++v) {
            if (row.lpProps[v].ulPropTag == PR_ENTRYID && entryId == row.lpProps[v].Value.bin) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

HRESULT StoreContextManager::AddSearchPathCacheToPath(SRowSet *rows, ULONG allocated)
{
    if (!rows) {
        return E_INVALIDARG;
    }
    // Held across the merge, so that the rows take the cache as it is at one moment.
    Util::AutoCriticalSection guard(m_csSearchPathCache);
    std::vector<const Mapi::CEntryID *> missing;
    for (const Mapi::CEntryID &entryId : m_searchPathCache) {
        if (!RowsHold(rows, entryId)) {
            missing.push_back(&entryId);
        }
    }
    if (missing.empty()) {
        return S_OK;
    }
    if (rows->cRows > allocated || missing.size() > allocated - rows->cRows) {
        TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, L"Korvex::Store::StoreContextManager::AddSearchPathCacheToPath",
                     __LINE__, false)(L"Not enough rows allocated. %d > %d",
                                      static_cast<int>(rows->cRows + missing.size()), static_cast<int>(allocated));
        return E_OUTOFMEMORY;
    }
    TraceVarArgs(true, false, Util::LogBits::AreaMAPI, Util::LogBits::General, nullptr, nullptr, 0, false)(
        L"Adding %d entries from cache to search path", static_cast<int>(missing.size()));
    for (const Mapi::CEntryID *entryId : missing) {
        const ULONG cb = static_cast<ULONG>(*entryId);
        SPropValue *value = nullptr;
        void *bytes = nullptr;
        if (FAILED(Mapi::Memory::AllocateMore(sizeof(SPropValue), rows, reinterpret_cast<void **>(&value))) ||
            FAILED(Mapi::Memory::AllocateMore(cb, rows, &bytes))) {
            return E_OUTOFMEMORY;
        }
        // A copy: the row set may outlive a change of the cache.
        std::memcpy(bytes, static_cast<ENTRYID *>(*entryId), cb);
        value->ulPropTag = PR_ENTRYID;
        value->Value.bin.cb = cb;
        value->Value.bin.lpb = static_cast<BYTE *>(bytes);
        rows->aRow[rows->cRows].cValues = 1;
        rows->aRow[rows->cRows].lpProps = value;
        ++rows->cRows;
    }
    return S_OK;
}

void StoreContextManager::AddEntryToSearchPathCache(const Mapi::CEntryID &entryId)
{
    if (entryId.IsEmpty()) {
        return;
    }
    Util::AutoCriticalSection guard(m_csSearchPathCache);
    m_searchPathCache.insert(entryId);
}

void StoreContextManager::RemoveEntryFromSearchPathCache(ULONG cb, const BYTE *entryId)
{
    if (!cb || !entryId) {
        return;
    }
    const Mapi::CEntryID wanted(cb, reinterpret_cast<const ENTRYID *>(entryId));
    Util::AutoCriticalSection guard(m_csSearchPathCache);
    m_searchPathCache.erase(wanted);
}

ULONG StoreContextManager::SearchPathCacheSize()
{
    Util::AutoCriticalSection guard(m_csSearchPathCache);
    return static_cast<ULONG>(m_searchPathCache.size());
}

}  // namespace Korvex::Store

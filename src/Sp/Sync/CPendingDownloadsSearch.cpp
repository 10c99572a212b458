/*
 * Collects the ids of the messages whose status has the download bit, by way of a temporary search
 * folder. FindPendingDownloads describes the bit as a restriction, lets the base class run the
 * search and wait for it, then reads the result table in small batches into m_ids. A call that
 * fails before the reading starts leaves the ids of the previous call in place.
 */
#include "Sync/CPendingDownloadsSearch.h"

#include <mapicode.h>
#include <mapiutil.h>

#include "Logging/KorvexLogging.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedInterface.h"
#include "Mapi/Memory.h"
#include "ScopedRowSet.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

namespace {

using Util::ScopedInterface;
using Util::ScopedRowSet;

const wchar_t kSource[] = L"src\\Sp\\Sync\\CPendingDownloadsSearch.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }

constexpr ULONG kRowsPerRead = 10;

}  // namespace

CPendingDownloadsSearch::CPendingDownloadsSearch(IMsgStore *store, HANDLE stopEvent)
    : CStoreSearchBase(store, stopEvent)
{
}

CPendingDownloadsSearch::~CPendingDownloadsSearch() { m_ids.clear(); }

HRESULT CPendingDownloadsSearch::FindPendingDownloads()
{
    const wchar_t *function = L"CPendingDownloadsSearch::FindPendingDownloads";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, L"");
    // Declared before the contents table and so destroyed after it: the table is released before
    // its folder is deleted.
    struct Cleanup {
        CStoreSearchBase &search;
        ~Cleanup() { search.DeleteSearchFolder(); }
    } cleanup{*this};

    SRestriction marked{};
    marked.rt = RES_BITMASK;
    // Matches when the status and the mask share a bit, whatever other status bits are set.
    marked.res.resBitMask.relBMR = BMR_NEZ;
    marked.res.resBitMask.ulPropTag = PR_MSG_STATUS;
    marked.res.resBitMask.ulMask = MSGSTATUS_REMOTE_DOWNLOAD;
    HRESULT hr = DoSynchronousSearch(kSearchFolderName, &marked);
    if (FAILED(hr)) {
        return hr;
    }
    // Borrowed from the base class, which releases it; do not release it here.
    IMAPIFolder *folder = GetSearchFolder();
    if (!folder) {
        return E_FAIL;
    }
    ScopedInterface<IMAPITable> contents;
    if (FAILED(hr = folder->GetContentsTable(MAPI_UNICODE, contents.Out())) || !contents) {
        Error(function, __LINE__)(L"could not open the search folder's contents, hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(Store());
    if (!names) {
        Error(function, __LINE__)(L"could not get the store's named properties");
        return E_FAIL;
    }
    // A named property's tag is assigned by the store, so it is looked up for this one and not
    // fixed in code.
    const ULONG idTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG, names);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, idTag}};
    if (FAILED(hr = contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        Error(function, __LINE__)(L"SetColumns failed, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    m_ids.clear();
    for (;;) {
        ScopedRowSet rows;
        // Each read moves the table's position on. With 23 matches the reads give 10, 10, 3 and
        // then 0 rows, which ends the loop.
        if (FAILED(contents->QueryRows(kRowsPerRead, 0, rows.Out())) || !rows || rows->cRows == 0) {
            break;
        }
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SRow &row = rows->aRow[i];
            // A property that a message lacks comes back with an error type in its tag, so
            // comparing the whole tag drops messages without an id.
            if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_ENTRYID || row.lpProps[1].ulPropTag != idTag ||
                row.lpProps[1].Value.l == -1) {
                continue;
            }
            m_ids.push_back(row.lpProps[1].Value.l);
        }
    }
    return S_OK;
}

}  // namespace Korvex::Sync

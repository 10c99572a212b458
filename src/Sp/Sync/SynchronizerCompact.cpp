// The offer to compact the local store file after a sync of the primary store: the dialog asks,
// and on Yes the account's message service compacts the file. The offer's time is recorded
// whatever the answer, so the next offer comes a week later at the earliest.
#include "Sync/Synchronizer.h"

#include <mapiutil.h>

#include "Environment/OutlookEnvironment.h"
#include "Logging/CLogBlock.h"
#include "Mapi/NamedProps.h"
#include "Sync/CCompactKDBDialog.h"
#include "Sync/StoreCompaction.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

HRESULT Synchronizer::CompactKDB()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::CompactKDB";
    const Stages &stages = TestStages();
    if (stages.compactKDB) {
        return stages.compactKDB(*this);
    }
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    if (!m_pInnerStore || !NamedProps()) {
        return E_FAIL;
    }
    HWND parent = Util::FindClientWindow();
    CCompactKDBDialog dialog(parent);
    if (dialog.DoModal(parent) == IDYES) {
        HRESULT hr = ConfigureStoreCompaction(m_profileName, function);
        if (SUCCEEDED(hr)) {
            SPropValue deleted{};
            deleted.ulPropTag = StoreTag(Mapi::NamedProps::PR_KORVEX_PROP_8728, PT_LONG);
            deleted.Value.l = 0;
            hr = HrSetOneProp(m_pInnerStore, &deleted);
            if (SUCCEEDED(hr)) {
                hr = SaveStore();
            }
        }
        if (FAILED(hr)) {
            SynchronizerLog::Error(L"src\\Sp\\Sync\\SynchronizerCompact.cpp", function, __LINE__)(
                L"Failed to configure store . Error 0x%x", static_cast<unsigned>(hr));
        }
    }
    SPropValue offered{};
    offered.ulPropTag = StoreTag(Mapi::NamedProps::PR_KORVEX_LAST_KDB_COMPACT_TIME, PT_SYSTIME);
    GetSystemTimeAsFileTime(&offered.Value.ft);
    HRESULT hr = HrSetOneProp(m_pInnerStore, &offered);
    if (SUCCEEDED(hr)) {
        hr = SaveStore();
    }
    return hr;
}

}  // namespace Korvex::Sync

// The messages the user marked for download while only their headers were synchronised: a search
// of the whole store for the download bit of their message status, giving their server ids, so that
// the next sync fetches them in full.
//   CPendingDownloadsSearch search(innerStore, abortEvent);
//   if (SUCCEEDED(search.FindPendingDownloads()) && !search.Ids().empty()) ...
#pragma once

#include <list>

#include "Sync/CStoreSearchBase.h"

namespace Korvex::Sync {

class CPendingDownloadsSearch : public CStoreSearchBase {
public:
    static constexpr const wchar_t *kSearchFolderName = L"Korvex Pending Download Search Folder";

    CPendingDownloadsSearch(IMsgStore *store, HANDLE stopEvent);
    ~CPendingDownloadsSearch() override;

    // Fills the list with the server ids of every message marked for download (messages without an
    // id, or with -1, are left out). The search folder is deleted on every path.
    HRESULT FindPendingDownloads();
    const std::list<long> &Ids() const { return m_ids; }

private:
    std::list<long> m_ids;
};

}  // namespace Korvex::Sync

// The oldest id map: one message in the folder "~KorvexIdMap" below the local store's root, whose
// multi-valued named properties hold the server ids and, at the same positions, the local entry
// ids. Read only, to move its pairs into the item map.
//   IdMapper_Old old(store);
//   old.Load();
//   for (const auto &[id, eid] : old.Pairs()) ...
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <utility>
#include <vector>

#include "KvxExports.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Mapi {

class KVXRPC_API IdMapper_Old {
public:
    explicit IdMapper_Old(IMsgStore *store);
    ~IdMapper_Old();
    IdMapper_Old(const IdMapper_Old &) = delete;
    IdMapper_Old &operator=(const IdMapper_Old &) = delete;

    // Reads the message; a missing one is no error and leaves the map empty. The folder is made
    // when it is missing.
    HRESULT Load();
    // The smaller of the two value counts.
    ULONG Count();
    // The pairs in ascending server-id order; the entry ids point into the held values.
    std::vector<std::pair<long, SBinary>> Pairs();
    // The entry id of "~KorvexIdMap" as read by the last load (empty before).
    const std::vector<BYTE> &FolderEntryId() const { return m_folderId; }

private:
    void Swap(SPropValue *values, std::map<long, ULONG> &positions);

    IMsgStore *m_pStore = nullptr;
    Util::CriticalSection m_cs;
    SPropValue *m_pValues = nullptr;  // server ids, then entry ids
    std::map<long, ULONG> m_positions;
    std::vector<BYTE> m_folderId;
};

}  // namespace Korvex::Mapi

// A table over rows built in memory (recipients, attachments, receive folders, the outgoing queue),
// served by the shared table engine.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <vector>

#include "core/Allocators.h"

namespace KvxPst {

HRESULT SnapshotTable(const KvxMapi::Allocators &alloc, ULONG indexTag, const std::vector<ULONG> &columns,
                      const std::vector<std::vector<SPropValue>> &rows, LPMAPITABLE *table);

}  // namespace KvxPst

// Asks the account's own message service of a profile to compact its local store file: the last
// "KVMS" row of the profile's service table (the first row when there is none) is configured with
// SERVICE_UI_ALWAYS and the one property PR_KORVEX_KDB_COMPACT. Every failure is logged.
//   HRESULT hr = ConfigureStoreCompaction(profileName, L"Korvex::Sync::Synchronizer::CompactKDB");
#pragma once

#include <windows.h>

#include <string>

namespace Korvex::Sync {

// The property that asks the service to compact the store file.
constexpr ULONG kKdbCompactProp = 0x6666000D;

HRESULT ConfigureStoreCompaction(const std::wstring &profileName, const wchar_t *function);

}  // namespace Korvex::Sync

// The addresses of each store owner as the GAL lists them (its primary address and its aliases),
// one cache per process. An owner's set is read from the GAL folder at its first use and again
// once "AliasRefreshIntervalSecs" have passed; without aliases in the GAL the set is the owner's
// address alone. Both maps are read and written under the cache's lock; the GAL is read outside it.
//   Mail::AliasSet aliases = AliasesCache::Instance().GetAliasesForOwner(owner, galTable, namedProps);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <string>

#include "Convert/KorvexToOL.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Sync::SaxHandlers {

class AliasesCache {
public:
    // Seconds since 1970; tests put their own clock in.
    using Clock = LONGLONG (*)();

    static AliasesCache &Instance();

    AliasesCache(const AliasesCache &) = delete;
    AliasesCache &operator=(const AliasesCache &) = delete;

    // A copy of the owner's set, read from the table when the cached one is missing or too old.
    Mail::AliasSet GetAliasesForOwner(const std::wstring &owner, IMAPITable *galTable, Mapi::NamedProps *names);
    // Adds the values of the first GAL contact whose aliases hold the owner's address.
    void _GetAliasesFromGAL(Mail::AliasSet &aliases, const std::wstring &owner, IMAPITable *galTable,
                            Mapi::NamedProps *names);

    // Test switches: forget every owner; replace the clock (null: the system's) and the refresh
    // interval (0: "AliasRefreshIntervalSecs").
    void Clear();
    void SetClockForTesting(Clock clock) { m_clock = clock; }
    void SetRefreshIntervalForTesting(ULONGLONG seconds) { m_refreshForTesting = seconds; }

private:
    AliasesCache() = default;
    LONGLONG Now() const;
    ULONGLONG RefreshInterval() const;

    Util::CriticalSection m_csCache;
    std::map<std::wstring, Mail::AliasSet> m_aliases;
    std::map<std::wstring, LONGLONG> m_refreshed;
    Clock m_clock = nullptr;
    ULONGLONG m_refreshForTesting = 0;
};

}  // namespace Korvex::Sync::SaxHandlers

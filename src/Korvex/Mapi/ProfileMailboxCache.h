// The delegate and embedded mailboxes of a profile, found once by walking its services and kept
// for a short time: store entry ids and service UIDs by mailbox address, the addresses by store
// provider, and the embedded stores below each store.
//   ProfileMailboxCache cache;   // fresh for 90 s after a complete load
//   SBinary eid{};  bool embedded = false;
//   if (cache.GetMailboxEidForUser(profile, L"anna@example.test", eid, embedded)) { ...; Memory::FreeBuffer(eid.lpb); }
// Addresses are compared lower-cased by the single-byte rule (A to Z only). Every operation holds
// the cache's lock, MAPI calls included.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <string>
#include <vector>

#include "KvxExports.h"
#include "Logging/KorObj.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Mapi {

class KVXRPC_API ProfileMailboxCache : public Util::KorObj {
public:
    using Bytes = std::vector<BYTE>;

    static constexpr LONGLONG kDefaultLifetimeSecs = 90;

    ProfileMailboxCache();
    explicit ProfileMailboxCache(LONGLONG lifetimeSecs);
    ProfileMailboxCache(const ProfileMailboxCache &) = delete;
    ProfileMailboxCache &operator=(const ProfileMailboxCache &) = delete;

    void ResetPMC();
    // True when the maps are fresh for the profile or were loaded completely now.
    bool LoadPMC(const std::wstring &profile, bool force);
    // The wrapped store entry id in a new MAPI buffer for the caller; false when the address is
    // unknown or its embedded store has lost its parent (whose service is then removed, but only
    // after a complete load in this call).
    bool GetMailboxEidForUser(const std::wstring &profile, const wchar_t *address, SBinary &storeEid,
                              bool &embedded);
    HRESULT GetServiceUIDFromPMC(const std::wstring &profile, const wchar_t *address, MAPIUID &uid);
    bool PMCStoreHasEmbeddedStores(const std::wstring &profile, const Bytes &storeEid);
    HRESULT PMCGetParentStoreDetails(const std::wstring &profile, const Bytes &embeddedEid, Bytes &parentEid,
                                     ULONG &count);

    // A-Z become a-z; every other character stays.
    static std::wstring LowerAddress(const wchar_t *address);

private:
    enum class LoadResult { Fresh, Loaded, Failed };

    LoadResult Load(const std::wstring &profile, bool force);
    bool LoadServices(const std::wstring &profile);
    // The parent provider UID of an embedded store's wrapped id; false for another kind of id.
    static bool ParentOfEmbedded(const Bytes &wrapped, Bytes &parentUid);
    bool Orphaned(const std::wstring &address) const;
    void DeleteService(const std::wstring &address);

    std::map<std::wstring, Bytes> m_mapStoreIds;
    std::map<std::wstring, Bytes> m_mapServiceIds;
    std::map<Bytes, std::wstring> m_mapAddresses;
    std::multimap<Bytes, Bytes> m_mapEmbedded;
    std::wstring m_wsProfile;
    LONGLONG m_llLifetime;
    LONGLONG m_llLoadTime;
    Util::CriticalSection m_cs;
};

}  // namespace Korvex::Mapi

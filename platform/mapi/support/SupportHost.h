// What a support object asks of the session whose provider it serves. A support object made for a
// service entry (profile configuration) has no session.
#pragma once

#include <windows.h>
#include <mapix.h>

namespace KvxMapi::Support {

class SupportHost {
public:
    virtual ~SupportHost() = default;
    virtual HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                              ULONG *lpulObjType, LPUNKNOWN *lppUnk) = 0;
    virtual HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG ulFlags,
                                    ULONG *lpulResult) = 0;
    virtual HRESULT OpenAddressBook(LPCIID lpInterface, ULONG ulFlags, LPADRBOOK *lppAdrBook) = 0;
    // Replaces (or with STATUSROW_UPDATE merges into) the status row of a provider.
    virtual HRESULT ModifyStatusRow(const MAPIUID &provider, ULONG cValues, LPSPropValue lpColumnVals,
                                    ULONG ulFlags) = 0;
    // Entry ids that begin with this UID belong to the provider.
    virtual void RegisterProviderUid(const MAPIUID &entryUid, const MAPIUID &provider) = 0;
};

}  // namespace KvxMapi::Support

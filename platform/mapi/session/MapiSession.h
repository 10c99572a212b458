// One MAPI session on a profile: its address book (AddressBook), its stores (each opened through its provider module's
// MSProviderInit and IMSProvider::Logon, with a support object of its own), its transports, its
// status table, and the routing of entry ids to the provider logons that own them.
#pragma once

#include "addrbook/AddressBook.h"
#include "common/ComPtr.h"
#include "profile/LastError.h"
#include "profile/Profile.h"
#include "support/SupportHost.h"

#include <mapispi.h>
#include <mapiutil.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KvxMapi::Session {

using KvxPlatform::ComPtr;

class MapiSession final : public Support::SupportHost, public std::enable_shared_from_this<MapiSession> {
public:
    MapiSession(std::wstring profile, ULONG flags);
    ~MapiSession() override;

    // Creates the status table and logs the transports on (unless MAPI_NO_MAIL).
    void Start(ULONG_PTR uiParam);
    void Logoff();
    bool Ended() const;

    const std::wstring &ProfileName() const { return m_profile; }
    ULONG Flags() const { return m_flags; }
    Profiles::LastError &Errors() { return m_errors; }

    HRESULT StoresTable(ULONG flags, LPMAPITABLE *table);
    HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG flags,
                         LPMDB *store);
    HRESULT SetDefaultStore(ULONG flags, ULONG cbEntryID, LPENTRYID lpEntryID);
    HRESULT StatusTable(ULONG flags, LPMAPITABLE *table);
    HRESULT QueryIdentity(ULONG *cbEntryID, LPENTRYID *entryID);
    HRESULT Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG mask, LPMAPIADVISESINK sink, ULONG *connection);
    HRESULT Unadvise(ULONG connection);

    // SupportHost
    HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                      LPUNKNOWN *lppUnk) override;
    HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG ulFlags,
                            ULONG *lpulResult) override;
    HRESULT OpenAddressBook(LPCIID lpInterface, ULONG ulFlags, LPADRBOOK *lppAdrBook) override;
    HRESULT ModifyStatusRow(const MAPIUID &provider, ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags) override;
    void RegisterProviderUid(const MAPIUID &entryUid, const MAPIUID &provider) override;

    // A store's entry id as clients see it: the one its section records, else one made from the
    // section's UID (which keeps naming the store once the provider has recorded its own).
    struct StoreRecord {
        Profiles::ProviderRecord provider;
        std::vector<BYTE> entryId;
        std::vector<BYTE> mdbProvider;
        std::vector<BYTE> sectionEntryId;
        bool Names(const std::vector<BYTE> &id) const { return id == entryId || id == sectionEntryId; }
    };
    std::vector<StoreRecord> Stores() const;

private:
    struct StoreLogon {
        MAPIUID provider{};
        ComPtr<IMSLogon> logon;
        ComPtr<IMsgStore> store;  // handed out again when the store is opened again
    };
    struct TransportLogon {
        MAPIUID provider{};
        ComPtr<IXPLogon> logon;
    };
    struct Connection {
        ComPtr<IMSLogon> logon;  // null for a session-wide subscription
        ULONG inner = 0;
    };
    struct StatusRow {
        std::unique_ptr<BYTE[]> data;
        ULONG count = 0;
        SPropValue *values = nullptr;
    };

    IMSProvider *StoreProvider(const std::wstring &dll, HRESULT &hr);
    void StartTransports(ULONG_PTR uiParam);
    // The profile name as a provider's Logon takes it (wide with MAPI_UNICODE).
    LPTSTR ProfileArg(std::wstring &wide, std::string &narrow) const;
    ComPtr<IMSLogon> LogonFor(const BYTE *entryId, ULONG cb) const;
    LONG RowIdFor(const MAPIUID &provider);
    HRESULT PutStatusRow(const std::vector<SPropValue> &values);

    const std::wstring m_profile;
    const ULONG m_flags;
    mutable std::recursive_mutex m_lock;
    bool m_ended = false;
    Profiles::LastError m_errors;
    std::map<std::wstring, ComPtr<IMSProvider>> m_storeProviders;  // by module, upper case
    std::vector<StoreLogon> m_storeLogons;
    std::vector<ComPtr<IXPProvider>> m_transportProviders;
    std::vector<TransportLogon> m_transportLogons;
    std::map<std::vector<BYTE>, MAPIUID> m_entryUids;  // entry id UID -> provider section
    std::map<std::vector<BYTE>, LONG> m_rowIds;        // provider section -> status row id
    std::map<LONG, StatusRow> m_statusRows;
    ComPtr<ITableData> m_status;
    std::shared_ptr<AddrBook::AddressBook> m_addressBook;
    ComPtr<IAddrBook> m_adrBook;  // the one IAddrBook of the session, made on first use
    std::map<ULONG, Connection> m_connections;
    ULONG m_nextConnection = 1;
};

}  // namespace KvxMapi::Session

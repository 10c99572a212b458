// The address book of one session: the logons of the profile's address-book providers (each made
// through the module's ABProviderInit and IABProvider::Logon with a support object of its own), the
// routing of entry ids to them by the provider UID an id carries in bytes 4..19, and what the
// profile keeps of the address book:
//   PR_AB_SEARCH_PATH  (multi-valued binary) the containers ResolveName walks, in order, in the
//                      address book section (an earlier build kept it in the global section, where
//                      it is still read when the address book section has none);
//   PR_AB_DEFAULT_DIR  (binary, global section) the default directory;
//   PR_AB_CHOOSE_DIRECTORY_AUTOMATICALLY (boolean, the client's global section
//                      0a0d020000000000c000000000000046) when true, the default directory is the
//                      first container of the search path whatever is stored;
//   PR_AB_DEFAULT_PAB  (binary, global section) the personal address book.
#pragma once

#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "profile/LastError.h"
#include "support/SupportHost.h"

#include <mapispi.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KvxMapi::Profiles {
class TableRow;
}

namespace KvxMapi::AddrBook {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

class AddressBook : public std::enable_shared_from_this<AddressBook> {
public:
    explicit AddressBook(std::wstring profile) : m_profile(std::move(profile)) {}

    // Logs every address-book provider of the profile on; throws HResultError (MAPI_E_NOT_FOUND
    // when a provider's module or its ABProviderInit is missing).
    void Start(ULONG sessionFlags, ULONG_PTR uiParam, std::weak_ptr<Support::SupportHost> host);
    void Logoff();
    bool Ended() const;
    size_t LogonCount() const;
    Profiles::LastError &Errors() { return m_errors; }

    // Entry ids that carry entryUid belong to the provider of this profile section.
    void RegisterProviderUid(const MAPIUID &entryUid, const MAPIUID &section);
    // True when some provider of this address book claims the id.
    bool Claims(const BYTE *id, ULONG cb) const;

    // A null id opens the root container.
    HRESULT OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *unk);
    HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags, ULONG *result);
    HRESULT Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG *connection);
    HRESULT Unadvise(ULONG connection);

    // The root hierarchy: every provider's top-level containers, with PR_AB_PROVIDER_ID.
    std::vector<Profiles::TableRow> RootRows();

    HRESULT GetSearchPath(ULONG flags, LPSRowSet *rows);
    HRESULT SetSearchPath(ULONG flags, const SRowSet *rows);
    // PR_AB_DEFAULT_DIR or PR_AB_DEFAULT_PAB.
    HRESULT GetStoredId(ULONG tag, ULONG *cb, LPENTRYID *id);
    HRESULT SetStoredId(ULONG tag, ULONG cb, LPENTRYID id);

    HRESULT ResolveName(ULONG flags, LPADRLIST list);
    HRESULT PrepareRecips(ULONG flags, const SPropTagArray *tags, LPADRLIST list);

private:
    struct Logon {
        MAPIUID section{};
        ComPtr<IABLogon> logon;
    };
    struct Connection {
        ComPtr<IABLogon> logon;
        ULONG inner = 0;
    };
    enum class Match { None, One, Many };

    ComPtr<IABLogon> LogonFor(const BYTE *id, ULONG cb) const;
    // The profile section of the address book's own settings, and the client's global section.
    static const MAPIUID &SectionUid();
    static const MAPIUID &ClientSectionUid();
    std::vector<std::vector<BYTE>> SearchPathIds();
    std::wstring DisplayNameOf(const std::vector<BYTE> &id);
    // Looks a name up in one container; on a single match its row's values are in found.
    Match FindIn(const std::vector<BYTE> &container, const std::wstring &name, ULONG flags, LPSRowSet *found);

    const std::wstring m_profile;
    mutable std::recursive_mutex m_lock;
    bool m_ended = false;
    Profiles::LastError m_errors;
    std::vector<ComPtr<IABProvider>> m_providers;
    std::vector<Logon> m_logons;
    std::map<std::vector<BYTE>, MAPIUID> m_entryUids;  // entry id UID -> provider section
    std::map<ULONG, Connection> m_connections;
    ULONG m_nextConnection = 1;
};

}  // namespace KvxMapi::AddrBook

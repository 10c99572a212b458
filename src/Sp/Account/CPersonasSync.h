// One pass that mirrors the server account's identities into the profile: every identity but the
// default one becomes a persona service ("KVMS_Persona") whose provider section carries its id,
// name and sender values; services whose identity is gone are deleted; the default identity's
// sender values go to the user session. The client's account manager is then asked to reload
// its accounts and the store context reloads its personas. A pass is due as the preference cache
// is ("PrefsResync"); it steps aside while the persona dialog holds the persona lock.
//   CPersonasSync personas(context, synchronizer->GetConnection());
//   personas.SyncPersonas();
#pragma once

#include <windows.h>
#include <mapix.h>

#include <list>
#include <string>

#include "Requests/IdentityConsumer.h"

namespace Korvex::Mapi {
struct IMsgServiceAdmin2;
}

namespace Korvex::Rpc {
class KorvexConnection;
}
namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Sync {

class CPersonasSync {
public:
    struct IdentityInfo {
        std::wstring name;
        std::wstring id;
        std::wstring fromDisplayName;
        std::wstring fromAddress;
        BOOL replyToEnabled = FALSE;
        std::wstring replyToDisplayName;
        std::wstring replyToAddress;
        // The record of the store's own sender settings, not of a server identity.
        int local = 0;
        // The server identity named "DEFAULT".
        int isDefault = 0;
        // 1 an identity, 2 a send-as target, 0 another object class.
        int kind = 1;
    };

    // Fills the list from a GetIdentitiesResponse.
    class CIdentityConsumerImpl : public Rpc::IdentityConsumer {
    public:
        explicit CIdentityConsumerImpl(std::list<IdentityInfo> &identities) : m_identities(identities) {}
        void *BeginIdentity(const wchar_t *name, const wchar_t *id) override;
        void AddAttribute(void *context, const wchar_t *name, const wchar_t *value) override;

    private:
        std::list<IdentityInfo> &m_identities;
    };

    CPersonasSync(Store::IStoreContext *context, Rpc::KorvexConnection *connection);
    ~CPersonasSync() = default;
    CPersonasSync(const CPersonasSync &) = delete;
    CPersonasSync &operator=(const CPersonasSync &) = delete;

    void SyncPersonas();

    bool IsResyncDue();
    BOOL GetIdentityList();
    HRESULT SaveToOutlookAccounts();

    HRESULT ConfigurePersonaService(Mapi::IMsgServiceAdmin2 *admin, MAPIUID *service, const IdentityInfo &identity);
    HRESULT CreatePersonaService(Mapi::IMsgServiceAdmin2 *admin, const IdentityInfo &identity);
    // The record that owns the service of the provider; null when none does or its section or id
    // cannot be read (readable: whether the section's id was read).
    const IdentityInfo *FindIdentityForService(const SBinary &provider, Mapi::IMsgServiceAdmin2 *admin, bool &readable);
    bool PersonaServiceExists(const SRowSet *rows, Mapi::IMsgServiceAdmin2 *admin, const IdentityInfo &identity);

    const std::list<IdentityInfo> &Identities() const { return m_identities; }

private:
    std::list<IdentityInfo> m_identities;
    Store::IStoreContext *m_pContext;
    Rpc::KorvexConnection *m_pConnection;
    std::wstring m_profileName;
    std::wstring m_accountDisplayName;
    std::wstring m_accountEmail;
};

}  // namespace Korvex::Sync

// The services and providers of one profile as its sections record them. The global section lists
// the services (PR_SERVICES: their UIDs one after another); each service section names the service
// (PR_SERVICE_NAME, PR_SERVICE_UID, PR_DISPLAY_NAME, PR_SERVICE_DLL_NAME, PR_SERVICE_ENTRY_NAME,
// PR_RESOURCE_FLAGS) and lists its providers by kind (PR_STORE_PROVIDERS, PR_AB_PROVIDERS,
// PR_TRANSPORT_PROVIDERS); each provider section holds PR_PROVIDER_UID, PR_SERVICE_UID,
// PR_SERVICE_NAME, PR_RESOURCE_TYPE, PR_PROVIDER_DLL_NAME and what the catalogue gave it.
#pragma once

#include "ProfileSection.h"
#include "ServiceCatalogue.h"
#include "common/HResultError.h"

#include <optional>
#include <string>
#include <vector>

bool operator==(const MAPIUID &a, const MAPIUID &b);

namespace KvxMapi::Profiles {

using KvxPlatform::HResultError;

struct ServiceRecord {
    MAPIUID uid{};
    std::wstring name;
    std::wstring displayName;
    std::wstring dllName;
    std::wstring entryName;
    ULONG resourceFlags = 0;
    std::vector<MAPIUID> providers;
};

struct ProviderRecord {
    MAPIUID uid{};
    MAPIUID service{};
    std::wstring serviceName;
    std::wstring dllName;
    std::wstring displayName;
    std::wstring providerDisplay;
    ULONG resourceType = 0;
    ULONG resourceFlags = 0;
};

class Profile {
public:
    static const MAPIUID &GlobalSectionUid();
    static MAPIUID NewUid();

    // Throws HResultError(MAPI_E_NOT_FOUND) for a profile that does not exist.
    explicit Profile(const std::wstring &name);

    const std::wstring &Name() const { return m_name; }
    ProfileSection Section(const MAPIUID &uid) const { return ProfileSection(m_name, uid); }

    std::vector<ServiceRecord> Services() const;
    std::optional<ServiceRecord> Service(const MAPIUID &uid) const;
    // Every provider, service by service.
    std::vector<ProviderRecord> Providers() const;
    std::vector<ProviderRecord> Providers(const MAPIUID &service) const;
    std::optional<ProviderRecord> Provider(const MAPIUID &uid) const;

    // Writes the sections of a new service and its providers; returns its UID.
    MAPIUID AddService(const CatalogueService &service, const std::wstring *displayName);
    void RemoveService(const MAPIUID &uid);
    // Adds a provider to a service; extra values are written over the catalogue's.
    MAPIUID AddProvider(const MAPIUID &service, const std::wstring &serviceName, const CatalogueProvider &provider,
                        ULONG count, const SPropValue *extra);
    // MAPI_E_NOT_FOUND when the service has no such provider.
    void RemoveProvider(const MAPIUID &service, const MAPIUID &provider);
    // A copy of a service with new UIDs, into this profile or another one.
    MAPIUID CopyService(const MAPIUID &uid, const Profile &target, const std::wstring *displayName) const;
    void RenameService(const MAPIUID &uid, const std::wstring &displayName);
    // The service that supplies the profile's primary identity (null: none).
    void SetPrimaryIdentity(const MAPIUID *uid);

private:
    std::vector<MAPIUID> ServiceUids() const;
    void WriteServiceUids(const std::vector<MAPIUID> &uids) const;
    std::optional<ServiceRecord> ReadService(const MAPIUID &uid) const;
    std::optional<ProviderRecord> ReadProvider(const MAPIUID &uid) const;
    void CopySection(const ProfileSection &from, const ProfileSection &to, ULONG count,
                     const SPropValue *overrides) const;

    std::wstring m_name;
};

}  // namespace KvxMapi::Profiles

// A profile holding the personal-folders service (or another service whose store is a
// personal-folders store), configured through the service's entry the way a configuration program
// does (IMsgServiceAdmin::ConfigureMsgService), with what the tests read of it: the store
// provider's section and the service's provider administration.
#pragma once

#include "common/ComPtr.h"

#include <windows.h>
#include <mapispi.h>
#include <mapix.h>

#include <string>

namespace KvxPstTest {

using KvxPlatform::ComPtr;

class PstProfile {
public:
    explicit PstProfile(std::string name, std::string service = "MSPST MS")
        : m_name(std::move(name)), m_serviceName(std::move(service))
    {
    }

    // The profile and the service in it.
    HRESULT Create();
    HRESULT Configure(ULONG cValues, SPropValue *props, ULONG flags = 0);
    // The service's error text of its last failure.
    std::wstring LastError(HRESULT hr);

    ComPtr<IProfSect> ProviderSection();
    ComPtr<IProviderAdmin> ProviderAdmin();
    const MAPIUID &ServiceUid() const { return m_service; }
    const std::string &Name() const { return m_name; }

    // Logs on and opens the store the profile names (MDB_NO_DIALOG).
    HRESULT OpenStore(ComPtr<IMAPISession> &session, ComPtr<IMsgStore> &store);

private:
    std::string m_name;
    std::string m_serviceName;
    ComPtr<IMsgServiceAdmin> m_services;
    MAPIUID m_service{};
    MAPIUID m_provider{};
};

}  // namespace KvxPstTest

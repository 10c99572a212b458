// The services of a test profile as the configuration library keeps them: services added and
// removed through the profile administration, properties written into a service's section and
// its store provider's section (without SaveChanges, as profile sections keep them).
#pragma once

#include <windows.h>
#include <mapispi.h>
#include <mapix.h>

#include <string>
#include <vector>

#include "common/ComPtr.h"

namespace Korvex::Test {

class ProfileServices {
public:
    explicit ProfileServices(const std::wstring &profile);

    bool Ready() const { return static_cast<bool>(m_services); }
    IMsgServiceAdmin *Admin() const { return m_services.Get(); }

    // The new service's UID (all zero when it could not be made).
    MAPIUID Add(const char *service);
    HRESULT Remove(const MAPIUID &service);
    // Whether the message service table has a row of the service.
    bool Listed(const MAPIUID &service);
    // The service's store provider (all zero when it has none); RemoveStoreProvider leaves the
    // service without one.
    MAPIUID StoreProvider(const MAPIUID &service);
    HRESULT RemoveStoreProvider(const MAPIUID &service);

    KvxPlatform::ComPtr<IProfSect> Section(const MAPIUID &uid);
    HRESULT Set(const MAPIUID &section, const std::vector<SPropValue> &values);
    HRESULT SetText(const MAPIUID &section, ULONG tag, const std::wstring &text);
    HRESULT SetBinary(const MAPIUID &section, ULONG tag, const std::vector<BYTE> &bytes);
    HRESULT SetLong(const MAPIUID &section, ULONG tag, LONG value);
    HRESULT Delete(const MAPIUID &section, ULONG tag);

private:
    KvxPlatform::ComPtr<IMsgServiceAdmin> m_services;
};

// The UID's 16 bytes, and back.
std::vector<BYTE> UidBytes(const MAPIUID &uid);

}  // namespace Korvex::Test

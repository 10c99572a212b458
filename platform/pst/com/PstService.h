// The personal-folders service entry (PSTServiceEntry): what MAPI calls when a profile's
// personal-folders service is created, configured or deleted.
// - MSG_SERVICE_CREATE and MSG_SERVICE_CONFIGURE with properties: PR_PST_PATH (8-bit, or wide)
//   names the store file, which is created (with its missing folders) when missing;
//   PR_PST_PW_SZ_OLD / _NEW check and change its password, PR_PST_REMEMBER_PW keeps the password
//   (sealed) for the logons, PR_DISPLAY_NAME_W names the store, PR_MDB_PROVIDER is kept in the
//   section for MAPI's stores table; PR_PST_ENCRYPTION is accepted except for strong encryption,
//   which this file format does not offer. The store provider's profile section then holds
//   PR_PST_PATH and the store's entry id, which carries the provider's own identifier
//   (MSPST_UID_PROVIDER) whatever the section's PR_MDB_PROVIDER says.
// - MSG_SERVICE_CREATE without a file answers MAPI_E_NOT_FOUND (the service stays, unconfigured).
// - MSG_SERVICE_CONFIGURE without properties and with SERVICE_UI_ALWAYS shows the service's sheet
//   through the support object's DoConfigPropsheet: the file and name, and the "Compact Now"
//   button (the control of kCompactButton).
// - MSG_SERVICE_DELETE leaves the file where it is, as the client's own service does.
#pragma once

#include "common/ComObject.h"
#include "common/ComPtr.h"

#include <windows.h>
#include <mapispi.h>

#include <optional>
#include <string>

namespace KvxPst {

using KvxPlatform::ComPtr;

class PstService {
public:
    // The button of the service's sheet that compacts the store file (an IMAPIControl).
    static constexpr ULONG kCompactButton = PROP_TAG(PT_OBJECT, 0x66F4);

    static HRESULT Run(LPMAPISUP support, ULONG uiParam, ULONG flags, ULONG context, ULONG cValues,
                       LPSPropValue props, LPPROVIDERADMIN admin, LPMAPIERROR *error);

private:
    struct Settings {
        std::optional<std::wstring> path;
        std::optional<std::wstring> displayName;
        std::optional<std::string> oldPassword;
        std::optional<std::string> newPassword;
        std::optional<bool> remember;
        ULONG encryption = 0;
        std::optional<MAPIUID> provider;
    };
    struct Section {
        MAPIUID uid{};
        std::string dllName;
        std::wstring path;
        std::wstring displayName;
        std::optional<MAPIUID> provider;
        bool remember = false;
        std::optional<std::string> remembered;  // the unsealed password
    };
    class Failure;

    static Settings Parse(ULONG cValues, const SPropValue *props);
    static Section ReadSection(IProviderAdmin *admin, ComPtr<IProfSect> &section);
    static HRESULT Configure(IMAPISupport *support, ULONG context, const Settings &settings, Section &current,
                             IProfSect *section);
    static HRESULT Sheet(IMAPISupport *support, ULONG uiParam, ULONG flags, const Section &current);
    static void Report(IMAPISupport *support, ULONG flags, const Failure &failure, LPMAPIERROR *error);
};

}  // namespace KvxPst

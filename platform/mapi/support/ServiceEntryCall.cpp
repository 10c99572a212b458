#include "ServiceEntryCall.h"

#include "CMapiSupport.h"
#include "ProviderLibrary.h"
#include "common/ComPtr.h"
#include "profile/CProviderAdmin.h"

#include <mapicode.h>
#include <mapiutil.h>

namespace KvxMapi::Support {

using KvxPlatform::ComPtr;

ServiceEntryResult ServiceEntryCall::Run(const std::wstring &profile, const Profiles::ServiceRecord &service,
                                         ULONG_PTR uiParam, ULONG flags, ULONG context, ULONG cValues,
                                         LPSPropValue props, LPMAPIERROR *mapiError)
{
    ServiceEntryResult result;
    if (mapiError) {
        *mapiError = nullptr;
    }
    if (service.dllName.empty() || service.entryName.empty()) {
        return result;
    }
    ModuleRef module = ProviderLibrary::Load(service.dllName);
    auto *entry = ProviderLibrary::ExportAs<MSGSERVICEENTRY>(module.Get(), service.entryName);
    if (!entry) {
        result.missing = true;
        result.hr = MAPI_E_NOT_FOUND;
        return result;
    }
    SupportContext context_{profile, service.uid, service.uid, {}, 0, {}};
    ComPtr<IMAPISupport> support(new CMapiSupport(std::move(context_)));
    ComPtr<IProviderAdmin> admin(new Profiles::CProviderAdmin(profile, service.uid, service.name));
    LPMAPIERROR error = nullptr;
    result.ran = true;
    result.hr = entry(module.Get(), MAPIGetDefaultMalloc(), support.Get(), static_cast<ULONG>(uiParam), flags,
                      context, cValues, props, admin.Get(), &error);
    if (mapiError) {
        *mapiError = error;
    } else if (error) {
        MAPIFreeBuffer(error);
    }
    return result;
}

}  // namespace KvxMapi::Support

#include "CMsgServiceAdmin.h"

#include "CProfSect.h"
#include "CProviderAdmin.h"
#include "Profile.h"
#include "ProfileRegistry.h"
#include "ProviderTable.h"
#include "ServiceCatalogue.h"
#include "TableRows.h"
#include "TextArg.h"
#include "common/HResultError.h"
#include "support/ServiceEntryCall.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>

namespace KvxMapi::Profiles {

using KvxPlatform::HResultError;
using Support::ServiceEntryCall;

namespace {

// {5B0E3F59-0C1E-4A55-9F0B-7D7F2A9E2C11}: answered by this class only, to find its profile.
const IID kSelfIid = {0x5b0e3f59, 0x0c1e, 0x4a55, {0x9f, 0x0b, 0x7d, 0x7f, 0x2a, 0x9e, 0x2c, 0x11}};

constexpr ULONG kUiFlags = SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED | MSG_SERVICE_UI_READ_ONLY;

// What a service entry may answer at creation and still keep its service: it has nothing to do yet
// (no such context, no settings yet, not configured yet).
bool KeepsServiceOnCreate(HRESULT hr)
{
    return SUCCEEDED(hr) || hr == MAPI_E_NO_SUPPORT || hr == MAPI_E_NOT_FOUND || hr == MAPI_E_UNCONFIGURED;
}

}  // namespace

const std::wstring *CMsgServiceAdmin::ProfileOf(IUnknown *object)
{
    if (!object) {
        return nullptr;
    }
    void *self = nullptr;
    if (FAILED(object->QueryInterface(kSelfIid, &self)) || !self) {
        return nullptr;
    }
    auto *admin = static_cast<CMsgServiceAdmin *>(static_cast<IMsgServiceAdmin2 *>(self));
    admin->Release();
    return &admin->m_profile;
}

bool CMsgServiceAdmin::Answers(REFIID riid)
{
    return riid == IID_IMsgServiceAdmin || riid == IID_IMsgServiceAdmin2 || riid == kSelfIid;
}

STDMETHODIMP CMsgServiceAdmin::GetLastError(HRESULT, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    return m_lastError.Get(ulFlags, lppMAPIError);
}

STDMETHODIMP CMsgServiceAdmin::GetMsgServiceTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lppTable) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppTable = nullptr;
        if (ulFlags & ~MAPI_UNICODE) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        Profile profile(m_profile);
        std::vector<TableRow> rows;
        LONG ordinal = 0;
        for (const auto &s : profile.Services()) {
            TableRow row;
            row.Long(PR_ROWID, ordinal++);
            row.Bytes(PR_INSTANCE_KEY, &s.uid, sizeof s.uid)
                .Bytes(PR_SERVICE_UID, &s.uid, sizeof s.uid)
                .Text(PR_SERVICE_NAME_W, s.name)
                .Text(PR_DISPLAY_NAME_W, s.displayName)
                .Text(PR_SERVICE_DLL_NAME_W, s.dllName)
                .Text(PR_SERVICE_ENTRY_NAME, s.entryName)
                .Long(PR_RESOURCE_FLAGS, static_cast<LONG>(s.resourceFlags));
            rows.push_back(std::move(row));
        }
        return MakeTableView(PR_INSTANCE_KEY,
                             {PR_INSTANCE_KEY, PR_SERVICE_UID, PR_SERVICE_NAME_W, PR_DISPLAY_NAME_W, PR_RESOURCE_FLAGS},
                             ulFlags, rows, lppTable, PR_ROWID);
    });
}

HRESULT CMsgServiceAdmin::Create(LPTSTR lpszService, LPTSTR lpszDisplayName, ULONG_PTR ulUIParam, ULONG ulFlags,
                                 MAPIUID *created)
{
    if (!lpszService) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags & ~(kUiFlags | MAPI_UNICODE)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    m_lastError.Clear();
    Profile profile(m_profile);
    auto service = ServiceCatalogue::Load().Service(NarrowText(ArgText(lpszService, ulFlags)));
    if (!service) {
        return MAPI_E_NOT_FOUND;
    }
    const std::wstring displayName = ArgText(lpszDisplayName, ulFlags);
    const MAPIUID uid = profile.AddService(*service, lpszDisplayName ? &displayName : nullptr);
    HRESULT hr = S_OK;
    try {
        auto record = profile.Service(uid);
        LPMAPIERROR error = nullptr;
        auto result = ServiceEntryCall::Run(m_profile, *record, ulUIParam, ulFlags & kUiFlags, MSG_SERVICE_CREATE, 0,
                                            nullptr, &error);
        m_lastError.Set(error, false);
        MAPIFreeBuffer(error);
        if (result.missing) {
            hr = MAPI_E_NOT_FOUND;
        } else if (!KeepsServiceOnCreate(result.hr)) {
            hr = result.hr;
        }
    } catch (...) {
        profile.RemoveService(uid);
        throw;
    }
    if (FAILED(hr)) {
        profile.RemoveService(uid);
        return hr;
    }
    if (created) {
        *created = uid;
    }
    return S_OK;
}

STDMETHODIMP CMsgServiceAdmin::CreateMsgService(LPTSTR lpszService, LPTSTR lpszDisplayName, ULONG_PTR ulUIParam,
                                                ULONG ulFlags)
{
    return HResultError::Guard([&] { return Create(lpszService, lpszDisplayName, ulUIParam, ulFlags, nullptr); });
}

STDMETHODIMP CMsgServiceAdmin::CreateMsgServiceEx(LPTSTR lpszService, LPTSTR lpszDisplayName, ULONG_PTR ulUIParam,
                                                  ULONG ulFlags, LPMAPIUID lpuidService)
{
    if (!lpuidService) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return HResultError::Guard([&] { return Create(lpszService, lpszDisplayName, ulUIParam, ulFlags, lpuidService); });
}

STDMETHODIMP CMsgServiceAdmin::DeleteMsgService(LPMAPIUID lpUID)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpUID) {
            return MAPI_E_INVALID_PARAMETER;
        }
        m_lastError.Clear();
        Profile profile(m_profile);
        auto service = profile.Service(*lpUID);
        if (!service) {
            return MAPI_E_NOT_FOUND;
        }
        LPMAPIERROR error = nullptr;
        auto result = ServiceEntryCall::Run(m_profile, *service, 0, 0, MSG_SERVICE_DELETE, 0, nullptr, &error);
        m_lastError.Set(error, false);
        MAPIFreeBuffer(error);
        // A service whose module is gone can still be removed; a service that refuses stays.
        if (result.ran && FAILED(result.hr) && result.hr != MAPI_E_NO_SUPPORT) {
            return result.hr;
        }
        profile.RemoveService(*lpUID);
        return S_OK;
    });
}

STDMETHODIMP CMsgServiceAdmin::CopyMsgService(LPMAPIUID lpUID, LPTSTR lpszDisplayName, LPCIID, LPCIID lpInterfaceDst,
                                              LPVOID lpObjectDst, ULONG_PTR, ULONG ulFlags)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpUID || !lpObjectDst) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (ulFlags & ~(MAPI_UNICODE | SERVICE_UI_ALLOWED | SERVICE_UI_ALWAYS)) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        if (lpInterfaceDst && !IsEqualIID(*lpInterfaceDst, IID_IMsgServiceAdmin) &&
            !IsEqualIID(*lpInterfaceDst, IID_IMsgServiceAdmin2) && !IsEqualIID(*lpInterfaceDst, IID_IUnknown)) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        const std::wstring *target = ProfileOf(static_cast<IUnknown *>(lpObjectDst));
        if (!target) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        Profile source(m_profile);
        Profile destination(*target);
        const std::wstring displayName = ArgText(lpszDisplayName, ulFlags);
        source.CopyService(*lpUID, destination, lpszDisplayName ? &displayName : nullptr);
        return S_OK;
    });
}

STDMETHODIMP CMsgServiceAdmin::RenameMsgService(LPMAPIUID lpUID, ULONG ulFlags, LPTSTR lpszDisplayName)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpUID || !lpszDisplayName) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (ulFlags & ~MAPI_UNICODE) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        Profile profile(m_profile);
        profile.RenameService(*lpUID, ArgText(lpszDisplayName, ulFlags));
        return S_OK;
    });
}

STDMETHODIMP CMsgServiceAdmin::ConfigureMsgService(LPMAPIUID lpUID, ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cValues,
                                                   LPSPropValue lpProps)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpUID || (cValues && !lpProps)) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (ulFlags & ~(kUiFlags | MAPI_UNICODE)) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        m_lastError.Clear();
        Profile profile(m_profile);
        auto service = profile.Service(*lpUID);
        if (!service) {
            return MAPI_E_NOT_FOUND;
        }
        if (service->dllName.empty() || service->entryName.empty()) {
            // Without an entry the values go straight into the service's section.
            profile.Section(*lpUID).WriteAll(cValues, lpProps);
            return S_OK;
        }
        LPMAPIERROR error = nullptr;
        auto result = ServiceEntryCall::Run(m_profile, *service, ulUIParam, ulFlags, MSG_SERVICE_CONFIGURE, cValues,
                                            lpProps, &error);
        m_lastError.Set(error, (ulFlags & MAPI_UNICODE) != 0);
        MAPIFreeBuffer(error);
        return result.hr;
    });
}

STDMETHODIMP CMsgServiceAdmin::OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags,
                                                  LPPROFSECT *lppProfSect)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpUID) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (!ProfileRegistry::Exists(m_profile)) {
            return MAPI_E_NOT_FOUND;
        }
        return CProfSect::Open(m_profile, *lpUID, lpInterface, ulFlags, lppProfSect);
    });
}

STDMETHODIMP CMsgServiceAdmin::MsgServiceTransportOrder(ULONG, LPMAPIUID, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMsgServiceAdmin::AdminProviders(LPMAPIUID lpUID, ULONG ulFlags, LPPROVIDERADMIN *lppProviderAdmin)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpUID || !lppProviderAdmin) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppProviderAdmin = nullptr;
        if (ulFlags & ~MAPI_UNICODE) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        Profile profile(m_profile);
        auto service = profile.Service(*lpUID);
        if (!service) {
            return MAPI_E_NOT_FOUND;
        }
        *lppProviderAdmin = new CProviderAdmin(profile.Name(), *lpUID, service->name);
        return S_OK;
    });
}

STDMETHODIMP CMsgServiceAdmin::SetPrimaryIdentity(LPMAPIUID lpUID, ULONG ulFlags)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (ulFlags != 0) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        Profile profile(m_profile);
        profile.SetPrimaryIdentity(lpUID);
        return S_OK;
    });
}

STDMETHODIMP CMsgServiceAdmin::GetProviderTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lppTable) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppTable = nullptr;
        if (ulFlags & ~MAPI_UNICODE) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        Profile profile(m_profile);
        return MakeProviderTable(profile.Providers(), ulFlags, lppTable);
    });
}

}  // namespace KvxMapi::Profiles

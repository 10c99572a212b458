#include "ProfileServices.h"

#include <mapiutil.h>

#include <cstring>

#include "KvxMapiProfiles.h"

namespace Korvex::Test {

using KvxPlatform::ComPtr;

ProfileServices::ProfileServices(const std::wstring &profile)
{
    ComPtr<IProfAdmin> profiles;
    if (SUCCEEDED(MAPIAdminProfiles(0, profiles.Put()))) {
        profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(profile.c_str())), nullptr, 0,
                                MAPI_UNICODE, m_services.Put());
    }
}

MAPIUID ProfileServices::Add(const char *service)
{
    MAPIUID uid{};
    ComPtr<IMsgServiceAdmin2> admin2;
    if (m_services &&
        SUCCEEDED(m_services->QueryInterface(IID_IMsgServiceAdmin2, reinterpret_cast<void **>(admin2.Put())))) {
        admin2->CreateMsgServiceEx(reinterpret_cast<LPTSTR>(const_cast<char *>(service)), nullptr, 0, 0, &uid);
    }
    return uid;
}

HRESULT ProfileServices::Remove(const MAPIUID &service)
{
    MAPIUID uid = service;
    return m_services->DeleteMsgService(&uid);
}

bool ProfileServices::Listed(const MAPIUID &service)
{
    ComPtr<IMAPITable> table;
    SizedSPropTagArray(1, columns) = {1, {PR_SERVICE_UID}};
    LPSRowSet rows = nullptr;
    if (!m_services || FAILED(m_services->GetMsgServiceTable(0, table.Put())) ||
        FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        return false;
    }
    bool listed = false;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue &uid = rows->aRow[i].lpProps[0];
        listed = listed || (uid.ulPropTag == PR_SERVICE_UID && uid.Value.bin.cb == sizeof service &&
                            memcmp(uid.Value.bin.lpb, &service, sizeof service) == 0);
    }
    FreeProws(rows);
    return listed;
}

MAPIUID ProfileServices::StoreProvider(const MAPIUID &service)
{
    MAPIUID found{};
    MAPIUID uid = service;
    ComPtr<IProviderAdmin> providers;
    ComPtr<IMAPITable> table;
    if (FAILED(m_services->AdminProviders(&uid, 0, providers.Put())) ||
        FAILED(providers->GetProviderTable(0, table.Put()))) {
        return found;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_PROVIDER_UID, PR_RESOURCE_TYPE}};
    LPSRowSet rows = nullptr;
    if (SUCCEEDED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                 &rows))) {
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue *v = rows->aRow[i].lpProps;
            if (v[1].ulPropTag == PR_RESOURCE_TYPE && v[1].Value.l == MAPI_STORE_PROVIDER &&
                v[0].Value.bin.cb == sizeof found) {
                memcpy(&found, v[0].Value.bin.lpb, sizeof found);
                break;
            }
        }
        FreeProws(rows);
    }
    return found;
}

HRESULT ProfileServices::RemoveStoreProvider(const MAPIUID &service)
{
    MAPIUID provider = StoreProvider(service);
    MAPIUID uid = service;
    ComPtr<IProviderAdmin> providers;
    HRESULT hr = m_services->AdminProviders(&uid, 0, providers.Put());
    return FAILED(hr) ? hr : providers->DeleteProvider(&provider);
}

ComPtr<IProfSect> ProfileServices::Section(const MAPIUID &uid)
{
    ComPtr<IProfSect> section;
    MAPIUID copy = uid;
    m_services->OpenProfileSection(&copy, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, section.Put());
    return section;
}

HRESULT ProfileServices::Set(const MAPIUID &section, const std::vector<SPropValue> &values)
{
    ComPtr<IProfSect> open = Section(section);
    if (!open) {
        return MAPI_E_NOT_FOUND;
    }
    return open->SetProps(static_cast<ULONG>(values.size()), const_cast<SPropValue *>(values.data()), nullptr);
}

HRESULT ProfileServices::SetText(const MAPIUID &section, ULONG tag, const std::wstring &text)
{
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<wchar_t *>(text.c_str());
    return Set(section, {value});
}

HRESULT ProfileServices::SetBinary(const MAPIUID &section, ULONG tag, const std::vector<BYTE> &bytes)
{
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.bin.cb = static_cast<ULONG>(bytes.size());
    value.Value.bin.lpb = const_cast<BYTE *>(bytes.data());
    return Set(section, {value});
}

HRESULT ProfileServices::SetLong(const MAPIUID &section, ULONG tag, LONG number)
{
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.l = number;
    return Set(section, {value});
}

HRESULT ProfileServices::Delete(const MAPIUID &section, ULONG tag)
{
    ComPtr<IProfSect> open = Section(section);
    if (!open) {
        return MAPI_E_NOT_FOUND;
    }
    SizedSPropTagArray(1, tags) = {1, {tag}};
    return open->DeleteProps(reinterpret_cast<SPropTagArray *>(&tags), nullptr);
}

std::vector<BYTE> UidBytes(const MAPIUID &uid)
{
    return std::vector<BYTE>(uid.ab, uid.ab + sizeof uid.ab);
}

}  // namespace Korvex::Test

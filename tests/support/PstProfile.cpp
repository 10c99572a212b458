#include "PstProfile.h"

#include <mapiguid.h>
#include <mapiutil.h>

#include <cstring>
#include <cwchar>

namespace KvxPstTest {

namespace {

LPTSTR A(const char *s) { return reinterpret_cast<LPTSTR>(const_cast<char *>(s)); }

// The UID in column uidTag of the first row whose keyTag column holds key (or, for a text, text).
bool FindUid(IMAPITable *table, ULONG uidTag, ULONG keyTag, LONG key, const wchar_t *text, MAPIUID &uid)
{
    SizedSPropTagArray(2, columns) = {2, {uidTag, keyTag}};
    LPSRowSet rows = nullptr;
    if (FAILED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        return false;
    }
    bool found = false;
    for (ULONG i = 0; i < rows->cRows && !found; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        const bool match = text ? (v[1].ulPropTag == keyTag && std::wcscmp(v[1].Value.lpszW, text) == 0)
                                : (v[1].ulPropTag == keyTag && v[1].Value.l == key);
        if (match && v[0].ulPropTag == uidTag && v[0].Value.bin.cb == sizeof uid) {
            std::memcpy(&uid, v[0].Value.bin.lpb, sizeof uid);
            found = true;
        }
    }
    FreeProws(rows);
    return found;
}

}  // namespace

HRESULT PstProfile::Create()
{
    ComPtr<IProfAdmin> admin;
    HRESULT hr = MAPIAdminProfiles(0, admin.Put());
    if (SUCCEEDED(hr)) {
        hr = admin->CreateProfile(A(m_name.c_str()), nullptr, 0, 0);
    }
    if (SUCCEEDED(hr)) {
        hr = admin->AdminServices(A(m_name.c_str()), nullptr, 0, 0, m_services.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = m_services->CreateMsgService(A(m_serviceName.c_str()), nullptr, 0, 0);
    }
    ComPtr<IMAPITable> table;
    if (SUCCEEDED(hr)) {
        hr = m_services->GetMsgServiceTable(MAPI_UNICODE, table.Put());
    }
    const std::wstring service(m_serviceName.begin(), m_serviceName.end());
    if (SUCCEEDED(hr) && !FindUid(table.Get(), PR_SERVICE_UID, PR_SERVICE_NAME_W, 0, service.c_str(), m_service)) {
        hr = MAPI_E_NOT_FOUND;
    }
    if (SUCCEEDED(hr)) {
        hr = m_services->GetProviderTable(0, table.Put());
    }
    if (SUCCEEDED(hr) &&
        !FindUid(table.Get(), PR_PROVIDER_UID, PR_RESOURCE_TYPE, MAPI_STORE_PROVIDER, nullptr, m_provider)) {
        hr = MAPI_E_NOT_FOUND;
    }
    return hr;
}

HRESULT PstProfile::Configure(ULONG cValues, SPropValue *props, ULONG flags)
{
    return m_services->ConfigureMsgService(&m_service, 0, flags, cValues, props);
}

std::wstring PstProfile::LastError(HRESULT hr)
{
    LPMAPIERROR error = nullptr;
    std::wstring text;
    if (SUCCEEDED(m_services->GetLastError(hr, MAPI_UNICODE, &error)) && error && error->lpszError) {
        text = reinterpret_cast<const wchar_t *>(error->lpszError);
    }
    MAPIFreeBuffer(error);
    return text;
}

ComPtr<IProfSect> PstProfile::ProviderSection()
{
    ComPtr<IProfSect> section;
    m_services->OpenProfileSection(&m_provider, nullptr, MAPI_MODIFY, section.Put());
    return section;
}

ComPtr<IProviderAdmin> PstProfile::ProviderAdmin()
{
    ComPtr<IProviderAdmin> admin;
    m_services->AdminProviders(&m_service, 0, admin.Put());
    return admin;
}

HRESULT PstProfile::OpenStore(ComPtr<IMAPISession> &session, ComPtr<IMsgStore> &store)
{
    HRESULT hr = MAPILogonEx(0, A(m_name.c_str()), nullptr, MAPI_EXTENDED | MAPI_NO_MAIL | MAPI_NEW_SESSION,
                             session.Put());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IProfSect> section = ProviderSection();
    LPSPropValue id = nullptr;
    hr = section ? HrGetOneProp(section.Get(), PR_ENTRYID, &id) : MAPI_E_NOT_FOUND;
    if (SUCCEEDED(hr)) {
        hr = session->OpenMsgStore(0, id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr,
                                   MDB_WRITE | MDB_NO_DIALOG, store.Put());
    }
    MAPIFreeBuffer(id);
    return hr;
}

}  // namespace KvxPstTest

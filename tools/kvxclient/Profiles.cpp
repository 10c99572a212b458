#include "Profiles.h"

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <cstring>
#include <vector>

#include "ClientError.h"
#include "Output.h"
#include "Secret.h"
#include "ServiceProps.h"
#include "common/ComPtr.h"

namespace KvxClient {

using KvxPlatform::ComPtr;

namespace {

LPTSTR A(const std::string &s) { return reinterpret_cast<LPTSTR>(const_cast<char *>(s.c_str())); }

// A text value pointing at the caller's text, which must outlive it (no temporaries).
SPropValue Text(ULONG tag, const wchar_t *text)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(text);
    return v;
}
SPropValue Text(ULONG tag, const std::wstring &text) { return Text(tag, text.c_str()); }
SPropValue Text(ULONG tag, std::wstring &&text) = delete;

bool IsLoopback(const std::wstring &server)
{
    const std::wstring host = server.substr(0, server.find(L':'));
    return host == L"localhost" || host.rfind(L"127.", 0) == 0;
}

// The UID of the profile's account service.
MAPIUID AccountService(IMsgServiceAdmin *services)
{
    ComPtr<IMAPITable> table;
    Check(services->GetMsgServiceTable(0, table.Put()), L"IMsgServiceAdmin::GetMsgServiceTable");
    SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_UID, PR_SERVICE_NAME_A}};
    LPSRowSet rows = nullptr;
    Check(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows),
          L"HrQueryAllRows");
    MAPIUID uid{};
    bool found = false;
    for (ULONG i = 0; i < rows->cRows && !found; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[0].ulPropTag == PR_SERVICE_UID && v[0].Value.bin.cb == sizeof uid && v[1].ulPropTag == PR_SERVICE_NAME_A &&
            std::strcmp(v[1].Value.lpszA, "KVMS") == 0) {
            std::memcpy(&uid, v[0].Value.bin.lpb, sizeof uid);
            found = true;
        }
    }
    FreeProws(rows);
    if (!found) {
        throw ClientError(L"IMsgServiceAdmin::CreateMsgService", MAPI_E_NOT_FOUND, L"the new service is not listed");
    }
    return uid;
}

// The text MAPI keeps for the service's last failure.
std::wstring LastError(IMsgServiceAdmin *services, HRESULT hr)
{
    LPMAPIERROR error = nullptr;
    std::wstring text;
    if (SUCCEEDED(services->GetLastError(hr, MAPI_UNICODE, &error)) && error && error->lpszError) {
        text = reinterpret_cast<const wchar_t *>(error->lpszError);
    }
    MAPIFreeBuffer(error);
    return text;
}

// The service's address book provider answers no logon yet, and MAPI's logon would fail on it:
// it is left out of the profile until it does.
void RemoveAddressBook(IMsgServiceAdmin *services, MAPIUID service)
{
    ComPtr<IProviderAdmin> providers;
    Check(services->AdminProviders(&service, 0, providers.Put()), L"IMsgServiceAdmin::AdminProviders");
    ComPtr<IMAPITable> table;
    Check(providers->GetProviderTable(0, table.Put()), L"IProviderAdmin::GetProviderTable");
    SizedSPropTagArray(2, columns) = {2, {PR_PROVIDER_UID, PR_RESOURCE_TYPE}};
    LPSRowSet rows = nullptr;
    Check(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows),
          L"HrQueryAllRows");
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < rows->cRows && SUCCEEDED(hr); ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[0].ulPropTag == PR_PROVIDER_UID && v[0].Value.bin.cb == sizeof(MAPIUID) &&
            v[1].ulPropTag == PR_RESOURCE_TYPE && v[1].Value.l == MAPI_AB_PROVIDER) {
            hr = providers->DeleteProvider(reinterpret_cast<LPMAPIUID>(v[0].Value.bin.lpb));
        }
    }
    FreeProws(rows);
    Check(hr, L"IProviderAdmin::DeleteProvider");
}

bool ProfileExists(const std::wstring &name)
{
    for (const ProfileRow &row : ListProfiles()) {
        if (_wcsicmp(row.name.c_str(), name.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

std::wstring ExistsText(const std::wstring &name)
{
    return L"a profile named " + name + L" exists already: delete it first (profile delete " + name +
           L") or choose another name";
}

}  // namespace

std::vector<ProfileRow> ListProfiles()
{
    ComPtr<IProfAdmin> admin;
    Check(MAPIAdminProfiles(0, admin.Put()), L"MAPIAdminProfiles");
    ComPtr<IMAPITable> table;
    Check(admin->GetProfileTable(0, table.Put()), L"IProfAdmin::GetProfileTable");
    SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE}};
    LPSRowSet rows = nullptr;
    Check(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows),
          L"HrQueryAllRows");
    std::vector<ProfileRow> profiles;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[0].ulPropTag == PR_DISPLAY_NAME_A) {
            const std::string text = v[0].Value.lpszA;
            profiles.push_back({std::wstring(text.begin(), text.end()),
                                v[1].ulPropTag == PR_DEFAULT_PROFILE && v[1].Value.b});
        }
    }
    FreeProws(rows);
    return profiles;
}

std::string ProfileName(const std::wstring &name)
{
    std::string out;
    for (wchar_t c : name) {
        if (c < 0x20 || c > 0x7E || c == L'\\') {
            throw ClientError(L"the profile name \"" + name + L"\" must be printable ASCII without \\");
        }
        out += static_cast<char>(c);
    }
    if (out.empty()) {
        throw ClientError(L"no profile name given");
    }
    return out;
}

void CreateProfile(const std::wstring &name, const AccountArgs &account)
{
    const std::string profile = ProfileName(name);
    if (account.server.empty() || account.user.empty()) {
        throw ClientError(L"profile create needs --server HOST[:PORT] and --user U");
    }
    if (ProfileExists(name)) {
        throw ClientError(ExistsText(name));
    }
    Secret password;
    if (!account.passwordFile.empty()) {
        Secret::FromFile(account.passwordFile, password);
    } else {
        Secret::FromTerminal(L"Password for " + account.user + L": ", password);
    }
    ComPtr<IProfAdmin> admin;
    Check(MAPIAdminProfiles(0, admin.Put()), L"MAPIAdminProfiles");
    const HRESULT made = admin->CreateProfile(A(profile), nullptr, 0, 0);
    if (made == MAPI_E_NO_ACCESS) {
        throw ClientError(ExistsText(name));
    }
    Check(made, L"IProfAdmin::CreateProfile");
    try {
        ComPtr<IMsgServiceAdmin> services;
        Check(admin->AdminServices(A(profile), nullptr, 0, 0, services.Put()), L"IProfAdmin::AdminServices");
        Check(services->CreateMsgService(A(std::string("KVMS")), nullptr, 0, 0), L"IMsgServiceAdmin::CreateMsgService");
        MAPIUID service = AccountService(services.Get());
        std::vector<SPropValue> values = {Text(PR_KORVEX_SERVER_NAME, account.server),
                                          Text(PR_KORVEX_EMAIL_ADDRESS, account.user),
                                          Text(PR_KORVEX_ENCRYPTED_PWD_W, password.Text())};
        SPropValue secure{};
        secure.ulPropTag = PR_KORVEX_USE_SECURE_CONXN;
        secure.Value.b = account.secure ? TRUE : FALSE;
        values.push_back(secure);
        if (IsLoopback(account.server)) {
            // A loopback server is reached without a proxy (no proxy discovery either).
            SPropValue direct{};
            direct.ulPropTag = PR_KORVEX_PROXY_OPTION_SELECTION;
            direct.Value.l = 1;
            values.push_back(direct);
        }
        const HRESULT hr =
            services->ConfigureMsgService(&service, 0, 0, static_cast<ULONG>(values.size()), values.data());
        password.Wipe();
        if (FAILED(hr)) {
            throw ClientError(L"IMsgServiceAdmin::ConfigureMsgService", hr, LastError(services.Get(), hr));
        }
        RemoveAddressBook(services.Get(), service);
        if (account.makeDefault) {
            Check(admin->SetDefaultProfile(A(profile), 0), L"IProfAdmin::SetDefaultProfile");
        }
    } catch (...) {
        admin->DeleteProfile(A(profile), 0);
        throw;
    }
    Print(L"profile " + name + L": account " + account.user + L" on " + account.server +
          (account.secure ? L" (secure)" : L"") + (account.makeDefault ? L", the default profile" : L""));
}

void DeleteProfile(const std::wstring &name)
{
    const std::string profile = ProfileName(name);
    ComPtr<IProfAdmin> admin;
    Check(MAPIAdminProfiles(0, admin.Put()), L"MAPIAdminProfiles");
    Check(admin->DeleteProfile(A(profile), 0), L"IProfAdmin::DeleteProfile");
    Print(L"profile " + name + L" deleted");
}

}  // namespace KvxClient

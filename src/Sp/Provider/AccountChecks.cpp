// The account as the provider's identity in MAPI's status table, the account stamp of the local
// store, the profile's LDAP directory and the IPM tree request of the service's section.
#include "Provider/KorvexMSProvider.h"

#include <mapicode.h>
#include <mapiutil.h>
#include <mapix.h>

#include <cstring>
#include <string>
#include <vector>

#include "Environment/ProcessIdentity.h"
#include "Locale/KorvexLocale.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Ui/UiSeam.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Sp\\Provider\\AccountChecks.cpp";
const char kLdapService[] = "EMABLT";
constexpr ULONG kLdapServerTag = PROP_TAG(PT_STRING8, 0x6600);
constexpr ULONG kLdapPortTag = PROP_TAG(PT_STRING8, 0x6601);
constexpr ULONG kStatusNeedIpmTree = 0x800;

TraceVarArgs Remark() { return TraceVarArgs(true, false, AreaMAPI, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

std::string Narrow(const wchar_t *text)
{
    if (!text || !*text) {
        return std::string();
    }
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes > 0 ? bytes : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
    narrow.resize(std::strlen(narrow.c_str()));
    return narrow;
}

LPTSTR AsTstr(const wchar_t *text) { return reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(text)); }

HRESULT OpenServiceAdmin(const wchar_t *profileName, const wchar_t *function, ScopedInterface<IProfAdmin> &admin,
                         ScopedInterface<IMsgServiceAdmin> &services)
{
    HRESULT hr = MAPIAdminProfiles(0, admin.Out());
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"MAPIAdminProfiles failed with error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = admin->AdminServices(AsTstr(profileName), nullptr, 0, MAPI_UNICODE, services.Out());
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"IProfAdmin::AdminServices failed with error 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

// The rows of the profile's "EMABLT" services (name and UID).
HRESULT LdapServiceRows(IMsgServiceAdmin *services, const wchar_t *function, LPSRowSet *rows)
{
    ScopedInterface<IMAPITable> table;
    HRESULT hr = services->GetMsgServiceTable(0, table.Out());
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"IMsgServiceAdmin::GetMsgServiceTable failed with error 0x%x",
                                      static_cast<unsigned>(hr));
        return hr;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_NAME_W, PR_SERVICE_UID}};
    SPropValue name{};
    name.ulPropTag = PR_SERVICE_NAME_A;
    name.Value.lpszA = const_cast<char *>(kLdapService);
    SRestriction restriction{};
    restriction.rt = RES_CONTENT;
    restriction.res.resContent.ulFuzzyLevel = FL_FULLSTRING;
    restriction.res.resContent.ulPropTag = PR_SERVICE_NAME_A;
    restriction.res.resContent.lpProp = &name;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), &restriction, nullptr, 0, rows);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"HrQueryAllRows failed on Message service table. Error 0x%x",
                                      static_cast<unsigned>(hr));
    }
    return hr;
}

// The one-off search key when the address's own cannot be read: "TYPE:ADDRESS" in upper case.
std::string FallbackSearchKey(const wchar_t *type, const wchar_t *address)
{
    std::string key = Narrow(type) + ":" + Narrow(address);
    _strupr(key.data());
    return key;
}

}  // namespace

HRESULT KorvexMSProvider::SetIdentityProps(IMAPISupport *support, const Mapi::ProfileParams &params)
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::SetIdentityProps";
    CLogBlock block(AreaMAPI, FnAPI, function, L"");
    if (!support) {
        return E_INVALIDARG;
    }
    const bool calHelper = Util::GetApplicationType() == Util::AppTypeCalHelper;
    const wchar_t *type = calHelper ? L"SMTP" : L"KVMS";
    const wchar_t *address =
        calHelper ? params.wsCalHelperOwnerFullEmailAddress.c_str() : params.wsFullEmailAddress.c_str();
    ULONG cbOneOff = 0;
    LPENTRYID oneOff = nullptr;
    HRESULT hr = support->CreateOneOff(AsTstr(params.wsDisplayName.c_str()), AsTstr(type), AsTstr(address),
                                       MAPI_UNICODE, &cbOneOff, &oneOff);
    if (FAILED(hr) || !oneOff) {
        ErrorLine(function, __LINE__)(L"CreateOneOff failed with error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    ScopedBuffer<ENTRYID> heldOneOff(oneOff);
    ULONG objectType = 0;
    ScopedInterface<IUnknown> user;
    hr = support->OpenEntry(cbOneOff, oneOff, nullptr, 0, &objectType, user.Out());
    if (FAILED(hr) || !user) {
        ErrorLine(function, __LINE__)(L"OpenEntry failed with error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    ScopedBuffer<SPropValue> searchKey;
    std::string fallback;
    SBinary key{};
    hr = HrGetOneProp(static_cast<IMAPIProp *>(user.Get()), PR_SEARCH_KEY, searchKey.Out());
    if (SUCCEEDED(hr) && searchKey && searchKey.Get()->ulPropTag == PR_SEARCH_KEY) {
        key = searchKey.Get()->Value.bin;
    } else {
        TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false)(L"Failed to get PR_SEARCH_KEY : 0x%x",
                                                                                    static_cast<unsigned>(hr));
        fallback = FallbackSearchKey(type, address);
        key.cb = static_cast<ULONG>(fallback.size() + 1);
        key.lpb = reinterpret_cast<BYTE *>(fallback.data());
    }
    const std::string narrowName = Narrow(params.wsDisplayName.c_str());
    std::vector<SPropValue> row;
    auto add = [&row](ULONG tag) -> SPropValue & {
        row.push_back(SPropValue{});
        row.back().ulPropTag = tag;
        return row.back();
    };
    if (key.cb) {
        add(PR_IDENTITY_SEARCH_KEY).Value.bin = key;
    }
    add(PR_IDENTITY_DISPLAY_W).Value.lpszW = const_cast<wchar_t *>(params.wsDisplayName.c_str());
    add(PR_IDENTITY_DISPLAY_A).Value.lpszA = const_cast<char *>(narrowName.c_str());
    SPropValue &identity = add(PR_IDENTITY_ENTRYID);
    identity.Value.bin.cb = cbOneOff;
    identity.Value.bin.lpb = reinterpret_cast<BYTE *>(oneOff);

    ScopedBuffer<SPropValue> sectionName;
    if (params.bEmbeddedStore) {
        ScopedInterface<IProfSect> section;
        hr = support->OpenProfileSection(nullptr, 0, section.Out());
        if (FAILED(hr) || !section) {
            ErrorLine(function, __LINE__)(L"OpenProfileSection failed with error 0x%x", static_cast<unsigned>(hr));
            return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
        }
        hr = HrGetOneProp(section.Get(), PR_DISPLAY_NAME_A, sectionName.Out());
        if (FAILED(hr) || !sectionName) {
            ErrorLine(function, __LINE__)(L"Failed to get display name 0x%x", static_cast<unsigned>(hr));
            return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        }
        add(PR_DISPLAY_NAME_A).Value.lpszA = sectionName.Get()->Value.lpszA;
        add(PR_OBJECT_TYPE).Value.l = MAPI_STATUS;
        add(PR_RESOURCE_METHODS).Value.l = 1;
        add(PR_RESOURCE_FLAGS).Value.l = 0;
        add(PR_STATUS_CODE).Value.l = STATUS_AVAILABLE;
        add(PR_STATUS_STRING_A).Value.lpszA = const_cast<char *>("Available");
        add(PR_PROVIDER_DISPLAY_A).Value.lpszA = const_cast<char *>("Korvex Private Delegate Mailbox");
        SPropValue &provider = add(PR_MDB_PROVIDER);
        provider.Value.bin.cb = sizeof(GUID);
        provider.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<GUID *>(&kEmbeddedStoreProvider));
    }
    hr = support->ModifyStatusRow(static_cast<ULONG>(row.size()), row.data(),
                                  params.bEmbeddedStore ? 0 : STATUSROW_UPDATE);
    Remark()(L"ModifyStatusRow: hr(%x)", static_cast<unsigned>(hr));
    return hr;
}

HRESULT KorvexMSProvider::CheckAndSetAccountGuid(IMsgStore *store, const Mapi::ProfileParams &params,
                                                 MismatchInfo &mismatch)
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::CheckAndSetAccountGuid";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!store) {
        return E_INVALIDARG;
    }
    if (Util::IsBESKVX() && !params.wsCalHelperOwnerEmailAddress.empty()) {
        return S_OK;
    }
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!names) {
        ErrorLine(function, __LINE__)(L"could not init name props...");
        return E_FAIL;
    }
    wchar_t *guidText = nullptr;
    HRESULT hr = StringFromIID(params.guidUserId, &guidText);
    if (FAILED(hr) || !guidText) {
        ErrorLine(function, __LINE__)(L"Failed to convert Korvex Owner GUID to string. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    const std::wstring accountGuid = guidText;
    CoTaskMemFree(guidText);

    const ULONG guidTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_OWNER_GUID, PT_UNICODE, names);
    const ULONG nameTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_OWNER_NAME, PT_UNICODE, names);
    const ULONG emailTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_OWNER_EMAIL, PT_UNICODE, names);
    // Read in whatever type they were stored, so that a stamp of another type is never overwritten.
    SizedSPropTagArray(3, tags) = {3,
                                   {CHANGE_PROP_TYPE(guidTag, PT_UNSPECIFIED), CHANGE_PROP_TYPE(nameTag, PT_UNSPECIFIED),
                                    CHANGE_PROP_TYPE(emailTag, PT_UNSPECIFIED)}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> stored;
    hr = store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, stored.Out());
    const SPropValue *values = stored.Get();
    if (SUCCEEDED(hr) && values && count == 3 && PROP_ID(values[0].ulPropTag) == PROP_ID(guidTag) &&
        PROP_TYPE(values[0].ulPropTag) != PT_ERROR) {
        if (values[0].ulPropTag != guidTag) {
            ErrorLine(function, __LINE__)(L"Store owner tag 0x%x is not PT_UNICODE",
                                          static_cast<unsigned>(values[0].ulPropTag));
            return E_ACCESSDENIED;
        }
        if (!values[0].Value.lpszW) {
            ErrorLine(function, __LINE__)(L"Invalid Store Owner GUID");
            return E_ACCESSDENIED;
        }
        Remark()(L"Found Korvex Owner GUID %ls in KDB", values[0].Value.lpszW);
        if (_wcsicmp(values[0].Value.lpszW, accountGuid.c_str()) == 0) {
            Remark()(L"Owner GUID %ls successfully validated against the KDB", accountGuid.c_str());
            return S_OK;
        }
        ErrorLine(function, __LINE__)(L"Korvex Owner GUID %ls does not match with the Owner GUID %ls in the store",
                                      accountGuid.c_str(), values[0].Value.lpszW);
        mismatch.guid = values[0].Value.lpszW;
        if (values[1].ulPropTag == nameTag && values[1].Value.lpszW) {
            mismatch.displayName = values[1].Value.lpszW;
        }
        if (values[2].ulPropTag == emailTag && values[2].Value.lpszW) {
            mismatch.email = values[2].Value.lpszW;
        }
        return E_ACCESSDENIED;
    }
    SPropValue stamp[3] = {};
    stamp[0].ulPropTag = guidTag;
    stamp[0].Value.lpszW = const_cast<wchar_t *>(accountGuid.c_str());
    stamp[1].ulPropTag = nameTag;
    stamp[1].Value.lpszW = const_cast<wchar_t *>(params.wsDisplayName.c_str());
    stamp[2].ulPropTag = emailTag;
    stamp[2].Value.lpszW = const_cast<wchar_t *>(params.wsFullEmailAddress.c_str());
    hr = store->SetProps(3, stamp, nullptr);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Failed to set Korvex Owner info in KDB. Errox 0x%x", static_cast<unsigned>(hr));
    } else {
        Remark()(L"Successfully added Korvex Owner info to KDB");
    }
    return hr;
}

bool KorvexMSProvider::LDAPServiceExists(const wchar_t *profileName)
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::LDAPServiceExists";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    ScopedInterface<IProfAdmin> admin;
    ScopedInterface<IMsgServiceAdmin> services;
    if (FAILED(OpenServiceAdmin(profileName, function, admin, services))) {
        return false;
    }
    LPSRowSet rows = nullptr;
    if (FAILED(LdapServiceRows(services.Get(), function, &rows)) || !rows) {
        return false;
    }
    const bool found = rows->cRows > 0;
    FreeProws(rows);
    return found;
}

HRESULT KorvexMSProvider::AddLDAPService(const wchar_t *profileName, const char *serverName)
{
    const wchar_t *function = L"Korvex::Store::KorvexMSProvider::AddLDAPService";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!Mapi::IsLDAPEnabled() || LDAPServiceExists(profileName)) {
        return S_OK;
    }
    ScopedInterface<IProfAdmin> admin;
    ScopedInterface<IMsgServiceAdmin> services;
    HRESULT hr = OpenServiceAdmin(profileName, function, admin, services);
    if (FAILED(hr)) {
        return hr;
    }
    hr = services->CreateMsgService(reinterpret_cast<LPTSTR>(const_cast<char *>(kLdapService)), nullptr, 0, 0);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"Failed to add LDAP service to profile %s. Error 0x%x", profileName,
                                      static_cast<unsigned>(hr));
        return hr;
    }
    Remark()(L"Successfully added LDAP service to profile %s", profileName);
    LPSRowSet rows = nullptr;
    if (FAILED(hr = LdapServiceRows(services.Get(), function, &rows)) || !rows) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    if (rows->cRows == 0 || rows->aRow[0].lpProps[1].ulPropTag != PR_SERVICE_UID ||
        rows->aRow[0].lpProps[1].Value.bin.cb != sizeof(MAPIUID)) {
        FreeProws(rows);
        return MAPI_E_NOT_FOUND;
    }
    MAPIUID uid{};
    std::memcpy(&uid, rows->aRow[0].lpProps[1].Value.bin.lpb, sizeof(uid));
    FreeProws(rows);
    wchar_t ldapServer[512] = {};
    Mapi::GetLDAPServerName(ldapServer);
    const std::string server = *ldapServer ? Narrow(ldapServer) : std::string(serverName ? serverName : "");
    SPropValue props[3] = {};
    props[0].ulPropTag = PR_DISPLAY_NAME_A;
    props[0].Value.lpszA = const_cast<char *>(server.c_str());
    props[1].ulPropTag = kLdapServerTag;
    props[1].Value.lpszA = const_cast<char *>(server.c_str());
    props[2].ulPropTag = kLdapPortTag;
    props[2].Value.lpszA = const_cast<char *>("389");
    hr = services->ConfigureMsgService(&uid, 0, 0, 3, props);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"ConfigureMsgService failed. Error 0x%x", static_cast<unsigned>(hr));
    } else {
        Util::UiSeam::ShowMessageBox(nullptr, Util::GetLocalizedString(L"MBOX_ADD_LDAP"),
                                     Util::GetLocalizedString(L"MBOX_CAPTION_RESTART_OUTLOOK"),
                                     MB_OK | MB_ICONINFORMATION);
    }
    return hr;
}

bool KorvexMSProvider::CheckNeedIPMTree(IMAPISupport *support)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::KorvexMSProvider::CheckNeedIPMTree", L"");
    ScopedInterface<IProfSect> section;
    if (!support || FAILED(support->OpenProfileSection(nullptr, 0, section.Out())) || !section) {
        return false;
    }
    ScopedBuffer<SPropValue> flags;
    return SUCCEEDED(HrGetOneProp(section.Get(), PR_RESOURCE_FLAGS, flags.Out())) && flags &&
           flags.Get()->ulPropTag == PR_RESOURCE_FLAGS && (flags.Get()->Value.l & kStatusNeedIpmTree) != 0;
}

}  // namespace Korvex::Store

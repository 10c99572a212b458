#include "Profile.h"

#include <mapiutil.h>

#include <cwctype>
#include <string>

#include "CfgTrace.h"
#include "Diagnostics/MapiDump.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Settings/PasswordProtection.h"
#include "Settings/RegUtil.h"

namespace Korvex::Cfg {

namespace {

const wchar_t kSource[] = L"KorvexMS";

using Mapi::IsBESKVX;
using Mapi::IsSingleUserBESKVX;
using Mapi::Memory;
using Util::ScopedBuffer;
using Util::ScopedInterface;

// The properties the configuration object is filled with, in the order the readers return them.
constexpr ULONG kServiceTags[] = {
    PR_KORVEX_SERVER_NAME,         PR_KORVEX_EMAIL_ADDRESS,     PR_KORVEX_ENCRYPTED_PWD,
    PR_KORVEX_SERVER_PORT,         PR_KORVEX_USE_SECURE_CONXN,  PR_KORVEX_PROXY_OPTION_SELECTION,
    PR_KORVEX_PROXY_SERVER_NAME,   PR_KORVEX_PROXY_SERVER_PORT, PR_KORVEX_TRUST_CERT_UNTIL,
    PR_PROFILE_NAME_W,             PR_KORVEX_SERVER_ADMIN_PORT, PR_KORVEX_DOWNLOAD_HEADERS_FIRST,
    PR_KORVEX_PRESERVE_HEADERS};
constexpr ULONG kPrimaryTags[] = {
    PR_KORVEX_SERVER_NAME,          PR_KORVEX_EMAIL_ADDRESS,       PR_KORVEX_ENCRYPTED_PWD,
    PR_KORVEX_SERVER_PORT,          PR_KORVEX_USE_SECURE_CONXN,    PR_KORVEX_SERVICE_COUNT,
    PR_KORVEX_SERVER_ADMIN_PORT,    PR_KORVEX_PROXY_OPTION_SELECTION, PR_KORVEX_PROXY_SERVER_NAME,
    PR_KORVEX_PROXY_SERVER_PORT,    PR_KORVEX_TRUST_CERT_UNTIL,    PR_KORVEX_DOWNLOAD_HEADERS_FIRST,
    PR_KORVEX_PRESERVE_HEADERS};

template <size_t N>
struct TagList {
    ULONG cValues = N;
    ULONG aulPropTag[N];
    explicit TagList(const ULONG (&tags)[N])
    {
        for (size_t i = 0; i < N; ++i) {
            aulPropTag[i] = tags[i];
        }
    }
    SPropTagArray *Get() { return reinterpret_cast<SPropTagArray *>(this); }
};

const SPropValue *Find(ULONG count, const SPropValue *values, ULONG tag)
{
    for (ULONG i = 0; values && i < count; ++i) {
        if (values[i].ulPropTag == tag) {
            return &values[i];
        }
    }
    return nullptr;
}

SPropValue *FindMutable(ULONG count, SPropValue *values, ULONG tag)
{
    return const_cast<SPropValue *>(Find(count, values, tag));
}

// The reader's steps after GetProps: the password in the clear, the port to show after the name.
void ShowReadValues(ULONG count, SPropValue *values, ULONG adminPort, bool hasAdminPort)
{
    const wchar_t *function = L"GetServiceProfileInfo";
    if (SPropValue *password = FindMutable(count, values, PR_KORVEX_ENCRYPTED_PWD)) {
        wchar_t *plain = Util::DecryptPassword(password->Value.bin.cb, password->Value.bin.lpb);
        if (!plain) {
            KVX_CFG_ERROR(function)(L"CryptUnprotectData failed. Error 0x%x", static_cast<unsigned>(GetLastError()));
        } else {
            wchar_t *copy = nullptr;
            Memory::CopyStringMore(copy, plain, values);
            Util::FreeDecryptedPassword(plain);
            if (copy) {
                password->ulPropTag = PR_KORVEX_ENCRYPTED_PWD_W;
                password->Value.lpszW = copy;
            }
        }
    }
    bool showPort = false;
    ULONG port = 0;
    if (IsBESKVX() && !IsSingleUserBESKVX() && hasAdminPort) {
        port = adminPort;
        showPort = true;
        if (SPropValue *secure = FindMutable(count, values, PR_KORVEX_USE_SECURE_CONXN)) {
            secure->Value.b = TRUE;
        } else {
            for (ULONG i = 0; i < count; ++i) {
                if (PROP_ID(values[i].ulPropTag) == PROP_ID(PR_KORVEX_USE_SECURE_CONXN)) {
                    values[i].ulPropTag = PR_KORVEX_USE_SECURE_CONXN;
                    values[i].Value.b = TRUE;
                }
            }
        }
    } else if (const SPropValue *stored = Find(count, values, PR_KORVEX_SERVER_PORT)) {
        port = stored->Value.ul;
        showPort = true;
    }
    SPropValue *name = FindMutable(count, values, PR_KORVEX_SERVER_NAME);
    if (name && name->Value.lpszW && *name->Value.lpszW && showPort) {
        const std::wstring text = std::wstring(name->Value.lpszW) + L":" + std::to_wstring(port);
        wchar_t *copy = nullptr;
        Memory::CopyStringMore(copy, text.c_str(), values);
        if (copy) {
            name->Value.lpszW = copy;
        }
    }
}

}  // namespace

HRESULT OpenProviderSection(IProviderAdmin *admin, ULONG resourceType, MAPIUID *providerUid, IProfSect **section)
{
    const wchar_t *function = L"OpenProviderSection";
    if (!admin || !section) {
        return E_INVALIDARG;
    }
    *section = nullptr;
    ScopedInterface<IMAPITable> table;
    HRESULT hr = admin->GetProviderTable(0, table.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"GetProviderTable failed with hr(%#010x)", static_cast<unsigned>(hr));
        return hr;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"SetColumns failed with hr(%#010x)", static_cast<unsigned>(hr));
        return hr;
    }
    SPropValue type{};
    type.ulPropTag = PR_RESOURCE_TYPE;
    type.Value.l = static_cast<LONG>(resourceType);
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_RESOURCE_TYPE;
    restriction.res.resProperty.lpProp = &type;
    hr = table->FindRow(&restriction, BOOKMARK_BEGINNING, 0);
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"Restrict failed with hr(%#010x)", static_cast<unsigned>(hr));
        return hr;
    }
    Util::ScopedRowSet rows;
    hr = table->QueryRows(1, 0, rows.Out());
    if (FAILED(hr) || !rows || rows->cRows != 1) {
        hr = FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        KVX_CFG_ERROR(function)(L"QueryRows failed with hr(%#010x)", static_cast<unsigned>(hr));
        return hr;
    }
    const SPropValue &uid = rows->aRow[0].lpProps[0];
    if (uid.ulPropTag != PR_PROVIDER_UID || uid.Value.bin.cb != sizeof(MAPIUID) || !uid.Value.bin.lpb) {
        KVX_CFG_ERROR(function)(L"QueryRows failed with hr(%#010x)", static_cast<unsigned>(MAPI_E_NOT_FOUND));
        return MAPI_E_NOT_FOUND;
    }
    MAPIUID provider;
    memcpy(&provider, uid.Value.bin.lpb, sizeof provider);
    hr = admin->OpenProfileSection(&provider, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, section);
    if (SUCCEEDED(hr) && providerUid) {
        *providerUid = provider;
    }
    return hr;
}

HRESULT GetPrimaryProfileSection(IProviderAdmin *admin, IProfSect **section)
{
    const wchar_t *function = L"GetPrimaryProfileSection";
    if (!admin) {
        return E_INVALIDARG;
    }
    if (!section) {
        return E_POINTER;
    }
    *section = nullptr;
    ScopedInterface<IProfSect> own;
    HRESULT hr = admin->OpenProfileSection(nullptr, nullptr, 0, own.Out());
    if (FAILED(hr)) {
        KVX_CFG_WARNING(function)(L"OpenProfileSection failed hr(%x) (may be expected)", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedBuffer<SPropValue> name;
    hr = HrGetOneProp(own.Get(), PR_PROFILE_NAME_W, name.Out());
    if (FAILED(hr)) {
        KVX_CFG_WARNING(function)(L"GetProps failed hr(%x) (may be expected)", static_cast<unsigned>(hr));
        return hr;
    }
    if (name->ulPropTag != PR_PROFILE_NAME_W || !name->Value.lpszW) {
        KVX_CFG_ERROR(function)(L"GetProps failed hr(%x) (unexpected)", static_cast<unsigned>(hr));
        return MAPI_E_CALL_FAILED;
    }
    KVX_CFG_COMMENT()(L"Found profile name '%ls'", name->Value.lpszW);
    ScopedInterface<IProfAdmin> profiles;
    hr = MAPIAdminProfiles(0, profiles.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"MAPIAdminProfiles failed with error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<IMsgServiceAdmin> services;
    hr = profiles->AdminServices(reinterpret_cast<LPTSTR>(name->Value.lpszW), nullptr, 0, MAPI_UNICODE,
                                 services.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"IProfAdmin::AdminServices failed with error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<IMAPITable> table;
    hr = services->GetMsgServiceTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"IMsgServiceAdmin::GetMsgServiceTable failed with error 0x%x",
                                static_cast<unsigned>(hr));
        return hr;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_NAME_W, PR_SERVICE_UID}};
    Util::ScopedRowSet rows;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, rows.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"IMAPITable::QueryRows failed on Message service table. Error 0x%x",
                                static_cast<unsigned>(hr));
        return hr;
    }
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (rows->aRow[i].cValues < 2 || v[0].ulPropTag != PR_SERVICE_NAME_W || !v[0].Value.lpszW ||
            _wcsicmp(v[0].Value.lpszW, L"KVMS") != 0 || v[1].ulPropTag != PR_SERVICE_UID ||
            v[1].Value.bin.cb != sizeof(MAPIUID)) {
            continue;
        }
        KVX_CFG_COMMENT()(L"Found entry for Korvex primary service at index %d", static_cast<int>(i));
        MAPIUID uid;
        memcpy(&uid, v[1].Value.bin.lpb, sizeof uid);
        ScopedInterface<IProviderAdmin> providers;
        hr = services->AdminProviders(&uid, 0, providers.Out());
        if (FAILED(hr)) {
            KVX_CFG_ERROR(function)(L"IMsgServiceAdmin::AdminProviders failed with error 0x%x for primary korvex service",
                                    static_cast<unsigned>(hr));
            return hr;
        }
        hr = providers->OpenProfileSection(&uid, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, section);
        if (FAILED(hr)) {
            KVX_CFG_ERROR(function)(L"IProviderAdmin::OpenProfileSection failed on primary service with error 0x%x",
                                    static_cast<unsigned>(hr));
        }
        return hr;
    }
    KVX_CFG_ERROR(function)(L"GetPrimaryProfileSection failed because primary Korvex service is not found");
    return MAPI_E_USER_CANCEL;
}

HRESULT GetServiceProfileInfo(IProviderAdmin *admin, ULONG *count, SPropValue **values)
{
    const wchar_t *function = L"GetServiceProfileInfo";
    if (!admin || !count || !values) {
        return E_INVALIDARG;
    }
    *count = 0;
    *values = nullptr;
    ScopedInterface<IProfSect> section;
    HRESULT hr = admin->OpenProfileSection(nullptr, nullptr, 0, section.Out());
    if (FAILED(hr)) {
        KVX_CFG_WARNING(function)(L"GetServiceProfileInfo: OpenProfileSection failed hr(%x) (may be expected)",
                                  static_cast<unsigned>(hr));
        return hr;
    }
    TagList tags(kServiceTags);
    hr = section->GetProps(tags.Get(), MAPI_UNICODE, count, values);
    if (FAILED(hr) || !*values) {
        KVX_CFG_WARNING(function)(L"GetServiceProfileInfo: GetProps failed hr(%x) (may be expected)",
                                  static_cast<unsigned>(hr));
        *count = 0;
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    const SPropValue *adminValue = Find(*count, *values, PR_KORVEX_SERVER_ADMIN_PORT);
    ShowReadValues(*count, *values, adminValue ? adminValue->Value.ul : 0, adminValue != nullptr);
    return hr;
}

HRESULT GetPrimaryServiceProfileInfo(IProviderAdmin *admin, ULONG *count, SPropValue **values, ULONG *serviceCount,
                                     ULONG *adminPort)
{
    const wchar_t *function = L"GetPrimaryServiceProfileInfo";
    if (!admin || !count || !values) {
        return E_INVALIDARG;
    }
    *count = 0;
    *values = nullptr;
    ScopedInterface<IProfSect> section;
    HRESULT hr = GetPrimaryProfileSection(admin, section.Out());
    if (FAILED(hr)) {
        KVX_CFG_WARNING(function)(L"GetPrimaryProfileSection failed hr(%x) (may be expected)",
                                  static_cast<unsigned>(hr));
        return hr;
    }
    TagList tags(kPrimaryTags);
    hr = section->GetProps(tags.Get(), MAPI_UNICODE, count, values);
    if (FAILED(hr) || !*values) {
        KVX_CFG_WARNING(function)(L"GetProps failed hr(%x) (may be expected)", static_cast<unsigned>(hr));
        *count = 0;
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    const SPropValue *port = Find(*count, *values, PR_KORVEX_SERVER_ADMIN_PORT);
    ShowReadValues(*count, *values, port ? port->Value.ul : 0, port != nullptr);
    SPropValue &services = (*values)[5];
    if (services.ulPropTag != PR_KORVEX_SERVICE_COUNT) {
        services.ulPropTag = PR_KORVEX_SERVICE_COUNT;
        services.Value.ul = 0;
    }
    if (serviceCount) {
        *serviceCount = services.Value.ul;
    }
    if (adminPort && port) {
        *adminPort = port->Value.ul;
    }
    return hr;
}

HRESULT GetKdbGUID(IProviderAdmin *admin, GUID *id)
{
    const wchar_t *function = L"GetKdbGUID";
    if (!admin || !id) {
        return E_INVALIDARG;
    }
    ScopedInterface<IProfSect> section;
    HRESULT hr = admin->OpenProfileSection(nullptr, nullptr, 0, section.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"OpenProfileSection failed hr(%x)", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedBuffer<SPropValue> value;
    hr = HrGetOneProp(section.Get(), PR_KORVEX_USER_ID, value.Out());
    if (FAILED(hr) || !value || value->ulPropTag != PR_KORVEX_USER_ID) {
        KVX_CFG_COMMENT()(L"Failed to get PR_KORVEX_USER_ID - new profile/service?");
        return MAPI_E_UNCONFIGURED;
    }
    if (value->Value.bin.cb != sizeof(GUID) || !value->Value.bin.lpb) {
        KVX_CFG_WARNING(function)(L"PR_KORVEX_USER_ID has %u bytes instead of 16: ignored",
                                  static_cast<unsigned>(value->Value.bin.cb));
        return MAPI_E_UNCONFIGURED;
    }
    memcpy(id, value->Value.bin.lpb, sizeof(GUID));
    return S_OK;
}

HRESULT GetServiceProfileAccountName(IProviderAdmin *admin, std::wstring &name)
{
    const wchar_t *function = L"GetServiceProfileAccountName";
    if (!IsBESKVX()) {
        return S_OK;
    }
    if (!admin) {
        return E_INVALIDARG;
    }
    ScopedInterface<IProfSect> section;
    HRESULT hr = admin->OpenProfileSection(nullptr, nullptr, MAPI_MODIFY, section.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"failed on lpProviderAdmin->OpenProfileSection, hr = %d(%x)", static_cast<int>(hr),
                                static_cast<unsigned>(hr));
        return hr;
    }
    SizedSPropTagArray(1, tags) = {1, {PR_KORVEX_DISPLAY_NAME}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> values;
    hr = section->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, values.Out());
    if (hr == S_OK && count == 1 && values->ulPropTag == PR_KORVEX_DISPLAY_NAME && values->Value.lpszW) {
        name = values->Value.lpszW;
    }
    return hr;
}

void AddRegistryConnectionSettings(IMAPIProp *config)
{
    const wchar_t *function = L"AddRegistryConnectionSettings";
    if (!config) {
        return;
    }
    Util::RegUtil reg(L"KorvexServerName", KEY_READ, 0);
    if (reg.Status() != 0) {
        return;
    }
    // A text setting: unset when blank (the catalogue's defaults are one blank) or longer than its buffer.
    auto text = [&](const wchar_t *name, size_t maxChars, std::wstring &out) -> bool {
        reg.SetName(name);
        wchar_t buffer[Util::RegLimits::cbTextBuffer / sizeof(wchar_t)] = {};
        DWORD size = sizeof buffer;
        reg.QueryValue(reinterpret_cast<BYTE *>(buffer), &size);
        buffer[std::size(buffer) - 1] = L'\0';
        out = buffer;
        if (out.size() > maxChars) {
            KVX_CFG_WARNING(function)(L"Registry value '%s' is longer than %d characters; ignored", name,
                                      static_cast<int>(maxChars));
            out.clear();
            return false;
        }
        return out.find_first_not_of(L" \t") != std::wstring::npos;
    };
    auto number = [&](const wchar_t *name) -> DWORD {
        reg.SetName(name);
        DWORD value = 0;
        DWORD size = sizeof value;
        reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);
        return value;
    };
    std::wstring server;
    std::wstring address;
    std::wstring proxyServer;
    std::wstring proxyPort;
    std::wstring trust;
    const bool hasServer = text(L"KorvexServerName", 255, server);
    const DWORD serverPort = number(L"KorvexServerPort");
    if (hasServer && server.find(L':') == std::wstring::npos && serverPort != 0) {
        server += L":" + std::to_wstring(serverPort);
    }
    const bool hasAddress = text(L"KorvexEmailAddr", 255, address);
    const DWORD secure = number(L"KorvexConnectionMethod");
    const DWORD proxy = number(L"ProxyChoice");
    const bool hasProxyServer = text(L"ProxyServerName", 255, proxyServer);
    const bool hasProxyPort = text(L"ProxyServerPort", 9, proxyPort);
    const bool hasTrust = text(L"KorvexTrustInvalidCertsUntil", 255, trust);

    SPropValue values[7] = {};
    ULONG n = 0;
    auto addText = [&](ULONG tag, bool present, std::wstring &value) {
        if (present) {
            values[n].ulPropTag = tag;
            values[n++].Value.lpszW = value.data();
        }
    };
    addText(PR_KORVEX_SERVER_NAME, hasServer, server);
    addText(PR_KORVEX_EMAIL_ADDRESS, hasAddress, address);
    values[n].ulPropTag = PR_KORVEX_USE_SECURE_CONXN;
    values[n++].Value.b = secure ? TRUE : FALSE;
    values[n].ulPropTag = PR_KORVEX_PROXY_OPTION_SELECTION;
    values[n++].Value.ul = proxy;
    addText(PR_KORVEX_PROXY_SERVER_NAME, hasProxyServer, proxyServer);
    addText(PR_KORVEX_PROXY_SERVER_PORT, hasProxyPort, proxyPort);
    addText(PR_KORVEX_TRUST_CERT_UNTIL, hasTrust, trust);
    config->SetProps(n, values, nullptr);
}

}  // namespace Korvex::Cfg

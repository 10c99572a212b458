#include "Account/CPersonasSync.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "Account/AccountSyncSupport.h"
#include "Account/IMAPISessionStackWrapperImpl.h"
#include "Context/COlkAccountHelper.h"
#include "Context/IStoreContext.h"
#include "Context/OlkAccountApi.h"
#include "Errors/C_Exception.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/MsgServiceAdmin2.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/PrimaryStore.h"
#include "Mapi/ProfileParams.h"
#include "Requests/GetIdentitiesRequest.h"
#include "Requests/GetIdentitiesResponse.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/RpcException.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/PersonaLock.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using AccountSync::Error;
using Mapi::NamedProps;
using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\CPersonasSync.cpp";
constexpr const char *kServiceName = "KVMS_Persona";
constexpr const wchar_t *kServiceNameW = L"KVMS_Persona";
constexpr ULONG kForceAccess = 0x00080000;  // MAPI_FORCE_ACCESS
constexpr LONG kMaxServiceRows = 0xFFFF;
// The profile's global section, {00020D0A-0000-0000-C000-000000000046}.
const MAPIUID kGlobalProfileSection = {
    {0x0A, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#define KVX_PERSONAS_NAME(name) L"Korvex::Sync::CPersonasSync::" L## #name


const wchar_t *TextOf(const SPropValue &value, ULONG tag)
{
    return value.ulPropTag == tag && value.Value.lpszW ? value.Value.lpszW : nullptr;
}

// The persona services' rows of the profile's provider table.
HRESULT PersonaRows(Mapi::IMsgServiceAdmin2 *admin, ScopedRowSet &rows)
{
    ScopedInterface<IMAPITable> table;
    HRESULT hr = admin->GetProviderTable(0, table.Out());
    if (FAILED(hr) || !table) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue name{};
    name.ulPropTag = PR_SERVICE_NAME_W;
    name.Value.lpszW = const_cast<wchar_t *>(kServiceNameW);
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_SERVICE_NAME_W;
    restriction.res.resProperty.lpProp = &name;
    hr = table->Restrict(&restriction, 0);
    if (SUCCEEDED(hr)) {
        hr = table->QueryRows(kMaxServiceRows, 0, rows.Out());
    }
    return hr;
}

// The provider and service UIDs of a row; false unless it has both.
bool UidsOf(const SRow &row, const SPropValue *&provider, const SPropValue *&service)
{
    provider = PpropFindProp(row.lpProps, row.cValues, PR_PROVIDER_UID);
    service = PpropFindProp(row.lpProps, row.cValues, PR_SERVICE_UID);
    return provider && service && provider->Value.bin.cb == sizeof(MAPIUID) &&
           service->Value.bin.cb == sizeof(MAPIUID);
}

// The persona id kept in the provider's section.
HRESULT SectionId(Mapi::IMsgServiceAdmin2 *admin, const SBinary &provider, std::wstring &id)
{
    ScopedInterface<IProfSect> section;
    HRESULT hr = admin->OpenProfileSection(reinterpret_cast<LPMAPIUID>(provider.lpb), nullptr, kForceAccess,
                                           section.Out());
    if (FAILED(hr) || !section) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    ScopedBuffer<SPropValue> value;
    hr = HrGetOneProp(section.Get(), PR_KORVEX_PERSONA_ID, value.Out());
    if (FAILED(hr) || !value || !TextOf(*value.Get(), PR_KORVEX_PERSONA_ID)) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    id = value->Value.lpszW;
    return S_OK;
}

}  // namespace

void *CPersonasSync::CIdentityConsumerImpl::BeginIdentity(const wchar_t *name, const wchar_t *id)
{
    IdentityInfo &info = m_identities.emplace_back();
    info.name = name ? name : L"";
    info.id = id ? id : L"";
    return &info;
}

void CPersonasSync::CIdentityConsumerImpl::AddAttribute(void *context, const wchar_t *name, const wchar_t *value)
{
    auto *info = static_cast<IdentityInfo *>(context);
    if (!info || !name) {
        return;
    }
    const std::wstring text = value ? value : L"";
    if (_wcsicmp(name, L"korvexPrefFromDisplay") == 0) {
        info->fromDisplayName = text;
    } else if (_wcsicmp(name, L"korvexPrefFromAddress") == 0) {
        info->fromAddress = text;
    } else if (_wcsicmp(name, L"korvexPrefReplyToEnabled") == 0) {
        info->replyToEnabled = _wcsicmp(text.c_str(), L"TRUE") == 0 ? TRUE : FALSE;
    } else if (_wcsicmp(name, L"korvexPrefReplyToDisplay") == 0) {
        info->replyToDisplayName = text;
    } else if (_wcsicmp(name, L"korvexPrefReplyToAddress") == 0) {
        info->replyToAddress = text;
    } else if (_wcsicmp(name, L"objectClass") == 0) {
        info->kind = _wcsicmp(text.c_str(), L"korvexIdentity") == 0    ? 1
                     : _wcsicmp(text.c_str(), L"korvexAclTarget") == 0 ? 2
                                                                      : 0;
    }
}

CPersonasSync::CPersonasSync(Store::IStoreContext *context, Rpc::KorvexConnection *connection)
    : m_pContext(context), m_pConnection(connection)
{
}

void CPersonasSync::SyncPersonas()
{
    if (!IsResyncDue()) {
        return;
    }
    Util::AutoCriticalSection lock(Util::g_csPersonas, TRUE);
    if (lock.Left()) {
        Comment()(L"Personas dialog/page open - skipping Persona sync.");
        return;
    }
    if (GetIdentityList()) {
        SaveToOutlookAccounts();
    }
}

bool CPersonasSync::IsResyncDue()
{
    return AccountSync::IsResyncDue(m_pContext ? m_pContext->GetInnerStore() : nullptr,
                                    NamedProps::PR_KORVEX_PERSONAS_LAST_SYNC_TIME, KVX_PERSONAS_NAME(IsResyncDue));
}

BOOL CPersonasSync::GetIdentityList()
{
    const wchar_t *function = KVX_PERSONAS_NAME(GetIdentityList);
    m_identities.clear();
    IMsgStore *store = m_pContext ? m_pContext->GetInnerStore() : nullptr;
    Mapi::NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    if (!names) {
        Error(kSource, function, __LINE__)(L"Failed to init named props for store.");
    } else {
        const ULONG replyName = NAMED_PROP(NamedProps::PR_KORVEX_REPLY_TO_NAME, PT_UNICODE, names);
        const ULONG replyAddress = NAMED_PROP(NamedProps::PR_KORVEX_REPLY_TO_EMAIL_ADDRESS, PT_UNICODE, names);
        SizedSPropTagArray(4, tags) = {
            4, {PR_SENT_REPRESENTING_NAME_W, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, replyName, replyAddress}};
        ULONG count = 0;
        ScopedBuffer<SPropValue> values;
        if (SUCCEEDED(store->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, values.Out())) &&
            values && count == 4) {
            const SPropValue *v = values.Get();
            const wchar_t *texts[4] = {TextOf(v[0], tags.aulPropTag[0]), TextOf(v[1], tags.aulPropTag[1]),
                                       TextOf(v[2], replyName), TextOf(v[3], replyAddress)};
            if (texts[0] || texts[1] || texts[2] || texts[3]) {
                IdentityInfo &current = m_identities.emplace_back();
                current.name = Util::GetLocalizedString(L"OPTION_PAGE_CURRENT");
                current.fromDisplayName = texts[0] ? texts[0] : L"";
                current.fromAddress = texts[1] ? texts[1] : L"";
                current.replyToEnabled = texts[2] || texts[3] ? TRUE : FALSE;
                current.replyToDisplayName = texts[2] ? texts[2] : L"";
                current.replyToAddress = texts[3] ? texts[3] : L"";
                current.local = 1;
            }
        }
    }
    std::wstring profile;
    if (m_pContext) {
        m_pContext->GetProfileName(profile);
    }
    Rpc::UserSession *session =
        profile.empty() ? Rpc::UserSession::GetInstance() : Rpc::UserSession::GetInstance(profile.c_str());
    if (!session) {
        Error(kSource, function, __LINE__)(L"Failed to retrieve UserSession object");
        return FALSE;
    }
    m_profileName = profile.empty() ? session->GetSessionProfileName() : profile;
    m_accountDisplayName = session->DisplayName() ? session->DisplayName() : L"";
    m_accountEmail = session->EmailAddress() ? session->EmailAddress() : L"";
    if (!m_pConnection) {
        Error(kSource, function, __LINE__)(L"Failed to retrieve Connection object");
        return FALSE;
    }
    try {
        // The sync run's connection reads its answers as streams: the request goes over a
        // copy that waits for its answer.
        Rpc::KorvexConnection connection(L"PersonasSync", *m_pConnection, FALSE);
        Rpc::GetIdentitiesRequest request;
        Rpc::Response *answer = nullptr;
        try {
            connection.SendRequestSynchronousKC(request, &answer, function, __LINE__);
        } catch (...) {
            Rpc::Response::Manager::DeleteResponse(answer);
            throw;
        }
        std::unique_ptr<Rpc::Response, void (*)(Rpc::Response *)> held(answer,
                                                                       &Rpc::Response::Manager::DeleteResponse);
        auto *identities = dynamic_cast<Rpc::GetIdentitiesResponse *>(answer);
        CIdentityConsumerImpl consumer(m_identities);
        if (!identities || !identities->Consume(&consumer)) {
            Error(kSource, function, __LINE__)(L"no identities could be read from the answer");
            return FALSE;
        }
    } catch (const Rpc::RpcException &e) {
        Error(kSource, function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        return FALSE;
    } catch (const Util::C_Exception &) {
        throw;
    } catch (...) {
        Error(kSource, function, __LINE__)(L"General failure.");
        return FALSE;
    }
    for (IdentityInfo &identity : m_identities) {
        if (identity.local || identity.kind == 2) {
            continue;
        }
        if (_wcsicmp(identity.name.c_str(), L"DEFAULT") == 0) {
            identity.isDefault = 1;
            if (identity.fromAddress.empty()) {
                identity.fromAddress = m_accountEmail;
            }
        }
        if (identity.fromDisplayName.empty()) {
            identity.fromDisplayName = m_accountDisplayName;
        }
    }
    return TRUE;
}

HRESULT CPersonasSync::ConfigurePersonaService(Mapi::IMsgServiceAdmin2 *admin, MAPIUID *service,
                                               const IdentityInfo &identity)
{
    SPropValue values[8] = {};
    const std::pair<ULONG, const std::wstring *> texts[] = {
        {PR_KORVEX_PERSONA_NAME, &identity.name},
        {PR_KORVEX_PERSONA_FROM_ADDRESS, &identity.fromAddress},
        {PR_KORVEX_PERSONA_FROM_NAME, &identity.fromDisplayName},
        {PR_KORVEX_PERSONA_REPLY_TO_ADDRESS, &identity.replyToAddress},
        {PR_KORVEX_PERSONA_REPLY_TO_NAME, &identity.replyToDisplayName},
        {PR_DISPLAY_NAME_W, &identity.name},
        {PR_KORVEX_PERSONA_ID, &identity.id},
    };
    ULONG count = 0;
    for (const auto &[tag, text] : texts) {
        values[count].ulPropTag = tag;
        values[count++].Value.lpszW = const_cast<wchar_t *>(text->c_str());
    }
    values[count].ulPropTag = PR_KORVEX_PERSONA_INSTANCE;
    values[count++].Value.b = TRUE;
    const HRESULT hr = admin->ConfigureMsgService(service, 0, 0, count, values);
    if (FAILED(hr)) {
        Error(kSource, KVX_PERSONAS_NAME(ConfigurePersonaService), __LINE__)(
            L"could not configure the persona service of '%s'. Error 0x%x", identity.id.c_str(),
            static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT CPersonasSync::CreatePersonaService(Mapi::IMsgServiceAdmin2 *admin, const IdentityInfo &identity)
{
    MAPIUID service{};
    HRESULT hr = admin->CreateMsgServiceEx(reinterpret_cast<LPTSTR>(const_cast<char *>(kServiceName)),
                                           reinterpret_cast<LPTSTR>(const_cast<char *>("")), 0, 0, &service);
    if (FAILED(hr)) {
        Error(kSource, KVX_PERSONAS_NAME(CreatePersonaService), __LINE__)(
            L"could not create a persona service. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = ConfigurePersonaService(admin, &service, identity);
    if (FAILED(hr)) {
        admin->DeleteMsgService(&service);
    }
    return hr;
}

const CPersonasSync::IdentityInfo *CPersonasSync::FindIdentityForService(const SBinary &provider,
                                                                         Mapi::IMsgServiceAdmin2 *admin,
                                                                         bool &readable)
{
    std::wstring id;
    readable = SUCCEEDED(SectionId(admin, provider, id));
    if (!readable) {
        return nullptr;
    }
    for (const IdentityInfo &identity : m_identities) {
        if (!identity.local && !identity.isDefault && !identity.id.empty() &&
            _wcsicmp(identity.id.c_str(), id.c_str()) == 0) {
            return &identity;
        }
    }
    return nullptr;
}

bool CPersonasSync::PersonaServiceExists(const SRowSet *rows, Mapi::IMsgServiceAdmin2 *admin,
                                         const IdentityInfo &identity)
{
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
        const SPropValue *provider = nullptr;
        const SPropValue *service = nullptr;
        std::wstring id;
        if (UidsOf(rows->aRow[r], provider, service) && SUCCEEDED(SectionId(admin, provider->Value.bin, id)) &&
            _wcsicmp(id.c_str(), identity.id.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

HRESULT CPersonasSync::SaveToOutlookAccounts()
{
    const wchar_t *function = KVX_PERSONAS_NAME(SaveToOutlookAccounts);
    HRESULT hr = S_OK;
    try {
        ScopedInterface<IMAPISession> session;
        if (FAILED(Mapi::GetGlobalMAPISession(session)) || !session) {
            return E_FAIL;
        }
        ScopedInterface<IProfSect> global;
        hr = session->OpenProfileSection(const_cast<LPMAPIUID>(&kGlobalProfileSection), nullptr, 0, global.Out());
        if (FAILED(hr)) {
            return hr;
        }
        ScopedInterface<IProfAdmin> profiles;
        ScopedInterface<IMsgServiceAdmin> services;
        if (FAILED(hr = MAPIAdminProfiles(0, profiles.Out()))) {
            return hr;
        }
        if (FAILED(hr = profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(m_profileName.c_str())),
                                                nullptr, 0, MAPI_UNICODE, services.Out()))) {
            return hr;
        }
        ScopedInterface<Mapi::IMsgServiceAdmin2> admin;
        if (FAILED(services->QueryInterface(Mapi::kIidMsgServiceAdmin2, reinterpret_cast<void **>(admin.Out()))) ||
            !admin) {
            return MAPI_E_NO_SUPPORT;
        }
        ScopedRowSet rows;
        if (FAILED(hr = PersonaRows(admin.Get(), rows))) {
            return hr;
        }
        // A service is deleted only when its section's id was read and no identity has it.
        for (ULONG r = 0; rows && r < rows->cRows; ++r) {
            const SPropValue *provider = nullptr;
            const SPropValue *service = nullptr;
            if (!UidsOf(rows->aRow[r], provider, service)) {
                continue;
            }
            bool readable = false;
            const IdentityInfo *owner = FindIdentityForService(provider->Value.bin, admin.Get(), readable);
            auto *uid = reinterpret_cast<LPMAPIUID>(service->Value.bin.lpb);
            if (owner) {
                hr = ConfigurePersonaService(admin.Get(), uid, *owner);
            } else if (readable) {
                hr = admin->DeleteMsgService(uid);
            } else {
                Error(kSource, function, __LINE__)(L"a persona service's section cannot be read; it is kept");
            }
        }
        if (FAILED(hr = PersonaRows(admin.Get(), rows))) {
            return hr;
        }
        Rpc::UserSession *user = Rpc::UserSession::GetInstance(m_profileName.c_str());
        for (const IdentityInfo &identity : m_identities) {
            if (identity.local) {
                continue;
            }
            if (identity.isDefault) {
                if (user) {
                    user->SetDefaultFromAndReplyTo(identity.fromDisplayName.c_str(), identity.fromAddress.c_str(),
                                                   identity.replyToEnabled ? identity.replyToDisplayName.c_str() : L"",
                                                   identity.replyToEnabled ? identity.replyToAddress.c_str() : L"");
                }
                continue;
            }
            if (identity.kind != 1) {
                continue;
            }
            if (identity.id.empty()) {
                Error(kSource, function, __LINE__)(L"identity '%s' has no id; no service is made for it",
                                                   identity.name.c_str());
                continue;
            }
            if (!PersonaServiceExists(rows.Get(), admin.Get(), identity)) {
                hr = CreatePersonaService(admin.Get(), identity);
            }
        }
        Store::Wrappers::IMAPISessionStackWrapperImpl wrapper(session.Get());
        Store::COlkAccountHelper helper(m_profileName, &wrapper);
        ScopedInterface<Store::IOlkAccountManager> manager;
        hr = CoCreateInstance(Store::kClsidOlkAccountManager, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                              Store::kIidOlkAccountManager, reinterpret_cast<void **>(manager.Out()));
        if (SUCCEEDED(hr) && manager) {
            Comment()(L"Forcing Outlook accounts syncronization with new personas data");
            hr = manager->Init(&helper, 0);
        }
        m_pContext->RefreshPersonas(session.Get());
    } catch (const Util::C_Exception &) {
        throw;
    } catch (...) {
        Error(kSource, function, __LINE__)(L"General failure.");
    }
    hr = AccountSync::StampNow(m_pContext->GetInnerStore(), NamedProps::PR_KORVEX_PERSONAS_LAST_SYNC_TIME);
    if (SUCCEEDED(hr)) {
        Comment()(L"PR_KORVEX_PERSONAS_LAST_SYNC_TIME updated.");
    }
    return hr;
}

}  // namespace Korvex::Sync

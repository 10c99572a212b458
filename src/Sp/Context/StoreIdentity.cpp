// The store context's identity: the store's Outlook account and the persona accounts read through
// the client's account manager, the store's names kept in step with the server account, the
// account stamped on messages the system makes, and whether a submitted message is the store's to
// send. A reading is built aside and swapped in under the identity lock, so readers on other
// threads see either the old identity or the new one.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "Account/IMAPISessionStackWrapperImpl.h"
#include "Context/COlkAccountHelper.h"
#include "Context/OlkAccount.h"
#include "Context/StoreContext.h"
#include "Context/StoreContextManager.h"
#include "Environment/OutlookEnvironment.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/PrimaryStore.h"
#include "Mapi/ProfileParams.h"
#include "Provider/KorvexMSProvider.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;

namespace {

constexpr const wchar_t *kIdentitySource = L"src\\Sp\\Context\\StoreIdentity.cpp";
constexpr ULONG kPrimarySendAcct = PROP_TAG(PT_UNICODE, 0x0E28);
constexpr ULONG kNextSendAcct = PROP_TAG(PT_UNICODE, 0x0E29);
constexpr wchar_t kPersonaServiceName[] = L"KVMS_Persona";
// The session's name and address are taken at most this long, terminator included.
constexpr size_t kAccountInfoChars = 256;
// The cached store display name is kept at most this long.
constexpr size_t kMaxStoreDisplayName = 99;
constexpr ULONG kRecipientRowsPerRead = 10;
#ifndef MAPI_FORCE_ACCESS
constexpr ULONG MAPI_FORCE_ACCESS = 0x00080000;
#endif

TraceVarArgs IdentityError(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kIdentitySource, function, line, false);
}

TraceVarArgs IdentityWarning(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Warning, kIdentitySource, function, line, false);
}

TraceVarArgs IdentityComment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }

std::string NarrowText(const std::wstring &text)
{
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    }
    return out;
}

// The text cut to fit a buffer of kAccountInfoChars characters with its terminator.
std::wstring Bounded(const wchar_t *text)
{
    wchar_t buffer[kAccountInfoChars] = {};
    if (text) {
        wcsncpy(buffer, text, kAccountInfoChars - 1);
        buffer[kAccountInfoChars - 1] = L'\0';
    }
    return buffer;
}

bool IsUid(const std::optional<std::vector<BYTE>> &bytes, const MAPIUID &uid)
{
    return bytes && bytes->size() == sizeof(MAPIUID) && std::memcmp(bytes->data(), uid.ab, sizeof(MAPIUID)) == 0;
}

const wchar_t *TextOf(const SPropValue &value, ULONG tag)
{
    return value.ulPropTag == tag && value.Value.lpszW ? value.Value.lpszW : nullptr;
}

std::vector<BYTE> EntryIdBytes(IMAPIProp *object)
{
    ScopedBuffer<SPropValue> value;
    if (!object || FAILED(HrGetOneProp(object, PR_ENTRYID, value.Out())) || !value || value->ulPropTag != PR_ENTRYID) {
        return {};
    }
    return std::vector<BYTE>(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
}

Mapi::MapiWString Mapped(const std::optional<std::wstring> &text)
{
    return text ? Mapi::MapiWString(text->c_str()) : Mapi::MapiWString();
}

// Writes the values and saves the object, each failed step logged with its own text.
void WriteAndSave(IMAPIProp *object, ULONG count, SPropValue *values, const wchar_t *setFailed,
                  const wchar_t *saveFailed)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::ValidateAccountInfo";
    HRESULT hr = object->SetProps(count, values, nullptr);
    if (FAILED(hr)) {
        IdentityError(function, __LINE__)(setFailed, static_cast<unsigned>(hr));
    } else if (FAILED(hr = object->SaveChanges(KEEP_OPEN_READWRITE))) {
        IdentityError(function, __LINE__)(saveFailed, static_cast<unsigned>(hr));
    }
}

}  // namespace

// One reading of the identity, built before it replaces the context's.
struct StoreContext::Identity {
    bool accountFound = false;
    Mapi::MapiWString accountName;
    Mapi::MapiWString accountStamp;
    Mapi::MapiWString sendStamp;
    bool hasPrefsUid = false;
    MAPIUID prefsUid{};
    bool personasRead = false;
    std::map<std::wstring, CPersona, NoCaseLess> personas;
};

namespace {

// Points the account's delivery store at this store unless it names it already; true when the
// account changed.
bool DeliverToStore(OlkAccount &account, IMsgStore *store, const std::vector<BYTE> &storeEid)
{
    if (!store || storeEid.empty()) {
        return false;
    }
    const std::optional<std::vector<BYTE>> delivery = account.Binary(kPropAcctDeliveryStore);
    if (delivery && !delivery->empty()) {
        ULONG same = 0;
        const HRESULT hr = store->CompareEntryIDs(
            static_cast<ULONG>(delivery->size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(delivery->data())),
            static_cast<ULONG>(storeEid.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(storeEid.data())), 0,
            &same);
        if (SUCCEEDED(hr) && same) {
            return false;
        }
    }
    return SUCCEEDED(account.SetBinary(kPropAcctDeliveryStore, storeEid.data(), static_cast<DWORD>(storeEid.size())));
}

void SaveAccount(OlkAccount &account, const wchar_t *function)
{
    const HRESULT hr = account.Save();
    if (FAILED(hr)) {
        IdentityError(function, __LINE__)(L"could not save the Outlook account, hr: %x", static_cast<unsigned>(hr));
    }
}

}  // namespace

void StoreContext::InitializeOutlookIdentity(IMAPISupport *support, IMAPISession *session)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::InitializeOutlookIdentity";
    CLogBlock block(AreaGeneral, FnInternal, function, IdText());
    if (!support) {
        IdentityError(function, __LINE__)(L"NULL support object");
        return;
    }
    ScopedInterface<IMAPISession> global;
    if (!session) {
        Mapi::GetGlobalMAPISession(global);
        session = global.Get();
        if (!session) {
            return;
        }
    }
    const std::wstring profile =
        m_profileParams.wsProfileName.empty() ? m_profileName : std::wstring(m_profileParams.wsProfileName.c_str());
    const std::string narrowProfile = NarrowText(profile);
    ScopedInterface<IProfAdmin> profiles;
    ScopedInterface<IMsgServiceAdmin> services;
    if (FAILED(MAPIAdminProfiles(0, profiles.Out())) || !profiles ||
        FAILED(profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>(narrowProfile.c_str())), nullptr, 0,
                                       0, services.Out())) ||
        !services) {
        return;
    }
    Wrappers::IMAPISessionStackWrapperImpl wrapper(session);
    COlkAccountHelper helper(profile, &wrapper);
    ScopedInterface<IOlkAccountManager> manager;
    if (FAILED(CoCreateInstance(kClsidOlkAccountManager, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                kIidOlkAccountManager, reinterpret_cast<void **>(manager.Out()))) ||
        !manager || FAILED(manager->Init(&helper, kAcctInitNoSyncMapiAccts))) {
        return;
    }
    std::vector<OlkAccount> accounts;
    if (FAILED(OlkAccount::MailAccounts(manager.Get(), accounts))) {
        return;
    }
    const std::vector<BYTE> storeEid = EntryIdBytes(m_pInnerStore);
    Identity fresh;
    for (OlkAccount &account : accounts) {
        if (!IsUid(account.Binary(kPropMapiServiceUid), m_profileParams.uidService)) {
            continue;
        }
        fresh.accountFound = true;
        std::wstring name = account.Text(kPropAcctName).value_or(std::wstring());
        Rpc::UserSession *user = Rpc::UserSession::GetInstance(m_profileName.c_str());
        const std::wstring userName = user && user->DisplayName() ? user->DisplayName() : L"";
        const std::wstring profileName = m_profileParams.wsDisplayName.c_str();
        const size_t at = profileName.empty() ? std::wstring::npos : name.find(profileName);
        if (!userName.empty() && userName != profileName && at != std::wstring::npos) {
            name = name.substr(0, at) + userName;
            IdentityComment()(L"Renaming the Outlook account to '%s'", name.c_str());
            if (SUCCEEDED(account.SetText(kPropAcctName, name))) {
                SaveAccount(account, function);
            }
        }
        fresh.accountName = name.c_str();
        fresh.accountStamp = Mapped(account.Text(kPropAcctStamp));
        fresh.sendStamp = Mapped(account.Text(kPropAcctSendStamp));
        if (IsPrimaryStore()) {
            const std::optional<std::vector<BYTE>> prefs = account.Binary(kPropAcctPreferencesUid);
            if (prefs && prefs->size() == sizeof(MAPIUID)) {
                std::memcpy(fresh.prefsUid.ab, prefs->data(), sizeof(MAPIUID));
                fresh.hasPrefsUid = true;
            }
            if (DeliverToStore(account, m_pInnerStore, storeEid)) {
                SaveAccount(account, function);
            }
        }
        break;
    }
    if (IsPrimaryStore()) {
        ReadPersonas(support, services.Get(), accounts, storeEid, fresh);
    }
    Util::AutoCriticalSection lock(m_csIdentity);
    if (fresh.accountFound) {
        m_accountName = fresh.accountName;
        m_accountStamp = fresh.accountStamp;
        m_sendStamp = fresh.sendStamp;
        if (fresh.hasPrefsUid) {
            m_accountPrefsUid = fresh.prefsUid;
            m_bHasAccountPrefsUid = TRUE;
        }
    }
    if (fresh.personasRead) {
        m_personas.swap(fresh.personas);
    }
}

void StoreContext::ReadPersonas(IMAPISupport *support, IMsgServiceAdmin *services, std::vector<OlkAccount> &accounts,
                                const std::vector<BYTE> &storeEid, Identity &fresh)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::InitializeOutlookIdentity";
    if (Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore)) {
        SizedSPropTagArray(4, stale) = {4,
                                        {PR_SENT_REPRESENTING_NAME_W, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W,
                                         NAMED_PROP(Mapi::NamedProps::PR_KORVEX_REPLY_TO_NAME, PT_UNICODE, names),
                                         NAMED_PROP(Mapi::NamedProps::PR_KORVEX_REPLY_TO_EMAIL_ADDRESS, PT_UNICODE,
                                                    names)}};
        m_pInnerStore->DeleteProps(reinterpret_cast<LPSPropTagArray>(&stale), nullptr);
    }
    fresh.personasRead = true;
    for (OlkAccount &account : accounts) {
        const std::optional<std::wstring> service = account.Text(kPropAcctServiceName);
        if (!service || *service != kPersonaServiceName) {
            continue;
        }
        CPersona persona;
        persona.m_personaAccountName = Mapped(account.Text(kPropAcctName));
        persona.m_personaAccountStamp = Mapped(account.Text(kPropAcctStamp));
        persona.m_personaSendStamp = Mapped(account.Text(kPropAcctSendStamp));
        const std::optional<std::vector<BYTE>> uid = account.Binary(kPropMapiServiceUid);
        HRESULT hr = uid && uid->size() == sizeof(MAPIUID)
                         ? GetPersonaProperties(services, reinterpret_cast<const MAPIUID *>(uid->data()), persona)
                         : MAPI_E_NOT_FOUND;
        if (SUCCEEDED(hr) && persona.m_personaSendStamp.empty()) {
            IdentityWarning(function, __LINE__)(L"persona '%s' has no send stamp; left out",
                                                persona.m_personaAddress.c_str());
            hr = MAPI_E_NOT_FOUND;
        }
        if (SUCCEEDED(hr)) {
            ULONG cb = 0;
            LPENTRYID eid = nullptr;
            hr = support->CreateOneOff(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(persona.m_personaDisplayName.c_str())),
                                       reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"SMTP")),
                                       reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(persona.m_personaAddress.c_str())),
                                       MAPI_UNICODE, &cb, &eid);
            ScopedBuffer<ENTRYID> heldEid(eid);
            if (SUCCEEDED(hr) && eid) {
                persona.m_personaEid = Mapi::CEntryID(cb, eid);
                ULONG type = 0;
                IUnknown *opened = nullptr;
                if (SUCCEEDED(support->OpenEntry(cb, eid, &IID_IMailUser, 0, &type, &opened)) && opened) {
                    ScopedInterface<IUnknown> user(opened);
                    ScopedBuffer<SPropValue> key;
                    if (SUCCEEDED(HrGetOneProp(static_cast<IMAPIProp *>(static_cast<IMailUser *>(opened)),
                                               PR_SEARCH_KEY, key.Out())) &&
                        key && key->ulPropTag == PR_SEARCH_KEY && key->Value.bin.cb) {
                        persona.m_personaSearchKey = key->Value.bin;
                    }
                }
                fresh.personas[persona.m_personaSendStamp.c_str()] = persona;
            } else {
                IdentityError(function, __LINE__)(L"CreateOneOff for persona '%s' failed, hr: %x",
                                                  persona.m_personaAddress.c_str(), static_cast<unsigned>(hr));
            }
        }
        bool changed = DeliverToStore(account, m_pInnerStore, storeEid);
        const std::optional<DWORD> value = account.Long(kPropAcctPersonaValue);
        if (!value || *value == 0) {
            changed = SUCCEEDED(account.SetLong(kPropAcctPersonaValue, 1)) || changed;
        }
        if (changed) {
            SaveAccount(account, function);
        }
    }
}

HRESULT StoreContext::GetPersonaProperties(IMsgServiceAdmin *services, const MAPIUID *serviceUid, CPersona &persona)
{
    if (!services || !serviceUid) {
        return E_INVALIDARG;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = services->GetProviderTable(0, table.Out());
    if (FAILED(hr) || !table) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue uid{};
    uid.ulPropTag = PR_SERVICE_UID;
    uid.Value.bin = {sizeof(MAPIUID), reinterpret_cast<LPBYTE>(const_cast<MAPIUID *>(serviceUid))};
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_SERVICE_UID;
    restriction.res.resProperty.lpProp = &uid;
    if (FAILED(hr = table->FindRow(&restriction, BOOKMARK_BEGINNING, 0))) {
        return hr;
    }
    ScopedRowSet rows;
    if (FAILED(hr = table->QueryRows(1, 0, rows.Out()))) {
        return hr;
    }
    const SPropValue *provider =
        rows && rows->cRows ? PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_PROVIDER_UID) : nullptr;
    if (!provider || provider->Value.bin.cb != sizeof(MAPIUID)) {
        return MAPI_E_NOT_FOUND;
    }
    ScopedInterface<IProfSect> section;
    hr = services->OpenProfileSection(reinterpret_cast<LPMAPIUID>(provider->Value.bin.lpb), nullptr, MAPI_FORCE_ACCESS,
                                      section.Out());
    if (FAILED(hr) || !section) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(2, tags) = {2, {PR_KORVEX_PERSONA_FROM_ADDRESS, PR_KORVEX_PERSONA_FROM_NAME}};
    ULONG count = 0;
    SPropValue *raw = nullptr;
    hr = section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &raw);
    ScopedBuffer<SPropValue> values(raw);
    if (FAILED(hr)) {
        return hr;
    }
    const wchar_t *address = raw && count == 2 ? TextOf(raw[0], PR_KORVEX_PERSONA_FROM_ADDRESS) : nullptr;
    const wchar_t *name = raw && count == 2 ? TextOf(raw[1], PR_KORVEX_PERSONA_FROM_NAME) : nullptr;
    persona.m_personaAddress = address ? address : L"";
    persona.m_personaDisplayName = name ? name : persona.m_personaAddress;
    return persona.m_personaAddress.empty() ? MAPI_E_BAD_VALUE : S_OK;
}

void StoreContext::RefreshPersonas(IMAPISession *session)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::RefreshPersonas";
    CLogBlock block(AreaGeneral, FnInternal, function, IdText());
    try {
        IMAPISupport *support = Rpc::UserSession::GetSupportObject();
        if (!support) {
            IdentityError(function, __LINE__)(L"Failed to get support object");
        } else {
            InitializeOutlookIdentity(support, session);
        }
        ValidateAccountInfo();
    } catch (...) {
        IdentityError(function, __LINE__)(L"Got unexpected exception");
    }
}

void StoreContext::ValidateAccountInfo()
{
    const wchar_t *function = L"Korvex::Store::StoreContext::ValidateAccountInfo";
    CLogBlock block(AreaGeneral, FnInternal, function, IdText());
    Rpc::UserSession *user = Rpc::UserSession::GetInstance(m_profileName.c_str());
    if (!user || !IsPrimaryStore()) {
        return;
    }
    const wchar_t *userName = user->DisplayName();
    const wchar_t *userAddress = user->EmailAddress();
    if (!userName || !*userName || !userAddress || !*userAddress) {
        return;
    }
    const std::wstring displayName = Bounded(userName);
    const std::wstring address = Bounded(userAddress);
    wchar_t brand[32] = {};
    Util::GetBrand(brand);
    const std::wstring prefix = std::wstring(brand) + L" - ";
    const wchar_t *cached = GetStoreDisplayName();
    const bool upToDate = (!cached || prefix != cached) && displayName == m_profileParams.wsDisplayName.c_str();
    IdentityComment()(L"store name is %s\n", cached ? cached : L"");
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(m_profileName.c_str());
    if (!upToDate && !UpdateStoreDisplayName(support, displayName)) {
        return;
    }
    if (address != m_profileParams.wsFullEmailAddress.c_str()) {
        UpdateOwnerEmail(address);
    }
    Mapi::ProfileParams params;
    const HRESULT hr = support ? Mapi::GetProfileParams(support, &params) : E_FAIL;
    if (FAILED(hr)) {
        IdentityError(function, __LINE__)(L"could not get the profile params: %x", static_cast<unsigned>(hr));
    } else {
        KorvexMSProvider::SetIdentityProps(support, params);
    }
    m_bAccountInfoValidated = true;
}

// The store's name and the two profile sections' copies follow the account's new display name;
// false when the service's section cannot be reached, which ends the check.
bool StoreContext::UpdateStoreDisplayName(IMAPISupport *support, const std::wstring &displayName)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::ValidateAccountInfo";
    IdentityComment()(L"Display name has changed from %s to %s\n", m_profileParams.wsDisplayName.c_str(),
                      displayName.c_str());
    ScopedInterface<IProfSect> provider;
    HRESULT hr = support ? support->OpenProfileSection(nullptr, MAPI_MODIFY, provider.Out()) : E_FAIL;
    if (FAILED(hr) || !provider) {
        IdentityError(function, __LINE__)(
            L"ValidateDisplayName - could not open default profile section. Unable to update display name");
        return true;
    }
    IdentityComment()(L"Updating display name\n");
    wchar_t brand[32] = {};
    Util::GetBrand(brand);
    const std::wstring storeName = std::wstring(brand) + L" - " + displayName;
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore);
    SPropValue storeValues[2] = {};
    storeValues[0].ulPropTag = PR_DISPLAY_NAME_W;
    storeValues[0].Value.lpszW = const_cast<wchar_t *>(storeName.c_str());
    storeValues[1].ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_OWNER_NAME, PT_UNICODE, names);
    storeValues[1].Value.lpszW = const_cast<wchar_t *>(displayName.c_str());
    WriteAndSave(m_pInnerStore, names ? 2 : 1, storeValues, L"Display info: Failed to set props on store: Error 0x%x",
                 L"Display info: Failed to save changes on store: Error 0x%x");
    SPropValue name{};
    name.ulPropTag = PR_KORVEX_DISPLAY_NAME;
    name.Value.lpszW = const_cast<wchar_t *>(displayName.c_str());
    WriteAndSave(provider.Get(), 1, &name, L"Failed to set props on provider profile: Error 0x%x",
                 L"Failed to save changes on provider profile: Error 0x%x");
    ScopedBuffer<SPropValue> serviceUid;
    hr = HrGetOneProp(provider.Get(), PR_SERVICE_UID, serviceUid.Out());
    if (FAILED(hr) || !serviceUid || serviceUid->Value.bin.cb != sizeof(MAPIUID)) {
        IdentityError(function, __LINE__)(L" Getting PR_SERVICE_UID returned %#010x",
                                          static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return false;
    }
    ScopedInterface<IProfSect> service;
    hr = support->OpenProfileSection(reinterpret_cast<LPMAPIUID>(serviceUid->Value.bin.lpb), MAPI_MODIFY,
                                     service.Out());
    if (FAILED(hr) || !service) {
        IdentityError(function, __LINE__)(L" Opening service profsect returned %#010x",
                                          static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
        return false;
    }
    WriteAndSave(service.Get(), 1, &name, L"Failed to set props on service profile: Error 0x%x",
                 L"Failed to save changes on service profile: Error 0x%x");
    m_profileParams.wsDisplayName = displayName.c_str();
    const size_t length = displayName.size() > kMaxStoreDisplayName ? kMaxStoreDisplayName : displayName.size();
    auto *cachedName = new wchar_t[length + 1];
    std::wmemcpy(cachedName, displayName.c_str(), length);
    cachedName[length] = L'\0';
    delete[] m_pszStoreDisplayName;
    m_pszStoreDisplayName = cachedName;
    return true;
}

void StoreContext::UpdateOwnerEmail(const std::wstring &address)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::ValidateAccountInfo";
    IdentityComment()(L"Account address has changed from %s to %s\n", m_profileParams.wsFullEmailAddress.c_str(),
                      address.c_str());
    IdentityComment()(L"Updating account address\n");
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore);
    SPropValue value{};
    value.ulPropTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_OWNER_EMAIL, PT_UNICODE, names);
    value.Value.lpszW = const_cast<wchar_t *>(address.c_str());
    if (!names) {
        IdentityError(function, __LINE__)(L"EmailAddr: Failed to set prop on store: Error 0x%x",
                                          static_cast<unsigned>(E_FAIL));
    } else {
        WriteAndSave(m_pInnerStore, 1, &value, L"EmailAddr: Failed to set prop on store: Error 0x%x",
                     L"EmailAddr: Failed to save changes on store: Error 0x%x");
    }
    m_profileParams.wsFullEmailAddress = address.c_str();
}

bool StoreContext::ResolvePersona(IMAPIProp *object, CPersona &persona)
{
    ScopedInterface<IMessage> message;
    ScopedInterface<IMAPITable> table;
    if (!object || FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()))) || !message ||
        FAILED(message->GetRecipientTable(MAPI_UNICODE, table.Out())) || !table) {
        return false;
    }
    SizedSPropTagArray(3, columns) = {3, {PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W, PR_RECIPIENT_TYPE}};
    SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_RECIPIENT_TYPE, TABLE_SORT_ASCEND}}};
    if (FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
        FAILED(table->SortTable(reinterpret_cast<LPSSortOrderSet>(&order), 0))) {
        return false;
    }
    std::map<std::wstring, CPersona, NoCaseLess> personas;
    {
        Util::AutoCriticalSection lock(m_csIdentity);
        personas = m_personas;
    }
    const std::wstring owner = m_profileParams.wsFullEmailAddress.c_str();
    const CPersona *found = nullptr;
    for (;;) {
        ScopedRowSet rows;
        if (FAILED(table->QueryRows(kRecipientRowsPerRead, 0, rows.Out())) || !rows || rows->cRows == 0) {
            break;
        }
        for (ULONG r = 0; r < rows->cRows; ++r) {
            const SRow &row = rows->aRow[r];
            const wchar_t *address = row.cValues > 1 ? TextOf(row.lpProps[0], PR_EMAIL_ADDRESS_W) : nullptr;
            const wchar_t *type = row.cValues > 1 ? TextOf(row.lpProps[1], PR_ADDRTYPE_W) : nullptr;
            if (!address || !*address || !type || !*type) {
                continue;
            }
            if (_wcsicmp(address, owner.c_str()) == 0) {
                return false;
            }
            for (const auto &[stamp, candidate] : personas) {
                if (!found && _wcsicmp(candidate.m_personaAddress.c_str(), address) == 0) {
                    found = &candidate;
                }
            }
        }
    }
    if (found) {
        persona = *found;
    }
    return found != nullptr;
}

BOOL StoreContext::IsPersonaEmail(const wchar_t *address)
{
    if (!IsPrimaryStore() || !address) {
        return FALSE;
    }
    Util::AutoCriticalSection lock(m_csIdentity);
    for (const auto &[stamp, persona] : m_personas) {
        if (std::wcscmp(persona.m_personaAddress.c_str(), address) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL StoreContext::IsPersonaSendStamp(const wchar_t *sendStamp)
{
    if (!IsPrimaryStore() || !sendStamp) {
        return FALSE;
    }
    Util::AutoCriticalSection lock(m_csIdentity);
    return m_personas.count(sendStamp) ? TRUE : FALSE;
}

BOOL StoreContext::DoWeNeedToSubmitThisMessage(IMessage *message)
{
    ScopedBuffer<SPropValue> stamp;
    if (!message || FAILED(HrGetOneProp(message, kPrimarySendAcct, stamp.Out())) || !stamp ||
        stamp->ulPropTag != kPrimarySendAcct || !stamp->Value.lpszW) {
        return TRUE;
    }
    Mapi::MapiWString own;
    {
        Util::AutoCriticalSection lock(m_csIdentity);
        own = m_sendStamp;
    }
    SPropValue mine{};
    mine.ulPropTag = kPrimarySendAcct;
    mine.Value.lpszW = const_cast<wchar_t *>(own.c_str());
    if (FPropCompareProp(stamp.Get(), RELOP_EQ, &mine)) {
        return TRUE;
    }
    return IsPersonaSendStamp(stamp->Value.lpszW);
}

// Stamps the store's account, or the persona a received message is addressed to, on a message the
// system makes; the object is not saved.
HRESULT StoreContext::ApplyOutlookAccountProperties(IMAPIProp *object, BOOL receivedBy, BOOL)
{
    const wchar_t *function = L"Korvex::Store::StoreContext::ApplyOutlookAccountProperties";
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore);
    if (!names || !object) {
        IdentityError(function, __LINE__)(
            L"StoreContextImpl::ApplyOutlookAccountProperties() - could not apply name props...");
        return E_FAIL;
    }
    CPersona persona;
    const bool toPersona = receivedBy && IsPrimaryStore() && ResolvePersona(object, persona);
    Mapi::MapiWString accountName;
    Mapi::MapiWString accountStamp;
    Mapi::MapiWString sendStamp;
    {
        Util::AutoCriticalSection lock(m_csIdentity);
        accountName = toPersona ? persona.m_personaAccountName : m_accountName;
        accountStamp = toPersona ? persona.m_personaAccountStamp : m_accountStamp;
        sendStamp = toPersona ? persona.m_personaSendStamp : m_sendStamp;
    }
    SPropValue values[14] = {};
    ULONG count = 0;
    auto text = [&](ULONG tag, const wchar_t *value) {
        values[count].ulPropTag = tag;
        values[count++].Value.lpszW = const_cast<wchar_t *>(value ? value : L"");
    };
    auto binary = [&](ULONG tag, SBinary value) {
        values[count].ulPropTag = tag;
        values[count++].Value.bin = value;
    };
    text(NAMED_PROP(Mapi::NamedProps::PidLidInternetAccountName, PT_UNICODE, names), accountName.c_str());
    text(NAMED_PROP(Mapi::NamedProps::PidLidInternetAccountStamp, PT_UNICODE, names), accountStamp.c_str());
    text(kPrimarySendAcct, sendStamp.c_str());
    text(kNextSendAcct, sendStamp.c_str());
    if (receivedBy) {
        IStoreContext *primary = nullptr;
        if (!g_StoreContextManager.GetPrimaryStoreContext(m_profileName.c_str(), &primary) || !primary) {
            IdentityError(function, __LINE__)(L"could not obtain primary store context");
            return E_FAIL;
        }
        primary->Release();
        const wchar_t *name = toPersona ? persona.m_personaDisplayName.c_str() : GetStoreOwnerDisplayName();
        const wchar_t *address = toPersona ? persona.m_personaAddress.c_str() : GetStoreOwnerEmail();
        const SBinary eid = toPersona ? *static_cast<SBinary *>(persona.m_personaEid) : GetOwnerEntryID();
        const SBinary key = toPersona ? *static_cast<SBinary *>(persona.m_personaSearchKey) : GetOwnerSearchKey();
        for (ULONG tag : {PR_RECEIVED_BY_NAME_W, PR_RCVD_REPRESENTING_NAME_W}) {
            text(tag, name);
        }
        for (ULONG tag : {PR_RECEIVED_BY_ADDRTYPE_W, PR_RCVD_REPRESENTING_ADDRTYPE_W}) {
            text(tag, L"SMTP");
        }
        for (ULONG tag : {PR_RECEIVED_BY_EMAIL_ADDRESS_W, PR_RCVD_REPRESENTING_EMAIL_ADDRESS_W}) {
            text(tag, address);
        }
        for (ULONG tag : {PR_RECEIVED_BY_ENTRYID, PR_RCVD_REPRESENTING_ENTRYID}) {
            binary(tag, eid);
        }
        for (ULONG tag : {PR_RECEIVED_BY_SEARCH_KEY, PR_RCVD_REPRESENTING_SEARCH_KEY}) {
            binary(tag, key);
        }
    }
    return object->SetProps(count, values, nullptr);
}

SBinary StoreContext::GetOwnerSearchKey()
{
    const wchar_t *function = L"Korvex::Store::StoreContext::GetOwnerSearchKey";
    {
        Util::AutoCriticalSection lock(m_csIdentity);
        if (m_cbOwnerSearchKey) {
            return SBinary{m_cbOwnerSearchKey, m_ownerSearchKey};
        }
    }
    IdentityComment()(L"Getting owner's PR_SEARCH_KEY (%s/%s)", m_profileName.c_str(), GetStoreOwnerDisplayName());
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(m_profileName.c_str());
    if (!support) {
        IdentityError(function, __LINE__)(L"Failed to get support object");
        return SBinary{0, nullptr};
    }
    ULONG type = 0;
    IUnknown *opened = nullptr;
    HRESULT hr = m_ownerEid ? support->OpenEntry(m_cbOwnerEid, reinterpret_cast<LPENTRYID>(m_ownerEid), nullptr,
                                                 MAPI_BEST_ACCESS, &type, &opened)
                            : MAPI_E_NOT_FOUND;
    ScopedInterface<IUnknown> user(opened);
    ScopedInterface<IMAPIProp> props;
    ScopedBuffer<SPropValue> key;
    if (FAILED(hr) || !opened) {
        IdentityError(function, __LINE__)(L"could not open the owner's entry, hr: %x",
                                          static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return SBinary{0, nullptr};
    }
    if (FAILED(hr = opened->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(props.Out()))) || !props ||
        FAILED(hr = HrGetOneProp(props.Get(), PR_SEARCH_KEY, key.Out())) || !key || !key->Value.bin.cb) {
        IdentityError(function, __LINE__)(L"could not read the owner's PR_SEARCH_KEY, hr: %x",
                                          static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return SBinary{0, nullptr};
    }
    void *copy = nullptr;
    if (FAILED(hr = Mapi::Memory::AllocateBuffer(key->Value.bin.cb, &copy)) || !copy) {
        IdentityError(function, __LINE__)(L"could not copy the owner's PR_SEARCH_KEY, hr: %x",
                                          static_cast<unsigned>(hr));
        return SBinary{0, nullptr};
    }
    std::memcpy(copy, key->Value.bin.lpb, key->Value.bin.cb);
    Util::AutoCriticalSection lock(m_csIdentity);
    if (m_cbOwnerSearchKey) {
        Mapi::Memory::FreeBuffer(copy);  // another thread fetched it meanwhile
    } else {
        m_ownerSearchKey = static_cast<BYTE *>(copy);
        m_cbOwnerSearchKey = key->Value.bin.cb;
    }
    return SBinary{m_cbOwnerSearchKey, m_ownerSearchKey};
}

MAPIUID *StoreContext::GetAccountPrefsUID()
{
    Util::AutoCriticalSection lock(m_csIdentity);
    return m_bHasAccountPrefsUid ? &m_accountPrefsUid : nullptr;
}

BOOL StoreContext::IsDefaultProvider(const char *profileName, const MAPIUID *providerUid)
{
    ScopedInterface<IProfAdmin> profiles;
    ScopedInterface<IMsgServiceAdmin> services;
    ScopedInterface<IMAPITable> table;
    SizedSPropTagArray(2, columns) = {2, {PR_RESOURCE_FLAGS, PR_PROVIDER_UID}};
    if (!profileName || !providerUid || FAILED(MAPIAdminProfiles(0, profiles.Out())) || !profiles ||
        FAILED(profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>(profileName)), nullptr, 0, 0,
                                       services.Out())) ||
        !services || FAILED(services->GetProviderTable(0, table.Out())) || !table ||
        FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        return TRUE;
    }
    SPropValue uid{};
    uid.ulPropTag = PR_PROVIDER_UID;
    uid.Value.bin = {sizeof(MAPIUID), reinterpret_cast<LPBYTE>(const_cast<MAPIUID *>(providerUid))};
    SRestriction both[2] = {};
    both[0].rt = RES_PROPERTY;
    both[0].res.resProperty.relop = RELOP_EQ;
    both[0].res.resProperty.ulPropTag = PR_PROVIDER_UID;
    both[0].res.resProperty.lpProp = &uid;
    both[1].rt = RES_BITMASK;
    both[1].res.resBitMask.relBMR = BMR_NEZ;
    both[1].res.resBitMask.ulPropTag = PR_RESOURCE_FLAGS;
    both[1].res.resBitMask.ulMask = STATUS_DEFAULT_STORE;
    SRestriction restriction{};
    restriction.rt = RES_AND;
    restriction.res.resAnd.cRes = 2;
    restriction.res.resAnd.lpRes = both;
    return table->FindRow(&restriction, BOOKMARK_BEGINNING, 0) == MAPI_E_NOT_FOUND ? FALSE : TRUE;
}

}  // namespace Korvex::Store

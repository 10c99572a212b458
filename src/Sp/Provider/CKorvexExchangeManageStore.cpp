#include "Provider/CKorvexExchangeManageStore.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>
#include <string>
#include <vector>

#include "Context/StoreContextManager.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/ProfileParams.h"
#include "Provider/KorvexMsgStore.h"
#include "Mapi/MsgServiceAdmin2.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Settings/PasswordProtection.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Sp\\Provider\\CKorvexExchangeManageStore.cpp";
const wchar_t kCreateName[] = L"Korvex::Store::CKorvexExchangeManageStore::CreateStoreEntryID";
constexpr ULONG kForceAccess = MAPI_MODIFY | 0x00080000;  // MAPI_FORCE_ACCESS
constexpr LONG kGalBatchRows = 256;
constexpr ULONG kSourceKeySize = 4;
constexpr ULONG kFolderEntryIdSize = 24;
// The delegate user's GAL entry id in the delegate service's section.
constexpr ULONG PR_KORVEX_DELEGATE_USER_ENTRY_ID = PROP_TAG(PT_BINARY, 0x6653);

TraceVarArgs Remark() { return TraceVarArgs(true, false, AreaMAPI, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

void Separator(size_t width)
{
    const std::wstring line(width, L'=');
    Remark()(L"%s", line.c_str());
}

std::wstring Wide(const char *text)
{
    if (!text || !*text) {
        return std::wstring();
    }
    const int chars = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(chars > 0 ? chars : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), chars);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

// The protected password handed to the new service through the current service's section: once
// written it is deleted again on every way out of the call.
class PasswordHandover {
public:
    ~PasswordHandover() { Remove(); }

    void Hand()
    {
        const wchar_t *function = kCreateName;
        IMAPISupport *support = Rpc::UserSession::GetSupportObject();
        if (!support) {
            ErrorLine(function, __LINE__)(L"Failed to get support object");
            return;
        }
        ScopedInterface<IProfSect> own;
        HRESULT hr = support->OpenProfileSection(nullptr, MAPI_MODIFY, own.Out());
        if (FAILED(hr) || !own) {
            Remark()(L"CreateStoreEntryID: OpenProfileSection returned %#010x", static_cast<unsigned>(hr));
            return;
        }
        ScopedBuffer<SPropValue> uid;
        hr = HrGetOneProp(own.Get(), PR_SERVICE_UID, uid.Out());
        if (FAILED(hr) || !uid || uid.Get()->Value.bin.cb != sizeof(MAPIUID)) {
            ErrorLine(function, __LINE__)(L"CreateStoreEntryID: Getting PR_SERVICE_UID returned %#010x",
                                          static_cast<unsigned>(hr));
            return;
        }
        hr = support->OpenProfileSection(reinterpret_cast<LPMAPIUID>(uid.Get()->Value.bin.lpb), MAPI_MODIFY,
                                         m_section.Out());
        if (FAILED(hr) || !m_section) {
            ErrorLine(function, __LINE__)(L"CreateStoreEntryID: Opening service profsect returned %#010x",
                                          static_cast<unsigned>(hr));
            return;
        }
        Rpc::UserSession *session = Rpc::UserSession::GetInstance();
        Mapi::MapiWString password = session ? session->_GetUPwd() : Mapi::MapiWString();
        Util::ScopedDataBlob blob(Util::EncryptPassword(password.c_str()));
        // The plain text goes as soon as it is protected.
        SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
        password.clear();
        SPropValue value{};
        value.ulPropTag = PR_KORVEX_ENCRYPTED_PWD;
        value.Value.bin.cb = blob.Size();
        value.Value.bin.lpb = const_cast<BYTE *>(blob.Data());
        hr = blob.Data() ? m_section->SetProps(1, &value, nullptr) : E_FAIL;
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"CreateStoreEntryID: pProfSect->SetProps(PR_KORVEX_ENCRYPTED_PWD) returned %#010x",
                                          static_cast<unsigned>(hr));
            return;
        }
        m_bHanded = true;
    }

    void Remove()
    {
        if (!m_bHanded) {
            return;
        }
        m_bHanded = false;
        SizedSPropTagArray(1, tags) = {1, {PR_KORVEX_ENCRYPTED_PWD}};
        const HRESULT hr = m_section->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr);
        if (FAILED(hr)) {
            ErrorLine(kCreateName, __LINE__)(L"CreateStoreEntryID: pProfSect->DeleteProps returned %#010x",
                                             static_cast<unsigned>(hr));
        }
    }

private:
    ScopedInterface<IProfSect> m_section;
    bool m_bHanded = false;
};

// A service created for the call, deleted again unless the call succeeds.
struct NewService {
    IMsgServiceAdmin *admin = nullptr;
    MAPIUID uid{};
    bool created = false;
    bool keep = false;
    ~NewService()
    {
        if (created && !keep) {
            admin->DeleteMsgService(&uid);
        }
    }
};

// What the GAL row of the user gives the new service.
struct GalUser {
    std::vector<BYTE> entryId;
    std::string address;
    std::wstring addressType;
    std::wstring displayName;
};

bool AliasMatches(const SPropValue &alias, const char *mailbox)
{
    if (PROP_TYPE(alias.ulPropTag) == PT_ERROR) {
        return false;
    }
    if (PROP_TYPE(alias.ulPropTag) == PT_MV_STRING8) {
        for (ULONG i = 0; i < alias.Value.MVszA.cValues; ++i) {
            if (alias.Value.MVszA.lppszA[i] && lstrcmpiA(alias.Value.MVszA.lppszA[i], mailbox) == 0) {
                return true;
            }
        }
        return false;
    }
    return (PROP_TYPE(alias.ulPropTag) & ~MVI_FLAG) == PT_STRING8 && alias.Value.lpszA &&
           lstrcmpiA(alias.Value.lpszA, mailbox) == 0;
}

std::wstring TextOf(const SPropValue &value)
{
    return PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW ? value.Value.lpszW : L"";
}

// The first GAL row whose entry id is there and one of whose aliases is the mailbox (letter case
// aside); the table is read in batches.
bool FindGalUser(IMAPITable *table, const char *mailbox, GalUser &user)
{
    for (;;) {
        LPSRowSet rows = nullptr;
        if (FAILED(table->QueryRows(kGalBatchRows, 0, &rows)) || !rows) {
            return false;
        }
        const ULONG count = rows->cRows;
        bool found = false;
        for (ULONG i = 0; i < count && !found; ++i) {
            const SRow &row = rows->aRow[i];
            if (row.cValues < 6 || row.lpProps[0].ulPropTag != PR_ENTRYID || !AliasMatches(row.lpProps[2], mailbox)) {
                continue;
            }
            const SBinary &id = row.lpProps[0].Value.bin;
            user.entryId.assign(id.lpb, id.lpb + id.cb);
            user.address = (PROP_TYPE(row.lpProps[1].ulPropTag) == PT_STRING8 && row.lpProps[1].Value.lpszA)
                               ? row.lpProps[1].Value.lpszA
                               : "";
            user.addressType = TextOf(row.lpProps[4]);
            user.displayName = TextOf(row.lpProps[5]);
            found = true;
        }
        FreeProws(rows);
        if (found) {
            return true;
        }
        if (count == 0) {
            return false;
        }
    }
}

}  // namespace

CKorvexExchangeManageStore::CKorvexExchangeManageStore()
    : m_cplExchManageStoreLock(L"m_cplExchManageStoreLock", 10000, INFINITE)
{
    m_cplExchManageStoreLock.SetNoLog(1);
}

CKorvexExchangeManageStore::~CKorvexExchangeManageStore() { m_pStore = nullptr; }

HRESULT CKorvexExchangeManageStore::Initialize(KorvexMsgStore *store)
{
    const wchar_t *function = L"Korvex::Store::CKorvexExchangeManageStore::Initialize";
    CLogBlock block(AreaMAPI, FnAPI, function, IdText());
    if (!store || !store->GetInnerStore()) {
        return E_INVALIDARG;
    }
    IStoreContext *context = nullptr;
    if (!g_StoreContextManager.GetContextForStore(store->ContextKey(), &context, 0) || !context) {
        ErrorLine(function, __LINE__)(L"Failed to retreive context for store.");
        return E_INVALIDARG;
    }
    m_pNamedProps = store->NamedProps();
    if (!m_pNamedProps) {
        context->Release();
        ErrorLine(function, __LINE__)(L"- could not init name props...");
        return E_FAIL;
    }
    m_pStore = store;
    context->GetProfileName(m_profileName);
    context->Release();
    const std::wstring name = MakeCreateStoreEntryIdLockName(m_profileName.c_str());
    Remark()(L" creating a sync lock with name: %s", name.c_str());
    m_bLockReady = m_cplExchManageStoreLock.Init(name.c_str()) != FALSE;
    if (!m_bLockReady) {
        ErrorLine(function, __LINE__)(L"ERROR - could not init global sync lock. no global protection");
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKorvexExchangeManageStore::CreateStoreEntryID(LPSTR lpszMsgStoreDN, LPSTR lpszMailboxDN,
                                                                        ULONG ulFlags, ULONG *lpcbEntryID,
                                                                        LPENTRYID *lppEntryID)
{
    const wchar_t *function = kCreateName;
    if (!lpcbEntryID || !lppEntryID) {
        return E_INVALIDARG;
    }
    *lpcbEntryID = 0;
    *lppEntryID = nullptr;
    // Processes of the profile create entry ids one at a time; without the lock there is no call.
    if (!m_bLockReady || !m_pStore) {
        ErrorLine(function, __LINE__)(L"no cross-process lock for the profile; refusing the call");
        return E_FAIL;
    }
    Util::AutoCrossProcessLock hold(m_cplExchManageStoreLock, 1);
    if (!hold.GotLock()) {
        return E_FAIL;
    }
    CLoggingTempThreadName threadName(1, L"CRTMSEID", 0);
    if (lpszMailboxDN) {
        SetIdText(Wide(lpszMailboxDN));
    }
    CLogBlock block(AreaMAPI, FnAPI, function, IdText());
    TraceVarArgs(true, false, AreaMAPI, Param, nullptr, nullptr, 0, false)(
        L"Msg Store DN %hs, Mailbox DN %hs, Flags 0x%x", lpszMsgStoreDN ? lpszMsgStoreDN : "",
        lpszMailboxDN ? lpszMailboxDN : "", static_cast<unsigned>(ulFlags));
    if (Util::GetApplicationType() == Util::AppTypeBlackBerryMailStore) {
        Remark()(L"Returning failed for MailStoreSrvr");
        return E_FAIL;
    }
    if (!lpszMailboxDN || !*lpszMailboxDN) {
        return E_INVALIDARG;
    }
    PasswordHandover password;
    if (!Mapi::StorePassword()) {
        password.Hand();
    }
    IMsgStore *inner = m_pStore->GetInnerStore();
    ScopedInterface<IMAPIFolder> gal(inner ? Mapi::GetKorvexFolder(inner, const_cast<wchar_t *>(L"Global Address List"))
                                           : nullptr);
    if (!gal) {
        ErrorLine(function, __LINE__)(L" ERROR - failed to locate Global Address list");
        return S_FALSE;
    }
    Remark()(L"trying to get eid for user: %hs", lpszMailboxDN);
    const std::wstring mailbox = Wide(lpszMailboxDN);
    SBinary existing{};
    if (g_StoreContextManager.GetMailboxEidForUser(mailbox.c_str(), existing)) {
        Separator(101);
        Remark()(L"Store for mailbox '%hs' already exists, returning existing entry id", lpszMailboxDN);
        Separator(101);
        *lpcbEntryID = existing.cb;
        *lppEntryID = reinterpret_cast<LPENTRYID>(existing.lpb);
        return S_OK;
    }
    Separator(130);
    Separator(130);
    Remark()(L"Couldn't find the EID for the user '%hs' in an existing store -> NEW USER ADDED IN BAS.", lpszMailboxDN);
    Separator(130);
    Separator(130);
    if (!Rpc::UserSession::GetSupportObject(m_profileName.c_str())) {
        ErrorLine(function, __LINE__)(L"Failed to get support object");
        return E_FAIL;
    }
    ScopedInterface<IMAPITable> contents;
    HRESULT hr = gal->GetContentsTable(MAPI_UNICODE, contents.Out());
    if (FAILED(hr) || !contents) {
        ErrorLine(function, __LINE__)(L"Failed to get the GAL contents table, cannot find user. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(6, columns) = {
        6,
        {PR_ENTRYID, Mapi::NAMED_PROP(Mapi::NamedProps::PidLidEmail1EmailAddress, PT_STRING8, m_pNamedProps),
         Mapi::NAMED_PROP(Mapi::NamedProps::PR_CONTACT_MAIL_ALIASES, PT_MV_STRING8 | MVI_FLAG, m_pNamedProps),
         Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_GAL_ID, PT_UNICODE, m_pNamedProps),
         Mapi::NAMED_PROP(Mapi::NamedProps::PidLidEmail1AddressType, PT_UNICODE, m_pNamedProps),
         Mapi::NAMED_PROP(Mapi::NamedProps::PidLidEmail1DisplayName, PT_UNICODE, m_pNamedProps)}};
    ULONG rowCount = 0;
    if (FAILED(hr = contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
        FAILED(hr = contents->GetRowCount(0, &rowCount))) {
        return hr;
    }
    if (rowCount < 1) {
        Remark()(L"GAL folder is empty.  The user does not exist.");
        return S_FALSE;
    }
    GalUser user;
    if (!FindGalUser(contents.Get(), lpszMailboxDN, user)) {
        ErrorLine(function, __LINE__)(L"FAILED - could not find the user in the GAL, exitting");
        return E_FAIL;
    }
    Remark()(L"found the user in the GAL.");
    const std::wstring userAddress = Wide(user.address.c_str());
    Rpc::UserSession *session = Rpc::UserSession::GetInstance(m_profileName.c_str());
    if (!session) {
        ErrorLine(function, __LINE__)(L"Failed to retreive/create user session. Error 0x%x", static_cast<unsigned>(E_FAIL));
        return E_FAIL;
    }
    Remark()(L"getting the user's korvex ID from the session.");
    GUID userId{};
    if (FAILED(hr = session->GetUserKorvexID(userAddress.c_str(), &userId))) {
        ErrorLine(function, __LINE__)(L"Failed to retreive korvexID for delegate user. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return hr;
    }
    Remark()(L"getting the IProfAdmin interface.");
    ScopedInterface<IProfAdmin> admin;
    if (FAILED(hr = MAPIAdminProfiles(0, admin.Out()))) {
        ErrorLine(function, __LINE__)(L"Failed to retreive IProfAdmin interface. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    Remark()(L"getting the IMsgServiceAdmin interface for profile: %s.", m_profileName.c_str());
    ScopedInterface<IMsgServiceAdmin> services;
    if (FAILED(hr = admin->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(m_profileName.c_str())),
                                         nullptr, 0, MAPI_UNICODE, services.Out()))) {
        ErrorLine(function, __LINE__)(L"Failed to retreive AdminServices interface for profile %ls. Error 0x%x",
                                      m_profileName.c_str(), static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<Mapi::IMsgServiceAdmin2> services2;
    if (FAILED(services->QueryInterface(Mapi::kIidMsgServiceAdmin2, reinterpret_cast<void **>(services2.Out()))) ||
        !services2) {
        ErrorLine(function, __LINE__)(L"Failed to retreive AdminServices2 interface for profile %ls. Error 0x%x",
                                      m_profileName.c_str(), static_cast<unsigned>(E_NOINTERFACE));
        return E_NOINTERFACE;
    }
    Remark()(L"adding korvex delegate service to the profile.");
    NewService service;
    service.admin = services.Get();
    if (FAILED(hr = services2->CreateMsgServiceEx(reinterpret_cast<LPTSTR>(const_cast<char *>("KVMS_Secondary")),
                                                  nullptr, 0, 0, &service.uid))) {
        ErrorLine(function, __LINE__)(L"Failed to add Korvex delegation service to the profile. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return hr;
    }
    service.created = true;
    Remark()(L"Successfully added KVMS_Secondary service to the profile");
    SPropValue props[5] = {};
    props[0].ulPropTag = PR_KORVEX_DELEGATE_USER_DISPLAY_NAME;
    props[0].Value.lpszW = const_cast<wchar_t *>(user.displayName.c_str());
    props[1].ulPropTag = PR_KORVEX_DELEGATE_USER_FULL_EMAIL_ADDRESS;
    props[1].Value.lpszW = const_cast<wchar_t *>(mailbox.c_str());
    props[2].ulPropTag = PR_KORVEX_DELEGATE_USER_ADDRESS_TYPE;
    props[2].Value.lpszW = const_cast<wchar_t *>(user.addressType.c_str());
    props[3].ulPropTag = PR_KORVEX_DELEGATE_USER_ENTRY_ID;
    props[3].Value.bin.cb = static_cast<ULONG>(user.entryId.size());
    props[3].Value.bin.lpb = user.entryId.data();
    props[4].ulPropTag = PR_KORVEX_DELEGATE_USER_ID;
    props[4].Value.bin.cb = sizeof(GUID);
    props[4].Value.bin.lpb = reinterpret_cast<BYTE *>(&userId);
    Remark()(L"trying to configure this message service.");
    if (FAILED(hr = services->ConfigureMsgService(&service.uid, 0, 0, 5, props))) {
        ErrorLine(function, __LINE__)(L"Failed to configure Delegate store for user %hs. Error 0x%x", lpszMailboxDN,
                                      static_cast<unsigned>(hr));
        return hr;
    }
    password.Remove();
    Remark()(L"getting IProviderAdmin interface for delegate store.");
    ScopedInterface<IProviderAdmin> providers;
    if (FAILED(hr = services->AdminProviders(&service.uid, 0, providers.Out()))) {
        ErrorLine(function, __LINE__)(L"Failed to get IProviderAdmin interface for delegate service. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return hr;
    }
    Remark()(L"opening profile section for delegate store.");
    ScopedInterface<IProfSect> section;
    if (FAILED(hr = providers->OpenProfileSection(&service.uid, nullptr, kForceAccess, section.Out()))) {
        ErrorLine(function, __LINE__)(L"Failed to get IProfSect interface for delegate service. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return hr;
    }
    Remark()(L"getting PR_STORE_PROVIDERS from the profile section.");
    ScopedBuffer<SPropValue> storeProviders;
    hr = HrGetOneProp(section.Get(), PR_STORE_PROVIDERS, storeProviders.Out());
    if (FAILED(hr) || !storeProviders || storeProviders.Get()->ulPropTag != PR_STORE_PROVIDERS ||
        storeProviders.Get()->Value.bin.cb < sizeof(MAPIUID)) {
        // Never a success without an entry id: the new service goes again.
        ErrorLine(function, __LINE__)(L"could not get the store providers from the profile section. hr: 0x%x",
                                      static_cast<unsigned>(hr));
        return MAPI_E_NOT_FOUND;
    }
    ScopedInterface<IProfSect> providerSection;
    if (FAILED(hr = providers->OpenProfileSection(reinterpret_cast<LPMAPIUID>(storeProviders.Get()->Value.bin.lpb),
                                                  nullptr, kForceAccess, providerSection.Out()))) {
        ErrorLine(function, __LINE__)(
            L"could not open profile section for the store provider for this service. hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    Remark()(L"trying get the get the store entry id from the profile section.");
    ScopedBuffer<SPropValue> entryId;
    hr = HrGetOneProp(providerSection.Get(), PR_ENTRYID, entryId.Out());
    if (hr != S_OK || !entryId) {
        ErrorLine(function, __LINE__)(L"GetProps failed trying to get the store entry id. hr: 0x%x",
                                      static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    void *copy = nullptr;
    if (FAILED(hr = Mapi::Memory::AllocateBuffer(entryId.Get()->Value.bin.cb, &copy)) || !copy) {
        ErrorLine(function, __LINE__)(L"AllocateBuffer failed. hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(copy, entryId.Get()->Value.bin.lpb, entryId.Get()->Value.bin.cb);
    *lpcbEntryID = entryId.Get()->Value.bin.cb;
    *lppEntryID = static_cast<LPENTRYID>(copy);
    service.keep = true;
    Separator(130);
    Separator(130);
    Remark()(L"Successfully added new msg service and kdb for new BAS user '%hs'", lpszMailboxDN);
    Separator(130);
    Separator(130);
    Remark()(L"returning hr: 0x%x.", static_cast<unsigned>(hr));
    return hr;
}

HRESULT STDMETHODCALLTYPE CKorvexExchangeManageStore::EntryIDFromSourceKey(ULONG cFolderKeySize, BYTE *lpFolderSourceKey,
                                                                          ULONG cMessageKeySize,
                                                                          BYTE *lpMessageSourceKey, ULONG *lpcbEntryID,
                                                                          LPENTRYID *lppEntryID)
{
    const wchar_t *function = L"Korvex::Store::CKorvexExchangeManageStore::EntryIDFromSourceKey";
    CLogBlock block(AreaMAPI, FnAPI, function, IdText());
    if (!lpcbEntryID || !lppEntryID) {
        return E_INVALIDARG;
    }
    *lpcbEntryID = 0;
    *lppEntryID = nullptr;
    HRESULT hr = E_FAIL;
    const BYTE *key = nullptr;
    if (cMessageKeySize != 0 && lpMessageSourceKey) {
        key = cMessageKeySize == kSourceKeySize ? lpMessageSourceKey : nullptr;
    } else if (cFolderKeySize == kSourceKeySize && lpFolderSourceKey) {
        key = lpFolderSourceKey;
    }
    const SpecialFolderEid root = m_pStore ? m_pStore->GetUserRootEid() : SpecialFolderEid();
    if (key && root.lpb && root.cb == kFolderEntryIdSize) {
        void *id = nullptr;
        hr = Mapi::Memory::AllocateBuffer(kFolderEntryIdSize, &id);
        if (SUCCEEDED(hr) && id) {
            std::memcpy(id, root.lpb, kFolderEntryIdSize);
            std::memcpy(static_cast<BYTE *>(id) + kFolderEntryIdSize - kSourceKeySize, key, kSourceKeySize);
            *lpcbEntryID = kFolderEntryIdSize;
            *lppEntryID = static_cast<LPENTRYID>(id);
            return S_OK;
        }
        hr = FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    ErrorLine(function, __LINE__)(L"cFolderKeySize=%d", static_cast<int>(cFolderKeySize));
    ErrorLine(function, __LINE__)(L"lpFolderSourceKey=0x%x", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(lpFolderSourceKey)));
    ErrorLine(function, __LINE__)(L"cMessageKeySize=%d", static_cast<int>(cMessageKeySize));
    ErrorLine(function, __LINE__)(L"lpMessageSourceKey=0x%x",
                                  static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(lpMessageSourceKey)));
    ErrorLine(function, __LINE__)(L"returning 0x%x", static_cast<unsigned>(hr));
    return hr;
}

HRESULT STDMETHODCALLTYPE CKorvexExchangeManageStore::GetRights(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG *)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::CKorvexExchangeManageStore::GetRights", IdText());
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CKorvexExchangeManageStore::GetMailboxTable(LPSTR, LPMAPITABLE *, ULONG)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::CKorvexExchangeManageStore::GetMailboxTable", IdText());
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CKorvexExchangeManageStore::GetPublicFolderTable(LPSTR, LPMAPITABLE *, ULONG)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::CKorvexExchangeManageStore::GetPublicFolderTable", IdText());
    return E_NOTIMPL;
}

}  // namespace Korvex::Store

// The store context's identity: the helper the account manager is given, account values read by
// type, the request's target account, the default-store test of a provider, the GAL and signature
// triggers (in a child with sync enabled), and, in the client's copy (ObjectsInClient), the store's
// Outlook account and personas read through the host's account manager: the preferences UID, the
// delivery store, which sent mail is the store's to submit, the persona a received mail is stamped
// with, and the store's names following the server account's display name.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "../Objects/ObjectStoreFixture.h"
#include "Account/CSignatureSync.h"
#include "Sync/GalSynchronizer.h"
#include "Account/StubCallLog.h"
#include "ChildProcess.h"
#include "Context/COlkAccountHelper.h"
#include "Context/OlkAccount.h"
#include "Context/StoreContext.h"
#include "Environment/OutlookEnvironment.h"
#include "Mapi/ProfileParams.h"
#include "ProfileServices.h"
#include "ProfileSandbox.h"
#include "PstProfile.h"
#include "RegistrySandbox.h"
#include "ScopedInterface.h"
#include "Rpc/Dom.h"
#include "Rpc/Request.h"
#include "Rpc/UserSession.h"
#include "StoreContextFixture.h"
#include "Sync/RequestTargetAccount.h"

namespace Korvex::Test::StoreIdentity {
namespace {

using ChangeTracking::Bytes;
using ChangeTracking::P;
using KvxPstTest::ComPtr;
using Mapi::NamedProps;
using Store::COlkAccountHelper;
using Store::OlkAccount;
using Store::OlkAccountVariant;

constexpr ULONG kPrimarySendAcct = PROP_TAG(PT_UNICODE, 0x0E28);

// --- the account manager's helper and account values ---

TEST(OlkAccountHelper, AnswersItsOwnInterfacesAndGivesTheProfileNameOnlyWhenItFits)
{
    IMAPISession *session = reinterpret_cast<IMAPISession *>(0x1234);
    COlkAccountHelper helper(L"Work", session);
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(S_OK, helper.QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(static_cast<Store::IOlkAccountHelper *>(&helper), out);
    EXPECT_EQ(S_OK, helper.QueryInterface(Store::kIidOlkAccountHelper, &out));
    EXPECT_EQ(static_cast<Store::IOlkAccountHelper *>(&helper), out);
    EXPECT_EQ(E_NOINTERFACE, helper.QueryInterface(Store::kIidOlkAccount, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_INVALIDARG, helper.QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(1u, helper.AddRef());
    EXPECT_EQ(1u, helper.Release());
    EXPECT_EQ(E_NOTIMPL, helper.PlaceHolder1(nullptr));
    EXPECT_EQ(S_OK, helper.HandsOffSession());

    const struct {
        DWORD length;
        HRESULT expected;
    } cases[] = {{5, S_OK}, {256, S_OK}, {4, E_OUTOFMEMORY}, {0, E_OUTOFMEMORY}};
    for (const auto &c : cases) {
        wchar_t buffer[256];
        std::wmemset(buffer, L'x', 256);
        DWORD length = c.length;
        EXPECT_EQ(c.expected, helper.GetIdentity(buffer, &length)) << c.length;
        if (c.expected == S_OK) {
            EXPECT_STREQ(L"Work", buffer);
        } else {
            EXPECT_EQ(L'x', buffer[0]);
        }
    }
    DWORD length = 10;
    EXPECT_EQ(E_INVALIDARG, helper.GetIdentity(nullptr, &length));
    wchar_t buffer[10];
    EXPECT_EQ(E_INVALIDARG, helper.GetIdentity(buffer, nullptr));

    IUnknown *given = nullptr;
    EXPECT_EQ(S_OK, helper.GetMapiSession(&given));
    EXPECT_EQ(static_cast<IUnknown *>(session), given);
    EXPECT_EQ(E_INVALIDARG, helper.GetMapiSession(nullptr));
    // Pointers that do not reach memory the caller can use are refused, not followed.
    auto *unmapped = reinterpret_cast<void *>(static_cast<ULONG_PTR>(0x10));
    EXPECT_EQ(E_INVALIDARG, helper.GetMapiSession(static_cast<IUnknown **>(unmapped)));
    EXPECT_EQ(E_INVALIDARG, helper.QueryInterface(IID_IUnknown, static_cast<void **>(unmapped)));
    length = 10;
    EXPECT_EQ(E_INVALIDARG, helper.GetIdentity(static_cast<wchar_t *>(unmapped), &length));
    EXPECT_EQ(E_INVALIDARG, helper.GetIdentity(buffer, static_cast<DWORD *>(unmapped)));
}

// An account that answers each tag with the value and type it is given, in memory it counts.
class ScriptedAccount : public Store::IOlkAccount {
public:
    struct Value {
        DWORD type;
        DWORD number;
        std::wstring text;
        std::vector<BYTE> bytes;
    };
    std::map<DWORD, Value> values;
    int handedOut = 0;
    int freed = 0;
    LONG refs = 1;

    STDMETHODIMP QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    STDMETHODIMP GetLastError(HRESULT, LPWSTR *) override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder1() override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder2() override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder3() override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder4() override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder5() override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder6() override { return E_NOTIMPL; }
    STDMETHODIMP GetAccountInfo(CLSID *, DWORD *, CLSID **) override { return E_NOTIMPL; }
    STDMETHODIMP GetProp(DWORD tag, OlkAccountVariant *out) override
    {
        auto found = values.find(tag);
        if (found == values.end()) {
            return 0x800C8101;  // not found
        }
        const Value &v = found->second;
        *out = {};
        out->dwType = v.type;
        if (v.type == PT_UNICODE) {
            auto *text = static_cast<wchar_t *>(CoTaskMemAlloc((v.text.size() + 1) * sizeof(wchar_t)));
            std::wmemcpy(text, v.text.c_str(), v.text.size() + 1);
            out->Val.pwsz = text;
            ++handedOut;
        } else if (v.type == PT_BINARY) {
            out->Val.bin.cb = static_cast<DWORD>(v.bytes.size());
            out->Val.bin.pb = static_cast<BYTE *>(CoTaskMemAlloc(v.bytes.size() + 1));
            std::copy(v.bytes.begin(), v.bytes.end(), out->Val.bin.pb);
            ++handedOut;
        } else {
            out->Val.dw = v.number;
        }
        return S_OK;
    }
    STDMETHODIMP SetProp(DWORD, OlkAccountVariant *) override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder7() override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder8() override { return E_NOTIMPL; }
    STDMETHODIMP PlaceHolder9() override { return E_NOTIMPL; }
    STDMETHODIMP FreeMemory(BYTE *pv) override
    {
        ++freed;
        CoTaskMemFree(pv);
        return S_OK;
    }
    STDMETHODIMP PlaceHolder10() override { return E_NOTIMPL; }
    STDMETHODIMP SaveChanges(DWORD) override { return S_OK; }
};

TEST(OlkAccountValues, AValueOfAnotherTypeReadsAsAbsentAndEveryAnswerIsFreed)
{
    ScriptedAccount scripted;
    scripted.values[Store::kPropAcctName] = {PT_UNICODE, 0, L"Work", {}};
    scripted.values[Store::kPropAcctStamp] = {PT_BINARY, 0, {}, {1, 2}};          // a text tag with bytes
    scripted.values[Store::kPropAcctSendStamp] = {PT_LONG, 7, {}, {}};            // a text tag with a number
    scripted.values[Store::kPropMapiServiceUid] = {PT_UNICODE, 0, L"uid", {}};    // a binary tag with a text
    scripted.values[Store::kPropAcctDeliveryStore] = {PT_BINARY, 0, {}, {9, 8, 7}};
    scripted.values[Store::kPropAcctPersonaValue] = {PT_UNICODE, 0, L"1", {}};    // a number tag with a text
    {
        OlkAccount account(&scripted);
        EXPECT_EQ(2, scripted.refs);
        EXPECT_EQ(std::optional<std::wstring>(L"Work"), account.Text(Store::kPropAcctName));
        EXPECT_FALSE(account.Text(Store::kPropAcctStamp));
        EXPECT_FALSE(account.Text(Store::kPropAcctSendStamp));
        EXPECT_FALSE(account.Binary(Store::kPropMapiServiceUid));
        EXPECT_EQ((std::optional<std::vector<BYTE>>(std::vector<BYTE>{9, 8, 7})),
                  account.Binary(Store::kPropAcctDeliveryStore));
        EXPECT_FALSE(account.Long(Store::kPropAcctPersonaValue));
        EXPECT_FALSE(account.Text(Store::kPropAcctServiceName));  // missing
        OlkAccount copy = account;
        EXPECT_EQ(3, scripted.refs);
    }
    EXPECT_EQ(1, scripted.refs);
    EXPECT_EQ(scripted.handedOut, scripted.freed);
}

// --- the request's target account ---

class RequestTargetAccountTest : public StoreContexts::StoreContextTest {};

TEST_F(RequestTargetAccountTest, TheOwnersAccountIsNamedForEveryStoreAndTheAnswerSaysWhetherItIsThePrimary)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Mapi::ProfileParams primaryParams = StoreContexts::Params(TRUE, L"Ann", L"ann@example.test", 1);
    Mapi::ProfileParams delegateParams = StoreContexts::Params(FALSE, L"Bob", L"bob@example.test", 2);
    Store::IStoreContext *primary = Setup(m_first, primaryParams, L"Work");
    Store::IStoreContext *delegate = Setup(m_second, delegateParams, L"Work");
    ASSERT_TRUE(primary && delegate);
    wchar_t text[40] = {};
    const struct {
        Store::IStoreContext *context;
        const GUID *owner;
        bool primary;
    } cases[] = {{primary, &primaryParams.guidUserId, true}, {delegate, &delegateParams.guidDelegateUserId, false}};
    for (const auto &c : cases) {
        Rpc::Request request(L"SyncRequest", 0);
        EXPECT_EQ(c.primary, Sync::SetRequestTargetAccount(&request, c.context));
        StringFromGUID2(*c.owner, text, 40);
        std::wstring expected(text + 1, text + 37);
        std::transform(expected.begin(), expected.end(), expected.begin(), ::towlower);
        const std::wstring xml = Rpc::Dom::Xml(request.GetDocument());
        EXPECT_NE(std::wstring::npos, xml.find(L"by=\"id\">" + expected + L"<")) << xml;
    }
    Rpc::Request untouched(L"SyncRequest", 0);
    const std::wstring before = Rpc::Dom::Xml(untouched.GetDocument());
    EXPECT_FALSE(Sync::SetRequestTargetAccount(&untouched, nullptr));
    EXPECT_FALSE(Sync::SetRequestTargetAccount(nullptr, primary));
    EXPECT_EQ(before, Rpc::Dom::Xml(untouched.GetDocument()));
    primary->Release();
    delegate->Release();
    CoUninitialize();
}

TEST_F(RequestTargetAccountTest, AnOwnerWithoutAnIdLeavesTheRequestWithoutATargetAccount)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Mapi::ProfileParams params = StoreContexts::Params(FALSE, L"Bob", L"bob@example.test", 2);
    params.guidDelegateUserId = GUID{};
    Store::IStoreContext *context = Setup(m_first, params, L"Work");
    ASSERT_TRUE(context);
    Rpc::Request request(L"SyncRequest", 0);
    EXPECT_FALSE(Sync::SetRequestTargetAccount(&request, context));
    EXPECT_EQ(std::wstring::npos, Rpc::Dom::Xml(request.GetDocument()).find(L"by=\"id\""));
    context->Release();
    CoUninitialize();
}

// --- the default-store test ---

bool IsZero(const MAPIUID &uid) { return std::all_of(std::begin(uid.ab), std::end(uid.ab), [](BYTE b) { return b == 0; }); }

TEST(DefaultProvider, OnlyTheDefaultStoreProviderIsOneAndAnUnreadableProfileCountsAsOne)
{
    ProfileSandbox profiles;
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    {
        KvxPstTest::PstProfile profile("KvxDefaultStore", "KVMS");
        ASSERT_EQ(S_OK, profile.Create());
        ProfileServices services(L"KvxDefaultStore");
        ASSERT_TRUE(services.Ready());
        const MAPIUID store = services.StoreProvider(profile.ServiceUid());
        ASSERT_FALSE(IsZero(store));
        // The service's other provider (its address book) is no store.
        MAPIUID book{};
        ComPtr<IProviderAdmin> providers = profile.ProviderAdmin();
        ComPtr<IMAPITable> table;
        ASSERT_EQ(S_OK, providers->GetProviderTable(0, table.Put()));
        LPSRowSet rows = nullptr;
        SizedSPropTagArray(2, columns) = {2, {PR_PROVIDER_UID, PR_RESOURCE_TYPE}};
        ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                       &rows));
        for (ULONG i = 0; i < rows->cRows; ++i) {
            if (rows->aRow[i].lpProps[1].Value.l == MAPI_AB_PROVIDER) {
                book = *reinterpret_cast<MAPIUID *>(rows->aRow[i].lpProps[0].Value.bin.lpb);
            }
        }
        FreeProws(rows);
        ASSERT_FALSE(IsZero(book));
        const MAPIUID unknown = {{0xEE, 0xEE}};
        EXPECT_TRUE(Store::StoreContext::IsDefaultProvider("KvxDefaultStore", &store));
        EXPECT_FALSE(Store::StoreContext::IsDefaultProvider("KvxDefaultStore", &book));
        EXPECT_FALSE(Store::StoreContext::IsDefaultProvider("KvxDefaultStore", &unknown));
        EXPECT_TRUE(Store::StoreContext::IsDefaultProvider("NoSuchProfile", &book));
        EXPECT_TRUE(Store::StoreContext::IsDefaultProvider("KvxDefaultStore", nullptr));
        EXPECT_TRUE(Store::StoreContext::IsDefaultProvider(nullptr, &store));
    }
    MAPIUninitialize();
}

// --- the GAL and signature triggers, where sync is enabled ---

struct Trigger {
    const char *name;
    DWORD mode;     // GalSyncMode
    bool primary;
    void (*call)(Store::IStoreContext *);
    LONG created;   // GAL synchronisers made by the call
    LONG startups;  // RequestStartup calls, a SyncGAL's own included
    LONG syncs;     // SyncGAL calls
};

void Initiate(Store::IStoreContext *context) { EXPECT_TRUE(context->InitiateGalSync()); }
void Full(Store::IStoreContext *context) { context->CompleteResyncGal(); }
void Delta(Store::IStoreContext *context) { context->DeltaSyncGal(); }
void FullThenDelta(Store::IStoreContext *context)
{
    context->CompleteResyncGal();
    context->DeltaSyncGal();
}

KVX_CHILD_ROLE(gal_triggers)
{
    if (!StoreContexts::StartSyncEnabledChild()) {
        return 100;
    }
    const Trigger triggers[] = {
        {"automatic start", 0, true, Initiate, 0, 1, 0},
        {"automatic start of a delegate", 0, false, Initiate, 0, 0, 0},
        {"user action only: no automatic start", 1, true, Initiate, 0, 0, 0},
        {"user action only: a full resync makes one", 1, true, Full, 1, 1, 1},
        {"user action only: then a delta sync uses it", 1, true, FullThenDelta, 1, 2, 2},
        {"user action only: a delta sync makes one", 1, true, Delta, 1, 1, 1},
        {"disabled", 2, true, FullThenDelta, 0, 0, 0},
        {"delegate's resync", 0, false, Full, 0, 0, 0},
    };
    int code = 0;
    const std::filesystem::path dir(args.at(0));
    Rpc::UserSession::SetGlobalProfileName(L"Work");
    for (size_t i = 0; i < std::size(triggers) && code == 0; ++i) {
        const Trigger &t = triggers[i];
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"GalSyncMode", t.mode);
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / (L"gal" + std::to_wstring(i) + L".kdb"));
        Rpc::UserSession::SetSupportObject(L"Work", logon.support);
        Store::IStoreContext *context = StoreContexts::SetupInChild(
            logon, StoreContexts::Params(t.primary ? TRUE : FALSE, L"Ann", L"ann@example.test", 1));
        if (!context) {
            code = 90;
            break;
        }
        const LONG alive = Sync::StubCallLog::Alive("GalSynchronizer");
        Sync::StubCallLog::Reset();
        t.call(context);
        if (Sync::StubCallLog::Alive("GalSynchronizer") - alive != t.created ||
            Sync::StubCallLog::Count("GalSynchronizer::RequestStartup") != t.startups ||
            Sync::StubCallLog::Count("GalSynchronizer::SyncGAL") != t.syncs) {
            fprintf(stderr, "case '%s': made %ld, started %ld, synced %ld\n", t.name,
                    static_cast<long>(Sync::StubCallLog::Alive("GalSynchronizer") - alive),
                    static_cast<long>(Sync::StubCallLog::Count("GalSynchronizer::RequestStartup")),
                    static_cast<long>(Sync::StubCallLog::Count("GalSynchronizer::SyncGAL")));
            code = static_cast<int>(i) + 1;
        }
        // The signature synchroniser is the primary store's only.
        Sync::StubCallLog::Reset();
        const int signatures = context->SyncSignatures(FALSE, TRUE, FALSE, nullptr);
        const LONG ran = Sync::StubCallLog::Count("CSignatureSync::SyncSignatures");
        if (code == 0 && (signatures != 0 || ran != (t.primary ? 1 : 0))) {
            fprintf(stderr, "case '%s': signatures %d, ran %ld\n", t.name, signatures, static_cast<long>(ran));
            code = 50 + static_cast<int>(i);
        }
        Store::g_StoreContextManager.RemoveStoreContext(StoreContexts::KeyOf(logon.store.Get()));
        context->Release();
        Rpc::UserSession::ReleaseSupportObject(L"Work");
    }
    StoreContexts::EndSyncEnabledChild();
    return code;
}

TEST(StoreAccountSync, GalSyncsAreStartedAndMadeAsTheModeAndTheStoreAllow)
{
    TempDir dir;
    EXPECT_EQ(0, RunChild("gal_triggers", {dir.Path().wstring()}, 120000));
}

// The start-up sync of sender lists and signatures runs the primary store's signature sync once.
KVX_CHILD_ROLE(startup_signatures)
{
    if (!StoreContexts::StartSyncEnabledChild()) {
        return 100;
    }
    const std::filesystem::path dir(args.at(0));
    Rpc::UserSession::SetGlobalProfileName(L"Work");
    const MAPIUID prefs = {{0x11, 0x22}};
    Rpc::UserSession::SetAccountPrefsUID(&prefs);  // no wait for it
    KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"startup.kdb");
    Rpc::UserSession::SetSupportObject(L"Work", logon.support);
    Store::IStoreContext *context = StoreContexts::SetupInChild(
        logon, StoreContexts::Params(TRUE, L"Ann", L"ann@example.test", 1));
    int code = context ? 0 : 90;
    Sync::StubCallLog::Reset();
    for (int i = 0; i < 2 && code == 0; ++i) {
        Store::g_StoreContextManager.SigsAndWBListStartupSync();
    }
    if (code == 0 && Sync::StubCallLog::Count("CSignatureSync::SyncSignatures") != 1) {
        fprintf(stderr, "signature syncs: %ld\n", static_cast<long>(Sync::StubCallLog::Count("CSignatureSync::SyncSignatures")));
        code = 1;
    }
    if (context) {
        Store::g_StoreContextManager.RemoveStoreContext(StoreContexts::KeyOf(logon.store.Get()));
        context->Release();
    }
    Rpc::UserSession::ReleaseSupportObject(L"Work");
    StoreContexts::EndSyncEnabledChild();
    return code;
}

TEST(StoreAccountSync, TheStartupSyncRunsThePrimaryStoresSignatureSyncOnce)
{
    TempDir dir;
    EXPECT_EQ(0, RunChild("startup_signatures", {dir.Path().wstring()}, 120000));
}

// --- the client's identity, through its account manager (the client's copy) ---

constexpr wchar_t kAnn[] = L"ann.persona@example.test";
constexpr wchar_t kBen[] = L"ben.persona@example.test";
constexpr wchar_t kOwner[] = L"alice@example.test";

std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

std::wstring Upper(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), ::towupper);
    return text;
}

// The host profile's accounts as the account manager reads them now.
class ClientAccounts {
public:
    ClientAccounts(OutlookHost &host) : m_helper(Wide(host.ProfileName()), host.Session())
    {
        Store::IOlkAccountManager *manager = nullptr;
        EXPECT_EQ(S_OK, CoCreateInstance(Store::kClsidOlkAccountManager, nullptr, CLSCTX_INPROC_SERVER,
                                         Store::kIidOlkAccountManager, reinterpret_cast<void **>(&manager)));
        m_manager.Attach(manager);
        if (manager) {
            EXPECT_EQ(S_OK, manager->Init(&m_helper, Store::kAcctInitNoSyncMapiAccts));
            EXPECT_EQ(S_OK, OlkAccount::MailAccounts(manager, m_accounts));
        }
    }

    OlkAccount *OfService(const MAPIUID &service)
    {
        for (OlkAccount &account : m_accounts) {
            const auto uid = account.Binary(Store::kPropMapiServiceUid);
            if (uid && uid->size() == sizeof service && std::memcmp(uid->data(), &service, sizeof service) == 0) {
                return &account;
            }
        }
        return nullptr;
    }
    OlkAccount *Named(const std::wstring &name)
    {
        for (OlkAccount &account : m_accounts) {
            if (account.Text(Store::kPropAcctName) == name) {
                return &account;
            }
        }
        return nullptr;
    }
    std::vector<OlkAccount *> Personas()
    {
        std::vector<OlkAccount *> out;
        for (OlkAccount &account : m_accounts) {
            if (account.Text(Store::kPropAcctServiceName) == std::wstring(L"KVMS_Persona")) {
                out.push_back(&account);
            }
        }
        return out;
    }

private:
    COlkAccountHelper m_helper;
    Util::ScopedInterface<Store::IOlkAccountManager> m_manager;
    std::vector<OlkAccount> m_accounts;
};

// One recipient of a received mail.
struct Addressee {
    std::wstring address;
    ULONG type;
    bool withType = true;
};

class StoreIdentityTest : public StoreObjects::ObjectStoreTest {
protected:
    void SetUp() override
    {
        if (!StoreObjects::InClientChild()) {
            GTEST_SKIP() << "runs in the client's copy";
        }
        StoreObjects::ObjectStoreTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(S_OK, m_host->FirstUse());
    }
    void TearDown() override
    {
        if (StoreObjects::InClientChild()) {
            StoreObjects::ObjectStoreTest::TearDown();
        }
    }
    // Two personas with their From addresses, and one whose service has none.
    void BeforeLogon() override
    {
        ASSERT_EQ(S_OK, m_host->AddPersona(kAnn, L"Persona Ann"));
        ASSERT_EQ(S_OK, m_host->AddPersona(kBen, L"Persona Ben"));
        ASSERT_EQ(S_OK, m_host->AddPersona(L"", L"Persona Nobody"));
    }

    std::wstring SendStampOf(const wchar_t *accountName)
    {
        ClientAccounts accounts(*m_host);
        OlkAccount *account = accounts.Named(accountName);
        return account ? account->Text(Store::kPropAcctSendStamp).value_or(L"") : L"";
    }
    // A new mail (not saved) to the recipients.
    ComPtr<IMessage> Received(const std::vector<Addressee> &to)
    {
        ComPtr<IMessage> mail = Create(L"IPM.Note");
        std::vector<BYTE> buffer(CbNewADRLIST(to.size()));
        auto *list = reinterpret_cast<ADRLIST *>(buffer.data());
        list->cEntries = static_cast<ULONG>(to.size());
        std::vector<std::vector<SPropValue>> values(to.size());
        for (size_t i = 0; i < to.size(); ++i) {
            std::vector<SPropValue> &v = values[i];
            v.resize(to[i].withType ? 4 : 3);
            v[0].ulPropTag = PR_DISPLAY_NAME_W;
            v[0].Value.lpszW = const_cast<wchar_t *>(to[i].address.c_str());
            v[1].ulPropTag = PR_EMAIL_ADDRESS_W;
            v[1].Value.lpszW = const_cast<wchar_t *>(to[i].address.c_str());
            v[2].ulPropTag = PR_RECIPIENT_TYPE;
            v[2].Value.l = static_cast<LONG>(to[i].type);
            if (to[i].withType) {
                v[3].ulPropTag = PR_ADDRTYPE_W;
                v[3].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
            }
            list->aEntries[i] = {0, static_cast<ULONG>(v.size()), v.data()};
        }
        EXPECT_EQ(S_OK, mail->ModifyRecipients(MODRECIP_ADD, list));
        return mail;
    }
    std::wstring AccountNameOn(IMessage *mail)
    {
        return P::Text(mail, Named(NamedProps::PidLidInternetAccountName, PT_UNICODE));
    }
};

TEST_F(StoreIdentityTest, TheStoresAccountGivesThePreferencesUidAndItAndThePersonasDeliverHere)
{
    ClientAccounts accounts(*m_host);
    OlkAccount *own = accounts.OfService(m_host->ServiceUid());
    ASSERT_TRUE(own);
    const auto prefs = own->Binary(Store::kPropAcctPreferencesUid);
    ASSERT_TRUE(prefs && prefs->size() == sizeof(MAPIUID));
    const MAPIUID *uid = m_context->GetAccountPrefsUID();
    ASSERT_TRUE(uid);
    EXPECT_EQ(0, std::memcmp(prefs->data(), uid, sizeof(MAPIUID)));
    ASSERT_TRUE(Rpc::UserSession::GetAccountPrefsUID());
    EXPECT_EQ(0, std::memcmp(prefs->data(), Rpc::UserSession::GetAccountPrefsUID(), sizeof(MAPIUID)));
    const Bytes store = P::Binary(StoreP(), PR_ENTRYID);
    EXPECT_EQ(std::optional<std::vector<BYTE>>(store), own->Binary(Store::kPropAcctDeliveryStore));
    const std::vector<OlkAccount *> personas = accounts.Personas();
    ASSERT_EQ(3u, personas.size());
    for (OlkAccount *persona : personas) {
        SCOPED_TRACE(testing::Message() << persona->Text(Store::kPropAcctName).value_or(L"?").c_str());
        EXPECT_EQ(std::optional<std::vector<BYTE>>(store), persona->Binary(Store::kPropAcctDeliveryStore));
        EXPECT_EQ(std::optional<DWORD>(1), persona->Long(Store::kPropAcctPersonaValue));
    }
}

// A persona's send stamp is recognised in any letter case, its address only exactly; the persona
// without a From address is no persona of the store.
TEST_F(StoreIdentityTest, APersonasSendStampInAnyCaseIsTheStoresToSubmitAndAnotherAccountsIsNot)
{
    const std::wstring ann = SendStampOf(L"Persona Ann");
    const std::wstring nobody = SendStampOf(L"Persona Nobody");
    ClientAccounts accounts(*m_host);
    const std::wstring own = accounts.OfService(m_host->ServiceUid())->Text(Store::kPropAcctSendStamp).value_or(L"");
    ASSERT_FALSE(ann.empty());
    ASSERT_FALSE(nobody.empty());
    ASSERT_FALSE(own.empty());
    const struct {
        const wchar_t *label;
        ULONG tag;
        std::wstring stamp;
        BOOL ours;
    } cases[] = {
        {L"none", 0, L"", TRUE},
        {L"the store's own", kPrimarySendAcct, own, TRUE},
        {L"a persona's in upper case", kPrimarySendAcct, Upper(ann), TRUE},
        {L"another account's", kPrimarySendAcct, L"{0F0F0F0F-0000-0000-0000-000000000002}", FALSE},
        {L"the persona without an address", kPrimarySendAcct, nobody, FALSE},
        {L"of another type", PROP_TAG(PT_LONG, 0x0E28), L"", TRUE},
    };
    for (const auto &c : cases) {
        ComPtr<IMessage> mail = Create(L"IPM.Note");
        if (c.tag == kPrimarySendAcct) {
            P::SetText(mail.Get(), c.tag, c.stamp);
        } else if (c.tag) {
            SPropValue number{};
            number.ulPropTag = c.tag;
            number.Value.l = 5;
            ASSERT_EQ(S_OK, mail->SetProps(1, &number, nullptr));
        }
        EXPECT_EQ(c.ours, m_context->DoWeNeedToSubmitThisMessage(mail.Get())) << c.label;
    }
    EXPECT_TRUE(m_context->IsPersonaSendStamp(Upper(ann).c_str()));
    EXPECT_FALSE(m_context->IsPersonaSendStamp(own.c_str()));
    EXPECT_TRUE(m_context->IsPersonaEmail(kAnn));
    EXPECT_FALSE(m_context->IsPersonaEmail(Upper(kAnn).c_str()));
    EXPECT_FALSE(m_context->IsPersonaEmail(L""));
}

// The first persona in To, Cc, Bcc order gives the received mail its account and addresses, matched
// without case; the owner among the recipients wins; a recipient without an address type is passed.
TEST_F(StoreIdentityTest, AReceivedMailToAPersonaCarriesThatPersonasAccountAndAddresses)
{
    ClientAccounts accounts(*m_host);
    const std::wstring ownName = accounts.OfService(m_host->ServiceUid())->Text(Store::kPropAcctName).value_or(L"");
    const std::wstring annStamp = SendStampOf(L"Persona Ann");
    const struct {
        const wchar_t *label;
        std::vector<Addressee> to;
        const wchar_t *account;  // null: the store's own
        const wchar_t *address;
    } cases[] = {
        {L"To Ann, Cc Ben", {{Upper(kAnn), MAPI_TO}, {kBen, MAPI_CC}}, L"Persona Ann", kAnn},
        {L"Cc Ben before To Ann", {{kBen, MAPI_CC}, {kAnn, MAPI_TO}}, L"Persona Ann", kAnn},
        {L"Cc Ann, Bcc the owner", {{kAnn, MAPI_CC}, {kOwner, MAPI_BCC}}, nullptr, kOwner},
        {L"Ann without an address type", {{kAnn, MAPI_TO, false}, {kBen, MAPI_CC}}, L"Persona Ben", kBen},
        {L"nobody known", {{L"carol@example.test", MAPI_TO}}, nullptr, kOwner},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.label);
        ComPtr<IMessage> mail = Received(c.to);
        ASSERT_EQ(S_OK, m_context->ApplyOutlookAccountProperties(mail.Get(), TRUE, FALSE));
        EXPECT_EQ(c.account ? std::wstring(c.account) : ownName, AccountNameOn(mail.Get()));
        EXPECT_EQ(c.address, P::Text(mail.Get(), PR_RECEIVED_BY_EMAIL_ADDRESS_W));
        EXPECT_EQ(c.address, P::Text(mail.Get(), PR_RCVD_REPRESENTING_EMAIL_ADDRESS_W));
        EXPECT_EQ(L"SMTP", P::Text(mail.Get(), PR_RECEIVED_BY_ADDRTYPE_W));
        EXPECT_FALSE(P::Binary(mail.Get(), PR_RECEIVED_BY_ENTRYID).empty());
        EXPECT_FALSE(P::Binary(mail.Get(), PR_RECEIVED_BY_SEARCH_KEY).empty());
        EXPECT_EQ(P::Binary(mail.Get(), PR_RECEIVED_BY_SEARCH_KEY), P::Binary(mail.Get(), PR_RCVD_REPRESENTING_SEARCH_KEY));
        if (c.account && std::wstring(c.account) == L"Persona Ann") {
            EXPECT_EQ(annStamp, P::Text(mail.Get(), kPrimarySendAcct));
            EXPECT_EQ(L"Persona Ann", P::Text(mail.Get(), PR_RECEIVED_BY_NAME_W));
        }
    }
    // Without the received-by identity only the store's account is stamped.
    ComPtr<IMessage> made = Received({{kAnn, MAPI_TO}});
    ASSERT_EQ(S_OK, m_context->ApplyOutlookAccountProperties(made.Get(), FALSE, FALSE));
    EXPECT_EQ(ownName, AccountNameOn(made.Get()));
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(made.Get(), PR_RECEIVED_BY_EMAIL_ADDRESS_W));
}

TEST_F(StoreIdentityTest, AnAccountNameOfTenThousandCharactersIsStampedWhole)
{
    const std::wstring longName(10000, L'a');
    {
        ClientAccounts accounts(*m_host);
        OlkAccount *ann = accounts.Named(L"Persona Ann");
        ASSERT_TRUE(ann);
        ASSERT_EQ(S_OK, ann->SetText(Store::kPropAcctName, longName));
        ASSERT_EQ(S_OK, ann->Save());
    }
    m_context->RefreshPersonas(m_host->Session());
    ComPtr<IMessage> mail = Received({{kAnn, MAPI_TO}});
    ASSERT_EQ(S_OK, m_context->ApplyOutlookAccountProperties(mail.Get(), TRUE, FALSE));
    EXPECT_EQ(longName, AccountNameOn(mail.Get()));
}

// A reading of the identity replaces the persona list whole: a reader on another thread always
// finds the persona that every reading has.
TEST_F(StoreIdentityTest, ReadersOnAnotherThreadSeeTheWholePersonaListWhileItIsReadAgain)
{
    const std::wstring ann = SendStampOf(L"Persona Ann");
    ASSERT_TRUE(m_context->IsPersonaSendStamp(ann.c_str()));
    struct Reader {
        Store::IStoreContext *context;
        std::wstring stamp;
        volatile LONG stop = 0;
        volatile LONG reads = 0;
        LONG misses = 0;
    } reader{m_context, Upper(ann)};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) WINAPI -> DWORD {
            auto *r = static_cast<Reader *>(p);
            while (!InterlockedCompareExchange(&r->stop, 0, 0) || r->reads == 0) {
                r->misses += r->context->IsPersonaSendStamp(r->stamp.c_str()) ? 0 : 1;
                InterlockedIncrement(&r->reads);
            }
            return 0;
        },
        &reader, 0, nullptr);
    ASSERT_TRUE(thread);
    // The readings start once the reader runs.
    for (int wait = 0; wait < 500 && InterlockedCompareExchange(&reader.reads, 0, 0) < 100; ++wait) {
        Sleep(10);
    }
    for (int i = 0; i < 5; ++i) {
        m_context->RefreshPersonas(m_host->Session());
    }
    InterlockedExchange(&reader.stop, 1);
    WaitForSingleObject(thread, 30000);
    CloseHandle(thread);
    EXPECT_GT(reader.reads, 0);
    EXPECT_EQ(0, reader.misses);
}

// The server reports a new display name at the next sign-in: the store's name, both profile
// sections and the Outlook account's name follow it; a name longer than the account buffers is cut.
TEST_F(StoreIdentityTest, RefreshingThePersonasFollowsTheServersNewDisplayName)
{
    {
        ClientAccounts accounts(*m_host);
        OlkAccount *own = accounts.OfService(m_host->ServiceUid());
        ASSERT_TRUE(own);
        ASSERT_EQ(S_OK, own->SetText(Store::kPropAcctName, L"Work: Alice at home"));
        ASSERT_EQ(S_OK, own->Save());
    }
    const std::wstring profile = Wide(m_host->ProfileName());
    Rpc::UserSession *session = Rpc::UserSession::GetInstance(profile.c_str());
    ASSERT_TRUE(session);
    // The server keeps its accounts between tests: the name goes back afterwards.
    struct NameBack {
        TestServer &server;
        ~NameBack() { server.Control(L"POST", L"/account", "{\"account\": \"alice@example.test\", \"displayName\": \"Alice\"}"); }
    } nameBack{*m_server};
    ASSERT_EQ(200, m_server->Control(L"POST", L"/account",
                                     "{\"account\": \"alice@example.test\", \"displayName\": \"Alice Cooper\"}")
                       .status);
    session->InvalidateAuthToken(0);
    ASSERT_STREQ(L"Alice Cooper", session->DisplayName());
    using Refresh = void(WINAPI *)(const wchar_t *);
    const auto refresh = reinterpret_cast<Refresh>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"KVXSTORE32.dll"), "ReinitializeOutlookAccounts")));
    ASSERT_TRUE(refresh);
    wchar_t brand[32] = {};
    Util::GetBrand(brand);
    ProfileServices services(profile);
    const MAPIUID provider = services.StoreProvider(m_host->ServiceUid());
    const std::wstring cut(255, L'n');
    const struct {
        std::wstring name;      // the session's new name (the first from the server)
        std::wstring expected;  // what the store and the sections keep
        std::wstring account;   // the Outlook account's name afterwards, the session's name whole
    } rounds[] = {
        {L"Alice Cooper", L"Alice Cooper", L"Work: Alice Cooper"},
        {std::wstring(10000, L'n'), cut, L"Work: " + std::wstring(10000, L'n')},
    };
    for (const auto &round : rounds) {
        SCOPED_TRACE(testing::Message() << round.name.size() << " characters");
        if (round.name != session->DisplayName()) {
            // As the preference sync hands the server's From name to the session.
            session->SetDefaultFromAndReplyTo(round.name.c_str(), nullptr, nullptr, nullptr);
        }
        refresh(profile.c_str());
        EXPECT_EQ(std::wstring(brand) + L" - " + round.expected, P::Text(StoreP(), PR_DISPLAY_NAME_W));
        EXPECT_EQ(round.expected, P::Text(services.Section(provider).Get(), PR_KORVEX_DISPLAY_NAME));
        EXPECT_EQ(round.expected, P::Text(services.Section(m_host->ServiceUid()).Get(), PR_KORVEX_DISPLAY_NAME));
        EXPECT_EQ(round.expected.substr(0, 99), m_context->GetStoreDisplayName());
        ClientAccounts accounts(*m_host);
        OlkAccount *own = accounts.OfService(m_host->ServiceUid());
        ASSERT_TRUE(own);
        EXPECT_EQ(std::optional<std::wstring>(round.account), own->Text(Store::kPropAcctName));
    }
}

}  // namespace
}  // namespace Korvex::Test::StoreIdentity

// The account manager: created through its per-user registration, its accounts rebuilt from the
// profile's services, their properties kept in the profile so that a second process reads them.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ComOwner.h"
#include "HostProcess.h"
#include "KvxAccountMgr.h"
#include "ProfileSandbox.h"
#include "TempDir.h"
#include "profile/Profile.h"
#include "profile/ProfileRegistry.h"
#include "profile/ServiceCatalogue.h"
#include "TestSeed.h"

namespace {

using Korvex::Test::ComOwner;
using Korvex::Test::ProfileSandbox;
using Korvex::Test::RunChild;
using Korvex::Test::TempDir;
using KvxMapi::Profiles::Profile;
using KvxMapi::Profiles::ProfileRegistry;

// The helper functions and tests below spell the same name as a wide literal, so the two must
// change together.
constexpr char kProfile[] = "kvx-accounts";
// As in other MAPI tags the low word is the type, here 0003 for PT_LONG, and the high word is the
// property's id.
constexpr DWORD kPersonaFlag = 0x00150003;

// The MAPI calls here are made without MAPI_UNICODE and so read 8-bit text, whatever LPTSTR means
// in this build. The const is cast away to fit their signatures.
LPTSTR A(const char *s) { return reinterpret_cast<LPTSTR>(const_cast<char *>(s)); }

// The caller's helper: the profile name and a session, or the failures a broken helper gives.
class TestHelper : public IOlkAccountHelper {
public:
    // The four fields are the test's controls over the helper's answers. They can be changed
    // between two calls of Init on the same manager.
    std::wstring identity;
    HRESULT identityResult = S_OK;
    bool terminate = true;
    IUnknown *session = nullptr;

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (riid == IID_IUnknown || riid == IID_IOlkAccountHelper) {
            *object = static_cast<IOlkAccountHelper *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because the helper is a member of Accounts and is never deleted
    // through its interface. It must therefore outlive the manager that was given it.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP PlaceHolder1(LPVOID) override { return E_NOTIMPL; }
    STDMETHODIMP GetIdentity(LPWSTR buffer, DWORD *length) override
    {
        if (FAILED(identityResult)) {
            return identityResult;
        }
        // Fills the whole buffer and still reports success, so the reader of the name meets no
        // terminating null.
        if (!terminate) {
            wmemset(buffer, L'x', *length);
            return S_OK;
        }
        // The length is a capacity in characters and must leave room for the terminator: the 12
        // characters of "kvx-accounts" need at least 13.
        if (identity.size() >= *length) {
            return E_OUTOFMEMORY;
        }
        wmemcpy(buffer, identity.c_str(), identity.size() + 1);
        return S_OK;
    }
    STDMETHODIMP GetMapiSession(LPUNKNOWN *out) override
    {
        *out = session;
        return S_OK;
    }
    STDMETHODIMP HandsOffSession() override { return S_OK; }
};

// Writes to the profile directly, past the account manager, so a manager that is already
// initialised learns of the service from a later Init. The UID returned identifies the new service
// in the checks. The display name is passed even when it is empty, which is a case of its own in
// the tests.
MAPIUID AddService(const char *name, const wchar_t *displayName)
{
    KvxMapi::Profiles::CatalogueService service;
    service.name = name;
    const std::wstring display = displayName;
    return Profile(ProfileRegistry::CanonicalName(L"kvx-accounts")).AddService(service, &display);
}

std::wstring Hex(const void *data, size_t size)
{
    std::wstring text;
    for (size_t i = 0; i < size; ++i) {
        // Two digits and the terminator. A 16-byte UID therefore comes out as 32 characters, the
        // length the tests look for.
        wchar_t pair[3];
        std::swprintf(pair, 3, L"%02x", static_cast<const BYTE *>(data)[i]);
        text += pair;
    }
    return text;
}

// A logged-on session, the manager and its helper for the test profile.
class Accounts {
public:
    // A constructor cannot use the fatal assertions of googletest, so the result of creating the
    // manager is kept in created and the tests check it before they call Init.
    Accounts()
    {
        MAPIInitialize(nullptr);
        MAPILogonEx(0, A(kProfile), nullptr, MAPI_EXTENDED | MAPI_NO_MAIL | MAPI_NEW_SESSION, &m_session);
        // The helper starts out with correct answers; tests of failures spoil them afterwards.
        helper.identity = L"kvx-accounts";
        helper.session = m_session;
        IOlkAccountManager *raw = nullptr;
        created = CoCreateInstance(CLSID_OlkAccountManager, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                   IID_IOlkAccountManager, reinterpret_cast<void **>(&raw));
        manager.reset(raw);
    }
    ~Accounts()
    {
        // The manager goes first, while the session it got from the helper is still logged on and
        // MAPI is still initialised.
        manager.reset();
        if (m_session) {
            m_session->Logoff(0, 0, 0);
            m_session->Release();
        }
        MAPIUninitialize();
    }

    // Passes the helper by address, so a change to its fields takes effect at the next call. Tests
    // that add or remove services after the first Init pass 0 instead of the default flag.
    HRESULT Init(DWORD flags = ACCT_INIT_NOSYNCH_MAPI_ACCTS) { return manager->Init(&helper, flags); }

    // The accounts of the mail category, in enumeration order; S_FALSE must end it.
    std::vector<ComOwner<IOlkAccount>> List(const CLSID &category = CLSID_OlkMail)
    {
        std::vector<ComOwner<IOlkAccount>> list;
        IOlkEnum *rawEnum = nullptr;
        EXPECT_EQ(S_OK, manager->EnumerateAccounts(&category, nullptr, 0, &rawEnum));
        ComOwner<IOlkEnum> accounts(rawEnum);
        for (;;) {
            // A value that is neither null nor a valid pointer, so the check at the end of the
            // list proves that GetNext itself stored the null.
            IUnknown *next = reinterpret_cast<IUnknown *>(1);
            HRESULT hr = accounts->GetNext(&next);
            if (hr == S_FALSE) {
                EXPECT_EQ(nullptr, next);
                break;
            }
            EXPECT_EQ(S_OK, hr);
            IOlkAccount *account = nullptr;
            // QueryInterface returns a reference of its own. The one from GetNext is released
            // right after, and the new one passes to the ComOwner in the list.
            EXPECT_EQ(S_OK, next->QueryInterface(IID_IOlkAccount, reinterpret_cast<void **>(&account)));
            next->Release();
            list.emplace_back(account);
        }
        return list;
    }

    TestHelper helper;
    HRESULT created = E_FAIL;
    ComOwner<IOlkAccountManager> manager;

private:
    IMAPISession *m_session = nullptr;
};

// The property as text ("-" when absent): numbers in decimal, binaries in hex.
std::wstring PropText(IOlkAccount *account, DWORD tag)
{
    ACCT_VARIANT v{};
    HRESULT hr = account->GetProp(tag, &v);
    // Only this result counts as absent. Other failures give a different text, so a test that
    // expects "-" does not pass on an error.
    if (hr == E_ACCT_NOT_FOUND) {
        return L"-";
    }
    if (FAILED(hr)) {
        return L"error";
    }
    std::wstring text;
    // A number lies in the variant itself. Text and binary data point to memory that the account
    // handed out, which goes back through FreeMemory once it has been copied.
    if (v.dwType == PT_LONG) {
        text = std::to_wstring(v.Val.dw);
    } else if (v.dwType == PT_UNICODE) {
        text = v.Val.pwsz;
        account->FreeMemory(reinterpret_cast<BYTE *>(v.Val.pwsz));
    } else {
        text = Hex(v.Val.bin.pb, v.Val.bin.cb);
        account->FreeMemory(v.Val.bin.pb);
    }
    return text;
}

// The order is the field order of a dumped line, and tests pick fields by position: 6 is the
// delivery store and 7 the flag. New tags belong at the end, or those positions shift.
const DWORD kDumpedTags[] = {PROP_ACCT_SERVICE_NAME, PROP_MAPI_SERVICE_UID, PROP_ACCT_NAME, PROP_ACCT_STAMP,
                             PROP_ACCT_SEND_STAMP, PROP_ACCT_PREFERENCES_UID, PROP_ACCT_DELIVERY_STORE, kPersonaFlag};

// Both the test and its child process build their lines with this function, so equal lines mean
// that both processes read equal properties.
std::vector<std::wstring> Dump(Accounts &accounts)
{
    std::vector<std::wstring> lines;
    for (auto &account : accounts.List()) {
        std::wstring line;
        for (DWORD tag : kDumpedTags) {
            // Every field is closed by a bar, the last one included, so a reader can search for
            // the end of any field in the same way.
            line += PropText(account.get(), tag) + L"|";
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// The fixture keeps COM and MAPI initialised for the whole test, and each Accounts object adds its
// own balanced MAPI initialisation on top. Each test starts with a new profile, to which it adds
// the services it needs.
class AccountMgr : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        MAPIInitialize(nullptr);
        ComOwner<IProfAdmin> admin;
        IProfAdmin *raw = nullptr;
        ASSERT_EQ(S_OK, MAPIAdminProfiles(0, &raw));
        admin.reset(raw);
        ASSERT_EQ(S_OK, admin->CreateProfile(A(kProfile), nullptr, 0, 0));
    }
    void TearDown() override
    {
        MAPIUninitialize();
        CoUninitialize();
    }

    // As a member it exists before SetUp creates the profile and is destroyed after TearDown has
    // shut MAPI down.
    ProfileSandbox m_profiles;
};

// Writes what the accounts of the test profile answer, one line per account (args: file).
KVX_CHILD_ROLE(account_dump)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Accounts accounts;
    // The exit code tells the parent that the manager failed here. The parent asserts 0 before it
    // reads the file, so a missing dump is not mistaken for an empty list.
    if (FAILED(accounts.created) || FAILED(accounts.Init())) {
        return 10;
    }
    Korvex::Test::WriteLines(args.at(0), Dump(accounts));
    return 0;
}

TEST_F(AccountMgr, ListsOneAccountPerServiceInServiceOrder)
{
    const MAPIUID primary = AddService("KVMS", L"Mailbox");
    // This service is expected to give no account: four services are added and three accounts are
    // listed.
    AddService("MSPST MS", L"Archive");
    const MAPIUID first = AddService("KVMS_Persona", L"Sales");
    // With an empty display name the account takes the service's name, as the third expected row
    // shows.
    const MAPIUID second = AddService("KVMS_Persona", L"");
    Accounts accounts;
    ASSERT_EQ(S_OK, accounts.created);
    ASSERT_EQ(S_OK, accounts.Init());

    auto list = accounts.List();
    ASSERT_EQ(3u, list.size());
    const struct {
        const MAPIUID *uid;
        const wchar_t *service;
        const wchar_t *name;
    } expected[] = {{&primary, L"KVMS", L"Mailbox"}, {&first, L"KVMS_Persona", L"Sales"},
                    {&second, L"KVMS_Persona", L"KVMS_Persona"}};
    std::vector<std::wstring> stamps;
    for (size_t i = 0; i < 3; ++i) {
        IOlkAccount *account = list[i].get();
        EXPECT_EQ(expected[i].service, PropText(account, PROP_ACCT_SERVICE_NAME));
        EXPECT_EQ(Hex(expected[i].uid, sizeof(MAPIUID)), PropText(account, PROP_MAPI_SERVICE_UID));
        EXPECT_EQ(expected[i].name, PropText(account, PROP_ACCT_NAME));
        EXPECT_EQ(32u, PropText(account, PROP_ACCT_PREFERENCES_UID).size());
        // Two stamps per account make six, and the loop further down compares every pair, so a
        // send stamp may not equal its own account's stamp either.
        stamps.push_back(PropText(account, PROP_ACCT_STAMP));
        stamps.push_back(PropText(account, PROP_ACCT_SEND_STAMP));
        for (DWORD absent : {kPersonaFlag, DWORD{0x0016001F}, DWORD{0x0017001F}, DWORD{PROP_ACCT_DELIVERY_STORE}}) {
            EXPECT_EQ(L"-", PropText(account, absent)) << std::hex << absent;
        }
        CLSID type{};
        DWORD count = 0;
        CLSID *categories = nullptr;
        ASSERT_EQ(S_OK, account->GetAccountInfo(&type, &count, &categories));
        EXPECT_TRUE(IsEqualCLSID(CLSID_OlkMAPIAccount, type));
        ASSERT_EQ(1u, count);
        EXPECT_TRUE(IsEqualCLSID(CLSID_OlkMail, categories[0]));
        // The array of categories was allocated by the account and is freed through it, like the
        // values in PropText.
        account->FreeMemory(reinterpret_cast<BYTE *>(categories));
    }
    for (size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_FALSE(stamps[i].empty());
        for (size_t j = i + 1; j < stamps.size(); ++j) {
            EXPECT_NE(stamps[i], stamps[j]);
        }
    }
    // This class identifies the type of the accounts, not a category they belong to, so used as a
    // category it matches nothing.
    EXPECT_TRUE(accounts.List(CLSID_OlkMAPIAccount).empty());

    // A second process reads the same accounts, stamps and all.
    const std::vector<std::wstring> here = Dump(accounts);
    TempDir dir;
    const std::wstring file = (dir / L"accounts.txt").wstring();
    ASSERT_EQ(0, RunChild("account_dump", {file}));
    EXPECT_EQ(here, Korvex::Test::ReadLines(file));
}

TEST_F(AccountMgr, SavedChangesReachAnotherProcessUnsavedOnesDoNot)
{
    AddService("KVMS", L"Mailbox");
    Accounts accounts;
    ASSERT_EQ(S_OK, accounts.created);
    ASSERT_EQ(S_OK, accounts.Init());
    auto list = accounts.List();
    ASSERT_EQ(1u, list.size());
    BYTE entryId[] = {0, 0, 0, 0, 1, 2, 3, 4, 5};
    ACCT_VARIANT store{PT_BINARY};
    store.Val.bin = {sizeof entryId, entryId};
    ACCT_VARIANT flag{PT_LONG};
    flag.Val.dw = 1;
    ASSERT_EQ(S_OK, list[0]->SetProp(PROP_ACCT_DELIVERY_STORE, &store));
    ASSERT_EQ(S_OK, list[0]->SetProp(kPersonaFlag, &flag));
    EXPECT_EQ(L"1", PropText(list[0].get(), kPersonaFlag));

    TempDir dir;
    const std::wstring file = (dir / L"accounts.txt").wstring();
    // Steps over index bars and cuts up to the next one. For "a|b|" and index 1, start becomes 2,
    // the next bar is at 3, and the result is "b".
    auto field = [](const std::wstring &line, size_t index) {
        size_t start = 0;
        for (size_t i = 0; i < index; ++i) {
            start = line.find(L'|', start) + 1;
        }
        return line.substr(start, line.find(L'|', start) - start);
    };
    ASSERT_EQ(0, RunChild("account_dump", {file}));
    auto lines = Korvex::Test::ReadLines(file);
    ASSERT_EQ(1u, lines.size());
    // The child still finds nothing, though this process already reads the flag as 1 through the
    // changed object: SetProp alone does not write to the profile.
    EXPECT_EQ(L"-", field(lines[0], 6));
    EXPECT_EQ(L"-", field(lines[0], 7));

    ASSERT_EQ(S_OK, list[0]->SaveChanges(0));
    ASSERT_EQ(0, RunChild("account_dump", {file}));
    lines = Korvex::Test::ReadLines(file);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(Hex(entryId, sizeof entryId), field(lines[0], 6));
    EXPECT_EQ(L"1", field(lines[0], 7));

    // Changes of an object that is let go without saving are gone with it.
    ACCT_VARIANT name{PT_UNICODE};
    name.Val.pwsz = const_cast<wchar_t *>(L"Renamed");
    ASSERT_EQ(S_OK, list[0]->SetProp(PROP_ACCT_NAME, &name));
    // Releases the changed account object. The next line lists the accounts again and gets the
    // stored name, so the pending change lived in the object and not in the manager.
    list.clear();
    EXPECT_EQ(L"Mailbox", PropText(accounts.List()[0].get(), PROP_ACCT_NAME));
}

TEST_F(AccountMgr, InitFollowsServicesAddedAndDeleted)
{
    AddService("KVMS", L"Mailbox");
    Accounts accounts;
    ASSERT_EQ(S_OK, accounts.created);
    ASSERT_EQ(S_OK, accounts.Init());
    const std::wstring stamp = PropText(accounts.List()[0].get(), PROP_ACCT_STAMP);
    const MAPIUID persona = AddService("KVMS_Persona", L"Support");
    // The manager keeps the list from its last Init; the new service shows up after the next one.
    EXPECT_EQ(1u, accounts.List().size());

    ASSERT_EQ(S_OK, accounts.Init(0));
    auto list = accounts.List();
    ASSERT_EQ(2u, list.size());
    // The account that was there before keeps its stamp, so Init adds what is missing and does not
    // recreate the rest.
    EXPECT_EQ(stamp, PropText(list[0].get(), PROP_ACCT_STAMP));
    EXPECT_EQ(Hex(&persona, sizeof persona), PropText(list[1].get(), PROP_MAPI_SERVICE_UID));

    Profile(ProfileRegistry::CanonicalName(L"kvx-accounts")).RemoveService(persona);
    ASSERT_EQ(S_OK, accounts.Init(0));
    list = accounts.List();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(L"KVMS", PropText(list[0].get(), PROP_ACCT_SERVICE_NAME));
}

TEST_F(AccountMgr, RefusesBadVariants)
{
    AddService("KVMS", L"Mailbox");
    Accounts accounts;
    ASSERT_EQ(S_OK, accounts.created);
    ASSERT_EQ(S_OK, accounts.Init());
    auto list = accounts.List();
    ASSERT_EQ(1u, list.size());
    IOlkAccount *account = list[0].get();
    BYTE uid[16] = {};
    // Each row fails for one reason. In "unknown type" the tag and the variant agree on 0x14, so
    // it is the type itself that is refused; in the row after it PT_UNICODE is a valid type but
    // the tag ends in 0003. The two read-only rows carry well-formed values, so their error stems
    // from the tag.
    const struct {
        const char *what;
        DWORD tag;
        ACCT_VARIANT value;
        bool null;
        HRESULT expected;
    } cases[] = {
        {"null variant", kPersonaFlag, {}, true, E_INVALIDARG},
        {"unknown type", 0x00150014, {0x14}, false, E_INVALIDARG},
        {"type differs from the tag's", kPersonaFlag, {PT_UNICODE}, false, E_INVALIDARG},
        {"null text", PROP_ACCT_NAME, {PT_UNICODE}, false, E_INVALIDARG},
        {"count without bytes", PROP_ACCT_DELIVERY_STORE, {PT_BINARY, {.bin = {4, nullptr}}}, false, E_INVALIDARG},
        {"service UID", PROP_MAPI_SERVICE_UID, {PT_BINARY, {.bin = {16, uid}}}, false, E_OLK_PROP_READ_ONLY},
        {"service name", PROP_ACCT_SERVICE_NAME, {PT_UNICODE, {.pwsz = const_cast<wchar_t *>(L"x")}}, false,
         E_OLK_PROP_READ_ONLY},
    };
    for (const auto &c : cases) {
        // SetProp takes a pointer to a non-const variant, while the table is const, so each call
        // gets a copy.
        ACCT_VARIANT value = c.value;
        EXPECT_EQ(c.expected, account->SetProp(c.tag, c.null ? nullptr : &value)) << c.what;
    }
    EXPECT_EQ(E_INVALIDARG, account->GetProp(PROP_ACCT_NAME, nullptr));
    // After all the refusals the service name is unchanged and the flag is still absent: a refused
    // value leaves no trace.
    EXPECT_EQ(L"KVMS", PropText(account, PROP_ACCT_SERVICE_NAME));
    EXPECT_EQ(L"-", PropText(account, kPersonaFlag));
}

TEST_F(AccountMgr, HelperFailuresEndInitWithNothingListed)
{
    AddService("KVMS", L"Mailbox");
    // Each row spoils one answer of the helper and leaves the others good. The failure code of the
    // helper is passed on by Init unchanged, and a well-formed name that matches no profile gives
    // MAPI_E_NOT_FOUND instead of E_INVALIDARG.
    const struct {
        const char *what;
        HRESULT identityResult;
        const wchar_t *identity;
        bool terminate;
        bool session;
        HRESULT expected;
    } cases[] = {
        {"identity fails", MAPI_E_CALL_FAILED, L"kvx-accounts", true, true, MAPI_E_CALL_FAILED},
        {"no session", S_OK, L"kvx-accounts", true, false, E_FAIL},
        {"identity not terminated", S_OK, L"kvx-accounts", false, true, E_INVALIDARG},
        {"nested name", S_OK, L"kvx-accounts\\Accounts", true, true, E_INVALIDARG},
        {"empty name", S_OK, L"", true, true, E_INVALIDARG},
        {"no such profile", S_OK, L"kvx-none", true, true, MAPI_E_NOT_FOUND},
    };
    for (const auto &c : cases) {
        Accounts accounts;
        ASSERT_EQ(S_OK, accounts.created);
        // The first Init succeeds on purpose. The failing one after it must then discard accounts
        // that were already listed, not merely fail to load them.
        ASSERT_EQ(S_OK, accounts.Init()) << c.what;
        // Keeps the session pointer that the constructor stored in the helper, so that rows which
        // need a session can put it back.
        IUnknown *session = accounts.helper.session;
        accounts.helper.identityResult = c.identityResult;
        accounts.helper.identity = c.identity;
        accounts.helper.terminate = c.terminate;
        accounts.helper.session = c.session ? session : nullptr;
        EXPECT_EQ(c.expected, accounts.Init()) << c.what;
        IOlkEnum *list = nullptr;
        // A failed Init puts the manager back into the state before its first Init, and the out
        // pointer stays null.
        EXPECT_EQ(E_OLK_NOT_INITIALIZED, accounts.manager->EnumerateAccounts(&CLSID_OlkMail, nullptr, 0, &list))
            << c.what;
        EXPECT_EQ(nullptr, list);
    }
}

TEST_F(AccountMgr, DamagedValuesReadAsAbsent)
{
    AddService("KVMS", L"Mailbox");
    std::wstring stamp;
    {
        Accounts accounts;
        ASSERT_EQ(S_OK, accounts.created);
        ASSERT_EQ(S_OK, accounts.Init());
        stamp = PropText(accounts.List()[0].get(), PROP_ACCT_STAMP);
    }
    // The stored properties of the first account lie under the profile's key, in a subkey numbered
    // from 1 with eight digits.
    const std::wstring key = ProfileRegistry::ProfileKey(ProfileRegistry::CanonicalName(L"kvx-accounts")) +
                             L"\\Accounts\\00000001";
    const WORD shortLong = 1;
    const char oddText[] = {'a', 0, 'b'};
    const BYTE shortUid[] = {1, 2, 3};
    // The value names are the tags with their halves swapped, type first: 00030015 holds tag
    // 0x00150003. The rows cover a wrong registry type (the first and fourth), a number of 2 bytes
    // instead of 4, a text of 3 bytes that is no whole number of wide characters, and a UID of 3
    // bytes instead of 16.
    const struct {
        const wchar_t *value;
        DWORD type;
        const void *data;
        DWORD size;
        DWORD tag;
    } damaged[] = {
        {L"00030015", REG_SZ, L"1", 4, kPersonaFlag},
        {L"00030016", REG_DWORD, &shortLong, sizeof shortLong, 0x00160003},
        {L"001f0002", REG_SZ, oddText, sizeof oddText, PROP_ACCT_NAME},
        {L"001f0017", REG_BINARY, L"x", 4, 0x0017001F},
        {L"01020022", REG_BINARY, shortUid, sizeof shortUid, PROP_ACCT_PREFERENCES_UID},
    };
    for (const auto &d : damaged) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), d.value, d.type, d.data, d.size));
    }
    Accounts accounts;
    ASSERT_EQ(S_OK, accounts.Init());
    auto list = accounts.List();
    ASSERT_EQ(1u, list.size());
    for (const auto &d : damaged) {
        // The name and the preferences UID have a fallback, so damage shows as the default name or
        // as a new UID of full length. The remaining tags have none and read as absent.
        if (d.tag == PROP_ACCT_NAME) {
            EXPECT_EQ(L"Mailbox", PropText(list[0].get(), d.tag));  // the default again
        } else if (d.tag == PROP_ACCT_PREFERENCES_UID) {
            EXPECT_EQ(32u, PropText(list[0].get(), d.tag).size());  // made anew
        } else {
            EXPECT_EQ(L"-", PropText(list[0].get(), d.tag)) << d.value;
        }
    }
    // The stamp was not damaged and must survive, which shows that the bad neighbours did not
    // cause the account to be created again.
    EXPECT_EQ(stamp, PropText(list[0].get(), PROP_ACCT_STAMP));

    // Mutated values of every kind: whatever the data, the account still lists and reads.
    unsigned seed = Korvex::Test::TestSeed(52);
    // A round picks the name by round % 5 and the type by round / 5, so the first 25 rounds cover
    // all pairs and the last 15 repeat some with other data. Round 7 writes 01020018 as REG_DWORD.
    // Values written earlier stay in place, so later rounds run with several damaged ones at once.
    for (int round = 0; round < 40; ++round) {
        BYTE data[12];
        for (BYTE &b : data) {
            seed = seed * 1103515245u + 12345u;
            // Takes the byte from the middle of the state, since the low bits of such a generator
            // repeat after short cycles.
            b = static_cast<BYTE>(seed >> 16);
        }
        const DWORD types[] = {REG_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ, REG_QWORD};
        const wchar_t *names[] = {L"001f000d", L"00030015", L"01020018", L"01022000", L"001f0002"};
        // The size lies between 0 and 11, so empty data and odd lengths occur as well.
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), names[round % 5],
                                                 types[(round / 5) % 5], data, (seed >> 8) % sizeof data));
        Accounts again;
        ASSERT_EQ(S_OK, again.Init()) << round;
        auto accounts = again.List();
        ASSERT_EQ(1u, accounts.size()) << round;
        EXPECT_EQ(L"KVMS", PropText(accounts[0].get(), PROP_ACCT_SERVICE_NAME)) << round;
    }
}

TEST_F(AccountMgr, EnumeratorCountsSkipsAndResets)
{
    for (const wchar_t *name : {L"One", L"Two", L"Three"}) {
        AddService("KVMS_Persona", name);
    }
    Accounts accounts;
    ASSERT_EQ(S_OK, accounts.created);
    IOlkEnum *raw = nullptr;
    // Before the first Init there is no list to enumerate, and the manager says so instead of
    // returning an empty one.
    EXPECT_EQ(E_OLK_NOT_INITIALIZED, accounts.manager->EnumerateAccounts(&CLSID_OlkMail, nullptr, 0, &raw));
    ASSERT_EQ(S_OK, accounts.Init());
    // Filters by category and by account type at once; all three accounts match both.
    ASSERT_EQ(S_OK, accounts.manager->EnumerateAccounts(&CLSID_OlkMail, &CLSID_OlkMAPIAccount, 0, &raw));
    ComOwner<IOlkEnum> list(raw);
    DWORD count = 0;
    ASSERT_EQ(S_OK, list->GetCount(&count));
    EXPECT_EQ(3u, count);
    auto nameOfNext = [&] {
        IUnknown *next = nullptr;
        if (list->GetNext(&next) != S_OK) {
            return std::wstring(L"end");
        }
        // The two owners release the enumerator's reference and the one from QueryInterface on
        // return, after PropText has built its result.
        ComOwner<IUnknown> owner(next);
        IOlkAccount *account = nullptr;
        next->QueryInterface(IID_IOlkAccount, reinterpret_cast<void **>(&account));
        ComOwner<IOlkAccount> held(account);
        return PropText(account, PROP_ACCT_NAME);
    };
    EXPECT_EQ(S_OK, list->Skip(2));
    EXPECT_EQ(L"Three", nameOfNext());
    EXPECT_EQ(L"end", nameOfNext());
    EXPECT_EQ(S_OK, list->Reset());
    EXPECT_EQ(L"One", nameOfNext());
    // After Reset and one GetNext two entries are left, so skipping 5 cannot be done in full. The
    // answer is S_FALSE, and the position ends up behind the last entry instead of staying where
    // it was.
    EXPECT_EQ(S_FALSE, list->Skip(5));
    EXPECT_EQ(L"end", nameOfNext());

    IOlkEnum *other = nullptr;
    const CLSID unknownCategory = CLSID_OlkMAPIAccount;
    // A category without accounts is no error: the call succeeds and gives a valid enumerator with
    // a count of 0.
    ASSERT_EQ(S_OK, accounts.manager->EnumerateAccounts(&unknownCategory, nullptr, 0, &other));
    ComOwner<IOlkEnum> none(other);
    ASSERT_EQ(S_OK, none->GetCount(&count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(E_NOTIMPL, accounts.manager->DisplayAccountList(nullptr, 0, nullptr, 0, nullptr, nullptr));
}

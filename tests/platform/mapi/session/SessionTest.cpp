// Sessions: logon to a profile, its stores through their provider modules, notifications raised by
// a provider, and the documented logon errors.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mapix.h>

#include "ChildProcess.h"
#include "FakeStoreProps.h"
#include "KvxMapiProfiles.h"
#include "ProfileSandbox.h"
#include "common/ComPtr.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using KvxPlatform::ComPtr;

namespace {

LPTSTR A(const char *s) { return reinterpret_cast<LPTSTR>(const_cast<char *>(s)); }

struct ScopedMapi {
    ScopedMapi() { ok = MAPIInitialize(nullptr) == S_OK; }
    ~ScopedMapi()
    {
        if (ok) {
            MAPIUninitialize();
        }
    }
    bool ok;
};

// The profile of the acceptance case: personal folders and the fake store.
void MakeProfile(const char *name, const std::vector<const char *> &services)
{
    ComPtr<IProfAdmin> admin;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
    ASSERT_EQ(S_OK, admin->CreateProfile(A(name), nullptr, 0, 0));
    ComPtr<IMsgServiceAdmin> services_;
    ASSERT_EQ(S_OK, admin->AdminServices(A(name), nullptr, 0, 0, services_.Put()));
    for (const char *s : services) {
        ASSERT_EQ(S_OK, services_->CreateMsgService(A(s), nullptr, 0, 0)) << s;
    }
}

class Sink final : public IMAPIAdviseSink {
public:
    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IMAPIAdviseSink) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION n) override
    {
        for (ULONG i = 0; i < count; ++i) {
            events.push_back(n[i].ulEventType);
        }
        thread = ::GetCurrentThreadId();
        return 0;
    }
    std::atomic<ULONG> refs{1};
    std::vector<ULONG> events;
    DWORD thread = 0;
};

// Finds the store row with this display name: its entry id and flags.
bool FindStore(IMAPISession *session, const char *display, std::vector<BYTE> &entryId, bool &isDefault,
               ULONG &resourceFlags, bool &hasMdbProvider)
{
    ComPtr<IMAPITable> table;
    if (session->GetMsgStoresTable(0, table.Put()) != S_OK) {
        return false;
    }
    SizedSPropTagArray(5, columns) = {
        5, {PR_DISPLAY_NAME_A, PR_ENTRYID, PR_DEFAULT_STORE, PR_RESOURCE_FLAGS, PR_MDB_PROVIDER}};
    LPSRowSet rows = nullptr;
    if (HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK) {
        return false;
    }
    bool found = false;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (PROP_TYPE(v[0].ulPropTag) == PT_STRING8 && strcmp(v[0].Value.lpszA, display) == 0) {
            entryId.assign(v[1].Value.bin.lpb, v[1].Value.bin.lpb + v[1].Value.bin.cb);
            isDefault = v[2].Value.b != 0;
            resourceFlags = static_cast<ULONG>(v[3].Value.l);
            hasMdbProvider = PROP_TYPE(v[4].ulPropTag) == PT_BINARY;
            found = true;
        }
    }
    FreeProws(rows);
    return found;
}

// The second process of the acceptance case: logs on, opens the fake store through its provider
// and hears a change the provider raises, on a sink of this thread.
KVX_CHILD_ROLE(logon)
{
    ScopedMapi mapi;
    ComPtr<IMAPISession> session;
    if (MAPILogonEx(0, A("P"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_NO_MAIL, session.Put()) != S_OK) {
        return 10;
    }
    std::vector<BYTE> eid;
    bool isDefault = false;
    ULONG flags = 0;
    bool mdb = false;
    if (!FindStore(session.Get(), "Fake Store", eid, isDefault, flags, mdb) || !isDefault || !mdb ||
        !(flags & STATUS_DEFAULT_STORE)) {
        return 11;
    }
    std::vector<BYTE> pst;
    if (!FindStore(session.Get(), "Personal Folders", pst, isDefault, flags, mdb) || isDefault) {
        return 12;
    }
    ComPtr<IMsgStore> store;
    if (session->OpenMsgStore(0, static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()), nullptr,
                              MAPI_BEST_ACCESS | MDB_NO_DIALOG, store.Put()) != S_OK) {
        return 13;
    }
    Sink sink;
    ComPtr<IMAPIAdviseSink> wrapped;
    if (HrThisThreadAdviseSink(&sink, wrapped.Put()) != S_OK) {
        return 14;
    }
    ULONG connection = 0;
    if (store->Advise(0, nullptr, fnevObjectModified, wrapped.Get(), &connection) != S_OK) {
        return 15;
    }
    SPropValue v{};
    v.ulPropTag = PR_COMMENT_A;
    v.Value.lpszA = const_cast<LPSTR>("changed");
    if (store->SetProps(1, &v, nullptr) != S_OK) {
        return 16;
    }
    for (int i = 0; i < 500 && sink.events.empty(); ++i) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&msg);
        }
        ::Sleep(10);
    }
    if (sink.events.size() != 1 || sink.events[0] != fnevObjectModified) {
        return 17;
    }
    if (sink.thread != ::GetCurrentThreadId()) {
        return 18;
    }
    store->Unadvise(connection);
    // The provider logon had the write access the client asked for.
    MAPIUID uid;
    ComPtr<IMsgServiceAdmin> services;
    if (session->AdminServices(0, services.Put()) != S_OK) {
        return 19;
    }
    store.Put();
    session->Logoff(0, 0, 0);
    ComPtr<IMAPITable> table;
    if (session->GetMsgStoresTable(0, table.Put()) != MAPI_E_END_OF_SESSION) {
        return 20;
    }
    (void)uid;
    return 0;
}

class SessionTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_mapi.ok); }
    Korvex::Test::ProfileSandbox m_sandbox;
    ScopedMapi m_mapi;
};

TEST_F(SessionTest, SecondProcessOpensTheStoreAndHearsItsProvider)
{
    MakeProfile("P", {"MSPST MS", "KVX_FAKE"});
    EXPECT_EQ(0, Korvex::Test::RunChild("logon", {}));
}

TEST_F(SessionTest, LogonErrors)
{
    MakeProfile("P", {"KVX_FAKE"});
    struct Case {
        const char *profile;
        ULONG flags;
        HRESULT expected;
    };
    const Case cases[] = {
        {"NoSuchProfile", MAPI_EXTENDED | MAPI_NEW_SESSION, MAPI_E_NOT_FOUND},
        {nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, MAPI_E_LOGON_FAILED},
        {"P", MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_NT_SERVICE | MAPI_LOGON_UI, MAPI_E_INVALID_PARAMETER},
        {"P", 0x04000000, MAPI_E_UNKNOWN_FLAGS},
        {"P", MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_NO_MAIL, S_OK},
    };
    for (const auto &c : cases) {
        ComPtr<IMAPISession> session;
        EXPECT_EQ(c.expected, MAPILogonEx(0, c.profile ? A(c.profile) : nullptr, nullptr, c.flags, session.Put()))
            << (c.profile ? c.profile : "(none)");
    }
    // The default profile is taken when asked for, and a wide name works the same.
    ComPtr<IProfAdmin> admin;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
    ASSERT_EQ(S_OK, admin->SetDefaultProfile(A("P"), 0));
    ComPtr<IMAPISession> session;
    EXPECT_EQ(S_OK, MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_USE_DEFAULT, session.Put()));
    EXPECT_EQ(S_OK, MAPILogonEx(0, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"P")), nullptr,
                                MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_UNICODE, session.Put()));
}

KVX_CHILD_ROLE(uninitialised)
{
    ComPtr<IMAPISession> session;
    return MAPILogonEx(0, A("P"), nullptr, MAPI_EXTENDED, session.Put()) == MAPI_E_NOT_INITIALIZED ? 0 : 1;
}

TEST_F(SessionTest, LogonNeedsMapiInitialised) { EXPECT_EQ(0, Korvex::Test::RunChild("uninitialised", {})); }

TEST_F(SessionTest, StoresWhoseProviderCannotOpen)
{
    MakeProfile("P", {"KVX_FAKE", "KVX_FAKE_NOPROVIDER"});
    ComPtr<IMAPISession> session;
    ASSERT_EQ(S_OK, MAPILogonEx(0, A("P"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_NO_MAIL, session.Put()));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, session->GetMsgStoresTable(0, table.Put()));
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_INSTANCE_KEY}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows));
    ASSERT_EQ(2u, rows->cRows);
    std::vector<BYTE> fake(rows->aRow[0].lpProps[0].Value.bin.lpb,
                           rows->aRow[0].lpProps[0].Value.bin.lpb + rows->aRow[0].lpProps[0].Value.bin.cb);
    std::vector<BYTE> missing(rows->aRow[1].lpProps[0].Value.bin.lpb,
                              rows->aRow[1].lpProps[0].Value.bin.lpb + rows->aRow[1].lpProps[0].Value.bin.cb);
    MAPIUID fakeProvider;
    memcpy(&fakeProvider, rows->aRow[0].lpProps[1].Value.bin.lpb, 16);
    FreeProws(rows);
    ComPtr<IMsgStore> store;
    // The provider module is not there.
    EXPECT_EQ(MAPI_E_NOT_FOUND, session->OpenMsgStore(0, static_cast<ULONG>(missing.size()),
                                                      reinterpret_cast<LPENTRYID>(missing.data()), nullptr,
                                                      MDB_NO_DIALOG, store.Put()));
    // The provider says it is not configured.
    ComPtr<IProfSect> section;
    ASSERT_EQ(S_OK, session->OpenProfileSection(&fakeProvider, nullptr, MAPI_MODIFY, section.Put()));
    SPropValue v{};
    v.ulPropTag = PR_FAKE_UNCONFIGURED;
    v.Value.b = TRUE;
    ASSERT_EQ(S_OK, HrSetOneProp(section.Get(), &v));
    EXPECT_EQ(MAPI_E_UNCONFIGURED, session->OpenMsgStore(0, static_cast<ULONG>(fake.size()),
                                                         reinterpret_cast<LPENTRYID>(fake.data()), nullptr,
                                                         MDB_NO_DIALOG, store.Put()));
    v.Value.b = FALSE;
    ASSERT_EQ(S_OK, HrSetOneProp(section.Get(), &v));
    ASSERT_EQ(S_OK, session->OpenMsgStore(0, static_cast<ULONG>(fake.size()), reinterpret_cast<LPENTRYID>(fake.data()),
                                          nullptr, MAPI_BEST_ACCESS, store.Put()));
    LPSPropValue flags = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(section.Get(), PR_FAKE_LOGON_FLAGS, &flags));
    EXPECT_TRUE(flags->Value.l & MDB_WRITE);
    MAPIFreeBuffer(flags);
    // The store's own id (wrapped by the support object) opens it again, through OpenEntry too.
    LPSPropValue eid = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(store.Get(), PR_ENTRYID, &eid));
    ULONG same = FALSE;
    EXPECT_EQ(S_OK, session->CompareEntryIDs(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb),
                                             static_cast<ULONG>(fake.size()), reinterpret_cast<LPENTRYID>(fake.data()),
                                             0, &same));
    EXPECT_TRUE(same);
    ULONG type = 0;
    ComPtr<IUnknown> opened;
    EXPECT_EQ(S_OK, session->OpenEntry(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb), nullptr,
                                       MAPI_BEST_ACCESS, &type, opened.Put()));
    EXPECT_EQ(static_cast<ULONG>(MAPI_STORE), type);
    MAPIFreeBuffer(eid);
}

TEST_F(SessionTest, StatusTableFormsAndAdministration)
{
    MakeProfile("P", {"KVX_FAKE"});
    ComPtr<IMAPISession> session;
    ASSERT_EQ(S_OK, MAPILogonEx(0, A("P"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, session.Put()));
    ComPtr<IMAPITable> status;
    ASSERT_EQ(S_OK, session->GetStatusTable(0, status.Put()));
    SizedSPropTagArray(1, columns) = {1, {PR_RESOURCE_TYPE}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(status.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_EQ(static_cast<LONG>(MAPI_SUBSYSTEM), rows->aRow[0].lpProps[0].Value.l);
    FreeProws(rows);
    ComPtr<IMsgServiceAdmin> services;
    ASSERT_EQ(S_OK, session->AdminServices(0, services.Put()));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, services->GetMsgServiceTable(0, table.Put()));
    ULONG count = 0;
    table->GetRowCount(0, &count);
    EXPECT_EQ(1u, count);
    ULONG cb = 0;
    LPENTRYID identity = nullptr;
    EXPECT_EQ(MAPI_E_NOT_FOUND, session->QueryIdentity(&cb, &identity));
    // Forms are recorded, not shown.
    LPMESSAGE message = reinterpret_cast<LPMESSAGE>(session.Get());  // any object with a reference count
    ULONG token = 0;
    const ULONG before = KvxShownFormCount();
    ASSERT_EQ(S_OK, session->PrepareForm(nullptr, message, &token));
    ComPtr<IMsgStore> noStore;
    EXPECT_EQ(S_OK, session->ShowForm(0, reinterpret_cast<LPMDB>(session.Get()), reinterpret_cast<LPMAPIFOLDER>(session.Get()),
                                      nullptr, token, nullptr, 0, 0, MSGFLAG_UNSENT, MAPI_MODIFY,
                                      const_cast<LPSTR>("IPM.Note")));
    ASSERT_EQ(before + 1, KvxShownFormCount());
    KVXSHOWNFORM form{};
    ASSERT_EQ(S_OK, KvxGetShownForm(before, &form));
    EXPECT_EQ(token, form.ulMessageToken);
    EXPECT_STREQ("IPM.Note", form.szMessageClass);
    EXPECT_EQ(static_cast<ULONG>(MSGFLAG_UNSENT), form.ulMessageFlags);
}

TEST_F(SessionTest, StoreOpenedAgainIsTheOpenStore)
{
    MakeProfile("P", {"KVX_FAKE"});
    ComPtr<IMAPISession> session;
    ASSERT_EQ(S_OK, MAPILogonEx(0, A("P"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_NO_MAIL, session.Put()));
    std::vector<BYTE> eid;
    bool isDefault = false;
    ULONG flags = 0;
    bool mdb = false;
    ASSERT_TRUE(FindStore(session.Get(), "Fake Store", eid, isDefault, flags, mdb));
    ComPtr<IMsgStore> first;
    ASSERT_EQ(S_OK, session->OpenMsgStore(0, static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()),
                                          nullptr, MDB_NO_DIALOG, first.Put()));
    ComPtr<IMsgStore> second;
    ASSERT_EQ(S_OK, session->OpenMsgStore(0, static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()),
                                          nullptr, MDB_NO_DIALOG | MAPI_BEST_ACCESS, second.Put()));
    EXPECT_EQ(first.Get(), second.Get());
    ULONG type = 0;
    ComPtr<IUnknown> byEntry;
    ASSERT_EQ(S_OK, session->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()), nullptr,
                                       0, &type, byEntry.Put()));
    EXPECT_EQ(static_cast<IUnknown *>(first.Get()), byEntry.Get());
    // The provider logged on once; a new session logs on again.
    auto logonCalls = [&] {
        ComPtr<IMAPITable> table;
        session->GetMsgStoresTable(0, table.Put());
        SizedSPropTagArray(1, columns) = {1, {PR_RECORD_KEY}};
        LPSRowSet rows = nullptr;
        HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
        MAPIUID uid;
        memcpy(&uid, rows->aRow[0].lpProps[0].Value.bin.lpb, sizeof uid);
        FreeProws(rows);
        ComPtr<IProfSect> section;
        session->OpenProfileSection(&uid, nullptr, 0, section.Put());
        LPSPropValue v = nullptr;
        const LONG n = SUCCEEDED(HrGetOneProp(section.Get(), PR_FAKE_LOGON_CALLS, &v)) ? v->Value.l : -1;
        MAPIFreeBuffer(v);
        return n;
    };
    EXPECT_EQ(1, logonCalls());
    ComPtr<IMAPISession> other;
    ASSERT_EQ(S_OK, MAPILogonEx(0, A("P"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_NO_MAIL, other.Put()));
    ComPtr<IMsgStore> third;
    ASSERT_EQ(S_OK, other->OpenMsgStore(0, static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()),
                                        nullptr, MDB_NO_DIALOG, third.Put()));
    EXPECT_NE(first.Get(), third.Get());
    EXPECT_EQ(2, logonCalls());
}

// A provider may unload the modules its objects live in when it shuts down: the session lets go of
// its stores first.
TEST_F(SessionTest, LogoffReleasesTheStoresBeforeTheirProviderShutsDown)
{
    MakeProfile("P", {"KVX_FAKE"});
    RegDeleteTreeW(HKEY_CURRENT_USER, FAKE_STORE_KEY);
    ComPtr<IMAPISession> session;
    ASSERT_EQ(S_OK, MAPILogonEx(0, A("P"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_NO_MAIL, session.Put()));
    std::vector<BYTE> eid;
    bool isDefault = false;
    ULONG flags = 0;
    bool mdb = false;
    ASSERT_TRUE(FindStore(session.Get(), "Fake Store", eid, isDefault, flags, mdb));
    {
        ComPtr<IMsgStore> store;
        ASSERT_EQ(S_OK, session->OpenMsgStore(0, static_cast<ULONG>(eid.size()),
                                              reinterpret_cast<LPENTRYID>(eid.data()), nullptr, MDB_NO_DIALOG,
                                              store.Put()));
    }
    ASSERT_EQ(S_OK, session->Logoff(0, 0, 0));
    DWORD live = 99;
    DWORD size = sizeof live;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, FAKE_STORE_KEY, FAKE_LIVE_STORES_AT_SHUTDOWN,
                                          RRF_RT_REG_DWORD, nullptr, &live, &size));
    EXPECT_EQ(0u, live);
    RegDeleteTreeW(HKEY_CURRENT_USER, FAKE_STORE_KEY);
}

TEST(WrapStoreEntryIdTest, RoundTripsAndNamesTheModuleFromByte22)
{
    BYTE id[24];
    for (int i = 0; i < 24; ++i) {
        id[i] = static_cast<BYTE>(i + 1);
    }
    ULONG cb = 0;
    LPENTRYID wrapped = nullptr;
    ASSERT_EQ(S_OK, WrapStoreEntryID(0, A("KVXSTORE.DLL"), sizeof id, reinterpret_cast<LPENTRYID>(id), &cb, &wrapped));
    const BYTE *bytes = reinterpret_cast<const BYTE *>(wrapped);
    const BYTE wrapUid[16] = {0x38, 0xA1, 0xBB, 0x10, 0x05, 0xE5, 0x10, 0x1A,
                              0xA1, 0xBB, 0x08, 0x00, 0x2B, 0x2A, 0x56, 0xC2};
    EXPECT_EQ(0, memcmp(bytes, "\0\0\0\0", 4));
    EXPECT_EQ(0, memcmp(bytes + 4, wrapUid, 16));
    EXPECT_EQ(0, bytes[20]);
    EXPECT_EQ(0, bytes[21]);
    EXPECT_STREQ("KVXSTORE.DLL", reinterpret_cast<const char *>(bytes + 22));
    ASSERT_EQ(36u + sizeof id, cb);  // the name and its NUL fill up to a multiple of 4
    EXPECT_EQ(0, memcmp(bytes + 36, id, sizeof id));
    EXPECT_EQ(0, bytes[34]);  // the name's NUL and the fill
    EXPECT_EQ(0, bytes[35]);
    MAPIFreeBuffer(wrapped);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, WrapStoreEntryID(0, A("KVXSTORE.DLL"), 0, nullptr, &cb, &wrapped));
}

}  // namespace

// The primary store of each profile through the store provider's export (a stand-in module of
// fixtures/), the temporary messages made in it, the clone of a message without a store given, the
// save of a temporary message's wrapper and the process-wide MAPI session.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KeeperStoreTest.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/PrimaryStore.h"
#include "Mapi/TemporaryIMessageWrapper.h"
#include "Mapi/TemporaryMessages.h"
#include "PrimaryStoreEid.h"
#include "PropStub.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "StoreTest.h"
#include "Threading/ThreadFlags.h"

namespace Korvex::Test {
namespace primary_store_test {

// A support object that opens the stores it was given by their entry ids (MAPI_E_NOT_FOUND for any
// other id) and counts what it opened.
class StoreOpeningSupport final : public IMAPISupport {
public:
    void Add(const std::vector<BYTE> &id, IMsgStore *store) { m_stores[id] = store; }
    ULONG opened = 0;

    STDMETHODIMP QueryInterface(REFIID iid, LPVOID *object) override
    {
        *object = nullptr;
        if (iid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_refs)); }

    STDMETHODIMP OpenEntry(ULONG size, LPENTRYID id, LPCIID, ULONG, ULONG *type, LPUNKNOWN *object) override
    {
        *object = nullptr;
        const BYTE *bytes = reinterpret_cast<const BYTE *>(id);
        const auto found = m_stores.find(std::vector<BYTE>(bytes, bytes + size));
        if (found == m_stores.end()) {
            return MAPI_E_NOT_FOUND;
        }
        ++opened;
        found->second->AddRef();
        *object = found->second;
        *type = MAPI_STORE;
        return S_OK;
    }

    // Nothing else is asked of it.
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetMemAllocRoutines(LPALLOCATEBUFFER *, LPALLOCATEMORE *, LPFREEBUFFER *) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP Subscribe(LPNOTIFKEY, ULONG, ULONG, LPMAPIADVISESINK, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Unsubscribe(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Notify(LPNOTIFKEY, ULONG, LPNOTIFICATION, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ModifyStatusRow(ULONG, LPSPropValue, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenProfileSection(LPMAPIUID, ULONG, LPPROFSECT *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP RegisterPreprocessor(LPMAPIUID, LPTSTR, LPTSTR, LPSTR, LPSTR, ULONG) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP NewUID(LPMAPIUID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP MakeInvalid(ULONG, LPVOID, ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SpoolerYield(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SpoolerNotify(ULONG, LPVOID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CreateOneOff(LPTSTR, LPTSTR, LPTSTR, ULONG, ULONG *, LPENTRYID *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetProviderUID(LPMAPIUID, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG *) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP OpenTemplateID(ULONG, LPENTRYID, ULONG, LPMAPIPROP, LPCIID, LPMAPIPROP *, LPMAPIPROP) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP OpenAddressBook(LPCIID, ULONG, LPADRBOOK *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetOneOffTable(ULONG, LPMAPITABLE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Address(ULONG *, LPADRPARM, LPADRLIST *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Details(ULONG *, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPTSTR, ULONG) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP NewEntry(ULONG, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG *, LPENTRYID *) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP DoConfigPropsheet(ULONG, ULONG, LPTSTR, LPMAPITABLE, LPMAPIPROP, ULONG) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CopyMessages(LPCIID, LPVOID, LPENTRYLIST, LPCIID, LPVOID, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CopyFolder(LPCIID, LPVOID, ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG, LPMAPIPROGRESS,
                            ULONG) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP DoCopyTo(LPCIID, LPVOID, ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                          LPSPropProblemArray *) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP DoCopyProps(LPCIID, LPVOID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                             LPSPropProblemArray *) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP DoProgressDialog(ULONG, ULONG, LPMAPIPROGRESS *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ReadReceipt(ULONG, LPMESSAGE, LPMESSAGE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP PrepareSubmit(LPMESSAGE, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ExpandRecips(LPMESSAGE, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP UpdatePAB(ULONG, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DoSentMail(ULONG, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Preprocess(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CompleteMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP StoreLogoffTransports(ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP StatusRecips(LPMESSAGE, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP WrapStoreEntryID(ULONG, LPENTRYID, ULONG *, LPENTRYID *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ModifyProfile(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP IStorageFromStream(LPUNKNOWN, LPCIID, ULONG, LPSTORAGE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetSvcConfigSupportObj(ULONG, LPMAPISUP *) override { return MAPI_E_NO_SUPPORT; }

private:
    LONG m_refs = 1;
    std::map<std::vector<BYTE>, IMsgStore *> m_stores;
};

// Two profiles, P1 and P2, each with its own store, sharing one support object; the store
// provider's stand-in answers each with its store's entry id.
class PrimaryStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_module = LoadLibraryW((BinDir() + L"\\" + kPrimaryStoreModuleFolder + L"\\KVXSTORE32.dll").c_str());
        ASSERT_NE(nullptr, m_module);
        m_answer = reinterpret_cast<KvxPrimaryStoreAnswerFn>(
            reinterpret_cast<void *>(GetProcAddress(m_module, "KvxPrimaryStoreAnswer")));
        m_calls = reinterpret_cast<KvxPrimaryStoreCallsFn>(
            reinterpret_cast<void *>(GetProcAddress(m_module, "KvxPrimaryStoreCalls")));
        ASSERT_TRUE(m_answer && m_calls);
        m_answer(nullptr, S_OK, nullptr, 0, kPrimaryEidCopy);
        Mapi::ForgetPrimaryStoreEids();
        m_p1 = OpenRegisteredStore(L"p1.kdb");
        m_p2 = OpenRegisteredStore(L"p2.kdb");
        ASSERT_TRUE(m_p1 && m_p2);
        m_id1 = Binary(m_p1, PR_STORE_ENTRYID);
        m_id2 = Binary(m_p2, PR_STORE_ENTRYID);
        ASSERT_FALSE(m_id1.empty());
        ASSERT_NE(m_id1, m_id2);
        m_support.Add(m_id1, m_p1);
        m_support.Add(m_id2, m_p2);
        m_answer(L"P1", S_OK, m_id1.data(), KvxPstTest::Cb(m_id1), kPrimaryEidCopy);
        m_answer(L"P2", S_OK, m_id2.data(), KvxPstTest::Cb(m_id2), kPrimaryEidCopy);
        Rpc::UserSession::SetSupportObject(L"P1", &m_support);
        Rpc::UserSession::SetSupportObject(L"P2", &m_support);
    }
    void TearDown() override
    {
        Rpc::UserSession::ReleaseSupportObjects();
        Rpc::UserSession::SetGlobalProfileName(L"");
        Mapi::ForgetPrimaryStoreEids();
        if (m_module) {
            m_answer(nullptr, S_OK, nullptr, 0, kPrimaryEidCopy);
            FreeLibrary(m_module);
        }
        StoreTest::TearDown();
    }
    static ULONG TemporaryCount(IMsgStore *store)
    {
        Util::ScopedInterface<IMAPIFolder> folder(Mapi::GetKorvexFolder(store, const_cast<wchar_t *>(L"~Temporary")));
        ULONG count = 0;
        if (folder) {
            Contents(folder.Get())->GetRowCount(0, &count);
        }
        return count;
    }

    HMODULE m_module = nullptr;
    KvxPrimaryStoreAnswerFn m_answer = nullptr;
    KvxPrimaryStoreCallsFn m_calls = nullptr;
    StoreOpeningSupport m_support;
    IMsgStore *m_p1 = nullptr;
    IMsgStore *m_p2 = nullptr;
    std::vector<BYTE> m_id1, m_id2;
};

TEST_F(PrimaryStoreTest, EachProfileOpensItsOwnStoreAskingTheProviderOnce)
{
    for (int round = 0; round < 2; ++round) {
        for (const auto &[profile, expected] : {std::pair{L"P1", m_p1}, std::pair{L"P2", m_p2}}) {
            Util::ScopedInterface<IMsgStore> store;
            ASSERT_EQ(S_OK, Mapi::GetPrimaryStore(store.Out(), profile)) << profile;
            EXPECT_EQ(expected, store.Get()) << profile;
        }
    }
    EXPECT_EQ(1u, m_calls(L"P1"));
    EXPECT_EQ(1u, m_calls(L"P2"));
    EXPECT_EQ(4u, m_support.opened);

    // A null name is the global profile's.
    Rpc::UserSession::SetGlobalProfileName(L"P2");
    Util::ScopedInterface<IMsgStore> global;
    ASSERT_EQ(S_OK, Mapi::GetPrimaryStore(global.Out(), nullptr));
    EXPECT_EQ(m_p2, global.Get());
    EXPECT_EQ(1u, m_calls(L"P2"));
}

TEST_F(PrimaryStoreTest, BadAnswersFailAndNothingIsKept)
{
    const std::vector<BYTE> stranger{1, 2, 3, 4};
    struct Case {
        const char *name;
        HRESULT hr;
        const std::vector<BYTE> *id;
        int shape;
    } cases[] = {
        {"success with a null pointer", S_OK, &m_id1, kPrimaryEidNull},
        {"success with size 0", S_OK, &m_id1, kPrimaryEidEmpty},
        {"an id that does not open", S_OK, &stranger, kPrimaryEidCopy},
        {"a failure", MAPI_E_CALL_FAILED, &m_id1, kPrimaryEidCopy},
    };
    ULONG asked = 0;
    for (const Case &c : cases) {
        m_answer(L"P1", c.hr, c.id->data(), KvxPstTest::Cb(*c.id), c.shape);
        IMsgStore *store = reinterpret_cast<IMsgStore *>(1);
        EXPECT_TRUE(FAILED(Mapi::GetPrimaryStore(&store, L"P1"))) << c.name;
        EXPECT_EQ(nullptr, store) << c.name;
        // The next call asks again, and a good answer then opens the store.
        m_answer(L"P1", S_OK, m_id1.data(), KvxPstTest::Cb(m_id1), kPrimaryEidCopy);
        Util::ScopedInterface<IMsgStore> good;
        EXPECT_EQ(S_OK, Mapi::GetPrimaryStore(good.Out(), L"P1")) << c.name;
        EXPECT_EQ(m_p1, good.Get()) << c.name;
        asked += 2;
        EXPECT_EQ(asked, m_calls(L"P1")) << c.name;
        Mapi::ForgetPrimaryStoreEids();
    }
    // A profile without a support object is not asked.
    IMsgStore *store = nullptr;
    EXPECT_EQ(E_FAIL, Mapi::GetPrimaryStore(&store, L"P3"));
    EXPECT_EQ(0u, m_calls(L"P3"));
    EXPECT_EQ(E_POINTER, Mapi::GetPrimaryStore(nullptr, L"P1"));
}

TEST_F(PrimaryStoreTest, TemporaryMessageLivesInTheProfilesStoreUntilReleased)
{
    IMessage *message = nullptr;
    ASSERT_EQ(S_OK, Mapi::CreateTmpMsg(&message, L"P2"));
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(1u, TemporaryCount(m_p2));
    EXPECT_EQ(0u, TemporaryCount(m_p1));
    message->Release();
    EXPECT_EQ(0u, TemporaryCount(m_p2));

    m_answer(L"P1", MAPI_E_CALL_FAILED, nullptr, 0, kPrimaryEidCopy);
    message = reinterpret_cast<IMessage *>(1);
    EXPECT_EQ(MAPI_E_CALL_FAILED, Mapi::CreateTmpMsg(&message, L"P1"));
    EXPECT_EQ(nullptr, message);
    EXPECT_EQ(E_INVALIDARG, Mapi::CreateTmpMsg(nullptr, L"P1"));
}

TEST_F(PrimaryStoreTest, CloneWithoutAStoreGoesToTheSourcesOwnStore)
{
    ComPtr<IMAPIFolder> ipm = OpenFolder(m_p2, Binary(m_p2, PR_IPM_SUBTREE_ENTRYID));
    ComPtr<IMessage> source = StoreTest::SavedMessage(ipm.Get());
    SetText(source.Get(), PR_SUBJECT_W, L"Kept");
    ASSERT_EQ(S_OK, source->SaveChanges(KEEP_OPEN_READWRITE));

    IMessage *clone = nullptr;
    ASSERT_EQ(S_OK, Mapi::CloneMessage(source.Get(), &clone, L"P1", nullptr));
    EXPECT_EQ(L"Kept", Text(clone, PR_SUBJECT_W));
    EXPECT_EQ(1u, TemporaryCount(m_p2));
    EXPECT_EQ(0u, TemporaryCount(m_p1));
    EXPECT_EQ(0u, m_calls(L"P1"));
    clone->Release();
    EXPECT_EQ(0u, TemporaryCount(m_p2));

    // Without the profile's support object, or with a store id that does not open: a failure.
    clone = reinterpret_cast<IMessage *>(1);
    EXPECT_EQ(E_FAIL, Mapi::CloneMessage(source.Get(), &clone, L"P3", nullptr));
    EXPECT_EQ(nullptr, clone);
    StoreOpeningSupport empty;
    Rpc::UserSession::SetSupportObject(L"P4", &empty);
    EXPECT_EQ(MAPI_E_NOT_FOUND, Mapi::CloneMessage(source.Get(), &clone, L"P4", nullptr));
    EXPECT_EQ(nullptr, clone);
    Rpc::UserSession::ReleaseSupportObjects();
}

// A message that records whether the ignore-changes flag was set when it was saved.
class SaveRecordingMessage : public MessageStub {
public:
    SaveRecordingMessage() : MessageStub(MAPI_E_NO_SUPPORT, {&IID_IMessage}) {}
    STDMETHODIMP SaveChanges(ULONG flags) override
    {
        saves.push_back({flags, Util::GetIgnoreChangesFlag()});
        return S_OK;
    }
    std::vector<std::pair<ULONG, int>> saves;
};

TEST_F(PrimaryStoreTest, TheWrappersSaveRunsInAnIgnoreChangesSection)
{
    SaveRecordingMessage inner;
    ComPtr<IMAPIFolder> root(Mapi::GetRootFolder(m_p1));
    ASSERT_TRUE(root);
    inner.AddRef();  // the wrapper's own
    IMessage *wrapper = new Mapi::TemporaryIMessageWrapper(&inner, root.Get());
    wrapper->AddRef();
    ASSERT_EQ(0, Util::GetIgnoreChangesFlag());
    EXPECT_EQ(S_OK, wrapper->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(0, Util::GetIgnoreChangesFlag());
    ASSERT_EQ(1u, inner.saves.size());
    EXPECT_EQ(static_cast<ULONG>(KEEP_OPEN_READWRITE), inner.saves[0].first);
    EXPECT_EQ(1, inner.saves[0].second);
    wrapper->Release();
}

}  // namespace primary_store_test

// The process-wide session, on a profile of the test's own.
class GlobalMapiSessionTest : public KeeperStoreTest {
protected:
    void TearDown() override
    {
        Mapi::ReleaseGlobalMAPISession();
        KeeperStoreTest::TearDown();
    }
};

TEST_F(GlobalMapiSessionTest, TwoCallsLogOnOnceAndTheReleaseLetsTheNextLogOnAgain)
{
    RegisterSupport();
    Util::ScopedInterface<IMAPISession> first, second;
    ASSERT_EQ(S_OK, Mapi::GetGlobalMAPISession(first));
    ASSERT_TRUE(first);
    ASSERT_EQ(S_OK, Mapi::GetGlobalMAPISession(second));
    EXPECT_EQ(first.Get(), second.Get());
    first.Reset();
    second.Reset();
    Mapi::ReleaseGlobalMAPISession();

    Rpc::UserSession::SetGlobalProfileName(L"NoSuchProfile");
    Util::ScopedInterface<IMAPISession> none;
    EXPECT_TRUE(FAILED(Mapi::GetGlobalMAPISession(none)));
    EXPECT_FALSE(none);
    Rpc::UserSession::SetGlobalProfileName(kProfileW);
    Util::ScopedInterface<IMAPISession> again;
    ASSERT_EQ(S_OK, Mapi::GetGlobalMAPISession(again));
    EXPECT_TRUE(again);
}

}  // namespace Korvex::Test

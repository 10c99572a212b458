// The shared change cache across processes and stores, a cache that cannot answer, and a store
// that refuses a property of a record.
#include <gtest/gtest.h>

#include "ChangeStoreFixture.h"
#include "ChildProcess.h"
#include "MessageForwarder.h"
#include "Sync/CLocalChangesMap.h"
#include "Sync/CLocalStoreChanges.h"
#include "Sync/ChangeList.h"
#include "Sync/ItemChangeRecords.h"
#include "common/PropForwarder.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

constexpr wchar_t kReloading[] = L"Local cache data is invalid. Reloading";

// Another process: records the creation of the named message of folder A of the store, then ends
// with its clean teardown.
KVX_CHILD_ROLE(change_create)
{
    if (args.size() < 2) {
        return 2;
    }
    return WithChangeStore(args[0], [&](OpenedStore &opened) {
        IMsgStore *store = opened.Store();
        int result = 4;
        ComPtr<IMAPITable> hierarchy;
        opened.ipm->GetHierarchyTable(0, hierarchy.Put());
        for (const Bytes &folderEid : P::EntryIds(hierarchy.Get())) {
            ComPtr<IMAPIFolder> folder = P::OpenFolder(store, folderEid);
            if (P::Text(folder.Get(), PR_DISPLAY_NAME_W) != L"A") {
                continue;
            }
            for (const Bytes &eid : P::EntryIds(P::Contents(folder.Get(), 0).Get())) {
                ComPtr<IMessage> m = P::OpenMessage(store, eid);
                if (P::Text(m.Get(), PR_SUBJECT_W) == args[1]) {
                    SBinary bin = Bin(eid);
                    result = ChangeManager(store).CreateItem(&bin) ? 0 : 5;
                }
            }
        }
        return result;
    });
}

// A folder whose new messages refuse one property (a problem for it, or a failed call).
class RefusingMessage final : public MessageForwarder<RefusingMessage> {
public:
    RefusingMessage(IMessage *inner, ULONG refused, bool failCall, int *saves)
        : MessageForwarder(inner), m_inner(inner), m_refused(refused), m_failCall(failCall), m_saves(saves)
    {
    }
    STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray *problems) override
    {
        std::vector<SPropValue> kept;
        ULONG refusedAt = count;
        for (ULONG i = 0; i < count; ++i) {
            if (values[i].ulPropTag == m_refused) {
                refusedAt = i;
            } else {
                kept.push_back(values[i]);
            }
        }
        HRESULT hr = m_inner->SetProps(static_cast<ULONG>(kept.size()), kept.data(), nullptr);
        if (problems) {
            *problems = nullptr;
        }
        if (refusedAt == count || FAILED(hr)) {
            return hr;
        }
        if (m_failCall) {
            return MAPI_E_NO_ACCESS;
        }
        if (problems) {
            MAPIAllocateBuffer(CbNewSPropProblemArray(1), reinterpret_cast<void **>(problems));
            (*problems)->cProblem = 1;
            (*problems)->aProblem[0] = {refusedAt, m_refused, static_cast<SCODE>(MAPI_E_NO_ACCESS)};
        }
        return S_OK;
    }
    STDMETHODIMP SaveChanges(ULONG flags) override
    {
        ++*m_saves;
        return m_inner->SaveChanges(flags);
    }

private:
    IMessage *m_inner;  // the reference is held by the forwarder
    ULONG m_refused;
    bool m_failCall;
    int *m_saves;
};

class RefusingFolder final : public KvxPlatform::PropForwarder<RefusingFolder, IMAPIFolder> {
public:
    static bool Answers(REFIID riid)
    {
        return riid == IID_IMAPIProp || riid == IID_IMAPIContainer || riid == IID_IMAPIFolder;
    }
    RefusingFolder(IMAPIFolder *inner, ULONG refused, bool failCall, int *saves)
        : PropForwarder(inner), m_inner(inner), m_refused(refused), m_failCall(failCall), m_saves(saves)
    {
    }
    STDMETHODIMP CreateMessage(LPCIID i, ULONG f, LPMESSAGE *out) override
    {
        IMessage *created = nullptr;
        HRESULT hr = m_inner->CreateMessage(i, f, &created);
        if (FAILED(hr)) {
            return hr;
        }
        *out = new RefusingMessage(created, m_refused, m_failCall, m_saves);
        return S_OK;
    }
    STDMETHODIMP GetContentsTable(ULONG f, LPMAPITABLE *t) override { return m_inner->GetContentsTable(f, t); }
    STDMETHODIMP GetHierarchyTable(ULONG f, LPMAPITABLE *t) override { return m_inner->GetHierarchyTable(f, t); }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID e, LPCIID i, ULONG f, ULONG *t, LPUNKNOWN *u) override
    {
        return m_inner->OpenEntry(cb, e, i, f, t, u);
    }
    STDMETHODIMP SetSearchCriteria(LPSRestriction r, LPENTRYLIST l, ULONG f) override
    {
        return m_inner->SetSearchCriteria(r, l, f);
    }
    STDMETHODIMP GetSearchCriteria(ULONG f, LPSRestriction *r, LPENTRYLIST *l, ULONG *s) override
    {
        return m_inner->GetSearchCriteria(f, r, l, s);
    }
    STDMETHODIMP CopyMessages(LPENTRYLIST l, LPCIID i, LPVOID d, ULONG u, LPMAPIPROGRESS p, ULONG f) override
    {
        return m_inner->CopyMessages(l, i, d, u, p, f);
    }
    STDMETHODIMP DeleteMessages(LPENTRYLIST l, ULONG u, LPMAPIPROGRESS p, ULONG f) override
    {
        return m_inner->DeleteMessages(l, u, p, f);
    }
    STDMETHODIMP CreateFolder(ULONG t, LPTSTR n, LPTSTR c, LPCIID i, ULONG f, LPMAPIFOLDER *out) override
    {
        return m_inner->CreateFolder(t, n, c, i, f, out);
    }
    STDMETHODIMP CopyFolder(ULONG cb, LPENTRYID e, LPCIID i, LPVOID d, LPTSTR n, ULONG u, LPMAPIPROGRESS p,
                            ULONG f) override
    {
        return m_inner->CopyFolder(cb, e, i, d, n, u, p, f);
    }
    STDMETHODIMP DeleteFolder(ULONG cb, LPENTRYID e, ULONG u, LPMAPIPROGRESS p, ULONG f) override
    {
        return m_inner->DeleteFolder(cb, e, u, p, f);
    }
    STDMETHODIMP SetReadFlags(LPENTRYLIST l, ULONG u, LPMAPIPROGRESS p, ULONG f) override
    {
        return m_inner->SetReadFlags(l, u, p, f);
    }
    STDMETHODIMP GetMessageStatus(ULONG cb, LPENTRYID e, ULONG f, ULONG *s) override
    {
        return m_inner->GetMessageStatus(cb, e, f, s);
    }
    STDMETHODIMP SetMessageStatus(ULONG cb, LPENTRYID e, ULONG n, ULONG m, ULONG *o) override
    {
        return m_inner->SetMessageStatus(cb, e, n, m, o);
    }
    STDMETHODIMP SaveContentsSort(LPSSortOrderSet s, ULONG f) override { return m_inner->SaveContentsSort(s, f); }
    STDMETHODIMP EmptyFolder(ULONG u, LPMAPIPROGRESS p, ULONG f) override { return m_inner->EmptyFolder(u, p, f); }

private:
    IMAPIFolder *m_inner;  // the reference is held by the forwarder
    ULONG m_refused;
    bool m_failCall;
    int *m_saves;
};

class ChangeCacheTest : public ChangeStoreTest {
protected:
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        m_a = Folder(m_ipm.Get(), L"A", 300);
    }
    void TearDown() override
    {
        m_a = ComPtr<IMAPIFolder>();
        ChangeStoreTest::TearDown();
    }
    int Reloads() const
    {
        int count = 0;
        for (const std::wstring &t : MainTexts()) {
            count += t.find(kReloading) != std::wstring::npos;
        }
        return count;
    }
    int CountIn(IMsgStore *store)
    {
        ChangeList *all = ChangeManager(store).GetAllLocalChanges();
        const int count = all ? all->NumChanges() : -1;
        delete all;
        return count;
    }
    ComPtr<IMAPIFolder> m_a;
};

TEST_F(ChangeCacheTest, AnotherProcessesChangeReloadsOnceAndOnlyItsOwnStore)
{
    Message(m_a.Get(), L"theirs", 0);
    Bytes mine = Message(m_a.Get(), L"mine", 0);
    // A second store: its wrapped entry id starts with the same 16 bytes as the first one's.
    KvxPstTest::Logon other;
    Store::IStoreContext *otherContext = nullptr;
    ComPtr<IMAPIFolder> otherIpm;
    ASSERT_TRUE(OpenChangeStore(m_dir.Path() / L"other.kdb", other, otherContext, otherIpm));
    const Bytes first = P::Binary(StoreP(), PR_STORE_ENTRYID), second = P::Binary(other.store.Get(), PR_STORE_ENTRYID);
    ASSERT_GE(first.size(), 16u);
    ASSERT_GE(second.size(), 16u);
    ASSERT_TRUE(std::equal(first.begin(), first.begin() + 16, second.begin()));
    ASSERT_NE(first, second);

    EXPECT_EQ(0, CountIn(StoreP()));
    EXPECT_EQ(0, CountIn(other.store.Get()));
    const int loaded = Reloads();
    EXPECT_EQ(2, loaded) << "one load per store";

    ASSERT_EQ(0, RunChild("change_create", {(m_dir.Path() / L"changes.kdb").wstring(), L"theirs"}));
    EXPECT_EQ(0, CountIn(other.store.Get())) << "the other store";
    EXPECT_EQ(loaded, Reloads()) << "the other store reloaded for this store's change";
    EXPECT_EQ(1, CountIn(StoreP()));
    EXPECT_EQ(loaded + 1, Reloads());
    EXPECT_EQ(1, CountIn(StoreP()));
    EXPECT_EQ(loaded + 1, Reloads()) << "a second read reloaded again";

    // This process's own change: its next read does not reload.
    SBinary eid = Bin(mine);
    ChangeManager(StoreP()).CreateItem(&eid);
    EXPECT_EQ(2, CountIn(StoreP()));
    EXPECT_EQ(0, CountIn(other.store.Get()));
    EXPECT_EQ(loaded + 1, Reloads());
    CloseChangeStore(other, otherContext, otherIpm);
}

// A shared stamp that cannot be created (the name taken by an object of another kind): the cache
// cannot answer and the manager reads the store instead.
TEST_F(ChangeCacheTest, ACacheThatCannotAnswerLeavesTheManagerScanning)
{
    ChangeManager::FreeChangeCache();
    const std::wstring name = L"KORVEX_CHANGE_CACHE_DATA_" +
                              CLocalStoreChanges::StoreIdentifierText(Mapi::CEntryID(StoreP(), PR_STORE_ENTRYID));
    HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_TRUE(squatter);
    Bytes item = Message(m_a.Get(), L"m", 0), kept = Message(m_a.Get(), L"k", 900);
    {
        ChangeManager manager(StoreP());
        ASSERT_TRUE(manager.Cache());
        EXPECT_FALSE(manager.Cache()->CanAnswer());
        EXPECT_EQ(-1, manager.Cache()->NumChanges(&manager));
        SBinary eid = Bin(item);
        EXPECT_TRUE(manager.CreateItem(&eid));
        KvxPstTest::EntryList list({kept});
        manager.DeleteMessages(list.Get());
        ChangeList *all = manager.GetAllLocalChanges();
        ASSERT_TRUE(all);
        EXPECT_EQ(2, all->NumChanges());
        delete all;
        EXPECT_TRUE(manager.IsItemLocallyDeleted(900));
        EXPECT_FALSE(manager.IsItemLocallyDeleted(901));
    }
    EXPECT_TRUE(LogHas(L"the cache cannot answer"));
    ChangeManager::FreeChangeCache();
    CloseHandle(squatter);
}

TEST_F(ChangeCacheTest, ARefusedPropertyLeavesNoRecordMessageAndIsLogged)
{
    struct Case {
        const char *name;
        ULONG tag;
        bool failCall;
    } cases[] = {
        {"operation, reported as a problem", Tag(NamedProps::PR_KORVEX_CHANGE_OP, PT_LONG), false},
        {"object entry id, reported as a problem", Tag(NamedProps::PR_KORVEX_MAPI_ID, PT_BINARY), false},
        {"message class, the call fails", PR_MESSAGE_CLASS_W, true},
    };
    for (const Case &c : cases) {
        Bytes item = Message(m_a.Get(), L"m", 0);
        int saves = 0;
        m_a->AddRef();
        ComPtr<IMAPIFolder> refusing(new RefusingFolder(m_a.Get(), c.tag, c.failCall, &saves));
        ChangeManager manager(StoreP());
        SBinary eid = Bin(item);
        CreateItemChangeRecord record(StoreP(), Mail::Item_Message, &eid, 0, nullptr);
        EXPECT_TRUE(FAILED(manager.AddChange(refusing.Get(), &record))) << c.name;
        EXPECT_EQ(0, saves) << c.name;
        EXPECT_TRUE(StoredRecords().empty()) << c.name;
        EXPECT_TRUE(LogHas(L"Failed to store properties to underlined message")) << c.name;
        ChangeList *all = manager.GetAllLocalChanges();
        EXPECT_EQ(0, all ? all->NumChanges() : -1) << c.name;
        delete all;
    }
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

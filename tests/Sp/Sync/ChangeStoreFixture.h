// A store of the personal-folders stand-in with its store context, for the change-tracking tests:
// folders and messages with or without server ids, and the record messages as the store holds them.
#pragma once

#include <gtest/gtest.h>

#include <mapiutil.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "LoggingFixture.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "PstFixture.h"
#include "Rpc/UserSession.h"
#include "Sync/ChangeManager.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Test::ChangeTracking {

using KvxPstTest::ComPtr;
using Mapi::NamedProps;
using Bytes = std::vector<BYTE>;

constexpr wchar_t kProfile[] = L"KvxChangeProfile";
// The account that owns the primary store of the change tests.
constexpr wchar_t kOwnerName[] = L"Change Owner";
constexpr wchar_t kOwnerEmail[] = L"change.owner@example.test";

// One record message as stored.
struct Stored {
    std::wstring messageClass;
    long op = -1;
    long type = -1;
    Bytes object;
    long id = 0;
    std::wstring folder;
};

// The stand-in's store helpers, reachable from the tests.
struct P : KvxPstTest::PstTest {
    using PstTest::Binary;
    using PstTest::Contents;
    using PstTest::EntryIdOf;
    using PstTest::EntryIds;
    using PstTest::Ipm;
    using PstTest::Long;
    using PstTest::NewFolder;
    using PstTest::NewMessage;
    using PstTest::OpenFolder;
    using PstTest::OpenMessage;
    using PstTest::PropError;
    using PstTest::SetText;
    using PstTest::Text;
};

inline SBinary Bin(const Bytes &bytes) { return {static_cast<ULONG>(bytes.size()), const_cast<BYTE *>(bytes.data())}; }

// MAPI as the change-tracking code needs it, in a test process or a child role.
inline bool StartChangeMapi()
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return false;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    Mapi::NamedPropsManager::Cleanup();
    Rpc::UserSession::SetGlobalProfileName(kProfile);
    return true;
}

// Opens the store file through the stand-in's provider and sets up its store context.
// A store that is not primary (a delegate's) when primary is false.
inline bool OpenChangeStore(const std::filesystem::path &path, KvxPstTest::Logon &pst, Store::IStoreContext *&context,
                            ComPtr<IMAPIFolder> &ipm, bool primary = true)
{
    pst = KvxPstTest::Provider::Open(path);
    if (FAILED(pst.hr) || !pst.store) {
        return false;
    }
    IMsgStore *inner = pst.store.Get();
    Mapi::NamedPropsManager::SetNamedProps(inner);
    bool ready = false;
    Store::g_StoreContextManager.LockStoreContextManager();
    if (Store::g_StoreContextManager.SetupContextForStore(inner, inner, kProfile) &&
        Store::g_StoreContextManager.GetContextForStore(inner, &context, 0) && context) {
        Mapi::ProfileParams params;
        params.bPrimaryStore = primary ? TRUE : FALSE;
        params.wsProfileName = kProfile;
        params.wsDisplayName = kOwnerName;
        params.wsFullEmailAddress = kOwnerEmail;
        ready = context->InitStoreContext(pst.support, kProfile, params);
    }
    Store::g_StoreContextManager.UnlockStoreContextManager();
    ipm = P::Ipm(inner);
    return ready && ipm;
}

// The clean teardown: the change cache freed, the store context removed, the store released.
inline void CloseChangeStore(KvxPstTest::Logon &pst, Store::IStoreContext *&context, ComPtr<IMAPIFolder> &ipm)
{
    Sync::ChangeManager::FreeChangeCache();
    ipm = ComPtr<IMAPIFolder>();
    if (context) {
        context->Release();
        context = nullptr;
    }
    if (pst.store) {
        Bytes key = P::Binary(pst.store.Get(), PR_STORE_ENTRYID);
        while (Store::g_StoreContextManager.RemoveStoreContext(key)) {
        }
    }
    pst = KvxPstTest::Logon();
}

// A store of a child role or a benchmark, closed with the clean teardown when it goes.
struct OpenedStore {
    OpenedStore() = default;
    OpenedStore(const OpenedStore &) = delete;
    OpenedStore &operator=(const OpenedStore &) = delete;
    ~OpenedStore() { CloseChangeStore(pst, context, ipm); }
    bool Open(const std::filesystem::path &path) { return OpenChangeStore(path, pst, context, ipm); }
    IMsgStore *Store() const { return pst.store.Get(); }

    KvxPstTest::Logon pst;
    Store::IStoreContext *context = nullptr;
    ComPtr<IMAPIFolder> ipm;
};

// A child role's work on the store at path: MAPI started and the store opened before, both closed
// after. Answers 2 when MAPI does not start, 3 when the store does not open, else what work answers.
inline int WithChangeStore(const std::wstring &path, const std::function<int(OpenedStore &)> &work)
{
    if (!StartChangeMapi()) {
        return 2;
    }
    int result = 3;
    {
        OpenedStore store;
        if (store.Open(path)) {
            result = work(store);
        }
    }
    MAPIUninitialize();
    return result;
}

class ChangeStoreTest : public LoggingTest {
protected:
    void SetUp() override
    {
        Start({{L"AreaChanges", 1}, {L"AreaGen", 1}, {L"DetailCmntGen", 1}, {L"ThreadAllThreads", 1}});
        ASSERT_TRUE(StartChangeMapi());
        OpenTestStore();
    }
    void TearDown() override
    {
        CloseTestStore();
        MAPIUninitialize();
        LoggingTest::TearDown();
    }
    // The store of the case: a scratch store of the stand-in unless a fixture opens another kind.
    virtual void OpenTestStore() { OpenStore(m_dir.Path() / L"changes.kdb"); }
    virtual void CloseTestStore() { CloseStore(); }

    void OpenStore(const std::filesystem::path &path) { ASSERT_TRUE(OpenChangeStore(path, m_pst, m_context, m_ipm)); }
    void CloseStore() { CloseChangeStore(m_pst, m_context, m_ipm); }

    IMsgStore *StoreP() const { return m_pst.store.Get(); }
    NamedProps *Np() const { return Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(StoreP()); }
    ULONG Tag(NamedProps::PropIdx index, ULONG type) const { return Np()->GetPropTag(index, type); }

    void SetLong(IMAPIProp *object, NamedProps::PropIdx index, long value)
    {
        SPropValue v{};
        v.ulPropTag = Tag(index, PT_LONG);
        v.Value.l = value;
        ASSERT_EQ(S_OK, object->SetProps(1, &v, nullptr));
        ASSERT_EQ(S_OK, object->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // A folder below the parent; serverId 0 leaves it without one.
    ComPtr<IMAPIFolder> Folder(IMAPIFolder *parent, const std::wstring &name, long serverId)
    {
        ComPtr<IMAPIFolder> folder = P::NewFolder(parent, name);
        if (serverId) {
            SetLong(folder.Get(), NamedProps::PR_KORVEX_ID, serverId);
        }
        return folder;
    }
    // The store's Inbox made to name new Sync Issues folders (its additional entry ids), as the
    // failure reports find them; the context reads its special folders again.
    struct SyncIssuesFolders {
        ComPtr<IMAPIFolder> inbox, local, server;
    };
    void MakeSyncIssuesFolders(SyncIssuesFolders &out)
    {
        ULONG cb = 0;
        KvxPstTest::Buffer<ENTRYID> inboxEid;
        ASSERT_EQ(S_OK, StoreP()->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<char *>("IPM.Note")), 0, &cb, &inboxEid, nullptr));
        out.inbox = P::OpenFolder(StoreP(), Bytes(reinterpret_cast<BYTE *>(inboxEid.p),
                                                  reinterpret_cast<BYTE *>(inboxEid.p) + cb));
        ASSERT_TRUE(out.inbox);
        ComPtr<IMAPIFolder> issues = Folder(m_ipm.Get(), L"Sync Issues", 0);
        out.local = Folder(issues.Get(), L"Local Failures", 0);
        out.server = Folder(issues.Get(), L"Server Failures", 0);
        std::vector<Bytes> ids = {Bytes(), P::EntryIdOf(issues.Get()), P::EntryIdOf(out.local.Get()),
                                  P::EntryIdOf(out.server.Get()), Bytes()};
        std::vector<SBinary> bins;
        for (Bytes &b : ids) {
            bins.push_back(Bin(b));
        }
        SPropValue v{};
        v.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x36D8);  // PR_ADDITIONAL_REN_ENTRYIDS
        v.Value.MVbin.cValues = static_cast<ULONG>(bins.size());
        v.Value.MVbin.lpbin = bins.data();
        ASSERT_EQ(S_OK, out.inbox->SetProps(1, &v, nullptr));
        ASSERT_EQ(S_OK, out.inbox->SaveChanges(KEEP_OPEN_READWRITE));
        m_context->GetSpecialFolders().ReInitSF();
    }
    Bytes Message(IMAPIFolder *folder, const std::wstring &subject, long serverId,
                  const wchar_t *messageClass = L"IPM.Note")
    {
        ComPtr<IMessage> m = P::NewMessage(folder);
        P::SetText(m.Get(), PR_MESSAGE_CLASS_W, messageClass);
        P::SetText(m.Get(), PR_SUBJECT_W, subject);
        EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        if (serverId) {
            SetLong(m.Get(), NamedProps::PR_KORVEX_ID, serverId);
        }
        return P::EntryIdOf(m.Get());
    }

    // Every record-like message of the store (records, pending records, session markers).
    std::vector<Stored> StoredRecords()
    {
        std::vector<Stored> out;
        std::function<void(IMAPIFolder *)> walk = [&](IMAPIFolder *folder) {
            std::wstring name = P::Text(folder, PR_DISPLAY_NAME_W);
            ComPtr<IMAPITable> table = P::Contents(folder, MAPI_ASSOCIATED);
            for (const Bytes &eid : P::EntryIds(table.Get())) {
                ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
                std::wstring cls = P::Text(m.Get(), PR_MESSAGE_CLASS_W);
                // Records and pending records; the recording session's marker is none.
                if (cls.rfind(L"IPM.Korvex.Change", 0) != 0 || cls == Sync::kRecordingSessionClass) {
                    continue;
                }
                Stored s;
                s.messageClass = cls;
                s.op = P::Long(m.Get(), Tag(NamedProps::PR_KORVEX_CHANGE_OP, PT_LONG));
                s.type = P::Long(m.Get(), Tag(NamedProps::PR_KORVEX_ITEM_TYPED, PT_LONG));
                s.object = P::Binary(m.Get(), Tag(NamedProps::PR_KORVEX_MAPI_ID, PT_BINARY));
                s.id = P::Long(m.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG));
                s.folder = name;
                out.push_back(s);
            }
            ComPtr<IMAPITable> children;
            folder->GetHierarchyTable(0, children.Put());
            for (const Bytes &eid : P::EntryIds(children.Get())) {
                ComPtr<IMAPIFolder> child = P::OpenFolder(StoreP(), eid);
                walk(child.Get());
            }
        };
        walk(m_ipm.Get());
        return out;
    }
    // The final records' operations for one object, in stored order of the walk.
    std::vector<long> OpsOf(const Bytes &object)
    {
        std::vector<long> ops;
        for (const Stored &s : StoredRecords()) {
            if (s.object == object && s.messageClass == Sync::kChangeRecordClass) {
                ops.push_back(s.op);
            }
        }
        std::sort(ops.begin(), ops.end());
        return ops;
    }

    bool LogHas(const std::wstring &fragment) const
    {
        for (const std::wstring &t : MainTexts()) {
            if (t.find(fragment) != std::wstring::npos) {
                return true;
            }
        }
        return false;
    }

    KvxPstTest::Logon m_pst;
    Store::IStoreContext *m_context = nullptr;
    ComPtr<IMAPIFolder> m_ipm;
};

}  // namespace Korvex::Test::ChangeTracking

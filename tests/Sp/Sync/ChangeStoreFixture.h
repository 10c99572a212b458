// A store of the personal-folders stand-in with its store context, for the change-tracking tests:
// folders and messages with or without server ids, and the record messages as the store holds them.
#pragma once

#include <gtest/gtest.h>

#include <mapiutil.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
    using PstTest::SetText;
    using PstTest::Text;
};

inline SBinary Bin(const Bytes &bytes) { return {static_cast<ULONG>(bytes.size()), const_cast<BYTE *>(bytes.data())}; }

class ChangeStoreTest : public LoggingTest {
protected:
    void SetUp() override
    {
        Start({{L"AreaChanges", 1}, {L"AreaGen", 1}, {L"DetailCmntGen", 1}, {L"ThreadAllThreads", 1}});
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        Mapi::NamedPropsManager::Cleanup();
        Rpc::UserSession::SetGlobalProfileName(kProfile);
        OpenStore(m_dir.Path() / L"changes.kdb");
    }
    void TearDown() override
    {
        CloseStore();
        MAPIUninitialize();
        LoggingTest::TearDown();
    }

    void OpenStore(const std::filesystem::path &path)
    {
        m_pst = KvxPstTest::Provider::Open(path);
        ASSERT_EQ(S_OK, m_pst.hr);
        IMsgStore *inner = m_pst.store.Get();
        Mapi::NamedPropsManager::SetNamedProps(inner);
        Store::g_StoreContextManager.LockStoreContextManager();
        EXPECT_TRUE(Store::g_StoreContextManager.SetupContextForStore(inner, inner, kProfile));
        EXPECT_TRUE(Store::g_StoreContextManager.GetContextForStore(inner, &m_context, 0));
        if (m_context) {
            Mapi::ProfileParams params;
            params.bPrimaryStore = TRUE;
            params.wsProfileName = kProfile;
            EXPECT_TRUE(m_context->InitStoreContext(m_pst.support, kProfile, params));
        }
        Store::g_StoreContextManager.UnlockStoreContextManager();
        m_ipm = P::Ipm(inner);
    }
    void CloseStore()
    {
        Sync::ChangeManager::FreeChangeCache();
        m_ipm = ComPtr<IMAPIFolder>();
        if (m_context) {
            m_context->Release();
            m_context = nullptr;
        }
        if (m_pst.store) {
            Bytes key = P::Binary(m_pst.store.Get(), PR_STORE_ENTRYID);
            while (Store::g_StoreContextManager.RemoveStoreContext(key)) {
            }
        }
        m_pst = KvxPstTest::Logon();
    }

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
                if (cls.rfind(L"IPM.Korvex.Change", 0) != 0) {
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

// A store of the personal-folders stand-in behind the provider's own store object, for the tests
// of the store's message, attachment and table objects: folders and messages are opened and created
// through the wrapped store, so they come back as the store's objects; the records they leave are
// read as the change-tracking tests read them.
// In the client's copy that ObjectsInClient starts (kClientChildVariable set), the store is the one
// MAPI opens in a profile of the host fixture, and the inner store is the provider's own; the value
// "bes" runs the process in the BES edition, "agent" in its single-user form; the store context is
// the provider's.
#pragma once

#include <gtest/gtest.h>

#include <mapiutil.h>

#include <memory>
#include <string>
#include <vector>

#include "../Sync/ChangeStoreFixture.h"
#include "OutlookHost.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "TestServer.h"
#include "Objects/KorvexMessage.h"
#include "Context/StoreContextManager.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ObjectManager.h"

namespace Korvex::Test::StoreObjects {

using ChangeTracking::Bytes;
using ChangeTracking::P;
using KvxPstTest::ComPtr;
using Mapi::NamedProps;

constexpr wchar_t kClientChildVariable[] = L"KVX_SP_OBJECTS_CLIENT";
inline bool InClientChild() { return GetEnvironmentVariableW(kClientChildVariable, nullptr, 0) != 0; }
inline std::wstring ClientChildEdition()
{
    wchar_t value[8] = {};
    return GetEnvironmentVariableW(kClientChildVariable, value, 8) < 8 ? value : L"";
}
// "bes": the BES edition in the client; "agent": the single-user BES edition in the agent's copy.
inline bool InBesClientChild() { return ClientChildEdition() == L"bes" || ClientChildEdition() == L"agent"; }

// An entry list over entry ids (the ids must outlive it).
struct List {
    explicit List(std::vector<Bytes> &ids)
    {
        for (Bytes &id : ids) {
            bins.push_back(ChangeTracking::Bin(id));
        }
        list = {static_cast<ULONG>(bins.size()), bins.empty() ? nullptr : bins.data()};
    }
    std::vector<SBinary> bins;
    ENTRYLIST list{};
};

// The store the host opened through MAPI: the provider's store object (a reference of its own), the
// store behind it, its context from the provider module's own manager and its IPM subtree; this
// module's memory routines and named properties are set up for the store.
inline void AdoptHostStore(OutlookHost &host, Store::KorvexMsgStore *&self, KvxPstTest::Logon &pst,
                           Store::IStoreContext *&context, ComPtr<IMAPIFolder> &ipm)
{
    void *object = nullptr;
    ASSERT_TRUE(host.Store());
    ASSERT_EQ(S_OK, host.Store()->QueryInterface(Store::IID_IKorvexMsgStoreSelf, &object));
    self = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(object));
    // The provider's module made the object, not this executable's copy of its code.
    HMODULE maker = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       *reinterpret_cast<LPCWSTR *>(object), &maker);
    ASSERT_NE(nullptr, maker);
    ASSERT_EQ(GetModuleHandleW(L"KVXSTORE32.dll"), maker);
    using ManagerOf = Store::StoreContextManager *(WINAPI *)();
    const auto manager =
        reinterpret_cast<ManagerOf>(reinterpret_cast<void *>(GetProcAddress(maker, "GetStoreContextManager")));
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager()->GetContextForStore(self->ContextKey(), &context, 0) && context);
    IMsgStore *inner = self->GetInnerStore();
    ASSERT_TRUE(inner);
    pst.store = ComPtr<IMsgStore>::Share(inner);
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    Mapi::NamedPropsManager::Cleanup();
    Mapi::NamedPropsManager::SetNamedProps(inner);
    ipm = P::Ipm(inner);
    ASSERT_TRUE(ipm);
}

class ObjectStoreTest : public ChangeTracking::ChangeStoreTest {
protected:
    void SetUp() override
    {
        if (InClientChild()) {
            OpenThroughClient();
            if (HasFatalFailure()) {
                return;
            }
        } else {
            ChangeStoreTest::SetUp();
            IMsgStore *inner = StoreP();
            inner->AddRef();
            IUnknown *out = nullptr;
            ASSERT_EQ(S_OK, Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false));
            m_store = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(out));
        }
        ASSERT_TRUE(m_store);
        ComPtr<IMAPIFolder> items = Folder(m_ipm.Get(), L"Items", 100);
        m_itemsEid = P::EntryIdOf(items.Get());
        m_folder = OpenWrappedFolder(m_itemsEid);
        ASSERT_TRUE(m_folder);
    }
    void TearDown() override
    {
        m_folder = ComPtr<IMAPIFolder>();
        if (m_store) {
            m_store->Release();
            m_store = nullptr;
        }
        if (!m_host) {
            ChangeStoreTest::TearDown();
            return;
        }
        CloseStore();
        if (m_host->Store()) {
            EXPECT_EQ(S_OK, m_host->ReleaseStore());
        }
        if (m_host->Session()) {
            EXPECT_EQ(S_OK, m_host->Logoff());
        }
        m_host.reset();
        m_server.reset();
        ProfileSandbox::Clean();
        CoUninitialize();
        LoggingTest::TearDown();
    }

    // The client's logon to a profile of the test server's account; the provider's store object
    // and the store behind it take the places of the stand-in's.
    void OpenThroughClient()
    {
        Start({{L"AreaChanges", 1}, {L"AreaGen", 1}, {L"DetailCmntGen", 1}, {L"ThreadAllThreads", 1}});
        if (InBesClientChild()) {
            RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
        }
        if (ClientChildEdition() == L"agent") {
            RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isSingleUserBES", 1);
        }
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ProfileSandbox::Clean();
        m_server = std::make_unique<TestServer>();
        m_host = std::make_unique<OutlookHost>();
        ASSERT_EQ(S_OK, m_host->CreateProfile(*m_server, m_dir.Path().wstring()));
        BeforeLogon();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(S_OK, m_host->Logon());
        ASSERT_EQ(S_OK, m_host->OpenDefaultStore());
        AdoptHostStore(*m_host, m_store, m_pst, m_context, m_ipm);
    }

    // What a fixture adds to the client's profile before the logon.
    virtual void BeforeLogon() {}

    // An object opened for writing through the wrapped store.
    template <class T>
    ComPtr<T> OpenWrapped(const Bytes &eid)
    {
        ComPtr<T> object;
        ULONG type = 0;
        m_store->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(eid.data())),
                           nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(object.Put()));
        return object;
    }
    ComPtr<IMAPIFolder> OpenWrappedFolder(const Bytes &eid) { return OpenWrapped<IMAPIFolder>(eid); }
    ComPtr<IMessage> OpenWrappedMessage(const Bytes &eid) { return OpenWrapped<IMessage>(eid); }
    // A message created through the wrapped folder, with its class set (not saved).
    ComPtr<IMessage> Create(const wchar_t *messageClass, IMAPIFolder *folder = nullptr)
    {
        ComPtr<IMessage> message;
        EXPECT_EQ(S_OK, (folder ? folder : m_folder.Get())->CreateMessage(nullptr, 0, message.Put()));
        SPropValue cls{};
        cls.ulPropTag = PR_MESSAGE_CLASS_W;
        cls.Value.lpszW = const_cast<wchar_t *>(messageClass);
        EXPECT_EQ(S_OK, message->SetProps(1, &cls, nullptr));
        return message;
    }
    // A message created, saved once (its creation recorded) and given a server id.
    ComPtr<IMessage> Saved(const wchar_t *messageClass, const std::wstring &subject)
    {
        ComPtr<IMessage> message = Create(messageClass);
        P::SetText(message.Get(), PR_SUBJECT_W, subject);
        EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        return message;
    }
    // A message the server already has (a server id, no creation record), opened through the store.
    ComPtr<IMessage> Existing(const wchar_t *messageClass, const std::wstring &subject, long serverId, Bytes *eid)
    {
        ComPtr<IMAPIFolder> inner = P::OpenFolder(StoreP(), m_itemsEid);
        *eid = Message(inner.Get(), subject, serverId, messageClass);
        return OpenWrappedMessage(*eid);
    }
    static Store::KorvexMessage *Own(IMessage *message)
    {
        Store::KorvexMessage *own = Store::KorvexMessage::FromObject(message);
        if (own) {
            own->Release();
        }
        return own;
    }
    ULONG Named(NamedProps::PropIdx index, ULONG type) const { return Tag(index, type); }

    // The record messages of one object: final ones, pending ones.
    int Final(const Bytes &eid, long op)
    {
        int n = 0;
        for (const ChangeTracking::Stored &s : StoredRecords()) {
            n += s.object == eid && s.messageClass == Sync::kChangeRecordClass && s.op == op;
        }
        return n;
    }
    int PendingCount()
    {
        int n = 0;
        for (const ChangeTracking::Stored &s : StoredRecords()) {
            n += s.messageClass == Sync::kPendingChangeClass;
        }
        return n;
    }
    int AllFinal(const Bytes &eid)
    {
        int n = 0;
        for (const ChangeTracking::Stored &s : StoredRecords()) {
            n += s.object == eid && s.messageClass == Sync::kChangeRecordClass;
        }
        return n;
    }

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<OutlookHost> m_host;
    Store::KorvexMsgStore *m_store = nullptr;
    Bytes m_itemsEid;
    ComPtr<IMAPIFolder> m_folder;
};

}  // namespace Korvex::Test::StoreObjects

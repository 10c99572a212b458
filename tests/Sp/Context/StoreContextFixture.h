// The store contexts' fixture over stores of the personal-folders stand-in: two stores, the
// logon's set-up order, profile parameters of a primary or a delegate owner, and the main log.
#pragma once

#include <gtest/gtest.h>

#include <mapiutil.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Context/StoreContext.h"
#include "Context/StoreContextManager.h"
#include "Environment/ProcessIdentity.h"
#include "LoggingFixture.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "PstFixture.h"
#include "RegistrySandbox.h"

namespace Korvex::Test::StoreContexts {

using KvxPstTest::ComPtr;
using Store::g_StoreContextManager;
using Store::IStoreContext;
using Store::MapiSpecialFolders;
using Store::StoreContextManager;

struct Pst : KvxPstTest::PstTest {
    using PstTest::Binary;
    using PstTest::EntryIds;
    using PstTest::Long;
    using PstTest::NewMessage;
    using PstTest::PropError;
    using PstTest::SavedMessage;
    using PstTest::EntryIdOf;
    using PstTest::Ipm;
    using PstTest::NewFolder;
    using PstTest::OpenFolder;
    using PstTest::Set;
    using PstTest::Text;
};

// A store key as the manager computes it.
inline std::vector<BYTE> KeyOf(IMsgStore *store) { return Pst::Binary(store, PR_STORE_ENTRYID); }

inline Mapi::ProfileParams Params(BOOL primary, const wchar_t *name, const wchar_t *address, BYTE guidSeed)
{
    Mapi::ProfileParams params;
    params.bPrimaryStore = primary;
    GUID guid{0x11111111u * guidSeed, 0x2222, 0x3333, {guidSeed, 5, 6, 7, 8, 9, 10, 11}};
    if (primary) {
        params.wsDisplayName = name;
        params.wsFullEmailAddress = address;
        params.guidUserId = guid;
    } else {
        params.wsDelegateDisplayName = name;
        params.wsDelegateFullEmailAddress = address;
        params.guidDelegateUserId = guid;
    }
    params.wsServerName = L"mail.example.test";
    return params;
}

// A child process with sync enabled for it and MAPI initialised.
inline bool StartSyncEnabledChild()
{
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"SyncEnabledProcesses", L"sp_test.exe");
    if (!Util::IsSyncEnabledForThisProcess() || MAPIInitialize(nullptr) != S_OK) {
        return false;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    return true;
}

inline void EndSyncEnabledChild()
{
    MAPIUninitialize();
    RegistrySandbox::Clean();
}

// The store's context set up as the logon does, with one reference for the caller.
inline IStoreContext *SetupInChild(KvxPstTest::Logon &logon, const Mapi::ProfileParams &params)
{
    IMsgStore *store = logon.store.Get();
    Mapi::NamedPropsManager::SetNamedProps(store);
    g_StoreContextManager.SetupContextForStore(store, store, L"Work");
    IStoreContext *context = nullptr;
    g_StoreContextManager.GetContextForStore(store, &context, 0);
    if (context) {
        context->InitStoreContext(logon.support, L"Work", params);
    }
    return context;
}

class StoreContextTest : public LoggingTest {
protected:
    void SetUp() override
    {
        Start({{L"AreaGen", 1}, {L"AreaSync", 1}, {L"AreaMAPI", 1}, {L"DetailCmntGen", 1}, {L"ThreadAllThreads", 1}});
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        m_first = KvxPstTest::Provider::Open(m_dir / L"first.kdb");
        ASSERT_EQ(S_OK, m_first.hr);
        m_second = KvxPstTest::Provider::Open(m_dir / L"second.kdb");
        ASSERT_EQ(S_OK, m_second.hr);
    }
    void TearDown() override
    {
        // Whatever a case left registered goes, so that the next case starts empty.
        for (IMsgStore *store : {m_first.store.Get(), m_second.store.Get()}) {
            while (g_StoreContextManager.RemoveStoreContext(KeyOf(store))) {
            }
        }
        g_StoreContextManager.DeleteAllSyncRequests();
        g_StoreContextManager.SetUnpatchAddrBookHook(nullptr);
        m_first = KvxPstTest::Logon();
        m_second = KvxPstTest::Logon();
        MAPIUninitialize();
        LoggingTest::TearDown();
    }

    // Sets the store's context up (the logon's order) and hands it out with one reference.
    IStoreContext *Setup(KvxPstTest::Logon &logon, const Mapi::ProfileParams &params, const wchar_t *profile)
    {
        IMsgStore *store = logon.store.Get();
        Mapi::NamedPropsManager::SetNamedProps(store);  // as the logon does
        g_StoreContextManager.LockStoreContextManager();
        EXPECT_TRUE(g_StoreContextManager.SetupContextForStore(store, store, profile));
        IStoreContext *context = nullptr;
        EXPECT_TRUE(g_StoreContextManager.GetContextForStore(store, &context, 0));
        if (context) {
            EXPECT_TRUE(context->InitStoreContext(logon.support, profile, params));
            g_StoreContextManager.EnsureSinglePrimaryContext(context);
        }
        g_StoreContextManager.UnlockStoreContextManager();
        return context;
    }

    bool LogHas(const std::wstring &fragment) const
    {
        std::vector<std::wstring> texts = MainTexts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::wstring &t) { return t.find(fragment) != std::wstring::npos; });
    }

    TempDir m_dir;
    KvxPstTest::Logon m_first;
    KvxPstTest::Logon m_second;
};

}  // namespace Korvex::Test::StoreContexts

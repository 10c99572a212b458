// Tests against a personal-folders store that MAPI logged on through the support-keeping store
// provider (fixtures/SupportKeeper.h), in a profile of the test's own: MAPI's allocators handed to
// Korvex::Mapi::Memory, the store's names registered, and the support object MAPI gave the
// provider at hand for the user session. Everything is undone at the end of each test (the
// session's support objects and global profile name included).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <mapispi.h>
#include <mapix.h>

#include <string>
#include <vector>

#include "common/ComPtr.h"

#include "TempDir.h"

namespace Korvex::Test {

class KeeperStoreTest : public testing::Test {
public:
    static constexpr char kProfile[] = "RpcKeeperStore";
    static constexpr wchar_t kProfileW[] = L"RpcKeeperStore";

protected:
    void SetUp() override;
    void TearDown() override;

    // The support object of the store's logon, registered for the profile, which becomes the
    // session's global profile.
    void RegisterSupport();

    IMsgStore *Store() const { return m_store.Get(); }
    KvxPlatform::ComPtr<IMAPIFolder> Ipm() const;
    KvxPlatform::ComPtr<IMAPIFolder> Root() const;
    KvxPlatform::ComPtr<IMAPIFolder> OpenFolder(const std::vector<BYTE> &entryId) const;
    static KvxPlatform::ComPtr<IMAPIFolder> NewFolder(IMAPIFolder *parent, const std::wstring &name);
    static KvxPlatform::ComPtr<IMessage> SavedMessage(IMAPIFolder *folder, const std::wstring &subject);
    static std::vector<BYTE> Binary(IMAPIProp *object, ULONG tag);
    static std::wstring Text(IMAPIProp *object, ULONG tag);
    // The display names of the folder's sub-folders, in table order.
    static std::vector<std::wstring> SubFolderNames(IMAPIFolder *folder);
    static ULONG ContentCount(IMAPIFolder *folder);

    TempDir m_dir;
    KvxPlatform::ComPtr<IMAPISession> m_session;
    KvxPlatform::ComPtr<IMsgStore> m_store;
    KvxPlatform::ComPtr<IMAPISupport> m_support;

private:
    bool m_initialized = false;
};

// In a child process: MAPI's logon to the profile of a KeeperStoreTest case of the parent, its
// store opened and the support object registered as RegisterSupport does; undone when it goes.
class KeeperProfileInChild {
public:
    KeeperProfileInChild();
    ~KeeperProfileInChild();
    KeeperProfileInChild(const KeeperProfileInChild &) = delete;
    KeeperProfileInChild &operator=(const KeeperProfileInChild &) = delete;
    bool Ready() const { return m_support.Get() != nullptr; }

private:
    bool m_initialized = false;
    KvxPlatform::ComPtr<IMAPISession> m_session;
    KvxPlatform::ComPtr<IMsgStore> m_store;
    KvxPlatform::ComPtr<IMAPISupport> m_support;
};

}  // namespace Korvex::Test

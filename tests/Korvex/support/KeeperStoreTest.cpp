#include "KeeperStoreTest.h"

#include <mapiutil.h>
#include <mspst.h>

#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "PstProfile.h"
#include "ProfileSandbox.h"
#include "Rpc/UserSession.h"
#include "SupportKeeper.h"

namespace Korvex::Test {

using KvxPlatform::ComPtr;

void KeeperStoreTest::SetUp()
{
    ProfileSandbox::Clean();
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    m_initialized = true;
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    KvxPstTest::PstProfile profile(kProfile, kKeeperService);
    ASSERT_EQ(S_OK, profile.Create());
    const std::string path = (m_dir / L"keeper.kdb").string();
    SPropValue value{};
    value.ulPropTag = PR_PST_PATH;
    value.Value.lpszA = const_cast<char *>(path.c_str());
    ASSERT_EQ(S_OK, profile.Configure(1, &value));
    ASSERT_EQ(S_OK, profile.OpenStore(m_session, m_store));
    Mapi::NamedPropsManager::SetNamedProps(m_store.Get());
    auto kept = reinterpret_cast<KvxKeptSupportFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(kKeeperModule), "KvxKeptSupport")));
    ASSERT_NE(nullptr, kept);
    m_support = ComPtr<IMAPISupport>(kept());
    ASSERT_TRUE(m_support);
}

void KeeperStoreTest::TearDown()
{
    Rpc::UserSession::ReleaseSupportObjects();
    Rpc::UserSession::SetGlobalProfileName(L"");
    Mapi::NamedPropsManager::Cleanup();
    m_support = {};
    m_store = {};
    if (m_session) {
        m_session->Logoff(0, 0, 0);
        m_session = {};
    }
    if (m_initialized) {
        MAPIUninitialize();
    }
    ProfileSandbox::Clean();
}

void KeeperStoreTest::RegisterSupport()
{
    Rpc::UserSession::SetSupportObject(kProfileW, m_support.Get());
    Rpc::UserSession::SetGlobalProfileName(kProfileW);
}

KeeperProfileInChild::KeeperProfileInChild()
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return;
    }
    m_initialized = true;
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    ComPtr<IMAPITable> stores;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    if (FAILED(MAPILogonEx(0, reinterpret_cast<LPTSTR>(const_cast<char *>(KeeperStoreTest::kProfile)), nullptr,
                           MAPI_EXTENDED | MAPI_NO_MAIL | MAPI_NEW_SESSION, m_session.Put())) ||
        FAILED(m_session->GetMsgStoresTable(0, stores.Put())) ||
        FAILED(HrQueryAllRows(stores.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        return;
    }
    if (rows->cRows && rows->aRow[0].lpProps[0].ulPropTag == PR_ENTRYID) {
        const SBinary &eid = rows->aRow[0].lpProps[0].Value.bin;
        m_session->OpenMsgStore(0, eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr, MDB_WRITE | MDB_NO_DIALOG,
                                m_store.Put());
    }
    FreeProws(rows);
    auto kept = reinterpret_cast<KvxKeptSupportFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(kKeeperModule), "KvxKeptSupport")));
    if (!m_store || !kept) {
        return;
    }
    Mapi::NamedPropsManager::SetNamedProps(m_store.Get());
    m_support = ComPtr<IMAPISupport>(kept());
    if (m_support) {
        Rpc::UserSession::SetSupportObject(KeeperStoreTest::kProfileW, m_support.Get());
        Rpc::UserSession::SetGlobalProfileName(KeeperStoreTest::kProfileW);
    }
}

KeeperProfileInChild::~KeeperProfileInChild()
{
    Rpc::UserSession::ReleaseSupportObjects();
    Mapi::NamedPropsManager::Cleanup();
    m_support = {};
    m_store = {};
    if (m_session) {
        m_session->Logoff(0, 0, 0);
        m_session = {};
    }
    if (m_initialized) {
        MAPIUninitialize();
    }
}

ComPtr<IMAPIFolder> KeeperStoreTest::OpenFolder(const std::vector<BYTE> &entryId) const
{
    ComPtr<IMAPIFolder> folder;
    ULONG type = 0;
    EXPECT_EQ(S_OK, m_store->OpenEntry(static_cast<ULONG>(entryId.size()),
                                       reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(entryId.data())), nullptr,
                                       MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(folder.Put())));
    return folder;
}

ComPtr<IMAPIFolder> KeeperStoreTest::Ipm() const
{
    return OpenFolder(Binary(m_store.Get(), PR_IPM_SUBTREE_ENTRYID));
}

ComPtr<IMAPIFolder> KeeperStoreTest::Root() const
{
    ComPtr<IMAPIFolder> folder;
    ULONG type = 0;
    EXPECT_EQ(S_OK, m_store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type,
                                       reinterpret_cast<LPUNKNOWN *>(folder.Put())));
    return folder;
}

ComPtr<IMAPIFolder> KeeperStoreTest::NewFolder(IMAPIFolder *parent, const std::wstring &name)
{
    ComPtr<IMAPIFolder> folder;
    EXPECT_EQ(S_OK, parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name.c_str())),
                                         nullptr, nullptr, MAPI_UNICODE, folder.Put()));
    return folder;
}

ComPtr<IMessage> KeeperStoreTest::SavedMessage(IMAPIFolder *folder, const std::wstring &subject)
{
    ComPtr<IMessage> message;
    EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, message.Put()));
    if (!message) {
        return message;
    }
    SPropValue value{};
    value.ulPropTag = PR_SUBJECT_W;
    value.Value.lpszW = const_cast<wchar_t *>(subject.c_str());
    EXPECT_EQ(S_OK, HrSetOneProp(message.Get(), &value));
    EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    return message;
}

std::vector<BYTE> KeeperStoreTest::Binary(IMAPIProp *object, ULONG tag)
{
    LPSPropValue value = nullptr;
    std::vector<BYTE> bytes;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value) {
        bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    }
    MAPIFreeBuffer(value);
    return bytes;
}

std::wstring KeeperStoreTest::Text(IMAPIProp *object, ULONG tag)
{
    LPSPropValue value = nullptr;
    std::wstring text;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value && value->Value.lpszW) {
        text = value->Value.lpszW;
    }
    MAPIFreeBuffer(value);
    return text;
}

std::vector<std::wstring> KeeperStoreTest::SubFolderNames(IMAPIFolder *folder)
{
    std::vector<std::wstring> names;
    ComPtr<IMAPITable> table;
    if (FAILED(folder->GetHierarchyTable(MAPI_UNICODE, table.Put()))) {
        return names;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
    LPSRowSet rows = nullptr;
    if (SUCCEEDED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                 &rows))) {
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue &name = rows->aRow[i].lpProps[0];
            names.push_back(name.ulPropTag == PR_DISPLAY_NAME_W ? name.Value.lpszW : L"");
        }
        FreeProws(rows);
    }
    return names;
}

ULONG KeeperStoreTest::ContentCount(IMAPIFolder *folder)
{
    ComPtr<IMAPITable> table;
    ULONG count = 0;
    if (SUCCEEDED(folder->GetContentsTable(0, table.Put()))) {
        table->GetRowCount(0, &count);
    }
    return count;
}

}  // namespace Korvex::Test

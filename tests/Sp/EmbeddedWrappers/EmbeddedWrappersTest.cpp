// The embedded-store wrappers over a parent store of the personal-folders stand-in and a 68-byte
// store entry id as the service configuration writes it: the folder tree, the two views of entry
// ids, the stamp of the embedded key, tables and restrictions, receive folders and bad entry ids.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>
#include <string>
#include <vector>

#include "EmbeddedWrappers/IMSLogonEmbeddedWrapperImpl.h"
#include "EmbeddedWrappers/IMsgStoreEmbeddedWrapperImpl.h"
#include "Mapi/CMAPIUID.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "PstFixture.h"
#include "Provider/WrapperIids.h"

namespace Korvex::Test {
namespace EmbeddedWrappersTestFile {

using KvxPstTest::ComPtr;
using Store::EmbeddedColumnMapper;
using namespace Store::Wrappers;

const MAPIUID kEmbeddedKey = {{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF}};
constexpr ULONG kReceiveFolderEid = PROP_TAG(PT_BINARY, 0x7CFF);

struct Pst : KvxPstTest::PstTest {
    using PstTest::Binary;
    using PstTest::EntryIdOf;
    using PstTest::Ipm;
    using PstTest::Long;
    using PstTest::NewFolder;
    using PstTest::OpenFolder;
    using PstTest::PropError;
    using PstTest::Text;
};

std::vector<BYTE> Key(const MAPIUID &uid) { return std::vector<BYTE>(uid.ab, uid.ab + 16); }
std::vector<BYTE> KeyOf(const std::vector<BYTE> &id) { return std::vector<BYTE>(id.begin() + 4, id.begin() + 20); }
std::vector<BYTE> NodeOf(const std::vector<BYTE> &id) { return std::vector<BYTE>(id.begin() + 20, id.end()); }

class EmbeddedWrappersTest : public KvxPstTest::PstTest {
protected:
    void SetUp() override
    {
        PstTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        Open();
        ASSERT_EQ(S_OK, m_logon.hr);
        m_parent = m_logon.store.Get();
        // As the service configuration writes it: zero, the provider, the key, two more identifiers.
        std::memcpy(m_storeEid + 4, &EmbeddedColumnMapper::kEmbeddedProvider, 16);
        std::memcpy(m_storeEid + 20, &kEmbeddedKey, 16);
        for (int i = 36; i < 68; ++i) {
            m_storeEid[i] = static_cast<BYTE>(i);
        }
        m_params.wsDelegateFullEmailAddress = L"second@example.test";
        m_store = NewStore();
        ASSERT_TRUE(m_store);
        Mapi::NamedPropsManager::Cleanup();  // names of an earlier case's store file
        Mapi::NamedPropsManager::SetNamedProps(m_store.Get());  // as the logon registers the embedded key
        m_parentKey = Pst::Binary(m_parent, PR_RECORD_KEY);
    }
    void TearDown() override
    {
        m_store = ComPtr<IMsgStoreEmbeddedWrapperImpl>();
        PstTest::TearDown();
    }

    ComPtr<IMsgStoreEmbeddedWrapperImpl> NewStore()
    {
        m_parent->AddRef();
        auto *store = new IMsgStoreEmbeddedWrapperImpl(m_parent, m_params, m_storeEid, kEmbeddedKey);
        store->AddRef();
        ComPtr<IMsgStoreEmbeddedWrapperImpl> held;
        *held.Put() = store;
        EXPECT_EQ(S_OK, store->Initialize());
        return held;
    }

    ComPtr<IMAPIFolder> Root()
    {
        ULONG type = 0;
        IUnknown *unknown = nullptr;
        EXPECT_EQ(S_OK, m_store->OpenEntry(0, nullptr, nullptr, 0, &type, &unknown));
        EXPECT_EQ(static_cast<ULONG>(MAPI_FOLDER), type);
        ComPtr<IMAPIFolder> folder;
        *folder.Put() = static_cast<IMAPIFolder *>(unknown);
        return folder;
    }

    ComPtr<IMessage> SavedMessage(IMAPIFolder *folder, const wchar_t *subject)
    {
        ComPtr<IMessage> message;
        EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, message.Put()));
        SPropValue value{};
        value.ulPropTag = PR_SUBJECT_W;
        value.Value.lpszW = const_cast<wchar_t *>(subject);
        EXPECT_EQ(S_OK, HrSetOneProp(message.Get(), &value));
        EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        return message;
    }

    ULONG StampTag()
    {
        Mapi::CMAPIUID signature(kEmbeddedKey);
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromSignature(signature);
        EXPECT_NE(nullptr, names);
        return NAMED_PROP(Mapi::NamedProps::PR_KORVEX_PROP_8661, PT_BINARY, names);
    }

    // The names of a parent folder's sub-folders.
    static std::vector<std::wstring> SubFolders(IMAPIFolder *folder)
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, folder->GetHierarchyTable(MAPI_UNICODE, table.Put()));
        SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows));
        std::vector<std::wstring> names;
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            names.push_back(rows->aRow[i].lpProps[0].Value.lpszW);
        }
        FreeProws(rows);
        return names;
    }

    ComPtr<IMAPIFolder> ParentRoot()
    {
        ULONG type = 0;
        ComPtr<IMAPIFolder> root;
        EXPECT_EQ(S_OK, m_parent->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                            reinterpret_cast<LPUNKNOWN *>(root.Put())));
        return root;
    }
    ComPtr<IMAPIFolder> Child(IMAPIFolder *parent, const wchar_t *name)
    {
        ComPtr<IMAPIFolder> child;
        EXPECT_EQ(S_OK, parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name)), nullptr,
                                             nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, child.Put()));
        return child;
    }

    IMsgStore *m_parent = nullptr;
    BYTE m_storeEid[68] = {};
    Mapi::ProfileParams m_params;
    ComPtr<IMsgStoreEmbeddedWrapperImpl> m_store;
    std::vector<BYTE> m_parentKey;
};

TEST_F(EmbeddedWrappersTest, SecondInitializeFindsTheFolderTreeAndCreatesNothing)
{
    ComPtr<IMAPIFolder> root = ParentRoot();
    std::vector<std::wstring> top = SubFolders(root.Get());
    ComPtr<IMAPIFolder> stores = Child(root.Get(), L"Embedded Stores");
    ComPtr<IMAPIFolder> account = Child(stores.Get(), L"second@example.test");
    EXPECT_EQ(std::vector<std::wstring>{L"second@example.test"}, SubFolders(stores.Get()));
    std::vector<std::wstring> inAccount = SubFolders(account.Get());
    EXPECT_EQ(std::vector<std::wstring>{L"Root Folder"}, inAccount);
    ComPtr<IMsgStoreEmbeddedWrapperImpl> again = NewStore();
    EXPECT_EQ(top, SubFolders(root.Get()));
    EXPECT_EQ(std::vector<std::wstring>{L"second@example.test"}, SubFolders(stores.Get()));
    EXPECT_EQ(inAccount, SubFolders(account.Get()));
    EXPECT_EQ(m_store->Identity().rootNodeId, again->Identity().rootNodeId);
}

TEST_F(EmbeddedWrappersTest, MessageCarriesTheKeyAndItsIdLeadsBackToIt)
{
    ComPtr<IMAPIFolder> root = Root();
    ComPtr<IMessage> created;
    ASSERT_EQ(S_OK, root->CreateMessage(nullptr, 0, created.Put()));
    // Stamped before the caller sees it, saved or not.
    EXPECT_EQ(Key(kEmbeddedKey), Pst::Binary(created.Get(), StampTag()));
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<wchar_t *>(L"Hello embedded");
    ASSERT_EQ(S_OK, HrSetOneProp(created.Get(), &subject));
    ASSERT_EQ(S_OK, created->SaveChanges(KEEP_OPEN_READWRITE));

    std::vector<BYTE> outer = Pst::EntryIdOf(created.Get());
    ASSERT_EQ(24u, outer.size());
    EXPECT_EQ(Key(kEmbeddedKey), KeyOf(outer));

    ULONG type = 0;
    ComPtr<IMessage> opened;
    ASSERT_EQ(S_OK, m_store->OpenEntry(24, reinterpret_cast<LPENTRYID>(outer.data()), nullptr, 0, &type,
                                       reinterpret_cast<LPUNKNOWN *>(opened.Put())));
    EXPECT_EQ(static_cast<ULONG>(MAPI_MESSAGE), type);
    EXPECT_EQ(L"Hello embedded", Pst::Text(opened.Get(), PR_SUBJECT_W));
    // The parent sees the same message under its own key.
    std::vector<BYTE> inner = outer;
    std::memcpy(inner.data() + 4, m_parentKey.data(), 16);
    ComPtr<IMessage> parentView;
    ASSERT_EQ(S_OK, m_parent->OpenEntry(24, reinterpret_cast<LPENTRYID>(inner.data()), nullptr, 0, &type,
                                        reinterpret_cast<LPUNKNOWN *>(parentView.Put())));
    EXPECT_EQ(m_parentKey, KeyOf(Pst::EntryIdOf(parentView.Get())));
    EXPECT_EQ(NodeOf(outer), NodeOf(Pst::EntryIdOf(parentView.Get())));

    void *raw = nullptr;
    EXPECT_EQ(E_NOINTERFACE, opened->QueryInterface(Store::IID_IMessageRaw, &raw));
    EXPECT_EQ(nullptr, raw);
}

TEST_F(EmbeddedWrappersTest, IdentityPropertiesOfStoreFolderAndMessage)
{
    ComPtr<IMAPIFolder> root = Root();
    EXPECT_EQ(static_cast<LONG>(FOLDER_ROOT), Pst::Long(root.Get(), PR_FOLDER_TYPE));
    std::vector<BYTE> rootId = Pst::EntryIdOf(root.Get());
    std::vector<BYTE> rootParent = Pst::Binary(root.Get(), PR_PARENT_ENTRYID);
    EXPECT_EQ(std::vector<BYTE>(rootId.begin() + 4, rootId.end()), std::vector<BYTE>(rootParent.begin() + 4, rootParent.end()));

    EXPECT_EQ(MAPI_E_NOT_FOUND, Pst::PropError(m_store.Get(), PR_PARENT_ENTRYID));
    EXPECT_EQ(Key(kEmbeddedKey), Pst::Binary(m_store.Get(), PR_RECORD_KEY));
    EXPECT_EQ(Key(EmbeddedColumnMapper::kEmbeddedProvider), Pst::Binary(m_store.Get(), PR_MDB_PROVIDER));
    std::vector<BYTE> storeId = Pst::Binary(m_store.Get(), PR_ENTRYID);
    ASSERT_GT(storeId.size(), 68u);
    EXPECT_TRUE(std::equal(m_storeEid, m_storeEid + 68, storeId.end() - 68));

    ComPtr<IMessage> message = SavedMessage(root.Get(), L"keys");
    std::vector<BYTE> outer = Pst::EntryIdOf(message.Get());
    std::vector<BYTE> inner = outer;
    std::memcpy(inner.data() + 4, m_parentKey.data(), 16);
    ULONG type = 0;
    ComPtr<IMessage> parentView;
    ASSERT_EQ(S_OK, m_parent->OpenEntry(24, reinterpret_cast<LPENTRYID>(inner.data()), nullptr, 0, &type,
                                        reinterpret_cast<LPUNKNOWN *>(parentView.Put())));
    EXPECT_EQ(Pst::Binary(parentView.Get(), PR_RECORD_KEY), Pst::Binary(message.Get(), PR_RECORD_KEY));
    ComPtr<IMAPIFolder> sub;
    ASSERT_EQ(S_OK, root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Sub")), nullptr,
                                       nullptr, MAPI_UNICODE, sub.Put()));
    EXPECT_EQ(static_cast<LONG>(FOLDER_GENERIC), Pst::Long(sub.Get(), PR_FOLDER_TYPE));
    EXPECT_EQ(Key(kEmbeddedKey), Pst::Binary(sub.Get(), StampTag()));
}

TEST_F(EmbeddedWrappersTest, RestrictOnTheOuterIdFindsTheRow)
{
    ComPtr<IMAPIFolder> root = Root();
    ComPtr<IMessage> first = SavedMessage(root.Get(), L"first");
    ComPtr<IMessage> second = SavedMessage(root.Get(), L"second");
    std::vector<BYTE> wanted = Pst::EntryIdOf(second.Get());
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, root->GetContentsTable(0, table.Put()));
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
    ASSERT_EQ(S_OK, table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0));
    SPropValue value{};
    value.ulPropTag = PR_ENTRYID;
    value.Value.bin = {24, wanted.data()};
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty = {RELOP_EQ, PR_ENTRYID, &value};
    ASSERT_EQ(S_OK, table->Restrict(&res, 0));
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, table->QueryRows(10, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    EXPECT_STREQ(L"second", rows->aRow[0].lpProps[1].Value.lpszW);
    EXPECT_EQ(wanted, std::vector<BYTE>(rows->aRow[0].lpProps[0].Value.bin.lpb, rows->aRow[0].lpProps[0].Value.bin.lpb + 24))
        << "rows come out with the embedded key";
    FreeProws(rows);
    // The caller's restriction is left as it was given.
    EXPECT_EQ(Key(kEmbeddedKey), KeyOf(wanted));

    std::vector<BYTE> shortId(23, 1);
    value.Value.bin = {23, shortId.data()};
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, table->Restrict(&res, 0));
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, table->FindRow(&res, BOOKMARK_BEGINNING, 0));
}

TEST_F(EmbeddedWrappersTest, ReceiveFoldersFollowTheClassHierarchy)
{
    ComPtr<IMAPIFolder> root = Root();
    ComPtr<IMAPIFolder> folder;
    ASSERT_EQ(S_OK, root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Mail")), nullptr,
                                       nullptr, MAPI_UNICODE, folder.Put()));
    std::vector<BYTE> f = Pst::EntryIdOf(folder.Get());
    auto cls = [](const wchar_t *text) { return reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(text)); };
    ASSERT_EQ(S_OK, m_store->SetReceiveFolder(cls(L"IPM.Note"), MAPI_UNICODE, 24, reinterpret_cast<LPENTRYID>(f.data())));

    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    LPTSTR explicitClass = nullptr;
    ASSERT_EQ(S_OK, m_store->GetReceiveFolder(cls(L"IPM.Note.Secure.Sign"), MAPI_UNICODE, &cb, &eid, &explicitClass));
    EXPECT_EQ(f, std::vector<BYTE>(reinterpret_cast<BYTE *>(eid), reinterpret_cast<BYTE *>(eid) + cb));
    EXPECT_STREQ(L"IPM.Note", reinterpret_cast<wchar_t *>(explicitClass));
    MAPIFreeBuffer(eid);
    MAPIFreeBuffer(explicitClass);

    // Nothing for the class or above it: the root folder, with the embedded key and the empty class.
    ASSERT_EQ(S_OK, m_store->GetReceiveFolder(cls(L"IPM.Contact"), MAPI_UNICODE, &cb, &eid, &explicitClass));
    EXPECT_EQ(Pst::EntryIdOf(root.Get()), std::vector<BYTE>(reinterpret_cast<BYTE *>(eid), reinterpret_cast<BYTE *>(eid) + cb));
    EXPECT_STREQ(L"", reinterpret_cast<wchar_t *>(explicitClass));
    MAPIFreeBuffer(eid);
    MAPIFreeBuffer(explicitClass);

    // A second association for the class changes the one message.
    ComPtr<IMAPIFolder> other;
    ASSERT_EQ(S_OK, root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Other")), nullptr,
                                       nullptr, MAPI_UNICODE, other.Put()));
    std::vector<BYTE> o = Pst::EntryIdOf(other.Get());
    ASSERT_EQ(S_OK, m_store->SetReceiveFolder(cls(L"IPM.Note"), MAPI_UNICODE, 24, reinterpret_cast<LPENTRYID>(o.data())));
    ASSERT_EQ(S_OK, m_store->SetReceiveFolder(cls(L"IPM.Note"), MAPI_UNICODE, 24, reinterpret_cast<LPENTRYID>(f.data())));

    // An association whose id is not a 24-byte one is left out of the table, which still answers.
    ComPtr<IMAPIFolder> account = Child(Child(ParentRoot().Get(), L"Embedded Stores").Get(), L"second@example.test");
    ComPtr<IMAPIFolder> bookkeeping = Child(account.Get(), L"Receive Folders");
    ComPtr<IMessage> odd;
    ASSERT_EQ(S_OK, bookkeeping->CreateMessage(nullptr, MAPI_ASSOCIATED, odd.Put()));
    std::vector<BYTE> thirty(30, 9);
    SPropValue value{};
    value.ulPropTag = kReceiveFolderEid;
    value.Value.bin = {30, thirty.data()};
    ASSERT_EQ(S_OK, HrSetOneProp(odd.Get(), &value));
    ASSERT_EQ(S_OK, odd->SaveChanges(0));

    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_store->GetReceiveFolderTable(MAPI_UNICODE, table.Put()));
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), nullptr, nullptr, nullptr, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    const SRow &row = rows->aRow[0];
    ASSERT_EQ(4u, row.cValues);
    EXPECT_EQ(f, std::vector<BYTE>(row.lpProps[1].Value.bin.lpb, row.lpProps[1].Value.bin.lpb + row.lpProps[1].Value.bin.cb));
    EXPECT_EQ(NodeOf(f), std::vector<BYTE>(row.lpProps[2].Value.bin.lpb, row.lpProps[2].Value.bin.lpb + row.lpProps[2].Value.bin.cb));
    EXPECT_STREQ(L"IPM.Note", row.lpProps[3].Value.lpszW);
    FreeProws(rows);

    // An entry id of another length is refused before anything is stored.
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, m_store->SetReceiveFolder(cls(L"IPM"), MAPI_UNICODE, 25,
                                                                reinterpret_cast<LPENTRYID>(thirty.data())));
}

TEST_F(EmbeddedWrappersTest, EntryIdsOfOtherLengthsNeverReachTheParent)
{
    ComPtr<IMAPIFolder> root = Root();
    for (ULONG cb : {23u, 25u, 68u}) {
        std::vector<BYTE> id(cb, 0);
        LPENTRYID eid = reinterpret_cast<LPENTRYID>(id.data());
        ULONG type = 0;
        IUnknown *unknown = nullptr;
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, m_store->OpenEntry(cb, eid, nullptr, 0, &type, &unknown)) << cb;
        EXPECT_EQ(nullptr, unknown);
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, root->OpenEntry(cb, eid, nullptr, 0, &type, &unknown)) << cb;
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, m_store->AbortSubmit(cb, eid, 0)) << cb;
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, root->DeleteFolder(cb, eid, 0, nullptr, 0)) << cb;
        ULONG status = 0;
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, root->GetMessageStatus(cb, eid, 0, &status)) << cb;
        SBinary bins[2] = {{24, id.data()}, {cb, id.data()}};
        std::vector<BYTE> good(24, 0);
        bins[0].lpb = good.data();
        ENTRYLIST list = {2, bins};
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, root->DeleteMessages(&list, 0, nullptr, 0)) << cb;
        NOTIFICATION note{};
        note.ulEventType = fnevObjectModified;
        note.info.obj.cbEntryID = cb;
        note.info.obj.lpEntryID = eid;
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, m_store->NotifyNewMail(&note)) << cb;
    }
    ULONG status = 0;
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, root->GetMessageStatus(0, nullptr, 0, &status));
    // Two ids of one object that differ only in their flags compare equal without the parent.
    std::vector<BYTE> a = Pst::EntryIdOf(root.Get()), b = a;
    b[0] ^= 0xFF;
    ULONG result = 0;
    ASSERT_EQ(S_OK, m_store->CompareEntryIDs(24, reinterpret_cast<LPENTRYID>(a.data()), 24,
                                             reinterpret_cast<LPENTRYID>(b.data()), 0, &result));
    EXPECT_TRUE(result);
    // No list is passed on as none.
    EXPECT_EQ(S_OK, root->SetReadFlags(nullptr, 0, nullptr, 0));
}

TEST_F(EmbeddedWrappersTest, LogonAnswersForTheStore)
{
    auto *logon = new IMSLogonEmbeddedWrapperImpl(m_store.Get(), nullptr, m_logon.support);
    logon->AddRef();
    ULONG flags = 0;
    EXPECT_EQ(S_OK, logon->Logoff(&flags));
    ULONG type = 0;
    void *entry = nullptr;
    EXPECT_EQ(static_cast<HRESULT>(0x80040102), logon->OpenStatusEntry(nullptr, 0, &type, &entry));
    IUnknown *unknown = nullptr;
    ASSERT_EQ(S_OK, logon->OpenEntry(0, nullptr, nullptr, 0, &type, &unknown));
    EXPECT_EQ(static_cast<ULONG>(MAPI_FOLDER), type);
    unknown->Release();
    void *raw = nullptr;
    EXPECT_EQ(E_NOINTERFACE, logon->QueryInterface(IID_IMsgStore, &raw));
    logon->Release();
}

}  // namespace EmbeddedWrappersTestFile
}  // namespace Korvex::Test

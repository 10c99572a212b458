// The store's folder object over the personal-folders stand-in: classification, the private
// interface, renames and their refusals, deletions, emptying, read flags and new folders, each
// checked by the records the store holds afterwards (and that no pending record is left).
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Mapi/Folder.h"
#include "ObjectStoreFixture.h"
#include "Objects/CFolderSnapShot.h"
#include "Objects/KorvexMAPIFolder.h"
#include "Rpc/UserSession.h"
#include "ScriptedUi.h"
#include "Sync/CSynchronizedDownloadCoordinator.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Test::StoreObjects {
namespace {

using Store::KorvexMAPIFolder;

// Calls the folder wrapper the way a client would and then looks past it, at the inner store, for
// the folder's values and the change records the call left. The fixture holds the same folder
// twice: m_plain is the inner object and m_wrapped the store's own, opened by entry id. Set-up
// work goes through the inner objects so that it leaves no records. Final and AllFinal count the
// records of one object, Count those of one operation in the whole store, and PendingCount those
// not yet completed. A second fixture reopens the store as a delegate's, where the rules for
// renaming differ.
class KorvexMAPIFolderTest : public ObjectStoreTest {
protected:
    void SetUp() override
    {
        ObjectStoreTest::SetUp();
        // A logon through the provider may already have registered the support object, so it is
        // only supplied when there is none.
        if (!Rpc::UserSession::GetSupportObject(ChangeTracking::kProfile)) {
            Rpc::UserSession::SetSupportObject(ChangeTracking::kProfile, m_pst.support);
        }
        // The number is the folder's server id. The tests use 0 for a folder the server does not
        // have yet, and the snapshot test expects this 500 back.
        m_plain = Folder(m_ipm.Get(), L"Plain", 500);
        m_plainEid = P::EntryIdOf(m_plain.Get());
        m_wrapped = OpenWrappedFolder(m_plainEid);
        ASSERT_TRUE(m_wrapped);
    }
    void TearDown() override
    {
        // The wrapper is let go before the inner folder, and both before the base class closes the
        // store.
        m_wrapped = ComPtr<IMAPIFolder>();
        m_plain = ComPtr<IMAPIFolder>();
        ObjectStoreTest::TearDown();
    }

    // Gives a borrowed pointer: the reference FromObject added is dropped again, so the result is
    // valid only while the caller holds the folder. It hides the base class's Own for messages,
    // which has to be called by its qualified name.
    static KorvexMAPIFolder *Own(IMAPIFolder *folder)
    {
        KorvexMAPIFolder *own = KorvexMAPIFolder::FromObject(folder);
        if (own) {
            own->Release();
        }
        return own;
    }
    // What the store holds now (an open object of the stand-in keeps what it read).
    std::wstring TextNow(const Bytes &eid, ULONG tag) { return P::Text(P::OpenFolder(StoreP(), eid).Get(), tag); }
    // Counts completed records only, since pending ones have a message class of their own.
    int Count(long op)
    {
        int n = 0;
        for (const ChangeTracking::Stored &s : StoredRecords()) {
            n += s.messageClass == Sync::kChangeRecordClass && s.op == op;
        }
        return n;
    }
    // Messages with server ids in the plain folder, the first readCount read.
    std::vector<Bytes> Messages(int count, long firstId, int readCount = 0)
    {
        std::vector<Bytes> out;
        for (int i = 0; i < count; ++i) {
            // Ids and subjects run on from firstId: Messages(3, 800) makes m800, m801 and m802
            // with server ids 800 to 802.
            out.push_back(Message(m_plain.Get(), L"m" + std::to_wstring(firstId + i), firstId + i));
            // New messages are born read.
            ComPtr<IMessage> m = P::OpenMessage(StoreP(), out.back());
            // The flag is set on the inner store's message, past the wrapper, so it leaves no edit
            // record that a later count would include.
            EXPECT_EQ(S_OK, m->SetReadFlag(i < readCount ? SUPPRESS_RECEIPT : CLEAR_READ_FLAG));
        }
        return out;
    }
    // A reserved sub-folder name marker in the folder.
    void Reserve(IMAPIFolder *folder, const wchar_t *name, long serverId)
    {
        IMessage *marker = nullptr;
        // Afterwards the wrapper refuses this name for a sub-folder of the given folder, although
        // no folder bears it.
        ASSERT_TRUE(Mapi::Folder(folder, StoreP()).CreateReservedSubFoldNameAssocMsg(const_cast<wchar_t *>(name), serverId, &marker));
        if (marker) {
            marker->Release();
        }
    }
    // Sends a comment at index 0 and the name at index 1. A refused name must therefore be
    // reported for index 1, and the comment shows whether the rest of the call was still carried
    // out.
    HRESULT Rename(IMAPIFolder *folder, const std::wstring &name, SPropProblemArray **problems)
    {
        SPropValue values[2]{};
        values[0].ulPropTag = PR_COMMENT_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"comment");
        values[1].ulPropTag = PR_DISPLAY_NAME_W;
        values[1].Value.lpszW = const_cast<wchar_t *>(name.c_str());
        HRESULT hr = folder->SetProps(2, values, problems);
        // The wrapper may leave the name out of what it passes on, but the array belongs to the
        // caller and must come back as it was.
        EXPECT_EQ(static_cast<ULONG>(PR_DISPLAY_NAME_W), values[1].ulPropTag) << "the caller's value was changed";
        return hr;
    }

    ComPtr<IMAPIFolder> m_plain;
    Bytes m_plainEid;
    ComPtr<IMAPIFolder> m_wrapped;
};

TEST_F(KorvexMAPIFolderTest, FoldersAreClassifiedOnceWhenOpened)
{
    ComPtr<IMAPIFolder> local = Folder(m_ipm.Get(), L"Local", 600);
    // The mark is set through the inner folder before any wrapper is opened, because the wrapper
    // settles its classification on opening.
    Mapi::Folder(local.Get(), StoreP()).SetLocalFolder(TRUE, TRUE);
    ComPtr<IMAPIFolder> below = Folder(local.Get(), L"Below", 601);
    ComPtr<IMAPIFolder> search;
    ASSERT_EQ(S_OK, m_ipm->CreateFolder(FOLDER_SEARCH, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Finder")),
                                        nullptr, nullptr, MAPI_UNICODE, search.Put()));
    // An empty entry id opens the store's root folder.
    ComPtr<IMAPIFolder> root = P::OpenFolder(StoreP(), {});
    // IsLocal follows the parent and not the folder's own mark: the marked folder expects false
    // and the one below it true. For a search folder the messages are tracked but the folder is
    // not, and for the root neither is.
    struct Case {
        const char *what;
        Bytes eid;
        bool folderChanges, messageChanges, local;
    } cases[] = {
        {"ordinary", m_plainEid, true, true, false},
        {"local-only", P::EntryIdOf(local.Get()), true, true, false},  // its parent is not local
        {"below local-only", P::EntryIdOf(below.Get()), false, false, true},
        {"search", P::EntryIdOf(search.Get()), false, true, false},
        {"root", P::EntryIdOf(root.Get()), false, false, false},
    };
    for (const Case &c : cases) {
        ComPtr<IMAPIFolder> folder = OpenWrappedFolder(c.eid);
        ASSERT_TRUE(folder) << c.what;
        KorvexMAPIFolder *own = Own(folder.Get());
        ASSERT_TRUE(own) << c.what;
        EXPECT_EQ(c.folderChanges, own->FolderChangesTracked()) << c.what;
        EXPECT_EQ(c.messageChanges, own->MessageChangesTracked()) << c.what;
        EXPECT_EQ(c.local, own->IsLocal()) << c.what;
    }
    // Taken over by the folder: the folder and what is below it become local-only.
    ComPtr<IMAPIFolder> issues = Folder(m_ipm.Get(), L"Issues", 0);
    ComPtr<IMAPIFolder> wrappedIssues = OpenWrappedFolder(P::EntryIdOf(issues.Get()));
    // The wrapper is already open and classified, so this call has to change the open object as
    // well as the stored mark. The next two checks read the object, the third a newly opened inner
    // folder.
    KorvexMAPIFolder::MakeLocalFolder(wrappedIssues.Get(), StoreP());
    EXPECT_TRUE(Own(wrappedIssues.Get())->IsLocal());
    EXPECT_FALSE(Own(wrappedIssues.Get())->FolderChangesTracked());
    EXPECT_TRUE(Mapi::Folder(P::OpenFolder(StoreP(), P::EntryIdOf(issues.Get())).Get(), StoreP()).IsLocalFolder());
}

TEST_F(KorvexMAPIFolderTest, ThePrivateInterfaceGivesTheWrappedFolderAndOneInterfaceIsRefused)
{
    Store::IKorvexFolder *own = nullptr;
    ASSERT_EQ(S_OK, m_wrapped->QueryInterface(Store::IID_IKorvexFolder, reinterpret_cast<void **>(&own)));
    IMAPIFolder *wrapped = nullptr;
    EXPECT_EQ(S_OK, own->GetWrappedFolder(&wrapped));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(m_plainEid, P::EntryIdOf(wrapped));
    // GetWrappedFolder hands out a reference of its own, separate from the one held on the private
    // interface.
    wrapped->Release();
    EXPECT_EQ(E_POINTER, own->GetWrappedFolder(nullptr));
    own->Release();
    // Starting from a non-null value lets the later check prove that the refusal cleared the
    // pointer.
    void *refused = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, m_wrapped->QueryInterface(Store::IID_KorvexFolderRefused, &refused));
    EXPECT_EQ(nullptr, refused);
    // Any other object is not taken for a folder of the system.
    EXPECT_EQ(nullptr, KorvexMAPIFolder::FromObject(m_plain.Get()));
}

TEST_F(KorvexMAPIFolderTest, GetPropsNamesThePrimaryStoreAndTheOfflineState)
{
    // The three tags mix values the wrapper supplies with one stored in the folder. GetProps
    // answers in the order asked, so values[0] to values[2] match the tags by position.
    SizedSPropTagArray(3, tags) = {3, {PR_MDB_PROVIDER, PROP_TAG(PT_LONG, 0x663D), PR_DISPLAY_NAME_W}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    ASSERT_EQ(S_OK, m_wrapped->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &values));
    ASSERT_EQ(3u, count);
    const GUID primary = {0xd00fde68, 0x3e80, 0x4f8c, {0x89, 0x9d, 0xd9, 0xdd, 0x16, 0xba, 0x7d, 0x1d}};
    ASSERT_EQ(static_cast<ULONG>(PR_MDB_PROVIDER), values[0].ulPropTag);
    // The length has to be right before the comparison reads sizeof(GUID) bytes.
    ASSERT_EQ(sizeof(GUID), values[0].Value.bin.cb);
    EXPECT_EQ(0, std::memcmp(&primary, values[0].Value.bin.lpb, sizeof(GUID)));
    EXPECT_EQ(PROP_TAG(PT_LONG, 0x663D), values[1].ulPropTag);
    EXPECT_EQ(1, values[1].Value.l);
    EXPECT_STREQ(L"Plain", values[2].Value.lpszW);
    MAPIFreeBuffer(values);
}

TEST_F(KorvexMAPIFolderTest, RenamesAreRecordedOnceAndRefusedNamesLeaveTheNameWithAProblem)
{
    // The name is reserved in the parent, because a rename is checked against the names beside the
    // folder. The CreateFolder test reserves it in m_plain instead, the parent of what it creates.
    Reserve(m_ipm.Get(), L"Wiki", 900);
    // An empty name and one of 10000 characters are accepted, so neither length is a reason to
    // refuse. Slash, colon, quotation mark, control characters and reserved names are.
    struct Case {
        std::wstring name;
        bool accepted;
    } cases[] = {
        {L"Renamed", true},          {L"a/b", false},     {L"a:b", false},   {L"a\"b", false},
        {L"tab\there", false},       {L"Wiki", false},    {L"", true},       {std::wstring(10000, L'x'), true},
        {L"\x00e9t\x00e9", true},
    };
    // Follows the last accepted name, so that a refusal can be checked against the name the folder
    // had just before.
    std::wstring current = L"Plain";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.begin() + std::min<size_t>(c.name.size(), 20)));
        // Taken before the call, because the edits of a folder fold into one record: the first
        // rename moves the count from 0 to 1 and later ones leave it at 1.
        const int edits = Final(m_plainEid, Sync::CO_Edit);
        SPropProblemArray *problems = nullptr;
        const HRESULT hr = Rename(m_wrapped.Get(), c.name, &problems);
        if (c.accepted && hr == S_OK && !problems) {
            current = c.name;
            EXPECT_EQ(c.name, TextNow(m_plainEid, PR_DISPLAY_NAME_W));
            EXPECT_EQ(edits == 0 ? 1 : edits, Final(m_plainEid, Sync::CO_Edit)) << "one edit, folded";
        } else if (!c.accepted) {
            // A refused name does not fail the call. SetProps answers S_OK and the refusal is
            // found only in the problem array, so a caller that passes none does not learn of it.
            EXPECT_EQ(S_OK, hr);
            ASSERT_TRUE(problems);
            ASSERT_EQ(1u, problems->cProblem);
            EXPECT_EQ(1u, problems->aProblem[0].ulIndex);
            EXPECT_EQ(static_cast<ULONG>(PR_DISPLAY_NAME_W), problems->aProblem[0].ulPropTag);
            EXPECT_EQ(E_INVALIDARG, problems->aProblem[0].scode);
            EXPECT_EQ(current, TextNow(m_plainEid, PR_DISPLAY_NAME_W));
            EXPECT_EQ(L"comment", TextNow(m_plainEid, PR_COMMENT_W)) << "the other value is set";
            // Even though the comment was stored, the number of edit records must be the same as
            // before the call.
            EXPECT_EQ(edits, Final(m_plainEid, Sync::CO_Edit));
        }
        MAPIFreeBuffer(problems);
        EXPECT_EQ(0, PendingCount());
    }
    // ANSI: a byte from 0x80 up is refused.
    SPropValue ansi{};
    ansi.ulPropTag = PR_DISPLAY_NAME_A;
    // The byte E9 stands for the same letter in Latin-1 that the wide name above was allowed to
    // contain, so the refusal concerns the ANSI form and not the letter.
    ansi.Value.lpszA = const_cast<char *>("caf\xe9");
    SPropProblemArray *problems = nullptr;
    EXPECT_EQ(S_OK, m_wrapped->SetProps(1, &ansi, &problems));
    ASSERT_TRUE(problems);
    EXPECT_EQ(E_INVALIDARG, problems->aProblem[0].scode);
    MAPIFreeBuffer(problems);
    // A display name of PT_ERROR renames nothing.
    SPropValue error{};
    // This has the property id of the display name but carries an error code instead of text, so
    // there is no string to read from it.
    error.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_NAME));
    error.Value.err = MAPI_E_NOT_FOUND;
    m_wrapped->SetProps(1, &error, nullptr);
    EXPECT_EQ(current, TextNow(m_plainEid, PR_DISPLAY_NAME_W));
}

TEST_F(KorvexMAPIFolderTest, ASystemFolderOfThePrimaryStoreKeepsItsNameWithProblemSixAndNoRecord)
{
    // Server id 5 makes this a system folder to the wrapper; the ordinary folders here have ids
    // from 500 up.
    ComPtr<IMAPIFolder> inbox = Folder(m_ipm.Get(), L"Server Inbox", 5);
    const Bytes eid = P::EntryIdOf(inbox.Get());
    ComPtr<IMAPIFolder> wrapped = OpenWrappedFolder(eid);
    SPropProblemArray *problems = nullptr;
    EXPECT_EQ(S_OK, Rename(wrapped.Get(), L"Post", &problems));
    ASSERT_TRUE(problems);
    // The code is the bare number 6 and not the E_INVALIDARG of a bad name, so a caller can tell
    // the two refusals apart.
    EXPECT_EQ(6, problems->aProblem[0].scode);
    MAPIFreeBuffer(problems);
    EXPECT_EQ(L"Server Inbox", TextNow(eid, PR_DISPLAY_NAME_W));
    // Rename sends a comment along with the name, and AllFinal counts every operation, so the
    // comment must leave no record either.
    EXPECT_EQ(0, AllFinal(eid));
    EXPECT_EQ(0, PendingCount());
}

TEST_F(KorvexMAPIFolderTest, AnAccessListEditIsRecordedAndTwoEmptyListsTheLocalStoreRefusesAreDeleted)
{
    SPropValue values[2]{};
    LONG rights[] = {0x1F};
    wchar_t grantee[] = L"someone@example.test";
    LPWSTR grantees[] = {grantee};
    // The two lists are parallel: the first entry of the rights belongs to the first grantee, so
    // both are set in one call and with equal counts.
    values[0].ulPropTag = Named(NamedProps::PR_KORVEX_ACL_RIGHTS, PT_MV_LONG);
    values[0].Value.MVl = {1, rights};
    values[1].ulPropTag = Named(NamedProps::PR_KORVEX_ACL_GRANTEE_IDS, PT_MV_UNICODE);
    values[1].Value.MVszW = {1, grantees};
    ASSERT_EQ(S_OK, m_wrapped->SetProps(2, values, nullptr));
    EXPECT_EQ(1, Final(m_plainEid, Sync::CO_Edit));
    // A count of 0 with a null array is an empty list. The expected result is that the properties
    // disappear, not that the earlier entry stays.
    values[0].Value.MVl = {0, nullptr};
    values[1].Value.MVszW = {0, nullptr};
    m_wrapped->SetProps(2, values, nullptr);
    EXPECT_NE(S_OK, P::PropError(m_plain.Get(), values[0].ulPropTag)) << "the rights are gone";
    // The second edit joins the record of the first, so the count stays at 1 after two calls.
    EXPECT_EQ(1, Final(m_plainEid, Sync::CO_Edit)) << "folded with the first";
    EXPECT_EQ(0, PendingCount());
}

TEST_F(KorvexMAPIFolderTest, DeleteFolderRefusesMissingFlagsAndSystemFoldersAndRecordsOneDeletion)
{
    ComPtr<IMAPIFolder> inbox = Folder(m_ipm.Get(), L"Server Inbox", 5);
    ComPtr<IMAPIFolder> child = Folder(m_plain.Get(), L"Child", 700);
    ComPtr<IMAPIFolder> wrappedIpm = OpenWrappedFolder(P::EntryIdOf(m_ipm.Get()));
    ComPtr<IMAPIFolder> wrappedItems = m_folder;
    Bytes childEid = P::EntryIdOf(child.Get());
    Bytes inboxEid = P::EntryIdOf(inbox.Get());
    // The test's own handle is let go, so that it does not hold open the folder about to be
    // deleted.
    child = ComPtr<IMAPIFolder>();
    SBinary c = ChangeTracking::Bin(childEid), i = ChangeTracking::Bin(inboxEid);
    // The test puts nothing into the child, so the refusal depends on the flags alone: without
    // both DEL_FOLDERS and DEL_MESSAGES the call is turned down.
    EXPECT_EQ(MAPI_E_HAS_MESSAGES, m_wrapped->DeleteFolder(c.cb, reinterpret_cast<ENTRYID *>(c.lpb), 0, nullptr, DEL_FOLDERS));
    EXPECT_EQ(MAPI_E_HAS_MESSAGES, m_wrapped->DeleteFolder(c.cb, reinterpret_cast<ENTRYID *>(c.lpb), 0, nullptr, 0));
    // Both flags are given here, so what refuses is the protection of system folders, with a
    // different error. The call goes to the subtree's wrapper because the Inbox lies directly in
    // it.
    EXPECT_EQ(MAPI_E_NO_SUPPORT, wrappedIpm->DeleteFolder(i.cb, reinterpret_cast<ENTRYID *>(i.lpb), 0, nullptr,
                                                          DEL_FOLDERS | DEL_MESSAGES));
    EXPECT_TRUE(P::OpenFolder(StoreP(), inboxEid)) << "the Inbox stays";
    // Three refusals so far, and none may have left a deletion for the server.
    EXPECT_EQ(0, Count(Sync::CO_Delete));
    EXPECT_EQ(S_OK, m_wrapped->DeleteFolder(c.cb, reinterpret_cast<ENTRYID *>(c.lpb), 0, nullptr,
                                            DEL_FOLDERS | DEL_MESSAGES));
    EXPECT_EQ(1, Final(childEid, Sync::CO_Delete));
    // A second delete of the gone folder fails and records nothing more.
    EXPECT_NE(S_OK, m_wrapped->DeleteFolder(c.cb, reinterpret_cast<ENTRYID *>(c.lpb), 0, nullptr,
                                            DEL_FOLDERS | DEL_MESSAGES));
    // Counted over the whole store, so a second record would be noticed whatever object it named.
    EXPECT_EQ(1, Count(Sync::CO_Delete));
    EXPECT_EQ(0, PendingCount());
}

TEST_F(KorvexMAPIFolderTest, DeleteMessagesRecordsWhatIsGoneAndNothingWhenTheStoreRefuses)
{
    std::vector<Bytes> ids = Messages(3, 800);
    // Opened read-only, the local store refuses the deletion.
    ComPtr<IMAPIFolder> readOnly;
    ULONG type = 0;
    // Flags of 0 ask for read-only access, where the fixture's wrapper can make changes.
    ASSERT_EQ(S_OK, m_store->OpenEntry(static_cast<ULONG>(m_plainEid.size()), reinterpret_cast<ENTRYID *>(m_plainEid.data()),
                                       nullptr, 0, &type, reinterpret_cast<IUnknown **>(readOnly.Put())));
    List all(ids);
    EXPECT_TRUE(FAILED(readOnly->DeleteMessages(&all.list, 0, nullptr, 0)));
    EXPECT_EQ(0, Count(Sync::CO_Delete));
    // A deletion the local store refuses must also take back the record prepared for it.
    EXPECT_EQ(0, PendingCount());
    // Bad lists: none crashes, none records what stays.
    std::vector<Bytes> bad = {Bytes(23, 0x11), Bytes(25, 0x22), Bytes()};
    List badList(bad);
    // Two different kinds of empty input: a list of no entries, and one that claims two entries
    // but has no array. Only the second has to be refused with an error; for the first just the
    // records are checked.
    ENTRYLIST empty{0, nullptr};
    ENTRYLIST nullArray{2, nullptr};
    m_wrapped->DeleteMessages(&badList.list, 0, nullptr, 0);
    m_wrapped->DeleteMessages(&empty, 0, nullptr, 0);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_wrapped->DeleteMessages(&nullArray, 0, nullptr, 0));
    m_wrapped->DeleteMessages(nullptr, 0, nullptr, 0);
    EXPECT_EQ(0, Count(Sync::CO_Delete));
    // Two of them, one given twice: each recorded once.
    std::vector<Bytes> two = {ids[0], ids[1], ids[0]};
    List twoList(two);
    m_wrapped->DeleteMessages(&twoList.list, 0, nullptr, 0);
    EXPECT_EQ(1, Final(ids[0], Sync::CO_Delete));
    EXPECT_EQ(1, Final(ids[1], Sync::CO_Delete));
    EXPECT_EQ(0, Final(ids[2], Sync::CO_Delete));
    EXPECT_EQ(0, PendingCount());
}

TEST_F(KorvexMAPIFolderTest, SetReadFlagsRecordsOneEditPerMessageWhoseReadStateChanges)
{
    // One message starts out read and four unread, which gives the counts below. The cases build
    // on each other: marking read changes the four unread ones (4 records), and clearing then
    // changes all five, where four edits fold into existing records and one is new (5 records).
    std::vector<Bytes> ids = Messages(5, 810, 1);
    struct Case {
        ULONG flags;
        int edits;
    } cases[] = {
        {GENERATE_RECEIPT_ONLY, 0},  // nothing changes for the server
        {SUPPRESS_RECEIPT, 4},       // four unread become read
        {CLEAR_READ_FLAG, 5},        // all five are read now
    };
    int total = 0;
    for (const Case &c : cases) {
        // A null list means every message in the folder.
        ASSERT_EQ(S_OK, m_wrapped->SetReadFlags(nullptr, 0, nullptr, c.flags)) << c.flags;
        // Counted afresh for each case: the total is the number of records that exist by then, not
        // the number the last call added.
        total = 0;
        for (const Bytes &id : ids) {
            total += Final(id, Sync::CO_Edit);
        }
        EXPECT_EQ(c.edits, total) << c.flags;
        EXPECT_EQ(0, PendingCount());
    }
    // A list naming entries that do not exist records nothing for them.
    std::vector<Bytes> mixed = {ids[0], Bytes(23, 0x33)};
    List list(mixed);
    m_wrapped->SetReadFlags(&list.list, 0, nullptr, SUPPRESS_RECEIPT);
    // The message was unread after the last case, so this is a real change, and it folds into the
    // record already there.
    EXPECT_EQ(1, Final(ids[0], Sync::CO_Edit));
}

// Entries of another folder are not this folder's to change: the local store answers a partial
// completion, and only the messages whose read state changed keep their edits.
TEST_F(KorvexMAPIFolderTest, APartialSetReadFlagsRecordsOnlyTheMessagesThatChanged)
{
    struct Case {
        const char *what;
        bool readBefore;
        ULONG flags;
    } cases[] = {
        {"setting read", false, SUPPRESS_RECEIPT},
        {"clearing read", true, CLEAR_READ_FLAG},
    };
    // Each case uses three server ids, two here and one elsewhere: 830 to 832, then 833 to 835.
    long id = 830;
    for (const Case &c : cases) {
        std::vector<Bytes> here = Messages(2, id, c.readBefore ? 2 : 0);
        ComPtr<IMAPIFolder> items = P::OpenFolder(StoreP(), m_itemsEid);
        const Bytes elsewhere = Message(items.Get(), L"elsewhere", id + 2);
        ASSERT_EQ(S_OK, P::OpenMessage(StoreP(), elsewhere)->SetReadFlag(c.readBefore ? SUPPRESS_RECEIPT : CLEAR_READ_FLAG));
        id += 3;
        // The foreign entry stands in the middle, so the message after it shows that the call went
        // on past the one it could not change.
        std::vector<Bytes> mixed = {here[0], elsewhere, here[1]};
        List list(mixed);
        // This code is a warning and counts as success for SUCCEEDED, so the records cannot be
        // decided by success or failure alone; each message's state has to be looked at.
        EXPECT_EQ(MAPI_W_PARTIAL_COMPLETION, m_wrapped->SetReadFlags(&list.list, 0, nullptr, c.flags)) << c.what;
        const bool elsewhereRead = (P::Long(P::OpenMessage(StoreP(), elsewhere).Get(), PR_MESSAGE_FLAGS) & MSGFLAG_READ) != 0;
        EXPECT_EQ(c.readBefore, elsewhereRead) << c.what << ": the other folder's message was changed";
        EXPECT_EQ(1, Final(here[0], Sync::CO_Edit)) << c.what;
        EXPECT_EQ(1, Final(here[1], Sync::CO_Edit)) << c.what;
        EXPECT_EQ(0, AllFinal(elsewhere)) << c.what;
        EXPECT_EQ(0, PendingCount()) << c.what;
    }
}

// Rows naming folders by a number (0: a row without an entry id), in MAPI buffers the walk frees.
SRowSet *FolderRows(const std::vector<int> &ids)
{
    SRowSet *rows = nullptr;
    // The row set and the properties of each row are separate MAPI buffers, the layout FreeProws
    // expects when it frees a row set with its rows.
    EXPECT_EQ(S_OK, MAPIAllocateBuffer(CbNewSRowSet(static_cast<ULONG>(ids.size())), reinterpret_cast<void **>(&rows)));
    rows->cRows = static_cast<ULONG>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        SPropValue *value = nullptr;
        EXPECT_EQ(S_OK, MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void **>(&value)));
        value->ulPropTag = PR_ENTRYID;
        // For 0 the length is 0 but the pointer still leads to four bytes, so it is the length
        // that must mark the row as having no entry id.
        value->Value.bin.cb = ids[i] ? sizeof(int) : 0;
        // Memory from MAPIAllocateMore is tied to value and goes with it, so it must not be freed
        // separately.
        EXPECT_EQ(S_OK, MAPIAllocateMore(sizeof(int), value, reinterpret_cast<void **>(&value->Value.bin.lpb)));
        std::memcpy(value->Value.bin.lpb, &ids[i], sizeof(int));
        rows->aRow[i] = SRow{0, 1, value};
    }
    return rows;
}

TEST_F(KorvexMAPIFolderTest, TheFlatUserRootWalkTakesEachFolderOnceAndStopsSixtyFourLevelsDown)
{
    // Holds 1 to 65. In the endless chain the folder on level 65 is still added but no longer
    // asked for its children, hence 65 folders and 64 questions.
    std::vector<int> chain(65);
    for (int i = 0; i < 65; ++i) {
        chain[static_cast<size_t>(i)] = i + 1;
    }
    // added is the order in which folders are handed over, asked how often children were
    // requested. The order is depth first: with 1 and 2 both holding 3, the walk takes 1, then 3
    // below it, then 2, and skips the second 3.
    struct Case {
        const char *what;
        std::vector<int> top;
        std::function<std::vector<int>(int)> children;
        std::vector<int> added;
        int asked;
    } cases[] = {
        {"an endless chain", {1}, [](int n) { return std::vector<int>{n + 1}; }, chain, 64},
        {"a loop back to the first folder", {1}, [](int n) { return std::vector<int>{n % 3 + 1}; }, {1, 2, 3}, 3},
        {"a folder under two parents", {1, 2}, [](int n) { return n < 3 ? std::vector<int>{3} : std::vector<int>{}; },
         {1, 3, 2}, 3},
        {"rows without an entry id", {0, 4, 4}, [](int) { return std::vector<int>{0}; }, {4}, 1},
    };
    // In the loop 1 leads to 2, 2 to 3 and 3 back to 1, which was already taken, so the walk ends
    // after three questions. In the last case 0 is skipped, 4 is taken once, and its only child is
    // again a row without an id.
    for (const Case &c : cases) {
        std::vector<int> added;
        int asked = 0;
        KorvexMAPIFolder::WalkFlatHierarchy(
            FolderRows(c.top),
            [&](const SBinary &eid) {
                ++asked;
                int n = 0;
                std::memcpy(&n, eid.lpb, sizeof(int));
                // The rows now belong to the walk, so nothing is kept or freed here.
                return FolderRows(c.children(n));
            },
            [&](SRow &row) {
                int n = 0;
                std::memcpy(&n, row.lpProps[0].Value.bin.lpb, sizeof(int));
                added.push_back(n);
            });
        EXPECT_EQ(c.added, added) << c.what;
        EXPECT_EQ(c.asked, asked) << c.what;
    }
}

// The records of one call share the folder: one that the server does not have yet gets its
// creation once, ordered before every edit, and listed messages are recorded there too.
TEST_F(KorvexMAPIFolderTest, SetReadFlagsInANewFolderRecordsItsCreationOnceBeforeTheEdits)
{
    // Server id 0 marks a folder the server has not been given, so its creation has to be recorded
    // before anything inside it.
    ComPtr<IMAPIFolder> fresh = Folder(m_plain.Get(), L"Fresh", 0);
    const Bytes freshEid = P::EntryIdOf(fresh.Get());
    std::vector<Bytes> ids;
    for (int i = 0; i < 3; ++i) {
        // These are made through the inner folder and leave no record, so the four records counted
        // below all come from the one SetReadFlags call.
        ids.push_back(Message(fresh.Get(), L"fresh " + std::to_wstring(i), 870 + i));
    }
    ComPtr<IMAPIFolder> wrapped = OpenWrappedFolder(freshEid);
    ASSERT_TRUE(wrapped);
    // New messages are born read.
    ASSERT_EQ(S_OK, wrapped->SetReadFlags(nullptr, 0, nullptr, CLEAR_READ_FLAG));
    Sync::ChangeList *all = Sync::ChangeManager(StoreP()).GetAllLocalChanges();
    ASSERT_TRUE(all);
    // One creation and three edits. A creation written per message would make it six.
    ASSERT_EQ(4, all->NumChanges());
    EXPECT_EQ(Sync::CO_Create, all->ChangeAt(0)->ChangeOp());
    // The entry id points into the record, which the list owns, so it is compared before the list
    // is deleted.
    const SBinary created = all->ChangeAt(0)->ObjectEid();
    EXPECT_EQ(freshEid, Bytes(created.lpb, created.lpb + created.cb));
    for (int i = 1; i < all->NumChanges(); ++i) {
        EXPECT_EQ(Sync::CO_Edit, all->ChangeAt(i)->ChangeOp()) << i;
    }
    delete all;
    // Listed messages of the folder: their new edits fold into the pending ones.
    std::vector<Bytes> listed = {ids[0], ids[2]};
    List list(listed);
    ASSERT_EQ(S_OK, wrapped->SetReadFlags(&list.list, 0, nullptr, SUPPRESS_RECEIPT));
    EXPECT_EQ(1, Final(ids[0], Sync::CO_Edit));
    EXPECT_EQ(1, Final(ids[2], Sync::CO_Edit));
    for (const ChangeTracking::Stored &s : StoredRecords()) {
        if (s.op == Sync::CO_Edit) {
            // The records must name the folder that holds the messages, not its parent Plain.
            EXPECT_EQ(L"Fresh", s.folder);
        }
    }
    EXPECT_EQ(0, PendingCount());
}

TEST_F(KorvexMAPIFolderTest, EmptyFolderRecordsTheMessagesAndTheSubFoldersItDeletes)
{
    // The local store deletes the sub-folders with or without DEL_ASSOCIATED.
    for (ULONG flags : {0ul, static_cast<ULONG>(DEL_ASSOCIATED)}) {
        // The ids are derived from the flag so that the rounds do not share any: with 0 the
        // messages are 820 and 821 and the sub-folder 850, with DEL_ASSOCIATED (8) they are 900,
        // 901 and 858.
        std::vector<Bytes> ids = Messages(2, 820 + static_cast<long>(flags) * 10);
        // The folder object is a temporary that is gone at the end of the statement, so only the
        // entry id is kept and nothing holds the sub-folder open.
        const Bytes childEid = P::EntryIdOf(Folder(m_plain.Get(), L"Sub", 850 + static_cast<long>(flags)).Get());
        ASSERT_EQ(S_OK, m_wrapped->EmptyFolder(0, nullptr, flags)) << flags;
        EXPECT_EQ(1, Final(ids[0], Sync::CO_Delete)) << flags;
        EXPECT_EQ(1, Final(ids[1], Sync::CO_Delete)) << flags;
        EXPECT_EQ(1, Final(childEid, Sync::CO_Delete)) << flags;
        EXPECT_EQ(0, PendingCount()) << flags;
    }
}

TEST_F(KorvexMAPIFolderTest, CreateFolderRecordsOnlyNewGenericFoldersAndRefusesBadOrReservedNames)
{
    // The name travels as an LPTSTR whatever its type, so MAPI_UNICODE is what tells the folder to
    // read it as wide text. The ANSI call further down leaves the flag out and therefore does not
    // use this helper.
    auto create = [&](ULONG type, const wchar_t *name, ULONG flags, ComPtr<IMAPIFolder> &out) {
        return m_wrapped->CreateFolder(type, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name)), nullptr, nullptr,
                                       flags | MAPI_UNICODE, out.Put());
    };
    Reserve(m_plain.Get(), L"Wiki", 901);
    ComPtr<IMAPIFolder> made;
    ASSERT_EQ(S_OK, create(FOLDER_GENERIC, L"New", 0, made));
    ASSERT_TRUE(Own(made.Get())) << "handed out as the store's folder";
    const Bytes madeEid = P::EntryIdOf(made.Get());
    EXPECT_EQ(1, Final(madeEid, Sync::CO_Create));
    ComPtr<IMAPIFolder> again;
    EXPECT_EQ(S_OK, create(FOLDER_GENERIC, L"New", OPEN_IF_EXISTS, again));
    EXPECT_EQ(madeEid, P::EntryIdOf(again.Get()));
    EXPECT_EQ(MAPI_E_COLLISION, create(FOLDER_GENERIC, L"New", 0, again));
    // Neither opening the existing folder nor the collision may add a record, so the single
    // creation is all there is.
    EXPECT_EQ(1, AllFinal(madeEid));
    struct Refused {
        const wchar_t *name;
        // A reserved name gives the same error as an existing folder, while a name with bad
        // characters or a missing one is an invalid argument.
        HRESULT hr;
    } refused[] = {{L"a/b", E_INVALIDARG}, {L"a:b", E_INVALIDARG}, {L"x\x01", E_INVALIDARG}, {nullptr, E_INVALIDARG},
                   {L"Wiki", MAPI_E_COLLISION}};
    for (const Refused &r : refused) {
        ComPtr<IMAPIFolder> none;
        EXPECT_EQ(r.hr, create(FOLDER_GENERIC, r.name, 0, none)) << (r.name ? r.name : L"(null)");
    }
    // An ANSI name is converted; a search folder is never recorded.
    ComPtr<IMAPIFolder> ansi;
    ASSERT_EQ(S_OK, m_wrapped->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char *>("Narrow")),
                                            nullptr, nullptr, 0, ansi.Put()));
    EXPECT_EQ(L"Narrow", P::Text(ansi.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(1, Final(P::EntryIdOf(ansi.Get()), Sync::CO_Create));
    ComPtr<IMAPIFolder> search;
    if (SUCCEEDED(create(FOLDER_SEARCH, L"Finder", 0, search)) && search) {
        EXPECT_EQ(0, AllFinal(P::EntryIdOf(search.Get())));
    }
}

TEST_F(KorvexMAPIFolderTest, OpeningAHeaderOnlyMessageAsksForItsDownload)
{
    Bytes eid = Message(m_plain.Get(), L"header", 840);
    {
        ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
        // The flag is what makes the message count as a header without its body. It is set on the
        // inner message, which is let go before the wrapper opens the same entry.
        SetLong(m.Get(), NamedProps::PR_ACCT_FLAG, 1);
    }
    ULONG type = 0;
    ComPtr<IMessage> opened;
    ASSERT_EQ(S_OK, m_wrapped->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<ENTRYID *>(eid.data()),
                                         &IID_IMessage, MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown **>(opened.Put())));
    // The qualified name is needed because the fixture's own Own, which takes folders, hides the
    // one for messages.
    EXPECT_TRUE(ObjectStoreTest::Own(opened.Get()) != nullptr) << "wrapped as the store's message";
    // Posted (the coordinator starts at 0): still waiting, or served by the single-message thread.
    const LONG id = m_context->GetSynchronizedDownloadCoordinator()->GetRequestedItemId();
    EXPECT_TRUE(id == 840 || id == -1) << id;
}

TEST_F(KorvexMAPIFolderTest, SnapshotsWalkDeepTreesAndStopAtFoldersWithoutServerIds)
{
    ComPtr<IMAPIFolder> parent = m_plain;
    for (int depth = 0; depth < 100; ++depth) {
        // A chain of 100 nested folders with server ids 1000, 1001 and so on; only the one at
        // depth 60 has id 0.
        parent = Folder(parent.Get(), L"d" + std::to_wstring(depth), depth == 60 ? 0 : 1000 + depth);
        if (depth == 0) {
            // A single message in the topmost folder, to be found again as the one row of that
            // folder's snapshot.
            Message(parent.Get(), L"top", 2000);
        }
    }
    SBinary eid = ChangeTracking::Bin(m_plainEid);
    Store::CFolderSnapShot snapshot(eid);
    ASSERT_EQ(S_OK, snapshot.Fill(StoreP(), Np()));
    EXPECT_EQ(500, snapshot.m_folderId);
    int depth = 0;
    const Store::CFolderSnapShot *node = &snapshot;
    // Each folder of the chain has exactly one child, so the loop follows it down until a node has
    // none recorded.
    while (node->m_cChildren == 1) {
        node = &node->m_children[0];
        ++depth;
        if (depth == 1) {
            ASSERT_TRUE(node->m_pMessages);
            EXPECT_EQ(1u, node->m_pMessages->cRows);
        }
    }
    // Depths 0 to 59 give 60 nodes and the folder at depth 60 is the 61st: it is still listed, but
    // its own children are not read.
    EXPECT_EQ(61, depth) << "the folder without a server id ends the walk";
    EXPECT_EQ(0, node->m_folderId);
    Store::CFolderSnapShot missing(SBinary{23, const_cast<BYTE *>(Bytes(23, 0x44).data())});
    EXPECT_EQ(MAPI_E_NOT_FOUND, missing.Fill(StoreP(), Np()));
}

// The folders of a delegate's store: renames are the local store's only.
class DelegateFolderTest : public ChangeTracking::ChangeStoreTest {
protected:
    // The base class has opened the store as the user's own, so it is closed and the same file
    // opened again with the last argument false, which makes it a delegate's. The wrapper is made
    // only after that, over the reopened store.
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        const std::filesystem::path path = m_dir.Path() / L"changes.kdb";
        CloseStore();
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(path, m_pst, m_context, m_ipm, false));
        IMsgStore *inner = StoreP();
        inner->AddRef();
        IUnknown *out = nullptr;
        ASSERT_EQ(S_OK, Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false));
        m_store = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(out));
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion stopped SetUp early, so the wrapper may not exist.
        // It is let go before the base class closes the store beneath it.
        if (m_store) {
            m_store->Release();
        }
        ChangeStoreTest::TearDown();
    }
    // Opens the folder through the wrapped store. A failed open gives an empty pointer, which the
    // tests check before they go on.
    ComPtr<IMAPIFolder> Wrapped(const Bytes &eid)
    {
        ComPtr<IMAPIFolder> folder;
        ULONG type = 0;
        m_store->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(eid.data())),
                           nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(folder.Put()));
        return folder;
    }
    // Counts completed and pending records together, so 0 means that nothing at all was written.
    int Records()
    {
        int n = 0;
        for (const ChangeTracking::Stored &s : StoredRecords()) {
            n += s.messageClass == Sync::kChangeRecordClass || s.messageClass == Sync::kPendingChangeClass;
        }
        return n;
    }

    Store::KorvexMsgStore *m_store = nullptr;
};

TEST_F(DelegateFolderTest, RenamingASystemFolderAloneIsLocalWithOneUnsynchronizedBoxAndNoRecord)
{
    const Bytes eid = P::EntryIdOf(Folder(m_ipm.Get(), L"Server Inbox", 5).Get());
    ComPtr<IMAPIFolder> folder = Wrapped(eid);
    ASSERT_TRUE(folder);
    // The delegate's folder is a class of its own, and the renaming rules below belong to it.
    ASSERT_TRUE(dynamic_cast<Store::KorvexMAPIDelegateFolder *>(static_cast<IMAPIFolder *>(folder.Get())));
    {
        ScriptedUi ui;
        // The answer has to be in place before SetProps, because the box comes up during that
        // call.
        ui.ExpectMessageBox(L"only been renamed in your local data", IDOK);
        SPropValue name{};
        name.ulPropTag = PR_DISPLAY_NAME_W;
        name.Value.lpszW = const_cast<wchar_t *>(L"Local Post");
        SPropProblemArray *problems = nullptr;
        EXPECT_EQ(S_OK, folder->SetProps(1, &name, &problems));
        // The same folder in the user's own store is refused with problem 6; here the rename goes
        // through.
        EXPECT_EQ(nullptr, problems);
        ASSERT_EQ(1u, ui.Requests().size());
        EXPECT_EQ(L"Unsynchronized", ui.Requests()[0].caption);
    }
    EXPECT_EQ(L"Local Post", P::Text(P::OpenFolder(StoreP(), eid).Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(0, Records());
}

TEST_F(DelegateFolderTest, OnlyANameThatChangesIsRecordedAsALocalRename)
{
    const ULONG rightsTag = Tag(NamedProps::PR_KORVEX_ACL_RIGHTS, PT_MV_LONG);
    const ULONG granteesTag = Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_IDS, PT_MV_UNICODE);
    LONG rights[] = {0x4};
    wchar_t *grantees[] = {const_cast<wchar_t *>(L"42")};
    // The second case sends the name the folder already has, which separates "a name was sent"
    // from "the name changed"; only the latter may mark the record as a rename.
    struct Case {
        const char *what;
        const wchar_t *folder;
        long serverId;
        const wchar_t *name;  // null: no name in the edit
        bool acl;
        bool rename;
    } cases[] = {
        {"an access list edit", L"Team A", 601, nullptr, true, false},
        {"an access list edit with the name unchanged", L"Team B", 602, L"Team B", true, false},
        {"a rename", L"Team C", 603, L"Team Sea", false, true},
    };
    for (const Case &c : cases) {
        const Bytes eid = P::EntryIdOf(Folder(m_ipm.Get(), c.folder, c.serverId).Get());
        ComPtr<IMAPIFolder> folder = Wrapped(eid);
        ASSERT_TRUE(folder) << c.what;
        std::vector<SPropValue> values;
        if (c.name) {
            SPropValue name{};
            name.ulPropTag = PR_DISPLAY_NAME_W;
            name.Value.lpszW = const_cast<wchar_t *>(c.name);
            values.push_back(name);
        }
        if (c.acl) {
            SPropValue value{};
            value.ulPropTag = rightsTag;
            value.Value.MVl = {1, rights};
            // push_back copies the structure, so value can be reused for the next property. The
            // arrays it points to live until the end of the test.
            values.push_back(value);
            value.ulPropTag = granteesTag;
            value.Value.MVszW = {1, grantees};
            values.push_back(value);
        }
        EXPECT_EQ(S_OK, folder->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr)) << c.what;
        std::vector<bool> flags;
        // A std::function, because the lambda has to call itself for the sub-folders.
        std::function<void(IMAPIFolder *)> walk = [&](IMAPIFolder *at) {
            // The change records are associated messages of the folders, so they are missing from
            // the normal contents table.
            for (const Bytes &record : P::EntryIds(P::Contents(at, MAPI_ASSOCIATED).Get())) {
                ComPtr<IMessage> m = P::OpenMessage(StoreP(), record);
                if (P::Text(m.Get(), PR_MESSAGE_CLASS_W) == Sync::kChangeRecordClass &&
                    P::Binary(m.Get(), Tag(NamedProps::PR_KORVEX_MAPI_ID, PT_BINARY)) == eid) {
                    KvxPstTest::Buffer<SPropValue> flag;
                    // A record without the property counts as false, the same as one that stores
                    // false.
                    flags.push_back(
                        SUCCEEDED(HrGetOneProp(m.Get(), Tag(NamedProps::PR_KORVEX_PROP_8507, PT_BOOLEAN), &flag)) &&
                        flag && flag->Value.b);
                }
            }
            ComPtr<IMAPITable> children;
            at->GetHierarchyTable(0, children.Put());
            for (const Bytes &child : P::EntryIds(children.Get())) {
                walk(P::OpenFolder(StoreP(), child).Get());
            }
        };
        walk(m_ipm.Get());
        // The walk covers the whole subtree but takes only records of this case's folder, so those
        // of earlier cases do not count. An edit with a name and an access list must still give a
        // single record.
        ASSERT_EQ(1u, flags.size()) << c.what;
        EXPECT_EQ(c.rename, flags[0]) << c.what;
    }
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects

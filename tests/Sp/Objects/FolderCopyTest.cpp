// Copying and moving through the store's folder object: copies recorded as creations of the
// copies with no marks left anywhere, moves as one move each, moves out of the store or into a
// local-only folder as deletions, refused calls leaving neither marks nor records.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <set>
#include <string>
#include <vector>

#include "Mapi/Folder.h"
#include "ObjectStoreFixture.h"
#include "ProgressDouble.h"
#include "Objects/KorvexMAPIFolder.h"
#include "Rpc/UserSession.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Test::StoreObjects {
namespace {

// Drives CopyMessages and CopyFolder on folder objects opened through the provider's store, then
// judges the outcome through the plain store that StoreP() returns. SetUp leaves an empty Dest and
// a Source with three messages, built so that no change records exist when a test starts. A test
// makes its call on a wrapped folder, looks at where the objects ended up, and compares the stored
// records with that. Count looks at the whole store by operation, while Final and AllFinal look at
// one object, so together they show both that the right record exists and that no other one does.
class FolderCopyTest : public ObjectStoreTest {
protected:
    void SetUp() override
    {
        // The base class must run first: the lines below use its m_pst and m_ipm.
        ObjectStoreTest::SetUp();
        // Fills the profile's slot only when it is empty, so a support object registered earlier
        // is kept.
        if (!Rpc::UserSession::GetSupportObject(ChangeTracking::kProfile)) {
            Rpc::UserSession::SetSupportObject(ChangeTracking::kProfile, m_pst.support);
        }
        // Only the entry ids are kept here. The plain folder objects are released at the end of
        // each statement, and the tests reopen the folders by id, either plain or wrapped.
        m_sourceEid = P::EntryIdOf(Folder(m_ipm.Get(), L"Source", 500).Get());
        m_destEid = P::EntryIdOf(Folder(m_ipm.Get(), L"Dest", 510).Get());
        m_source = OpenWrappedFolder(m_sourceEid);
        m_dest = OpenWrappedFolder(m_destEid);
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // both pointers without checking them.
        ASSERT_TRUE(m_source && m_dest);
        ComPtr<IMAPIFolder> source = P::OpenFolder(StoreP(), m_sourceEid);
        // The messages are made through the plain folder, which records nothing; otherwise the
        // exact record counts in the tests would be off. Their server ids are 900, 901 and 902, in
        // the order of m_ids.
        for (int i = 0; i < 3; ++i) {
            m_ids.push_back(Message(source.Get(), L"m" + std::to_wstring(i), 900 + i));
        }
    }
    void TearDown() override
    {
        // The folder objects and the second file are let go before the base class tears down the
        // store and session they were opened through.
        m_source = ComPtr<IMAPIFolder>();
        m_dest = ComPtr<IMAPIFolder>();
        m_other = KvxPstTest::Logon();
        ObjectStoreTest::TearDown();
    }

    // A second store of the system, which the support object hands out for any store entry id.
    void OpenSecondStore(KvxPstTest::Logon &second, Store::IStoreContext *&context, ComPtr<IMAPIFolder> &ipm)
    {
        // A failed ASSERT returns from this helper alone, not from the test that called it.
        // Callers therefore check HasFatalFailure() straight afterwards.
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_dir.Path() / L"delegate.kdb", second, context, ipm, false));
        // The lambda holds a reference to the caller's local logon. The caller must set openEntry
        // back to null before that logon is closed or goes out of scope.
        m_pst.support->openEntry = [&second](ULONG, LPENTRYID, LPCIID, ULONG, ULONG *type, LPUNKNOWN *out) {
            *type = MAPI_STORE;
            // The pointer handed out carries its own reference, as COM requires of an out
            // parameter; the receiver releases it.
            second.store->AddRef();
            *out = second.store.Get();
            return S_OK;
        };
    }
    // Lists ordinary messages only. Change records sit in a folder's associated contents, so they
    // never disturb the sizes compared in the tests.
    std::vector<Bytes> In(const Bytes &folderEid) { return P::EntryIds(P::Contents(P::OpenFolder(StoreP(), folderEid).Get()).Get()); }
    // True when either of the two marks is present, so a half-finished clean-up that took off just
    // one of them is still noticed.
    bool Marked(const Bytes &eid)
    {
        ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
        return P::PropError(m.Get(), Named(NamedProps::PR_KORVEX_COPYOP, PT_LONG)) == S_OK ||
               P::PropError(m.Get(), Named(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY)) == S_OK;
    }
    bool HasServerId(const Bytes &eid)
    {
        return P::PropError(P::OpenMessage(StoreP(), eid).Get(), Named(NamedProps::PR_KORVEX_ID, PT_LONG)) == S_OK;
    }
    // Counts final records across the whole store, whatever object they belong to. Pending records
    // have another message class and are left out, which is why the tests check PendingCount()
    // separately.
    int Count(long op)
    {
        int n = 0;
        for (const ChangeTracking::Stored &s : StoredRecords()) {
            // The comparison adds 1 or 0.
            n += s.messageClass == Sync::kChangeRecordClass && s.op == op;
        }
        return n;
    }
    // In the client, a second personal-folders file in its profile.
    void BeforeLogon() override
    {
        // ForeignFolder later opens the file by this same name, so the two uses must agree.
        ASSERT_EQ(S_OK, m_host->AddPersonalFolders((m_dir.Path() / L"other.kdb").wstring(), kOtherFile));
    }
    // A folder in a second personal-folders file without a store context: the one of the
    // client's profile, opened through its session, or the file opened beside the store.
    ComPtr<IMAPIFolder> ForeignFolder()
    {
        // m_host is null when the test runs without a MAPI client.
        if (m_host) {
            // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot
            // be used in a function that returns one.
            EXPECT_EQ(S_OK, m_host->OpenStoreNamed(kOtherFile, m_other.store.Put()));
        } else {
            m_other = KvxPstTest::Provider::Open(m_dir.Path() / L"other.kdb");
        }
        EXPECT_TRUE(m_other.store);
        // Returns an empty pointer when the store did not open, instead of dereferencing a null
        // store.
        return m_other.store ? P::NewFolder(P::Ipm(m_other.store.Get()).Get(), L"Elsewhere") : ComPtr<IMAPIFolder>();
    }
    static constexpr wchar_t kOtherFile[] = L"Other Folders";

    // Ids for reopening the two folders through the plain store, past the wrapped objects.
    Bytes m_sourceEid, m_destEid;
    // The wrapped objects whose copy and move calls are under test.
    ComPtr<IMAPIFolder> m_source, m_dest;
    // Entry ids of Source's three messages, in order of creation.
    std::vector<Bytes> m_ids;
    // Keeps the second file's store open after ForeignFolder returns, for as long as the test uses
    // the folder it got.
    KvxPstTest::Logon m_other;
};

// The creation must be filed under the entry id of the copy, and the sources must have no records
// at all. The total of three then rules out a creation for any other object.
TEST_F(FolderCopyTest, CopiesWithinTheStoreAreRecordedAsCreationsOfTheCopiesWithNoMarksLeft)
{
    List list(m_ids);
    ASSERT_EQ(S_OK, m_source->CopyMessages(&list.list, nullptr, m_dest.Get(), 0, nullptr, 0));
    const std::vector<Bytes> copies = In(m_destEid);
    // Fatal, because the loop below would pass without checking anything if no copies had arrived.
    ASSERT_EQ(3u, copies.size());
    for (const Bytes &copy : copies) {
        EXPECT_FALSE(Marked(copy));
        EXPECT_EQ(1, Final(copy, Sync::CO_Create));
    }
    for (const Bytes &source : m_ids) {
        EXPECT_FALSE(Marked(source));
        EXPECT_EQ(0, AllFinal(source));
    }
    EXPECT_EQ(3, Count(Sync::CO_Create));
    EXPECT_EQ(0, PendingCount());
}

// Marks are looked for on the sources after each refusal, since a copy writes them there before
// the local store is called and a failed call has to take them off again.
TEST_F(FolderCopyTest, ACopyOrMoveTheLocalStoreRefusesLeavesNoMarksAndNoRecords)
{
    ComPtr<IMAPIFolder> search;
    // Created through the plain store. The name is passed as wide text behind an LPTSTR cast,
    // which is right only together with MAPI_UNICODE.
    ASSERT_EQ(S_OK, m_ipm->CreateFolder(FOLDER_SEARCH, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Finder")),
                                        nullptr, nullptr, MAPI_UNICODE, search.Put()));
    ComPtr<IMAPIFolder> wrappedSearch = OpenWrappedFolder(P::EntryIdOf(search.Get()));
    // A real wrapped object of the wrong kind. The cast in the table merely fits it into the
    // struct; CopyMessages takes its destination as an untyped pointer.
    ComPtr<IMessage> notAFolder = OpenWrappedMessage(m_ids[0]);
    List list(m_ids);
    struct Case {
        const char *what;
        IMAPIFolder *destination;
        ULONG flags;
    } cases[] = {
        {"copy into a search folder", wrappedSearch.Get(), 0},
        {"move into a search folder", wrappedSearch.Get(), MESSAGE_MOVE},
        {"copy onto a message", reinterpret_cast<IMAPIFolder *>(notAFolder.Get()), 0},
    };
    for (const Case &c : cases) {
        // Any error code will do, but a success code will not: MAPI_W_PARTIAL_COMPLETION is a
        // warning, for which FAILED is false.
        EXPECT_TRUE(FAILED(m_source->CopyMessages(&list.list, nullptr, c.destination, 0, nullptr, c.flags))) << c.what;
        for (const Bytes &source : m_ids) {
            EXPECT_FALSE(Marked(source)) << c.what;
        }
        // Counts cannot be negative, so a sum of zero means that each of the three is zero.
        EXPECT_EQ(0, Count(Sync::CO_Create) + Count(Sync::CO_Move) + Count(Sync::CO_Delete)) << c.what;
        EXPECT_EQ(0, PendingCount()) << c.what;
    }
    ENTRYLIST empty{0, nullptr};
    // A count of three with no array behind it: the list has to be rejected before its entries are
    // read.
    ENTRYLIST nullArray{3, nullptr};
    EXPECT_EQ(E_INVALIDARG, m_source->CopyMessages(&empty, nullptr, m_dest.Get(), 0, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, m_source->CopyMessages(&nullArray, nullptr, m_dest.Get(), 0, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, m_source->CopyMessages(nullptr, nullptr, m_dest.Get(), 0, nullptr, 0));
}

TEST_F(FolderCopyTest, MovesWithinTheStoreAreOneMoveEachAndTheCallersListStaysAsGiven)
{
    // The second entry is gone: it leaves the list given to the local store, not the caller's.
    std::vector<Bytes> ids = {m_ids[0], Bytes(23, 0x55), m_ids[1], m_ids[2]};
    List list(ids);
    // The entry that no longer exists does not turn the result into a partial completion; the
    // caller still gets S_OK.
    ASSERT_EQ(S_OK, m_source->CopyMessages(&list.list, nullptr, m_dest.Get(), 0, nullptr, MESSAGE_MOVE));
    // Count and slot are both checked: still four entries, and the dead one still in slot 1 with
    // its 23 bytes. Dropping it in place would give three entries and shift m_ids[1] into that
    // slot.
    EXPECT_EQ(4u, list.list.cValues);
    EXPECT_EQ(23u, list.list.lpbin[1].cb);
    EXPECT_EQ(3u, In(m_destEid).size());
    EXPECT_TRUE(In(m_sourceEid).empty());
    EXPECT_EQ(3, Count(Sync::CO_Move));
    // A move must not show up as a deletion in Source beside the move record.
    EXPECT_EQ(0, Count(Sync::CO_Delete));
    EXPECT_EQ(0, PendingCount());
}

TEST_F(FolderCopyTest, MovesIntoALocalOnlyFolderAreDeletionsAndTheMovedMessagesLoseTheServerIdentity)
{
    const Bytes localEid = P::EntryIdOf(Folder(m_ipm.Get(), L"Local", 0).Get());
    // The folder is made local-only through the plain store, before the wrapped object used as
    // destination is opened.
    Mapi::Folder(P::OpenFolder(StoreP(), localEid).Get(), StoreP()).SetLocalFolder(TRUE, TRUE);
    ComPtr<IMAPIFolder> local = OpenWrappedFolder(localEid);
    // Refused by the local store (a local-only search folder): the sources keep everything.
    ComPtr<IMAPIFolder> search;
    ASSERT_EQ(S_OK, m_ipm->CreateFolder(FOLDER_SEARCH, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Finder")),
                                        nullptr, nullptr, MAPI_UNICODE, search.Put()));
    Mapi::Folder(search.Get(), StoreP()).SetLocalFolder(TRUE, TRUE);
    ComPtr<IMAPIFolder> localSearch = OpenWrappedFolder(P::EntryIdOf(search.Get()));
    List all(m_ids);
    // This refused move comes first, while the sources are untouched. It catches a server identity
    // that was taken off before the local store agreed to the move and was not put back.
    EXPECT_TRUE(FAILED(m_source->CopyMessages(&all.list, nullptr, localSearch.Get(), 0, nullptr, MESSAGE_MOVE)));
    for (const Bytes &source : m_ids) {
        EXPECT_TRUE(HasServerId(source));
        EXPECT_FALSE(Marked(source));
    }
    EXPECT_EQ(0, Count(Sync::CO_Delete));
    // Two of the three messages are moved; the third stays in Source for the copy further down.
    std::vector<Bytes> two = {m_ids[0], m_ids[1]};
    List moves(two);
    ASSERT_EQ(S_OK, m_source->CopyMessages(&moves.list, nullptr, local.Get(), 0, nullptr, MESSAGE_MOVE));
    // Seen from the server the messages are gone, so each of the two moves counts as one deletion.
    EXPECT_EQ(2, Count(Sync::CO_Delete));
    for (const Bytes &moved : In(localEid)) {
        EXPECT_FALSE(HasServerId(moved));
    }
    std::vector<Bytes> one = {m_ids[2]};
    List copies(one);
    // A copy into a local-only folder concerns the server in no way: the source stays where it
    // was, so the deletions remain at two and no creation appears.
    ASSERT_EQ(S_OK, m_source->CopyMessages(&copies.list, nullptr, local.Get(), 0, nullptr, 0));
    EXPECT_EQ(3u, In(localEid).size());
    // Covers the two moved messages again along with the new copy, which would otherwise carry the
    // server id and marks of its source.
    for (const Bytes &copy : In(localEid)) {
        EXPECT_FALSE(HasServerId(copy));
        EXPECT_FALSE(Marked(copy));
    }
    EXPECT_FALSE(Marked(m_ids[2]));
    EXPECT_EQ(2, Count(Sync::CO_Delete));
    EXPECT_EQ(0, Count(Sync::CO_Create));
    EXPECT_EQ(0, PendingCount());
}

TEST_F(FolderCopyTest, MovesToAnotherPersonalFoldersFileAreDeletionsAndCopiesThereRecordNothing)
{
    ComPtr<IMAPIFolder> elsewhere = ForeignFolder();
    std::vector<Bytes> first = {m_ids[0]};
    List copy(first);
    // The copy leaves m_ids[0] in Source, so the move below can still take all three messages.
    ASSERT_EQ(S_OK, m_source->CopyMessages(&copy.list, nullptr, elsewhere.Get(), 0, nullptr, 0));
    EXPECT_EQ(0, Count(Sync::CO_Create) + Count(Sync::CO_Delete));
    EXPECT_FALSE(Marked(m_ids[0]));
    List all(m_ids);
    ASSERT_EQ(S_OK, m_source->CopyMessages(&all.list, nullptr, elsewhere.Get(), 0, nullptr, MESSAGE_MOVE));
    for (const Bytes &id : m_ids) {
        // Exactly one deletion per message, the one copied earlier included.
        EXPECT_EQ(1, Final(id, Sync::CO_Delete));
    }
    EXPECT_EQ(0, PendingCount());
}

TEST_F(FolderCopyTest, MovesToAnotherStoreOfTheSystemAreDeletionsHereAndCopiesWithoutServerIdsThere)
{
    KvxPstTest::Logon second;
    Store::IStoreContext *context = nullptr;
    ComPtr<IMAPIFolder> ipm;
    OpenSecondStore(second, context, ipm);
    // Stops here if the helper failed, before the second store's objects are used.
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMAPIFolder> shared = P::NewFolder(ipm.Get(), L"Shared");
    List list(m_ids);
    // EXPECT rather than ASSERT, so that the clean-up at the end of the test runs even when the
    // move fails.
    EXPECT_EQ(S_OK, m_source->CopyMessages(&list.list, nullptr, shared.Get(), 0, nullptr, MESSAGE_MOVE));
    for (const Bytes &id : m_ids) {
        EXPECT_EQ(1, Final(id, Sync::CO_Delete));
    }
    // Named properties get their tags per store, so the tags for reading the copies must come from
    // the second store and not from the fixture's own.
    NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(second.store.Get());
    const std::vector<Bytes> copies = P::EntryIds(P::Contents(shared.Get()).Get());
    EXPECT_EQ(3u, copies.size());
    for (const Bytes &copy : copies) {
        ComPtr<IMessage> m = P::OpenMessage(second.store.Get(), copy);
        // The copies are new to the server. One that kept the id of its source would pass for the
        // message deleted here.
        EXPECT_NE(S_OK, P::PropError(m.Get(), names->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG)));
        EXPECT_NE(S_OK, P::PropError(m.Get(), names->GetPropTag(NamedProps::PR_KORVEX_COPYOP, PT_LONG)));
    }
    int created = 0;
    const ULONG opTag = names->GetPropTag(NamedProps::PR_KORVEX_CHANGE_OP, PT_LONG);
    // The creations are looked for in the associated contents of the destination folder, in the
    // second store; StoredRecords() is not used for them.
    for (const Bytes &eid : P::EntryIds(P::Contents(shared.Get(), MAPI_ASSOCIATED).Get())) {
        ComPtr<IMessage> record = P::OpenMessage(second.store.Get(), eid);
        created += P::Text(record.Get(), PR_MESSAGE_CLASS_W) == Sync::kChangeRecordClass &&
                   P::Long(record.Get(), opTag) == Sync::CO_Create;
    }
    EXPECT_EQ(3, created);
    EXPECT_EQ(0, PendingCount());
    // The order matters: first the hook that refers to the local logon, then the folder, and last
    // the store both depend on.
    m_pst.support->openEntry = nullptr;
    shared = ComPtr<IMAPIFolder>();
    ChangeTracking::CloseChangeStore(second, context, ipm);
}

TEST_F(FolderCopyTest, FolderCopiesAndSystemFolderMovesAreRefused)
{
    const Bytes inboxEid = P::EntryIdOf(Folder(m_ipm.Get(), L"Server Inbox", 5).Get());
    const Bytes childEid = P::EntryIdOf(Folder(P::OpenFolder(StoreP(), m_sourceEid).Get(), L"Child", 520).Get());
    // The inbox is a child of the top folder, so its move has to be asked of that folder's wrapped
    // object.
    ComPtr<IMAPIFolder> ipm = OpenWrappedFolder(P::EntryIdOf(m_ipm.Get()));
    SBinary child = ChangeTracking::Bin(childEid), inbox = ChangeTracking::Bin(inboxEid);
    // Without FOLDER_MOVE the call asks for a copy, which is turned down as unsupported even for
    // an ordinary folder.
    EXPECT_EQ(MAPI_E_NO_SUPPORT, m_source->CopyFolder(child.cb, reinterpret_cast<ENTRYID *>(child.lpb), nullptr,
                                                      m_dest.Get(), nullptr, 0, nullptr, COPY_SUBFOLDERS));
    // The same call shape with FOLDER_MOVE is understood but denied for this folder.
    EXPECT_EQ(E_ACCESSDENIED, ipm->CopyFolder(inbox.cb, reinterpret_cast<ENTRYID *>(inbox.lpb), nullptr, m_dest.Get(),
                                              nullptr, 0, nullptr, FOLDER_MOVE));
    EXPECT_TRUE(In(m_destEid).empty());
    EXPECT_EQ(0, AllFinal(childEid) + AllFinal(inboxEid));
}

// Moving and renaming in one call gives a single edit in place of the move, not one record of each
// kind.
TEST_F(FolderCopyTest, FolderMovesWithinTheStoreAreOneMoveOrWithANewNameOneEdit)
{
    ComPtr<IMAPIFolder> source = P::OpenFolder(StoreP(), m_sourceEid);
    const Bytes aEid = P::EntryIdOf(Folder(source.Get(), L"A", 530).Get());
    const Bytes bEid = P::EntryIdOf(Folder(source.Get(), L"B", 531).Get());
    SBinary a = ChangeTracking::Bin(aEid), b = ChangeTracking::Bin(bEid);
    ASSERT_EQ(S_OK, m_source->CopyFolder(a.cb, reinterpret_cast<ENTRYID *>(a.lpb), nullptr, m_dest.Get(), nullptr, 0,
                                         nullptr, FOLDER_MOVE));
    EXPECT_EQ(1, Final(aEid, Sync::CO_Move));
    EXPECT_EQ(0, Final(aEid, Sync::CO_Edit));
    // MAPI_UNICODE tells the call that the new name is wide text; FOLDER_MOVE alone would have it
    // read as ANSI.
    ASSERT_EQ(S_OK, m_source->CopyFolder(b.cb, reinterpret_cast<ENTRYID *>(b.lpb), nullptr, m_dest.Get(),
                                         reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Bee")), 0, nullptr,
                                         FOLDER_MOVE | MAPI_UNICODE));
    EXPECT_EQ(1, Final(bEid, Sync::CO_Edit));
    EXPECT_EQ(0, Final(bEid, Sync::CO_Move));
    EXPECT_EQ(0, PendingCount());
}

TEST_F(FolderCopyTest, AFolderMovedToAnotherPersonalFoldersFileIsRecordedDeletedOnce)
{
    ComPtr<IMAPIFolder> elsewhere = ForeignFolder();
    ComPtr<IMAPIFolder> source = P::OpenFolder(StoreP(), m_sourceEid);
    ComPtr<IMAPIFolder> leaving = Folder(source.Get(), L"Leaving", 540);
    // The message inside leaves with the folder but gets no deletion of its own: the total
    // expected below is one, for the folder.
    Message(leaving.Get(), L"inside", 950);
    const Bytes leavingEid = P::EntryIdOf(leaving.Get());
    // Drops the test's own object on the folder before the folder is moved away.
    leaving = ComPtr<IMAPIFolder>();
    SBinary eid = ChangeTracking::Bin(leavingEid);
    ASSERT_EQ(S_OK, m_source->CopyFolder(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, elsewhere.Get(),
                                         nullptr, 0, nullptr, FOLDER_MOVE));
    ULONG type = 0;
    ComPtr<IMAPIFolder> gone;
    // The old entry id no longer opens, which shows that the folder really left the store.
    EXPECT_TRUE(FAILED(StoreP()->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, 0, &type,
                                           reinterpret_cast<IUnknown **>(gone.Put()))));
    EXPECT_EQ(1, Count(Sync::CO_Delete));
    EXPECT_EQ(1, Final(leavingEid, Sync::CO_Delete));
    EXPECT_EQ(0, PendingCount());
}

TEST_F(FolderCopyTest, AFolderMoveToAnotherFileThatIsCancelledRecordsExactlyWhatLeft)
{
    ComPtr<IMAPIFolder> elsewhere = ForeignFolder();
    ComPtr<IMAPIFolder> source = P::OpenFolder(StoreP(), m_sourceEid);
    ComPtr<IMAPIFolder> leaving = Folder(source.Get(), L"Leaving", 540);
    // Server ids 960 to 963, the range the recorded deletions are checked against.
    for (int i = 0; i < 4; ++i) {
        Message(leaving.Get(), L"inside " + std::to_wstring(i), 960 + i);
    }
    const Bytes leavingEid = P::EntryIdOf(leaving.Get());
    leaving = ComPtr<IMAPIFolder>();
    SBinary eid = ChangeTracking::Bin(leavingEid);
    // Cancels at the second step: two of the four messages have left by then and two are still in
    // the folder.
    ProgressDouble cancelling(2);
    // FOLDER_DIALOG is needed with the progress object, which MAPI ignores without that flag.
    EXPECT_EQ(MAPI_E_USER_CANCEL, m_source->CopyFolder(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr,
                                                       elsewhere.Get(), nullptr, 0, &cancelling,
                                                       FOLDER_MOVE | FOLDER_DIALOG));
    std::set<long> kept;
    ComPtr<IMAPIFolder> after = P::OpenFolder(StoreP(), leavingEid);
    for (const Bytes &m : P::EntryIds(P::Contents(after.Get()).Get())) {
        // Kept messages are gathered by server id because that is what the deletion records carry,
        // so the two sets can be compared directly.
        kept.insert(P::Long(P::OpenMessage(StoreP(), m).Get(), Named(NamedProps::PR_KORVEX_ID, PT_LONG)));
    }
    ASSERT_EQ(2u, kept.size());
    std::set<long> deleted;
    for (const ChangeTracking::Stored &s : StoredRecords()) {
        if (s.messageClass == Sync::kChangeRecordClass && s.op == Sync::CO_Delete) {
            // Inserting into a set reports whether the id was new, so a second deletion of the
            // same object fails here.
            EXPECT_TRUE(deleted.insert(s.id).second) << "recorded twice: " << s.id;
        }
    }
    EXPECT_EQ(2u, deleted.size());
    for (long id : deleted) {
        // No message may be both still present and recorded deleted. With two kept, two deleted
        // and no overlap, all four are accounted for.
        EXPECT_FALSE(kept.count(id)) << id;
        // The range also shuts out 540, the folder itself, which stayed and must not be recorded
        // as deleted.
        EXPECT_TRUE(id >= 960 && id < 964) << id;
    }
    EXPECT_EQ(0, PendingCount());
}

TEST_F(FolderCopyTest, NothingIsCopiedOutOfTheGlobalAddressList)
{
    const Bytes galEid = P::EntryIdOf(Folder(m_ipm.Get(), L"Global Address List", 560).Get());
    ComPtr<IMAPIFolder> gal = OpenWrappedFolder(galEid);
    List list(m_ids);
    // The listed messages exist and Dest takes copies in the other tests, so the refusal comes
    // from the folder the call is made on.
    EXPECT_EQ(E_FAIL, gal->CopyMessages(&list.list, nullptr, m_dest.Get(), 0, nullptr, 0));
}

// Here the exact error code counts, for messages and folders alike. Both destinations are live COM
// objects, so a null check cannot find them out; the call has to establish that the object is a
// folder.
TEST_F(FolderCopyTest, ADestinationThatIsNotAFolderIsAnInvalidParameterAndChangesNothing)
{
    ComPtr<IMessage> message = OpenWrappedMessage(m_ids[0]);
    ProgressDouble progress;
    const Bytes childEid = P::EntryIdOf(Folder(P::OpenFolder(StoreP(), m_sourceEid).Get(), L"Child", 520).Get());
    SBinary child = ChangeTracking::Bin(childEid);
    List list(m_ids);
    struct Case {
        const char *what;
        IUnknown *destination;
    } cases[] = {
        {"a message", message.Get()},
        {"a progress object", &progress},
    };
    for (const Case &c : cases) {
        // Both values must have the type ULONG, or the braced list would not deduce to a single
        // element type.
        for (ULONG flags : {0ul, static_cast<ULONG>(MESSAGE_MOVE)}) {
            EXPECT_EQ(MAPI_E_INVALID_PARAMETER,
                      m_source->CopyMessages(&list.list, nullptr, c.destination, 0, nullptr, flags))
                << c.what << " flags " << flags;
        }
        EXPECT_EQ(MAPI_E_INVALID_PARAMETER, m_source->CopyFolder(child.cb, reinterpret_cast<ENTRYID *>(child.lpb),
                                                                 nullptr, c.destination, nullptr, 0, nullptr,
                                                                 FOLDER_MOVE))
            << c.what;
        // Checked on the objects as well as the records: the three messages are still in Source,
        // and below the child folder still opens.
        EXPECT_EQ(3u, In(m_sourceEid).size()) << c.what;
        for (const Bytes &source : m_ids) {
            EXPECT_FALSE(Marked(source)) << c.what;
        }
        EXPECT_TRUE(P::OpenFolder(StoreP(), childEid)) << c.what;
        EXPECT_EQ(0, Count(Sync::CO_Create) + Count(Sync::CO_Move) + Count(Sync::CO_Delete)) << c.what;
        EXPECT_EQ(0, PendingCount()) << c.what;
    }
}

TEST_F(FolderCopyTest, AMoveWithinTheStoreThatIsCancelledRecordsOnlyTheMessagesThatMoved)
{
    // The local store moves within a store in batches of 256 and asks the progress object after each.
    ComPtr<IMAPIFolder> source = P::OpenFolder(StoreP(), m_sourceEid);
    std::vector<Bytes> ids = m_ids;
    // Three messages exist already and 254 are added, with server ids 1003 to 1256. That makes
    // 257, one more than a batch, so a cancel after the first batch leaves something behind.
    while (ids.size() < 257) {
        ids.push_back(Message(source.Get(), L"n" + std::to_wstring(ids.size()), 1000 + static_cast<long>(ids.size())));
    }
    List list(ids);
    ProgressDouble cancelling(1);
    // A cancelled move of messages ends in a partial completion, unlike the cancelled folder move
    // above, which returns MAPI_E_USER_CANCEL.
    EXPECT_EQ(MAPI_W_PARTIAL_COMPLETION, m_source->CopyMessages(&list.list, nullptr, m_dest.Get(), 0, &cancelling,
                                                                MESSAGE_MOVE | MESSAGE_DIALOG));
    const std::vector<Bytes> moved = In(m_destEid);
    const std::vector<Bytes> kept = In(m_sourceEid);
    // Both folders must hold something, or one of the loops below would check nothing. The exact
    // split is left open.
    ASSERT_FALSE(moved.empty());
    ASSERT_FALSE(kept.empty());
    for (const Bytes &eid : moved) {
        EXPECT_EQ(1, Final(eid, Sync::CO_Move));
    }
    for (const Bytes &eid : kept) {
        EXPECT_EQ(0, AllFinal(eid));
    }
    // Ties the total to what arrived, so a move recorded for some other object would show.
    EXPECT_EQ(static_cast<int>(moved.size()), Count(Sync::CO_Move));
    EXPECT_EQ(0, PendingCount());
}

TEST_F(FolderCopyTest, AFolderMovedToAnotherStoreOfTheSystemLeavesWithItsOwnOrAnAnsiName)
{
    KvxPstTest::Logon second;
    Store::IStoreContext *context = nullptr;
    ComPtr<IMAPIFolder> ipm;
    OpenSecondStore(second, context, ipm);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMAPIFolder> shared = P::NewFolder(ipm.Get(), L"Shared");
    ComPtr<IMAPIFolder> source = P::OpenFolder(StoreP(), m_sourceEid);
    struct Case {
        const char *what;
        const wchar_t *name;
        // Null keeps the folder's own name. The other name is a char string ending in a byte
        // outside ASCII, so reading it depends on the ANSI code page.
        const char *newName;
        long serverId;
    } cases[] = {
        {"no new name", L"Leaving", nullptr, 541},
        {"an ANSI name with a byte from 0x80", L"Going", "Euro \x80", 542},
    };
    for (const Case &c : cases) {
        const Bytes leavingEid = P::EntryIdOf(Folder(source.Get(), c.name, c.serverId).Get());
        SBinary eid = ChangeTracking::Bin(leavingEid);
        // MAPI_UNICODE is left out on purpose of the flags: the name behind the cast is char text
        // and would be misread as wide.
        EXPECT_EQ(S_OK, m_source->CopyFolder(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, shared.Get(),
                                             reinterpret_cast<LPTSTR>(const_cast<char *>(c.newName)), 0, nullptr,
                                             FOLDER_MOVE))
            << c.what;
        ULONG type = 0;
        ComPtr<IMAPIFolder> gone;
        EXPECT_TRUE(FAILED(StoreP()->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, 0, &type,
                                               reinterpret_cast<IUnknown **>(gone.Put()))))
            << c.what;
        // One deletion for each folder that left, whichever way it was named.
        EXPECT_EQ(1, Final(leavingEid, Sync::CO_Delete)) << c.what;
    }
    NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(second.store.Get());
    const ULONG opTag = names->GetPropTag(NamedProps::PR_KORVEX_CHANGE_OP, PT_LONG);
    int created = 0;
    for (const Bytes &eid : P::EntryIds(P::Contents(shared.Get(), MAPI_ASSOCIATED).Get())) {
        ComPtr<IMessage> record = P::OpenMessage(second.store.Get(), eid);
        created += P::Text(record.Get(), PR_MESSAGE_CLASS_W) == Sync::kChangeRecordClass &&
                   P::Long(record.Get(), opTag) == Sync::CO_Create;
    }
    // Both cases move into the same folder, so the creations add up to one per case and are
    // counted after the loop.
    EXPECT_EQ(2, created);
    EXPECT_EQ(0, PendingCount());
    // The hook goes before the store is closed, because it refers to the local logon and could
    // otherwise hand out a store that is gone.
    m_pst.support->openEntry = nullptr;
    shared = ComPtr<IMAPIFolder>();
    ChangeTracking::CloseChangeStore(second, context, ipm);
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects

// The searches over a whole store: messages marked for download and calendar items by global
// object id, the ids added to a sync answer, and the search folder gone on every path.
#include <gtest/gtest.h>

#include <list>

#include "SynchronizerFixture.h"
#include "Sync/CPendingDownloadsSearch.h"
#include "Sync/CStoreSearchBase.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

// Puts the items a search should and should not find into the store through plain MAPI, then runs
// the search on the same store.
class SynchronizerSearch : public SynchronizerTest {
protected:
    // A message in the folder, marked for download when asked; serverId 0 leaves it without an id.
    void Marked(IMAPIFolder *folder, const std::wstring &subject, long serverId, bool marked)
    {
        Bytes eid = Message(folder, subject, serverId);
        if (marked) {
            // Message status is set through the folder by entry id, not on the message. The same
            // bit is value and mask, so other status bits stay as they are.
            ULONG old = 0;
            ASSERT_EQ(S_OK, folder->SetMessageStatus(Cb(eid), reinterpret_cast<LPENTRYID>(eid.data()),
                                                     MSGSTATUS_REMOTE_DOWNLOAD, MSGSTATUS_REMOTE_DOWNLOAD, &old));
        }
    }
    static ULONG Cb(const Bytes &b) { return static_cast<ULONG>(b.size()); }

    // The value points into the caller's bytes, so the vector must stay alive and keep its size
    // while the value is in use. It serves as the property of an item and as the key of a search.
    SPropValue CleanId(std::vector<BYTE> &bytes)
    {
        SPropValue value{};
        value.ulPropTag = Tag(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY);
        value.Value.bin.cb = static_cast<ULONG>(bytes.size());
        value.Value.bin.lpb = bytes.data();
        return value;
    }
    Bytes Item(IMAPIFolder *folder, const wchar_t *messageClass, const std::wstring &subject, std::vector<BYTE> &uid)
    {
        ComPtr<IMessage> m = P::NewMessage(folder);
        P::SetText(m.Get(), PR_MESSAGE_CLASS_W, messageClass);
        P::SetText(m.Get(), PR_SUBJECT_W, subject);
        SPropValue id = CleanId(uid);
        // EXPECT and not ASSERT, since a function with a return value cannot use the fatal kind.
        EXPECT_EQ(S_OK, m->SetProps(1, &id, nullptr));
        EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        // The id is read after the save, because a store need not give a new message one before
        // that.
        return P::EntryIdOf(m.Get());
    }
};

// The tests count on exactly one m element, with id 7 and no pd attribute.
const wchar_t kSyncAnswer[] =
    L"<soap:Envelope xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Body>"
    L"<SyncResponse xmlns='urn:korvexMail' token='5'><folder id='1' name='USER_ROOT'/><m id='7'/></SyncResponse>"
    L"</soap:Body></soap:Envelope>";

// Of six messages three qualify: the two without a usable server id, 0 and -1, are left out
// although they are marked, and 204 because it is not. The message in Deep shows that folders
// below folders are searched.
TEST_F(SynchronizerSearch, MarkedMessagesWithServerIdsAreFoundAndAddedToTheAnswer)
{
    ComPtr<IMAPIFolder> a = Folder(m_ipm.Get(), L"A", 300);
    ComPtr<IMAPIFolder> b = Folder(m_ipm.Get(), L"B", 301);
    ComPtr<IMAPIFolder> deep = Folder(b.Get(), L"Deep", 302);
    Marked(a.Get(), L"one", 201, true);
    Marked(b.Get(), L"two", 202, true);
    Marked(deep.Get(), L"three", 203, true);
    Marked(a.Get(), L"no id", 0, true);
    Marked(a.Get(), L"minus one", -1, true);
    Marked(b.Get(), L"not marked", 204, false);

    CPendingDownloadsSearch search(StoreP(), m_sync->GetAbortEvent());
    ASSERT_EQ(S_OK, search.FindPendingDownloads());
    std::vector<long> ids(search.Ids().begin(), search.Ids().end());
    // Sorted because the test does not rely on the order in which the search finds messages.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<long>{201, 202, 203}), ids);
    EXPECT_TRUE(SearchFolderNames().empty());

    Util::ScopedInterface<IXMLDOMDocument2> answer(Parse(kSyncAnswer));
    ASSERT_TRUE(answer);
    ASSERT_EQ(S_OK, m_sync->InsertPendingMessagesToSyncResponse(answer.Get(), std::list<long>{201, 202, 203}));
    EXPECT_EQ((std::vector<std::wstring>{L"7", L"201", L"202", L"203"}),
              Attributes(answer.Get(), L"//mail:SyncResponse/mail:m", L"id"));
    EXPECT_EQ((std::vector<std::wstring>{L"<none>", L"1", L"1", L"1"}),
              Attributes(answer.Get(), L"//mail:SyncResponse/mail:m", L"pd"));
}

TEST_F(SynchronizerSearch, AnAnswerWithoutSyncResponseOrIdsIsLeftAsItIs)
{
    Util::ScopedInterface<IXMLDOMDocument2> answer(Parse(kSyncAnswer));
    ASSERT_TRUE(answer);
    // Both calls answer S_OK: no ids to add, and further down an answer whose root is not
    // SyncResponse, are no errors.
    EXPECT_EQ(S_OK, m_sync->InsertPendingMessagesToSyncResponse(answer.Get(), {}));
    EXPECT_EQ(1u, Attributes(answer.Get(), L"//mail:m", L"id").size());
    Util::ScopedInterface<IXMLDOMDocument2> other(Parse(L"<a xmlns='urn:korvexMail'><m id='1'/></a>"));
    ASSERT_TRUE(other);
    EXPECT_EQ(S_OK, m_sync->InsertPendingMessagesToSyncResponse(other.Get(), {5, 6}));
    EXPECT_EQ(1u, Attributes(other.Get(), L"//mail:m", L"id").size());
}

TEST_F(SynchronizerSearch, AHundredThousandIdsAreAllAppendedInOrder)
{
    std::list<long> ids;
    for (long id = 1; id <= 100000; ++id) {
        ids.push_back(id);
    }
    // An id is written as an unsigned number.
    ids.push_back(-5);
    Util::ScopedInterface<IXMLDOMDocument2> answer(Parse(kSyncAnswer));
    ASSERT_TRUE(answer);
    ASSERT_EQ(S_OK, m_sync->InsertPendingMessagesToSyncResponse(answer.Get(), ids));
    const std::vector<std::wstring> written = Attributes(answer.Get(), L"//mail:SyncResponse/mail:m", L"id");
    // One element was there before, then 100000 ids and the -5: 100002 in all. Index 0 is the old
    // id 7, so id 1 is at index 1. The last is 2^32 - 5 = 4294967291.
    ASSERT_EQ(100002u, written.size());
    EXPECT_EQ(L"1", written[1]);
    EXPECT_EQ(L"100000", written[100000]);
    EXPECT_EQ(L"4294967291", written.back());
}

TEST_F(SynchronizerSearch, NothingMarkedGivesNoIds)
{
    Marked(m_ipm.Get(), L"plain", 400, false);
    CPendingDownloadsSearch search(StoreP(), INVALID_HANDLE_VALUE);
    ASSERT_EQ(S_OK, search.FindPendingDownloads());
    EXPECT_TRUE(search.Ids().empty());
    EXPECT_TRUE(SearchFolderNames().empty());
}

TEST_F(SynchronizerSearch, TheAbortEventEndsTheWaitAtOnceAndLeavesNoSearchFolder)
{
    Marked(m_ipm.Get(), L"one", 201, true);
    // The event is already signalled when the search starts, so the wait ends although a message
    // would match; that is reported as MAPI_E_TIMEOUT with no ids.
    m_sync->AbortSync();
    CPendingDownloadsSearch search(StoreP(), m_sync->GetAbortEvent());
    EXPECT_EQ(MAPI_E_TIMEOUT, search.FindPendingDownloads());
    EXPECT_TRUE(search.Ids().empty());
    EXPECT_TRUE(LogHas(L"Search timeout"));
    EXPECT_TRUE(SearchFolderNames().empty());
}

TEST_F(SynchronizerSearch, AnAppointmentOutsideTheCalendarIsFoundByItsGlobalObjectId)
{
    std::vector<BYTE> uid = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00, 0x74, 0xC5, 0xB7, 0x10, 9, 9, 9};
    std::vector<BYTE> other = uid;
    // Only the last byte differs, so a search that compared just the leading bytes would also find
    // the wrong item.
    other.back() = 1;
    ComPtr<IMAPIFolder> elsewhere = Folder(m_ipm.Get(), L"Elsewhere", 500);
    // The meeting message carries the same id; only the calendar item is an answer.
    Item(m_ipm.Get(), L"IPM.Schedule.Meeting.Request", L"invitation", uid);
    const Bytes series = Item(elsewhere.Get(), L"IPM.Appointment", L"series", uid);
    Item(elsewhere.Get(), L"IPM.Appointment", L"another", other);

    // forExport must not change which item is found.
    for (bool forExport : {false, true}) {
        CStoreSearchBase search(StoreP());
        SPropValue wanted = CleanId(uid);
        Util::ScopedInterface<IUnknown> found;
        ASSERT_EQ(S_OK, search.FindAppointment(&wanted, found.Out(), forExport));
        ASSERT_TRUE(found);
        EXPECT_EQ(CStoreSearchBase::kApptSearchTimeoutMs, search.GetTimeout());
        EXPECT_EQ(series, P::EntryIdOf(reinterpret_cast<IMAPIProp *>(found.Get())));
        EXPECT_TRUE(SearchFolderNames().empty());
    }
    std::vector<BYTE> unknown = uid;
    unknown.back() = 77;
    CStoreSearchBase search(StoreP());
    SPropValue wanted = CleanId(unknown);
    Util::ScopedInterface<IUnknown> found;
    // found stays empty and the search folder is gone after a failed search too.
    EXPECT_EQ(MAPI_E_NOT_FOUND, search.FindAppointment(&wanted, found.Out(), true));
    EXPECT_FALSE(found);
    EXPECT_TRUE(SearchFolderNames().empty());
}

TEST_F(SynchronizerSearch, ASearchFolderLeftBehindIsReusedAndThenDeleted)
{
    Marked(m_ipm.Get(), L"one", 201, true);
    {
        // The base class leaves its folder in the store when it goes out of scope, which gives the
        // later search a folder of its own name to meet.
        CStoreSearchBase left(StoreP());
        SRestriction any{};
        any.rt = RES_EXIST;
        any.res.resExist.ulPropTag = PR_SUBJECT_W;
        ASSERT_EQ(S_OK, left.DoSynchronousSearch(CPendingDownloadsSearch::kSearchFolderName, &any));
    }
    EXPECT_EQ((std::vector<std::wstring>{CPendingDownloadsSearch::kSearchFolderName}), SearchFolderNames());
    CPendingDownloadsSearch search(StoreP(), INVALID_HANDLE_VALUE);
    ASSERT_EQ(S_OK, search.FindPendingDownloads());
    EXPECT_EQ((std::list<long>{201}), search.Ids());
    EXPECT_TRUE(SearchFolderNames().empty());
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

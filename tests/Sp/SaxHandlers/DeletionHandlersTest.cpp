// Deletions and moves of sync answers and the pending local changes a server change meets.
#include <gtest/gtest.h>

#include "../Provider/GalBesEdition.h"
#include "HandlerStoreFixture.h"
#include "Sync/ChangeList.h"
#include "Sync/ItemChangeRecords.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync::SaxHandlers;

// Feeds small answers to a delta handler, or calls its methods directly, and then looks at the
// store and the id map separately: Exists asks the store by entry id, while Mapper() tells whether
// a server id is still known. A deletion has to clear both, so a test that looked at one alone
// could pass with the other left behind. PendingFor adds a third view, the local change records.
class HandlerDeletions : public HandlerStoreTest {
protected:
    // Asks the store by entry id and not through the map, so it still answers once the mapping is
    // gone. A failed open of whatever kind counts as absent.
    bool Exists(const Bytes &eid)
    {
        ComPtr<IUnknown> object;
        ULONG type = 0;
        return SUCCEEDED(StoreP()->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())),
                                             nullptr, 0, &type, object.Put()));
    }
    // The kinds of the object's pending records, as the change manager reads them.
    size_t PendingFor(long id)
    {
        // A null list counts as 0 pending records. The list is the caller's to free, so the count
        // is taken before the delete.
        Sync::ChangeList *list = Sync::ChangeManager(StoreP()).GetLocalChangesForID(id, nullptr);
        const size_t count = list ? static_cast<size_t>(list->NumChanges()) : 0;
        delete list;
        return count;
    }
};

TEST_F(HandlerDeletions, DeletedIdsOfMappedItemsGoLocallyAndFromTheMapWhateverElseTheListHolds)
{
    const Bytes first = MappedMessage(Inbox(), L"first", 5101);
    const Bytes second = MappedMessage(Inbox(), L"second", 5102);
    const Bytes kept = MappedMessage(Inbox(), L"kept", 5103);
    ComPtr<IMAPIFolder> folder = MappedFolder(m_ipm.Get(), L"Gone folder", 5104);
    const Bytes inside = MappedMessage(folder.Get(), L"inside", 5105);
    // The test lets go of its own folder pointer before the answer deletes that folder.
    folder = ComPtr<IMAPIFolder>();
    // Split at the commas this gives seven pieces: 5101 with blanks around it, an x, 5101 again,
    // an empty one, 77777, 5104, and 5102 with a blank before it.
    const std::string answer = SyncEnvelope("<deleted ids=\" 5101 , x,5101,,77777,5104, 5102\"/>");
    {
        // The counting pass counts and deletes nothing.
        HandlerHold<TestDeltaHandler> counting(NewDelta(kCountingPass));
        Init(counting.handler);
        ASSERT_EQ(S_OK, Feed(counting.handler, answer));
        // Five of the seven pieces count: the x and the empty one drop out, while the repeated
        // 5101 and the unknown 77777 stay in, because the number is of ids listed and not of items
        // found.
        EXPECT_EQ(5, counting->GetItemCount());
        EXPECT_TRUE(Exists(first));
    }
    HandlerHold<TestDeltaHandler> handler(NewDelta());
    Init(handler.handler);
    ASSERT_EQ(S_OK, Feed(handler.handler, answer));
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
    // Its id 5105 is not in the list; the message goes because its folder 5104 does.
    EXPECT_FALSE(Exists(inside));
    EXPECT_TRUE(Exists(kept));
    for (long id : {5101L, 5102L, 5104L}) {
        EXPECT_FALSE(Mapper()->Contains(id)) << id;
    }
    EXPECT_TRUE(Mapper()->Contains(5103));
    // The second 5101 finds nothing left to delete and 77777 has no item behind it; neither is a
    // failure.
    EXPECT_TRUE(handler->GetFailureLines().empty());
    EXPECT_EQ(L"900", StoreToken());
}

TEST_F(HandlerDeletions, AHundredThousandIdsTheMapDoesNotKnowEndQuietly)
{
    std::string ids;
    for (long i = 1; i <= 100000; ++i) {
        // Makes the ids 700001 to 800000, with a comma before each but the first. The mapped
        // message 5111 lies outside that range and has to survive.
        ids += (i > 1 ? "," : "") + std::to_string(700000 + i);
    }
    const Bytes kept = MappedMessage(Inbox(), L"kept", 5111);
    HandlerHold<TestDeltaHandler> handler(NewDelta());
    Init(handler.handler);
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope("<deleted ids=\"" + ids + "\"/>")));
    EXPECT_EQ(100000, handler->GetItemCount());
    EXPECT_TRUE(Exists(kept));
    EXPECT_TRUE(handler->GetFailureLines().empty());
}


// The BES edition, in the agent's copy (GalBesEditionRun.TheAgentsCasesPassInItsCopy): a server
// deletion moves the item into the store's trash with the time of it and keeps its mapping; an
// item in the trash goes.
class HandlerDeletionsBes : public InAgentChildOf<HandlerDeletions> {
protected:
    Bytes Trash() { return P::Binary(StoreP(), PR_IPM_WASTEBASKET_ENTRYID); }
    // Runs a whole answer through a new handler on each call, so a second call acts like the next
    // sync and meets what the first one left in the store.
    HRESULT Delete(const std::string &ids)
    {
        HandlerHold<TestDeltaHandler> handler(NewDelta());
        Init(handler.handler);
        return Feed(handler.handler, SyncEnvelope("<deleted ids=\"" + ids + "\"/>"));
    }
};

TEST_F(HandlerDeletionsBes, ADeletedItemMovesToTheTrashStampedAndMappedAndOneInTheTrashGoes)
{
    const Bytes trash = Trash();
    ASSERT_FALSE(trash.empty());
    const Bytes message = MappedMessage(Inbox(), L"to the trash", 5201);
    ComPtr<IMAPIFolder> folder = MappedFolder(m_ipm.Get(), L"Folder to the trash", 5202);
    const Bytes inside = MappedMessage(folder.Get(), L"inside", 5203);
    folder = ComPtr<IMAPIFolder>();
    FILETIME before{};
    // Taken before the deletion as the lower bound for the stamps; the comparison below lets an
    // equal time pass.
    GetSystemTimeAsFileTime(&before);
    ASSERT_EQ(S_OK, Delete("5201,5202"));
    const ULONG stampTag = Tag(NamedProps::PR_KORVEX_DELETED_ON, PT_SYSTIME);
    for (long id : {5201L, 5202L}) {
        SCOPED_TRACE(id);
        ComPtr<IMAPIProp> moved = Mapped(id);
        ASSERT_TRUE(moved) << "the mapping stays";
        EXPECT_EQ(trash, P::Binary(moved.Get(), PR_PARENT_ENTRYID));
        LPSPropValue stamp = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(moved.Get(), stampTag, &stamp));
        EXPECT_GE(CompareFileTime(&stamp->Value.ft, &before), 0);
        MAPIFreeBuffer(stamp);
    }
    EXPECT_TRUE(P::EntryIds(P::Contents(Inbox(), 0).Get()).empty()) << "the Inbox keeps nothing";
    // Deleted again, now in the trash: gone, mapping and all.
    ASSERT_EQ(S_OK, Delete("5201"));
    EXPECT_FALSE(Mapper()->Contains(5201));
    EXPECT_FALSE(Exists(message));
    ComPtr<IMAPIProp> moved = Mapped(5201);
    EXPECT_FALSE(moved);
}

TEST_F(HandlerDeletions, AMessageMovesOnlyIntoAMappedFolderThatIsNotItsOwn)
{
    const Bytes eid = MappedMessage(Inbox(), L"moving", 5121);
    ComPtr<IMAPIFolder> archive = MappedFolder(m_ipm.Get(), L"Archive", 5122);
    MappedMessage(Inbox(), L"not a folder", 5123);
    HandlerHold<TestDeltaHandler> handler(NewDelta());
    Init(handler.handler);
    EXPECT_FALSE(handler->MoveMessage(5121, 2));      // already there
    EXPECT_FALSE(handler->MoveMessage(5121, 99999));  // no such folder
    EXPECT_FALSE(handler->MoveMessage(5121, 5123));   // a message
    EXPECT_FALSE(handler->MoveMessage(99998, 5122));  // no such message
    // Looked at between the refusals and the good move: the message is still in the Inbox, server
    // id 2, so a refused call that moved it anyway would show here.
    EXPECT_EQ(2, ParentServerId(Mapped(5121).Get()));
    EXPECT_TRUE(handler->MoveMessage(5121, 5122));
    EXPECT_EQ(5122, ParentServerId(Mapped(5121).Get()));
}

TEST_F(HandlerDeletions, AlarmsOnlyEditsNeverConflictAndTheServersWinRemovesTheNamedKinds)
{
    const Bytes eid = MappedMessage(Inbox(), L"edited", 5131);
    SBinary bin = Bin(eid);
    Sync::ChangeManager manager(StoreP());
    manager.EditContent(&bin, TRUE, FALSE);
    HandlerHold<TestDeltaHandler> handler(NewDelta());
    Init(handler.handler);
    // Both start with values the call would not produce here. The kinds have to be overwritten
    // with 0 when there is no conflict, while the original id has to keep its -7, even when a
    // metadata edit does conflict.
    ULONG kinds = 0xFF;
    long original = -7;
    // Only an alarm changed: no conflict, and the record is gone.
    EXPECT_FALSE(handler->DoesConflictingChangeRecordExist(5131, &kinds, &original));
    EXPECT_EQ(0u, kinds);
    EXPECT_EQ(0u, PendingFor(5131));
    FlagLocally(eid);
    EXPECT_TRUE(handler->DoesConflictingChangeRecordExist(5131, &kinds, &original));
    EXPECT_EQ(kConflictMetaDataEdit, kinds);
    EXPECT_EQ(-7, original);
    // Removing content edits leaves the metadata edit; removing metadata edits takes it.
    handler->RemoveLocalChangeRecords(5131, kConflictContentEdit);
    EXPECT_EQ(1u, PendingFor(5131));
    // An empty mask removes nothing; it does not stand for every kind.
    handler->RemoveLocalChangeRecords(5131, 0);
    EXPECT_EQ(1u, PendingFor(5131));
    // The mask may name a kind that has no record, here the move; the metadata edit still goes.
    handler->RemoveLocalChangeRecords(5131, kConflictMetaDataEdit | kConflictMove);
    EXPECT_EQ(0u, PendingFor(5131));
    // Both out parameters may be null when only the yes or no matters.
    EXPECT_FALSE(handler->DoesConflictingChangeRecordExist(5131, nullptr, nullptr));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

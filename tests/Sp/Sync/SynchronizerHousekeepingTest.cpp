// The synchronizer's housekeeping: a sync answer cleaned before the handlers read it (its
// Conversations folder removed, the system folders first), with a bounded fuzz over mutated answers;
// local folders the answer lacks deleted with their contents and id mappings; contact photos
// recorded for upload; the count of pending changes.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "Context/MapiStoreFolders.h"
#include "IdMap/IdMapper.h"
#include "SynchronizerFixture.h"
#include "Sync/ChangeRecord.h"
#include "TestSeed.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

// Wraps the given folders in a complete answer under USER_ROOT. That root is a folder element
// itself, so folder counts come out one higher than the folders passed in.
std::wstring Answer(const std::wstring &rootFolders)
{
    return L"<soap:Envelope xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Body>"
           L"<SyncResponse xmlns='urn:korvexMail' token='9'><folder id='1' name='USER_ROOT'>" +
           rootFolders + L"</folder></SyncResponse></soap:Body></soap:Envelope>";
}

// The ids go into the markup unescaped, and an empty id yields an empty attribute, not a missing
// one.
std::wstring Folders(const std::vector<std::wstring> &ids)
{
    std::wstring out;
    for (const std::wstring &id : ids) {
        out += L"<folder id='" + id + L"' name='f" + id + L"'/>";
    }
    return out;
}

class SynchronizerHousekeeping : public SynchronizerTest {
protected:
    // Sees the direct children of USER_ROOT and nothing deeper, which is the level the reordering
    // works on.
    std::vector<std::wstring> RootOrder(IXMLDOMDocument2 *document)
    {
        return Attributes(document, L"//mail:folder[@name='USER_ROOT']/mail:folder", L"id");
    }
    // Counts folders at any depth, the root included. Attributes returns an entry for a node
    // without the attribute too, so a folder without an id is counted.
    size_t FolderCount(IXMLDOMDocument2 *document) { return Attributes(document, L"//mail:folder", L"id").size(); }
};

// Folders with ids 2 to 16 move to the front in rising order, and the rest keep their relative
// order behind them. With repeated ids just the first of each moves: 9, 5, 9, 5 becomes 5, 9
// followed by the remaining 9, 5. The id is matched as text, so "07" is not 7.
TEST_F(SynchronizerHousekeeping, SystemFoldersComeFirstInIdOrder)
{
    using Ids = std::vector<std::wstring>;
    struct Case {
        const char *name;
        Ids before;
        Ids after;
    } cases[] = {
        {"the example", {L"7", L"100", L"2", L"15"}, {L"2", L"7", L"15", L"100"}},
        {"already in order", {L"2", L"3", L"16", L"17"}, {L"2", L"3", L"16", L"17"}},
        {"outside 2 to 16 kept in place", {L"300", L"1", L"17", L"16", L"200"}, {L"16", L"300", L"1", L"17", L"200"}},
        {"repeated ids", {L"9", L"5", L"9", L"5"}, {L"5", L"9", L"9", L"5"}},
        {"non-numeric ids", {L"x", L"4", L"", L"07"}, {L"4", L"x", L"", L"07"}},
        {"none", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Util::ScopedInterface<IXMLDOMDocument2> answer(Parse(Answer(Folders(c.before))));
        ASSERT_TRUE(answer);
        EXPECT_EQ(S_OK, m_sync->_ProcessFolderOrder(answer.Get()));
        EXPECT_EQ(c.after, RootOrder(answer.Get()));
    }
}

TEST_F(SynchronizerHousekeeping, FolderOrderOfOddAnswers)
{
    // A first folder without an id stops the reordering.
    Util::ScopedInterface<IXMLDOMDocument2> noId(Parse(Answer(L"<folder name='x'/><folder id='3'/>")));
    ASSERT_TRUE(noId);
    // The failure must not cost any content: the root and its two folders are still there.
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_sync->_ProcessFolderOrder(noId.Get()));
    EXPECT_EQ(3u, FolderCount(noId.Get()));
    // Nested system folders stay where they are; no root leaves the answer alone.
    Util::ScopedInterface<IXMLDOMDocument2> nested(
        Parse(Answer(L"<folder id='100'><folder id='2'/></folder><folder id='5'/>")));
    ASSERT_TRUE(nested);
    EXPECT_EQ(S_OK, m_sync->_ProcessFolderOrder(nested.Get()));
    // Folder 2 lies inside folder 100 and so does not move; 5 is the one system folder at the top
    // level and goes ahead of 100.
    EXPECT_EQ((std::vector<std::wstring>{L"5", L"100"}), RootOrder(nested.Get()));
    Util::ScopedInterface<IXMLDOMDocument2> noRoot(
        Parse(L"<SyncResponse xmlns='urn:korvexMail'><folder id='7'/><folder id='2'/></SyncResponse>"));
    ASSERT_TRUE(noRoot);
    EXPECT_EQ(S_OK, m_sync->_ProcessFolderOrder(noRoot.Get()));
    EXPECT_EQ((std::vector<std::wstring>{L"7", L"2"}), Attributes(noRoot.Get(), L"//mail:folder", L"id"));
    // Ten thousand folders.
    std::vector<std::wstring> many;
    // Written in falling order, so the system folders start near the very end and each has to
    // travel past thousands of others.
    for (int i = 10000; i > 0; --i) {
        many.push_back(std::to_wstring(i));
    }
    Util::ScopedInterface<IXMLDOMDocument2> big(Parse(Answer(Folders(many))));
    ASSERT_TRUE(big);
    EXPECT_EQ(S_OK, m_sync->_ProcessFolderOrder(big.Get()));
    const std::vector<std::wstring> order = RootOrder(big.Get());
    ASSERT_EQ(10000u, order.size());
    // Ids 2 to 16 are fifteen folders and fill positions 0 to 14. Position 15 then holds 10000,
    // the first of the untouched rest, and id 1 stays last because it is below the range.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(std::to_wstring(i + 2), order[i]);
    }
    EXPECT_EQ(L"10000", order[15]);
    EXPECT_EQ(L"1", order.back());
}

// The first folder named Conversations goes, at whatever depth it lies and with what it contains.
// The expected folder counts include USER_ROOT, so 2 means the root and one folder.
TEST_F(SynchronizerHousekeeping, TheConversationsFolderIsRemovedFromTheAnswer)
{
    struct Case {
        const char *name;
        std::wstring folders;
        size_t conversationsAfter;
        size_t foldersAfter;
    } cases[] = {
        {"one", L"<folder id='2' name='Inbox'/><folder id='20' name='Conversations'><m id='5'/></folder>", 0, 2},
        {"nested", L"<folder id='2' name='Inbox'><folder id='21' name='Conversations'/></folder>", 0, 2},
        {"none", L"<folder id='2' name='Inbox'/>", 0, 2},
        {"two: the first goes", L"<folder id='20' name='Conversations'/><folder id='22' name='Conversations'/>", 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Util::ScopedInterface<IXMLDOMDocument2> answer(Parse(Answer(c.folders)));
        ASSERT_TRUE(answer);
        m_sync->_ProcessConversations(answer.Get());
        EXPECT_EQ(c.conversationsAfter, Attributes(answer.Get(), L"//mail:folder[@name='Conversations']", L"id").size());
        EXPECT_EQ(c.foldersAfter, FolderCount(answer.Get()));
    }
    // An answer without a SyncResponse element is left as it is.
    Util::ScopedInterface<IXMLDOMDocument2> other(Parse(L"<a xmlns='urn:korvexMail'><b/></a>"));
    ASSERT_TRUE(other);
    m_sync->_ProcessConversations(other.Get());
    EXPECT_EQ(S_OK, m_sync->_ProcessFolderOrder(other.Get()));
    // The element has no such attribute; the query still yields one entry for it, which is enough
    // to show that the element survived.
    EXPECT_EQ(1u, Attributes(other.Get(), L"//mail:b", L"x").size());
}

// Mutated answers: whatever parses is cleaned without losing a folder other than Conversations.
TEST_F(SynchronizerHousekeeping, BoundedFuzzOfMutatedAnswers)
{
    // The seed already holds the awkward shapes: a folder inside Conversations, a second
    // USER_ROOT, system folders out of order and an id that is not a number.
    const std::wstring seed = Answer(L"<folder id='7' name='a'/><folder id='100' name='Conversations'>"
                                     L"<folder id='3' name='b'/></folder><folder id='2' name='c'><m id='4'/></folder>"
                                     L"<folder id='15' name='USER_ROOT'/><folder id='x' name='d'/>");
    const wchar_t fragments[][32] = {L"<folder id='5'/>", L"</folder>", L"<folder name='USER_ROOT'>", L"'", L"id='16'",
                                  L"name='Conversations'", L"<", L">", L"\"", L"&amp;", L"<m id='1'/>"};
    std::mt19937 random(TestSeed(61));
    int parsed = 0;
    for (int round = 0; round < 400; ++round) {
        std::wstring text = seed;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The text cannot run empty, which would make this a division by zero: four edits
            // erase at most 48 characters, far fewer than the seed has.
            const size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                // Erases 1 to 12 characters; a count that reaches past the end is cut off there.
                text.erase(at, 1 + random() % 12);
                break;
            case 1:
                text.insert(at, fragments[random() % (sizeof(fragments) / sizeof(fragments[0]))]);
                break;
            default:
                // Repeats up to 39 characters of the text at another place. substr makes a copy
                // first, so inserting into the same string is sound.
                text.insert(at, text.substr(random() % text.size(), random() % 40));
                break;
            }
        }
        Util::ScopedInterface<IXMLDOMDocument2> answer(Parse(text));
        // Most mutations break the markup and are skipped here, so the counter below tells how
        // many rounds really tested something.
        if (!answer) {
            continue;
        }
        ++parsed;
        const size_t before = FolderCount(answer.Get());
        const size_t conversations = Attributes(answer.Get(), L"//mail:folder[@name='Conversations']", L"id").size();
        m_sync->_ProcessConversations(answer.Get());
        const size_t afterConversations = FolderCount(answer.Get());
        // Without a Conversations folder nothing may go. With one, its nested folders go along, so
        // the loss is bounded just by the total. The values are unsigned, so a count that grew
        // would wrap to a huge number and fail as well.
        EXPECT_LE(before - afterConversations, conversations ? before : 0u) << round;
        // The result is not checked, since a mutated answer may have a first folder without an id.
        // The folder count has to hold either way, because reordering moves folders and drops
        // none.
        m_sync->_ProcessFolderOrder(answer.Get());
        EXPECT_EQ(afterConversations, FolderCount(answer.Get())) << round;
    }
    // About one mutation in twenty still parses; a fuzz that parsed next to nothing tested nothing.
    EXPECT_GE(parsed, 5);
}

// A small tree with its id mappings: Kept (100) holds item 1000, Gone (101) holds 1001 and 1002,
// and Below (102), inside Gone, holds 1003.
class DelegateFolders : public SynchronizerHousekeeping {
protected:
    void SetUp() override
    {
        SynchronizerHousekeeping::SetUp();
        Mapi::IdMapper *mapper = m_context->GetIdMapper();
        ASSERT_TRUE(mapper);
        m_kept = Folder(m_ipm.Get(), L"Kept", 100);
        m_gone = Folder(m_ipm.Get(), L"Gone", 101);
        m_below = Folder(m_gone.Get(), L"Below", 102);
        mapper->Put(100, m_kept.Get(), 0);
        mapper->Put(101, m_gone.Get(), 0);
        mapper->Put(102, m_below.Get(), 0);
        struct Item {
            IMAPIFolder *folder;
            long id;
        } items[] = {{m_kept.Get(), 1000}, {m_gone.Get(), 1001}, {m_gone.Get(), 1002}, {m_below.Get(), 1003}};
        for (const Item &item : items) {
            // The entry ids are kept next to the mapping so that a test can check the store and
            // the map separately.
            Bytes eid = Message(item.folder, L"item " + std::to_wstring(item.id), item.id);
            SBinary bin = Bin(eid);
            mapper->Put(item.id, &bin, 0);
            m_items.push_back(eid);
        }
    }
    void TearDown() override
    {
        // The folder pointers are released before the base class closes the store they belong to.
        m_kept = m_gone = m_below = ComPtr<IMAPIFolder>();
        SynchronizerHousekeeping::TearDown();
    }
    // Tells whether the store can still open the entry. The object itself is not needed and is
    // released at once.
    bool Opens(const Bytes &eid)
    {
        ULONG type = 0;
        LPUNKNOWN object = nullptr;
        const HRESULT hr = StoreP()->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())),
                                               nullptr, 0, &type, &object);
        if (object) {
            object->Release();
        }
        return SUCCEEDED(hr);
    }
    ComPtr<IMAPIFolder> m_kept, m_gone, m_below;
    std::vector<Bytes> m_items;
};

TEST_F(DelegateFolders, FoldersTheAnswerLacksGoWithTheirContentsAndMappings)
{
    // The entry ids are read while the folders still exist, and the pointers are then dropped so
    // that the test holds neither folder open during the deletion.
    const Bytes gone = P::EntryIdOf(m_gone.Get());
    const Bytes below = P::EntryIdOf(m_below.Get());
    m_gone = m_below = ComPtr<IMAPIFolder>();
    // The answer lists 100 and an unmapped 7. Folder 101 is missing from it and goes with its
    // items, its subfolder and the subfolder's item; the 7 has no effect.
    m_sync->RemoveNonExistentFolders({100, 7});
    Mapi::IdMapper *mapper = m_context->GetIdMapper();
    for (long id : {101L, 102L, 1001L, 1002L, 1003L}) {
        EXPECT_FALSE(mapper->Contains(id)) << id;
    }
    EXPECT_TRUE(mapper->Contains(100));
    EXPECT_TRUE(mapper->Contains(1000));
    EXPECT_FALSE(Opens(gone));
    EXPECT_FALSE(Opens(below));
    // Item 0 lies in the kept folder; the items from index 1 on were in Gone or Below.
    EXPECT_TRUE(Opens(m_items[0]));
    for (size_t i = 1; i < m_items.size(); ++i) {
        EXPECT_FALSE(Opens(m_items[i])) << i;
    }
    EXPECT_TRUE(LogHas(L"could not find folder with id(101) in the response for this delegate store, deleting..."));
}

TEST_F(DelegateFolders, AnAnswerWithoutFoldersDeletesNothing)
{
    // An empty set is taken as an answer that says nothing about folders, not as one that lacks
    // them all. Read the other way, it would empty the store.
    m_sync->RemoveNonExistentFolders({});
    Mapi::IdMapper *mapper = m_context->GetIdMapper();
    for (long id : {100L, 101L, 102L, 1000L, 1001L, 1002L, 1003L}) {
        EXPECT_TRUE(mapper->Contains(id)) << id;
    }
    for (const Bytes &item : m_items) {
        EXPECT_TRUE(Opens(item));
    }
    // An id the map does not know is nothing to delete.
    m_sync->DeleteItem(4242);
    m_sync->DeleteSubFoldersAndMessages(4242);
    EXPECT_TRUE(mapper->Contains(101));
}

TEST_F(DelegateFolders, AnAnswerOfAHundredThousandFoldersThatListsThemAllKeepsThem)
{
    // The ids from 1 to 100,000 include the mapped folders 100, 101 and 102, so none of them
    // counts as missing despite the size of the set.
    std::set<long> ids;
    for (long id = 1; id <= 100000; ++id) {
        ids.insert(id);
    }
    m_sync->RemoveNonExistentFolders(ids);
    Mapi::IdMapper *mapper = m_context->GetIdMapper();
    for (long id : {100L, 101L, 102L, 1001L, 1003L}) {
        EXPECT_TRUE(mapper->Contains(id)) << id;
    }
}

TEST_F(SynchronizerHousekeeping, ContactsWithAPhotoGetAContentEditForTheirUpload)
{
    EXPECT_EQ(0, m_sync->GetClientChangeItemCount());
    ComPtr<IMAPIFolder> contacts(
        m_context->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::Contacts, L"Contacts", nullptr));
    ASSERT_TRUE(contacts);
    // With no contacts in the folder yet the call still succeeds, and the log says that this is no
    // error.
    EXPECT_EQ(S_OK, m_sync->CreateLocalContactPhotoChangeRecords());
    EXPECT_TRUE(LogHas(L"nothing to do, this is ok"));
    struct Contact {
        const wchar_t *name;
        int picture;  // -1: none
        long id;
    } people[] = {{L"With photo", 1, 600}, {L"No photo", 0, 601}, {L"Unknown", -1, 602}, {L"Second photo", 1, 603}};
    std::vector<Bytes> ids;
    for (const Contact &c : people) {
        // The entry ids are stored in the order of the table, so ids[0] and ids[3] are the
        // contacts with a photo.
        ids.push_back(Message(contacts.Get(), c.name, c.id, L"IPM.Contact"));
        // Covers three states of the picture property: true, false, and not there at all. The last
        // must be treated like false.
        if (c.picture >= 0) {
            ComPtr<IMessage> m = P::OpenMessage(StoreP(), ids.back());
            SPropValue v{};
            v.ulPropTag = Tag(NamedProps::PidLidHasPicture, PT_BOOLEAN);
            v.Value.b = c.picture;
            ASSERT_EQ(S_OK, m->SetProps(1, &v, nullptr));
            ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        }
    }
    EXPECT_EQ(S_OK, m_sync->CreateLocalContactPhotoChangeRecords());
    // The count is that of the records the store holds (the Contacts folder's creation among them).
    size_t records = 0;
    for (const Stored &stored : StoredRecords()) {
        // Messages of other classes among the stored ones are left out of the count.
        records += stored.messageClass == Sync::kChangeRecordClass ? 1 : 0;
    }
    EXPECT_EQ(static_cast<int>(records), m_sync->GetClientChangeItemCount());
    // Exactly one content edit per contact with a photo; the two others get no record.
    EXPECT_EQ(std::vector<long>{CO_Edit}, OpsOf(ids[0]));
    EXPECT_EQ(std::vector<long>{CO_Edit}, OpsOf(ids[3]));
    EXPECT_TRUE(OpsOf(ids[1]).empty());
    EXPECT_TRUE(OpsOf(ids[2]).empty());
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

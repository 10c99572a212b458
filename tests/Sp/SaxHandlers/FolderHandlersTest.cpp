// Folders of sync answers: the hierarchy of the test server's initial answer, renames that take a
// sibling's name, parents the store does not hold, moves below a folder itself, grants and the
// rights letters, folder flags, wiki and document folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include "HandlerStoreFixture.h"
#include "Context/MapiStoreFolders.h"
#include "Mapi/Folder.h"
#include "Mapi/MailFolder.h"
#include "Requests/SyncRequest.h"
#include "SaxHandlers/FolderSyncServerChangesSAXHandler.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using Sync::SaxHandlers::InitialSyncSAXHandler;
using Sync::SaxHandlers::SyncSAXHandler;

// Gives the tests a mapped parent folder and a one-call way to apply folder elements. The usual
// path is to map a few folders below m_top, pass elements to Delta, and read the result back by
// server id through Mapped, so that what is checked is what the handler left in the store. Tests
// of the initial sync, of links, of delegates and of the single-folder sync build their own
// handlers instead.
class HandlerFolders : public HandlerStoreTest {
protected:
    // A mapped folder "Top" (500) under the IPM subtree, the parent of the cases' folders.
    void SetUp() override
    {
        // The base class goes first, because MappedFolder and m_ipm need the store it sets up.
        HandlerStoreTest::SetUp();
        m_top = MappedFolder(m_ipm.Get(), L"Top", 500);
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the folder pointer goes before the base class takes down
        // what it came from.
        m_top = ComPtr<IMAPIFolder>();
        HandlerStoreTest::TearDown();
    }
    // Applies a delta answer of these elements; its result.
    HRESULT Delta(const std::string &inner, std::vector<std::wstring> *failures = nullptr)
    {
        // The handler lives for this one call, so its failure lines have to be copied out before
        // the return. A new handler per call also lets two Delta calls stand for two syncs in a
        // row.
        HandlerHold<TestDeltaHandler> handler(NewDelta());
        Init(handler.handler);
        const HRESULT hr = Feed(handler.handler, SyncEnvelope(inner));
        // Callers that expect no failures leave the pointer null. Otherwise the vector is
        // replaced, not added to.
        if (failures) {
            *failures = handler->GetFailureLines();
        }
        return hr;
    }
    // Compares the whole name, case included.
    bool Has(const std::vector<std::wstring> &names, const std::wstring &name)
    {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    ComPtr<IMAPIFolder> m_top;
};

TEST_F(HandlerFolders, TheServersHierarchyGetsItsClassesSkipsWikisAndKeepsThePublicGrant)
{
    // The changes are made on the test server, which hands back the new ids in the order of the
    // operations: ids[0] is the task folder, ids[1] the wiki.
    const std::vector<long> ids = ChangeIds(
        "[{\"op\": \"add_folder\", \"path\": \"/Plans\", \"view\": \"task\"},"
        " {\"op\": \"add_folder\", \"path\": \"/Inbox/Team Wiki\", \"view\": \"wiki\"}]");
    ASSERT_EQ(2u, ids.size());
    // A second call, because the grant has to name the id that the first one returned.
    ChangeIds("[{\"op\": \"grant\", \"id\": " + std::to_string(ids[0]) + ", \"grants\": [{\"gt\": \"pub\", \"perm\": \"r\"}]}]");
    Sync::SyncAnswer answer;
    Rpc::SyncRequest request(nullptr);
    // The answer is received first and parsed afterwards, so the hierarchy pass below reads what
    // the server held after both changes.
    ASSERT_EQ(S_OK, Sync::SyncAnswer::Receive(*m_sync->GetConnection(), request, nullptr, answer));
    HandlerHold<InitialSyncSAXHandler> handler(
        new InitialSyncSAXHandler(StoreP(), m_sync->GetConnection(), 0, 0, 1, nullptr, Sync::SaxHandlers::kHierarchyPass));
    Init(handler.handler);
    ASSERT_EQ(S_OK, answer.Parse(handler.handler, {}));
    EXPECT_TRUE(handler->GetFailureLines().empty());
    // The first four ids are folders the server has from the start; ids[0] shows that a new folder
    // gets its class from its view, "task" giving IPF.Task.
    const struct {
        long id;
        const wchar_t *containerClass;
    } classes[] = {{2, L"IPF.Note"}, {10, L"IPF.Appointment"}, {7, L"IPF.Contact"}, {15, L"IPF.Task"}, {ids[0], L"IPF.Task"}};
    for (const auto &c : classes) {
        SCOPED_TRACE(c.id);
        ComPtr<IMAPIProp> folder = Mapped(c.id);
        ASSERT_TRUE(folder);
        EXPECT_EQ(c.containerClass, P::Text(folder.Get(), PR_CONTAINER_CLASS_W));
    }
    EXPECT_EQ(L"Plans", P::Text(Mapped(ids[0]).Get(), PR_DISPLAY_NAME_W));
    // The wiki is no folder here: a hidden marker in the Inbox keeps its name.
    ComPtr<IMAPIProp> inbox = Mapped(2);
    // The id of the wiki is mapped like a folder's, but to a message, which is why a message class
    // can be read from it.
    ComPtr<IMAPIProp> marker = Mapped(ids[1]);
    ASSERT_TRUE(marker);
    EXPECT_EQ(L"IPM.Korvex.Reserved.Folder.Name", P::Text(marker.Get(), PR_MESSAGE_CLASS_W));
    EXPECT_EQ(L"Team Wiki", P::Text(marker.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(P::EntryIdOf(inbox.Get()), P::Binary(marker.Get(), PR_PARENT_ENTRYID));
    EXPECT_FALSE(Has(SubFolderNames(static_cast<IMAPIFolder *>(inbox.Get())), L"Team Wiki"));
    // The public grant.
    ComPtr<IMAPIFolder> plans(static_cast<IMAPIFolder *>(Mapped(ids[0]).Detach()));
    const ACL acl = Mapi::Folder(plans.Get(), StoreP()).Acl();
    ASSERT_EQ(1u, acl.size());
    // The grant named only a type and a right. The handler supplies the fixed id and the name of
    // the public grantee, and "r" becomes the bit 0x01.
    EXPECT_EQ(L"99999999-9999-9999-9999-999999999999", acl[0].granteeId);
    EXPECT_EQ(L"Public", acl[0].granteeName);
    EXPECT_EQ(ACLEntry::GranteePublic, acl[0].granteeType);
    EXPECT_EQ(0x01u, acl[0].rights);
}

// The server's Sent folder takes the store's own, which the user renamed, while a folder of the
// user's has the special name: that folder gives way, its new name is recorded for the server,
// and the special folder gets its name.
TEST_F(HandlerFolders, ASpecialFolderWhoseNameAnotherFolderHasTakesItAndTheOtherIsRecordedRenamed)
{
    const std::wstring sentName = Mail::Folder::GetFolderName(5);
    ASSERT_FALSE(sentName.empty());
    ComPtr<IMAPIFolder> sent(m_context->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::SentItems,
                                                                              nullptr, nullptr));
    ASSERT_TRUE(sent);
    // Plays the user's rename, and has to be saved before the new folder is made: only then is the
    // special name free for it under the same parent.
    P::SetText(sent.Get(), PR_DISPLAY_NAME_W, L"Sent by me");
    ASSERT_EQ(S_OK, sent->SaveChanges(KEEP_OPEN_READWRITE));
    ComPtr<IMAPIFolder> parent = P::OpenFolder(StoreP(), P::Binary(sent.Get(), PR_PARENT_ENTRYID));
    ASSERT_TRUE(parent);
    // Kept as an entry id, because the name of this folder is about to change and it has no server
    // id to find it by.
    const Bytes mine = P::EntryIdOf(P::NewFolder(parent.Get(), sentName).Get());
    Sync::SyncAnswer answer;
    Rpc::SyncRequest request(nullptr);
    ASSERT_EQ(S_OK, Sync::SyncAnswer::Receive(*m_sync->GetConnection(), request, nullptr, answer));
    HandlerHold<InitialSyncSAXHandler> handler(
        new InitialSyncSAXHandler(StoreP(), m_sync->GetConnection(), 0, 0, 1, nullptr, Sync::SaxHandlers::kHierarchyPass));
    Init(handler.handler);
    ASSERT_EQ(S_OK, answer.Parse(handler.handler, {}));
    EXPECT_TRUE(handler->GetFailureLines().empty());
    ComPtr<IMAPIProp> mapped = Mapped(5);
    ASSERT_TRUE(mapped);
    // The server's folder 5 is tied to the folder the store already had; no second Sent folder is
    // made for it.
    EXPECT_EQ(P::EntryIdOf(sent.Get()), P::EntryIdOf(mapped.Get()));
    EXPECT_EQ(sentName, P::Text(mapped.Get(), PR_DISPLAY_NAME_W));
    const std::wstring given = P::Text(P::OpenFolder(StoreP(), mine).Get(), PR_DISPLAY_NAME_W);
    EXPECT_NE(sentName, given);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix:
    // the name given is the old one with something after it.
    EXPECT_EQ(0u, given.rfind(sentName, 0)) << "the folder in the way keeps its name with a number";
    // Exactly one record, an edit: the rename made by the handler is queued once, like a rename by
    // the user.
    EXPECT_EQ(std::vector<long>{Sync::CO_Edit}, OpsOf(mine));
}

TEST_F(HandlerFolders, ARenameToASiblingsNameGivesTheSiblingTheNextFreeNumber)
{
    // The names move on with each answer. After the first, 501 is "Reports" and 502 "Reports1".
    // After the second, 503 is "Reports" and 501 has to give way; "Reports1" is still held by 502,
    // so it becomes "Reports2".
    ComPtr<IMAPIFolder> renamed = MappedFolder(m_top.Get(), L"Drafts 2024", 501);
    ComPtr<IMAPIFolder> sibling = MappedFolder(m_top.Get(), L"Reports", 502);
    ComPtr<IMAPIFolder> third = MappedFolder(m_top.Get(), L"Old reports", 503);
    ASSERT_EQ(S_OK, Delta("<folder id=\"501\" l=\"500\" name=\"Reports\" ms=\"950\"/>"));
    EXPECT_EQ(L"Reports", P::Text(Mapped(501).Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(L"Reports1", P::Text(Mapped(502).Get(), PR_DISPLAY_NAME_W));
    // The ms attribute of the element is stored as the folder's revision; the last answer of this
    // test relies on it.
    EXPECT_EQ(L"950", RevisionOf(Mapped(501).Get()));
    // With "Reports1" taken the next one that has to give way takes "Reports2".
    ASSERT_EQ(S_OK, Delta("<folder id=\"503\" l=\"500\" name=\"Reports\" ms=\"951\"/>"));
    EXPECT_EQ(L"Reports", P::Text(Mapped(503).Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(L"Reports2", P::Text(Mapped(501).Get(), PR_DISPLAY_NAME_W));
    // A change the folder already took moves nothing.
    ASSERT_EQ(S_OK, Delta("<folder id=\"501\" l=\"502\" name=\"Reports2\" ms=\"950\"/>"));
    // Folder 501 still has revision 950 from the first answer, and the last one brings 950 again.
    // Its l="502" is therefore not applied and the parent stays 500.
    EXPECT_EQ(500, ParentServerId(Mapped(501).Get()));
}

TEST_F(HandlerFolders, AFolderWhoseParentTheStoreLacksIsRecordedSkippedAndLeftForTheRepair)
{
    ComPtr<IMAPIFolder> moving = MappedFolder(m_top.Get(), L"Moving", 503);
    // Gives 601 a parent id that is mapped, but to a message: finding the id in the map is not
    // enough, it has to lead to a folder.
    MappedMessage(m_top.Get(), L"not a folder", 504);
    std::vector<std::wstring> failures;
    // Checked beforehand, so that the flag found at the end must come from this answer.
    ASSERT_FALSE(StoreFlag(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS));
    ASSERT_EQ(S_OK, Delta("<folder id=\"600\" l=\"999\" name=\"Orphan\"/>"
                          "<folder id=\"601\" l=\"504\" name=\"Below a message\"/>"
                          "<folder id=\"602\" l=\"602\" name=\"Below itself\"/>"
                          "<folder id=\"503\" l=\"998\" name=\"Moving\" ms=\"960\"/>"
                          "<folder id=\"603\" l=\"500\" name=\"Fine\" ms=\"961\"/>",
                          &failures));
    // One line each for 600, 601, 602 and the move of 503. Folder 603 comes last in the answer and
    // is still made, so a folder that is skipped does not end the pass.
    EXPECT_EQ(4u, failures.size());
    for (long id : {600L, 601L, 602L}) {
        EXPECT_FALSE(Mapped(id)) << id;
    }
    // The move that could not be placed leaves the folder and its revision as they were.
    EXPECT_EQ(500, ParentServerId(Mapped(503).Get()));
    // The revision 960 must not be stored with the move undone: a folder that already has the
    // revision of a change passes over it, so the same move sent again would be lost.
    EXPECT_EQ(L"<none>", RevisionOf(Mapped(503).Get()));
    ASSERT_TRUE(Mapped(603));
    EXPECT_EQ(500, ParentServerId(Mapped(603).Get()));
    EXPECT_TRUE(StoreFlag(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS));
    // The pass succeeds and the token moves on in spite of the four folders, so the flag checked
    // above is what stays in the store to tell of them.
    EXPECT_EQ(L"900", StoreToken());
}

TEST_F(HandlerFolders, AMoveBelowTheFolderItselfOrAroundACycleMovesNothing)
{
    ComPtr<IMAPIFolder> a = MappedFolder(m_top.Get(), L"A", 510);
    // B lies below A from the start, so the first element asks A to move into its own subfolder. C
    // and D start as siblings, and it takes two elements to make a cycle of them.
    ComPtr<IMAPIFolder> b = MappedFolder(a.Get(), L"B", 511);
    ComPtr<IMAPIFolder> c = MappedFolder(m_top.Get(), L"C", 512);
    ComPtr<IMAPIFolder> d = MappedFolder(m_top.Get(), L"D", 513);
    // The elements take effect in the order of the answer. 512 moves below 513 first; when 513
    // then asks to go below 512, it would end up below itself.
    ASSERT_EQ(S_OK, Delta("<folder id=\"510\" l=\"511\" name=\"A\" ms=\"970\"/>"
                          "<folder id=\"512\" l=\"513\" name=\"C\" ms=\"971\"/>"
                          "<folder id=\"513\" l=\"512\" name=\"D\" ms=\"972\"/>"));
    EXPECT_EQ(500, ParentServerId(Mapped(510).Get()));
    EXPECT_EQ(510, ParentServerId(Mapped(511).Get()));
    // The first move of the cycle is made, the one that would close it is not.
    EXPECT_EQ(513, ParentServerId(Mapped(512).Get()));
    EXPECT_EQ(500, ParentServerId(Mapped(513).Get()));
    // One line for 510 and one for 513. The answer as a whole still gives S_OK.
    EXPECT_EQ(2u, Logged(L"folder cannot move into itself or below itself"));
}

TEST_F(HandlerFolders, GrantsBecomeTheFoldersAccessListAndAGuestPasswordStaysOutOfTheClear)
{
    ComPtr<IMAPIFolder> shared = MappedFolder(m_top.Get(), L"Shared", 520);
    // Nine grants, of which five are kept. The others lack something: u-2 has no rights, u-3 no
    // type, u-4 an unknown type, and the last one no grantee id.
    ASSERT_EQ(S_OK, Delta("<folder id=\"520\" l=\"500\" name=\"Shared\" ms=\"980\"><acl>"
                          "<grant gt=\"usr\" kvd=\"u-1\" d=\"ann@example.test\" perm=\"rwidx\"/>"
                          "<grant gt=\"grp\" kvd=\"g-1\" d=\"team@example.test\" perm=\"r\"/>"
                          "<grant gt=\"guest\" kvd=\"visitor@example.test\" pw=\"Pa55-word\" perm=\"r\"/>"
                          "<grant gt=\"all\" perm=\"rw\"/><grant gt=\"pub\" perm=\"r\"/>"
                          "<grant gt=\"usr\" kvd=\"u-2\" d=\"no rights\"/><grant kvd=\"u-3\" d=\"no type\" perm=\"r\"/>"
                          "<grant gt=\"martian\" kvd=\"u-4\" d=\"odd\" perm=\"r\"/><grant gt=\"usr\" perm=\"r\"/>"
                          "</acl></folder>"));
    const ACL acl = Mapi::Folder(static_cast<IMAPIFolder *>(Mapped(520).Get()), StoreP()).Acl();
    // The expected list is in the order of the grants. A group has the same kind as a user and
    // differs in the group flag alone; a guest is named by the address that is also its id. The
    // rights "rwidx" give 0x2F, which is 0x3F without the 0x10 of the letter a.
    const struct {
        const wchar_t *id;
        const wchar_t *name;
        ULONG rights;
        bool group;
        LONG kind;
    } expected[] = {
        {L"u-1", L"ann@example.test", 0x2F, false, ACLEntry::GranteeUser},
        {L"g-1", L"team@example.test", 0x01, true, ACLEntry::GranteeUser},
        {L"visitor@example.test", L"visitor@example.test", 0x01, false, ACLEntry::GranteeGuest},
        {L"00000000-0000-0000-0000-000000000000", L"All authenticated users", 0x03, false, ACLEntry::GranteeAll},
        {L"99999999-9999-9999-9999-999999999999", L"Public", 0x01, false, ACLEntry::GranteePublic},
    };
    // Has to stop the test on a different size, because the loop runs over acl and uses the same
    // index in the expected table.
    ASSERT_EQ(std::size(expected), acl.size());
    for (size_t i = 0; i < acl.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].id, acl[i].granteeId);
        EXPECT_EQ(expected[i].name, acl[i].granteeName);
        EXPECT_EQ(expected[i].rights, acl[i].rights);
        EXPECT_EQ(expected[i].group, acl[i].isGroup);
        EXPECT_EQ(expected[i].kind, acl[i].granteeType);
    }
    // Entry 2 is the guest. Read through the access list, the password comes back as the server
    // sent it.
    EXPECT_EQ(L"Pa55-word", acl[2].password);
    // Builds a tag from the property id behind the name and the plain text type, in place of the
    // multi-valued type the name was looked up with, and reads that property directly without the
    // access list.
    const std::wstring stored =
        P::Text(Mapped(520).Get(), PROP_TAG(PT_UNICODE, PROP_ID(Tag(NamedProps::PR_KORVEX_ACL_GRANTEES_PASSWORD, PT_MV_UNICODE))));
    EXPECT_EQ(std::wstring::npos, stored.find(L"Pa55-word"));
    EXPECT_EQ(0u, Logged(L"Pa55-word"));
    // One for each grant that was dropped. The unknown type gets a line of its own besides,
    // checked next.
    EXPECT_EQ(4u, Logged(L"Invalid grant specified - ignoring it"));
    EXPECT_EQ(1u, Logged(L"unknown grantee-type martian"));
}

TEST_F(HandlerFolders, RightsLettersAndFolderFlags)
{
    // Each letter sets one bit, whatever the order. Repeating a letter adds nothing: "pppp" gives
    // 0x80 and not four times that. Unknown letters are skipped, so "rzq?" keeps the 0x01 of its
    // r.
    const struct {
        const wchar_t *letters;
        ULONG bits;
    } rights[] = {{L"rwidxa", 0x3F}, {L"", 0}, {L"rwidaxcp", 0xFF}, {L"rzq?", 0x01}, {L"pppp", 0x80}};
    for (const auto &r : rights) {
        EXPECT_EQ(r.bits, SyncSAXHandler::ConvertRightsToLong(r.letters)) << r.letters;
    }
    EXPECT_EQ(1u, Logged(L"unknown right z"));
    const std::wstring thousand(1000, L'u');
    ComPtr<IMAPIFolder> flagged = MappedFolder(m_top.Get(), L"Flagged", 530);
    const ULONG flagsTag = Tag(NamedProps::PR_KORVEX_FOLDER_FLAGS, PT_UNICODE);
    const ULONG inheritTag = Tag(NamedProps::PR_KORVEX_INHERIT_ACLS, PT_BOOLEAN);
    // An i anywhere in the flags turns inheritance off; without it, or without flags at all, it is
    // on. The "#i" row comes first, so the "u#" row also shows that a folder can be switched back
    // on.
    const struct {
        const char *f;  // null: no attribute
        long inherit;
    } flags[] = {{"#i", 0}, {"u#", 1}, {nullptr, 1}, {"", 1}};
    // Goes up by one with each row, from 990 to 993. With the same revision twice the folder would
    // pass over the second change, and the row would be checking the result of the one before.
    long ms = 990;
    for (const auto &c : flags) {
        SCOPED_TRACE(c.f ? c.f : "none");
        const std::string attribute = c.f ? std::string(" f=\"") + c.f + "\"" : std::string();
        ASSERT_EQ(S_OK, Delta("<folder id=\"530\" l=\"500\" name=\"Flagged\" ms=\"" + std::to_string(ms++) + "\"" +
                              attribute + "/>"));
        ComPtr<IMAPIProp> folder = Mapped(530);
        // Without the attribute only the inheritance is checked; what becomes of the flags stored
        // earlier is left open.
        if (c.f) {
            EXPECT_EQ(std::wstring(c.f, c.f + strlen(c.f)), P::Text(folder.Get(), flagsTag));
        }
        LPSPropValue inherit = nullptr;
        // The property has to be there in every row, so an answer without the attribute must leave
        // a stored value too.
        ASSERT_EQ(S_OK, HrGetOneProp(folder.Get(), inheritTag, &inherit));
        EXPECT_EQ(c.inherit, inherit->Value.b ? 1 : 0);
        MAPIFreeBuffer(inherit);
    }
    ASSERT_EQ(S_OK, Delta("<folder id=\"530\" l=\"500\" name=\"Flagged\" ms=\"999\" f=\"" +
                          std::string(thousand.begin(), thousand.end()) + "\"/>"));
    // A thousand letters come back whole, so long flags are not cut on the way into the store or
    // out of it.
    EXPECT_EQ(thousand, P::Text(Mapped(530).Get(), flagsTag));
}

TEST_F(HandlerFolders, NewFoldersOfADeltaWikisReservedAndDocumentFoldersHiddenButNotes)
{
    ASSERT_EQ(S_OK, Delta("<folder id=\"540\" l=\"500\" name=\"Ideas\" view=\"wiki\"/>"
                          "<folder id=\"541\" l=\"500\" name=\"Papers\" view=\"document\" ms=\"1\"/>"
                          "<folder id=\"542\" l=\"500\" name=\"notes\" view=\"document\" ms=\"2\"/>"
                          "<folder id=\"543\" l=\"500\" name=\"People\" view=\"contact\" ms=\"3\"/>"
                          "<folder id=\"544\" l=\"500\" name=\"Odd\" view=\"hologram\" ms=\"4\"/>"
                          "<folder id=\"545\" l=\"500\" name=\"" + std::string(1000, 'n') + "\" ms=\"5\"/>"));
    // The names under the parent tell a real subfolder from a reserved name: the wiki "Ideas" has
    // a mapped object but is not among them.
    const std::vector<std::wstring> names = SubFolderNames(m_top.Get());
    EXPECT_FALSE(Has(names, L"Ideas"));
    EXPECT_EQ(L"IPM.Korvex.Reserved.Folder.Name", P::Text(Mapped(540).Get(), PR_MESSAGE_CLASS_W));
    // A missing property counts as not hidden, because the value is looked at only after a
    // successful read. The pointer stays null on a failure, which MAPIFreeBuffer accepts.
    auto hidden = [&](long id) {
        LPSPropValue value = nullptr;
        const bool set = SUCCEEDED(HrGetOneProp(Mapped(id).Get(), Sync::SaxHandlers::kPrAttrHidden, &value)) &&
                         value->Value.b;
        MAPIFreeBuffer(value);
        return set;
    };
    EXPECT_TRUE(hidden(541));
    // Both are document folders; the name "notes" is what keeps 542 visible, and it does so in
    // lower case.
    EXPECT_FALSE(hidden(542));
    EXPECT_EQ(L"IPF.StickyNote", P::Text(Mapped(541).Get(), PR_CONTAINER_CLASS_W));
    EXPECT_EQ(L"IPF.Contact", P::Text(Mapped(543).Get(), PR_CONTAINER_CLASS_W));
    // A view the handler does not know gives the class of a mail folder; the folder is made all
    // the same.
    EXPECT_EQ(L"IPF.Note", P::Text(Mapped(544).Get(), PR_CONTAINER_CLASS_W));
    EXPECT_TRUE(Mapped(545));
}

TEST_F(HandlerFolders, AMessageUnderAFoldersIdGoesBeforeTheFolderIsMadeAndLinksNameTheirOwners)
{
    // The entry id is kept because the map will lead from 550 to the new folder, and only this id
    // can still ask for the message.
    const Bytes stray = MappedMessage(m_top.Get(), L"stray", 550);
    HandlerHold<TestDeltaHandler> handler(NewDelta());
    Init(handler.handler);
    ASSERT_EQ(S_OK, Feed(handler.handler,
                         SyncEnvelope("<folder id=\"550\" l=\"500\" name=\"Real\" ms=\"1\"/>"
                                      "<link id=\"551\" owner=\"bob@example.test\" view=\"appointment\"/>"
                                      "<link id=\"552\" owner=\"BOB@example.test\" view=\"message\"/>"
                                      "<link id=\"553\" owner=\"wiki@example.test\" view=\"wiki\"/>"
                                      "<link id=\"554\" owner=\"docs@example.test\" view=\"document\"/>")));
    ComPtr<IUnknown> gone;
    ULONG type = 0;
    // Opened by the old entry id: the message itself has to be gone, not just its mapping.
    EXPECT_FALSE(SUCCEEDED(StoreP()->OpenEntry(static_cast<ULONG>(stray.size()),
                                               reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(stray.data())), nullptr, 0,
                                               &type, gone.Put())));
    ASSERT_TRUE(Mapped(550));
    EXPECT_EQ(L"Real", P::Text(Mapped(550).Get(), PR_DISPLAY_NAME_W));
    // Four links, one owner: "BOB@" differs from "bob@" in case only and is not listed again, the
    // first spelling stays, and the wiki and document links are left out.
    EXPECT_EQ(std::vector<std::wstring>{L"bob@example.test"}, handler->GetMountedShareOwners());
    // "Real" is the only subfolder: the links add nothing under this parent.
    EXPECT_TRUE(SubFolderNames(m_top.Get()).size() == 1u);
}

TEST_F(HandlerFolders, ADelegateFoldersRightsFollowTheServersReadAndPrivateRights)
{
    // This test works in a second store of its own, so it uses that store's mapper and context and
    // not the fixture's Mapper() and StoreP().
    KvxPstTest::Logon pst;
    Store::IStoreContext *context = nullptr;
    ComPtr<IMAPIFolder> ipm;
    ASSERT_TRUE(OpenChangeStore(m_dir.Path() / L"delegate.kdb", pst, context, ipm, false));
    IMsgStore *store = pst.store.Get();
    Mapi::IdMapper *mapper = context->GetIdMapper();
    ComPtr<IMAPIFolder> shared = P::NewFolder(ipm.Get(), L"Shared");
    SetLong(shared.Get(), NamedProps::PR_KORVEX_ID, 700);
    // Starts with no rights, so the "r" of the first answer is a gain.
    Mapi::Folder(shared.Get(), store).Ace(0);
    mapper->Put(700, shared.Get(), 1);
    const Bytes sharedEid = P::EntryIdOf(shared.Get());
    // Opens the folder anew for each look, so that the rights are those the handler saved and not
    // those of a pointer held since before the pass.
    auto fresh = [&] { return P::OpenFolder(store, sharedEid); };
    // Sends one change of rights through a new handler and returns the folders whose messages have
    // to be pulled. The list is returned by value, as the handler goes at the end of the call.
    auto delta = [&](const std::string &rights) {
        auto *made = new TestDeltaHandler(store, m_sync->GetConnection(), &m_start);
        HandlerHold<TestDeltaHandler> handler(made);
        EXPECT_EQ(S_OK, handler->Initialize());
        // Static, so it keeps counting across the calls: 101, 102, 103. Each change is then newer
        // than the revision the folder has.
        static long ms = 100;
        EXPECT_EQ(S_OK, Feed(handler.handler, SyncEnvelope("<folder id=\"700\" name=\"Shared\" perm=\"" + rights +
                                                           "\" ms=\"" + std::to_string(++ms) + "\"/>")));
        return handler->GetNewDelegateFolderIds();
    };
    // Read gained: the folder's messages are pulled after the pass.
    EXPECT_EQ(std::list<long>{700}, delta("r"));
    EXPECT_EQ(0x01u, Mapi::Folder(fresh().Get(), store).Ace());
    // Read lost: the messages go.
    ComPtr<IMessage> held = P::NewMessage(shared.Get());
    P::SetText(held.Get(), PR_SUBJECT_W, L"shared message");
    // The message needs a server id and a mapping, because its loss is checked through the map.
    SetLong(held.Get(), NamedProps::PR_KORVEX_ID, 701);
    mapper->Put(701, held.Get(), 1);
    // Released before the pass that has to remove the message.
    held = ComPtr<IMessage>();
    // "w" has no read right, so there is nothing to pull and the list is empty.
    EXPECT_TRUE(delta("w").empty());
    EXPECT_FALSE(mapper->Contains(701));
    // All item rights before, the private right gained: the permission lists go and the store
    // syncs afresh; the answer's token is not written over that.
    shared = fresh();
    Mapi::Folder(shared.Get(), store).Ace(0x3F);
    // A permission list with one entry, put there only so that its removal can be seen. The same
    // goes for the sync status set on the store below.
    SPropValue rights{};
    rights.ulPropTag = Tag(NamedProps::PR_KORVEX_ACL_RIGHTS, PT_MV_LONG);
    LONG one = 1;
    rights.Value.MVl.cValues = 1;
    rights.Value.MVl.lpl = &one;
    ASSERT_EQ(S_OK, shared->SetProps(1, &rights, nullptr));
    ASSERT_EQ(S_OK, shared->SaveChanges(KEEP_OPEN_READWRITE));
    SPropValue status{};
    status.ulPropTag = Tag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    status.Value.i = 2;
    ASSERT_EQ(S_OK, store->SetProps(1, &status, nullptr));
    ASSERT_EQ(S_OK, store->SaveChanges(KEEP_OPEN_READWRITE));
    // The letters give 0x3F plus 0x80 for the p, which is 0xBF or 191; before, the folder had 0x3F
    // or 63. Those are the two numbers in the log line below.
    delta("rwidxap");
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(fresh().Get(), rights.ulPropTag));
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(store, status.ulPropTag));
    // The answer carried a token, yet none is in the store afterwards. A token left here would let
    // the next sync go on from it instead of starting afresh.
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(store, Tag(NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE)));
    EXPECT_EQ(1u, Logged(L"Folder rights have changed from 63 to 191.  Forcing initial sync."));
    // The last folder pointer into this store goes before the store is closed.
    shared = ComPtr<IMAPIFolder>();
    CloseChangeStore(pst, context, ipm);
}

// The counting pass of the initial family and its log of item counts.
class CountingHandler : public InitialSyncSAXHandler {
public:
    // Needs no connection: the counting pass reads a string the test feeds it.
    explicit CountingHandler(IMsgStore *store)
        : InitialSyncSAXHandler(store, nullptr, 0, 0, 1, nullptr, Sync::SaxHandlers::kCountingPass)
    {
    }
    // Sets the count of the folder listed last, so at least one folder must have been read before;
    // back() of an empty list is undefined.
    void Count(int n) { m_folderCounts.back().count = n; }
};

TEST_F(HandlerFolders, TheCountingPassListsEachFolderAtItsDepthAndLogsItIndented)
{
    HandlerHold<CountingHandler> handler(new CountingHandler(StoreP()));
    Init(handler.handler);
    // Four folders, each inside the one before. The outermost has no name attribute and is still
    // listed, as "ROOT".
    ASSERT_EQ(S_OK, Feed(handler.handler, SyncEnvelope("<folder id=\"11\"><folder id=\"1\" name=\"USER_ROOT\" l=\"11\">"
                                                       "<folder id=\"2\" name=\"Inbox\" l=\"1\"><folder id=\"600\" "
                                                       "name=\"Deep\" l=\"2\"/></folder></folder></folder>")));
    const auto &counts = handler->GetFolderCounts();
    ASSERT_EQ(4u, counts.size());
    std::vector<std::wstring> paths;
    std::vector<int> depths;
    for (const auto &entry : counts) {
        paths.push_back(entry.path);
        depths.push_back(entry.depth);
    }
    // Each entry holds the folder's own name, not the names above it; the place in the tree is
    // told by the depth alone.
    EXPECT_EQ((std::vector<std::wstring>{L"ROOT", L"USER_ROOT", L"Inbox", L"Deep"}), paths);
    // Below the envelope, its body and the SyncResponse.
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6}), depths);
    // "Deep" was read last, so the 7 goes to it.
    handler->Count(7);
    // Drops what the parse logged, so that the lines collected below come from the call that
    // follows.
    m_log->Clear();
    handler->LogFolderItemCounts();
    std::vector<std::wstring> lines;
    for (const Util::LogLine &line : m_log->Lines()) {
        if (line.toMain) {
            lines.push_back(line.text);
        }
    }
    // The first folder, at depth 3, has no indent, and each level below adds one "- ": depth 6
    // gives three. The counts are not summed upwards, so "Inbox" shows 0 with 7 items in the
    // folder below it.
    EXPECT_EQ((std::vector<std::wstring>{L"ROOT [0]", L"- USER_ROOT [0]", L"- - Inbox [0]", L"- - - Deep [7]"}), lines);
    // Nothing was made.
    EXPECT_FALSE(Mapped(600));
}

TEST_F(HandlerFolders, TheFolderSyncReadsItsOwnFolderAndPassesOverDeeperOnes)
{
    ComPtr<IMAPIFolder> synced = MappedFolder(m_top.Get(), L"Synced", 560);
    const std::string answer = SyncEnvelope("<folder id=\"560\" l=\"500\" name=\"Synced\"><folder id=\"561\" "
                                            "l=\"560\" name=\"Child\"/></folder>",
                                            "930");
    {
        // The handler is told which folder it syncs, 560, and the false says that the contents of
        // subfolders are not wanted. The last block runs the same answer with true.
        HandlerHold<Sync::SaxHandlers::FolderSyncServerChangesSAXHandler> handler(
            new Sync::SaxHandlers::FolderSyncServerChangesSAXHandler(StoreP(), nullptr, 0, 560, 0, 1, nullptr, false, 0));
        Init(handler.handler);
        EXPECT_EQ(S_OK, Feed(handler.handler, answer));
        // The child is passed over without an error: the pass gives S_OK and leaves a log line
        // with the depth at which it met the folder.
        EXPECT_FALSE(Mapped(561));
        EXPECT_EQ(1u, Logged(L"Skipping child folder content. Depth = 2"));
    }
    EXPECT_EQ(L"930", StoreToken());
    {
        // An answer for another folder is refused and leaves the token.
        HandlerHold<Sync::SaxHandlers::FolderSyncServerChangesSAXHandler> handler(
            new Sync::SaxHandlers::FolderSyncServerChangesSAXHandler(StoreP(), nullptr, 0, 999, 0, 1, nullptr, false, 0));
        Init(handler.handler);
        // The handler expects 999 and the answer brings 560. The parse fails, and the 931 of that
        // answer must not replace the 930 stored by the pass before.
        EXPECT_TRUE(FAILED(Feed(handler.handler, SyncEnvelope("<folder id=\"560\" l=\"500\" name=\"Synced\"/>", "931"))));
        EXPECT_EQ(L"930", StoreToken());
    }
    {
        // With the sub-folders' contents the whole subtree is built.
        HandlerHold<Sync::SaxHandlers::FolderSyncServerChangesSAXHandler> handler(
            new Sync::SaxHandlers::FolderSyncServerChangesSAXHandler(StoreP(), nullptr, 0, 560, 0, 1, nullptr, true, 0));
        Init(handler.handler);
        EXPECT_EQ(S_OK, Feed(handler.handler, answer));
        // Folder 561 was in this same answer the first time and was not made, so it is the changed
        // argument that brings it in.
        ASSERT_TRUE(Mapped(561));
        EXPECT_EQ(560, ParentServerId(Mapped(561).Get()));
    }
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

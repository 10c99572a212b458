// The push of a run against the test server: the order of the records' requests, a create and a
// delete between two syncs, the server's refusals and their notices, uploads over the limit, the
// Notes folder's view, the sent-mail filter followed locally, and creates whose answer was lost.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <ctime>

#include "../Provider/GalBesEdition.h"
#include "ChildProcess.h"
#include "DeltaSyncFixture.h"
#include "KillHarness.h"
#include "Mapi/ItemTags.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Sync/ChangeClock.h"
#include "Sync/FailureReports.h"
#include "Sync/InFlightCreates.h"
#include "Sync/ItemChangeRecords.h"
#include "Mapi/NamedPropsManager.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

constexpr ULONG kInternetMessageId = PROP_TAG(PT_UNICODE, 0x1035);

class SynchronizerPush : public DeltaSyncTest {
protected:
    void SetUp() override
    {
        DeltaSyncTest::SetUp();
        ResetFailureReportSender();
        MakeSyncIssuesFolders(m_issues);
    }
    void TearDown() override
    {
        m_issues = SyncIssuesFolders();
        DeltaSyncTest::TearDown();
    }
    size_t Notices(IMAPIFolder *folder, const wchar_t *subject) { return Reports(folder, subject).size(); }
    // A new session of the account (it reads the account's information when it signs in) and a
    // synchronizer over it.
    void SignIn()
    {
        DropSynchronizer();
        Rpc::UserSession::ReleaseSharedSessions();
        ASSERT_TRUE(Rpc::UserSession::CreateInstance(kProfile, m_account.c_str(), L"secret", m_server.Host().c_str(),
                                                     m_server.Port(), FALSE, 1, nullptr, false, 0, FALSE));
        const Mapi::ProfileParams params = ServerParams();
        NewSynchronizer(&params);
        ASSERT_NE(nullptr, m_sync->GetConnection());
    }
    // The bodies of this process's requests since the case began, in order, with their calls.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> out;
        for (const Json::Value &record : Calls("")) {
            out.push_back(record["call"].asString() + " " + record["body"].asString());
        }
        return out;
    }
    // Where in the requests the first one holding every fragment lies; -1 for none.
    static int Position(const std::vector<std::string> &sent, std::initializer_list<std::string> fragments)
    {
        for (size_t i = 0; i < sent.size(); ++i) {
            bool all = true;
            for (const std::string &fragment : fragments) {
                all = all && sent[i].find(fragment) != std::string::npos;
            }
            if (all) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // An associated tag message of the local Inbox, recorded as created.
    Bytes TagHere(const std::wstring &name)
    {
        ComPtr<IMessage> tag = P::NewMessage(Inbox(), MAPI_ASSOCIATED);
        P::SetText(tag.Get(), PR_MESSAGE_CLASS_W, L"IPM.Korvex.Tag");
        P::SetText(tag.Get(), PR_DISPLAY_NAME_W, name);
        EXPECT_EQ(S_OK, tag->SaveChanges(KEEP_OPEN_READWRITE));
        Bytes eid = P::EntryIdOf(tag.Get());
        SBinary bin = Bin(eid);
        EXPECT_TRUE(ChangeManager(StoreP()).CreateItem(&bin));
        return eid;
    }
    long KorvexIdOf(const Bytes &eid)
    {
        ComPtr<IMessage> message = P::OpenMessage(StoreP(), eid);
        return message ? P::Long(message.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)) : -2;
    }
    size_t ContentsCount(IMAPIFolder *folder) { return P::EntryIds(P::Contents(folder, 0).Get()).size(); }
    // A contact made here, filed as "last, first" as the client files a new contact, with the
    // address unless it is empty, and recorded as created.
    Bytes ContactHere(IMAPIFolder *folder, const std::wstring &first, const std::wstring &last,
                      const std::wstring &address)
    {
        const Bytes eid = Message(folder, first + L" " + last, 0, L"IPM.Contact");
        ComPtr<IMessage> contact = P::OpenMessage(StoreP(), eid);
        P::SetText(contact.Get(), PR_DISPLAY_NAME_W, first + L" " + last);
        P::SetText(contact.Get(), PR_GIVEN_NAME_W, first);
        P::SetText(contact.Get(), PR_SURNAME_W, last);
        P::SetText(contact.Get(), Tag(NamedProps::PidLidFileUnder, PT_UNICODE), last + L", " + first);
        if (!address.empty()) {
            P::SetText(contact.Get(), Tag(NamedProps::PidLidEmail1EmailAddress, PT_UNICODE), address);
        }
        EXPECT_EQ(S_OK, contact->SaveChanges(KEEP_OPEN_READWRITE));
        SBinary bin = Bin(eid);
        EXPECT_TRUE(ChangeManager(StoreP()).CreateItem(&bin));
        return eid;
    }
    // The server's contacts with the last name.
    std::vector<Json::Value> ServerContacts(const std::wstring &last)
    {
        std::vector<Json::Value> out;
        const Json::Value box = Mailbox();
        for (const Json::Value &item : box["items"]) {
            if (item["kind"].asString() == "contact" && item["attrs"]["lastName"].asString() == Narrow(last)) {
                out.push_back(item);
            }
        }
        return out;
    }
    // The server folder an item of the mailbox dump is in (null when there is none).
    Json::Value ServerFolder(const Json::Value &item)
    {
        const Json::Value box = Mailbox();
        for (const Json::Value &folder : box["folders"]) {
            if (folder["id"].asInt64() == item["folder"].asInt64()) {
                return folder;
            }
        }
        return Json::Value();
    }

    SyncIssuesFolders m_issues;
};

TEST_F(SynchronizerPush, TagsGoFirstThenChangeOrderWithCalendarDeletesInPlaceAndOtherDeletesLast)
{
    long edited = 0;
    long deleted = 0;
    const Bytes a = ServerMessageHere("Order A", edited);
    ServerMessageHere("Order B", deleted);
    SyncOnce();
    FlagLocally(a);
    ChangeManager(StoreP()).DeleteItem(deleted, Inbox(), Mail::Item_Message);
    ChangeManager(StoreP()).DeleteItem(99999, Inbox(), Mail::Item_Appointment);
    TagHere(L"Urgent");
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::vector<std::string> sent = Sent();
    const int tag = Position(sent, {"CreateTagRequest", "Urgent"});
    const int edit = Position(sent, {"MsgActionRequest", "id=\"" + std::to_string(edited) + "\"", "op=\"update\""});
    const int calendar = Position(sent, {"ItemActionRequest", "id=\"99999\"", "op=\"delete\""});
    const int other = Position(sent, {"MsgActionRequest", "id=\"" + std::to_string(deleted) + "\"", "op=\"delete\""});
    ASSERT_TRUE(tag >= 0 && edit >= 0 && calendar >= 0 && other >= 0) << tag << edit << calendar << other;
    EXPECT_LT(tag, edit);
    EXPECT_LT(edit, calendar);
    EXPECT_LT(calendar, other);
    EXPECT_TRUE(ServerItems("Order B").empty());
    EXPECT_EQ(0u, Records());
    // The calendar item the server no longer had: no notice.
    EXPECT_EQ(0u, Notices(m_issues.server.Get(), L"Server Failure Notice"));
}

TEST_F(SynchronizerPush, NewFoldersRenamedAfterWhatWasMadeInsideThemAreCreatedFirst)
{
    SyncOnce();
    ComPtr<IMAPIFolder> outer = Folder(Inbox(), L"Outer", 0);
    ChangeManager(StoreP()).CreateFolder(outer.Get());
    ComPtr<IMAPIFolder> inner = Folder(outer.Get(), L"Inner", 0);
    ChangeManager(StoreP()).CreateFolder(inner.Get());
    CreatedHere(L"Made inside", inner.Get());
    // The renames give both creates a later time than the message's.
    for (IMAPIFolder *folder : {inner.Get(), outer.Get()}) {
        const std::wstring name = P::Text(folder, PR_DISPLAY_NAME_W) + L" renamed";
        P::SetText(folder, PR_DISPLAY_NAME_W, name);
        Bytes eid = P::EntryIdOf(folder);
        SBinary bin = Bin(eid);
        ChangeManager(StoreP()).EditMetaData(&bin, FALSE);
    }
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::vector<std::string> sent = Sent();
    const int outerAt = Position(sent, {"CreateFolderRequest", "Outer renamed"});
    const int innerAt = Position(sent, {"CreateFolderRequest", "Inner renamed"});
    const int message = Position(sent, {"AddMsgRequest"});
    ASSERT_TRUE(outerAt >= 0 && innerAt >= 0 && message >= 0) << outerAt << innerAt << message;
    EXPECT_LT(outerAt, innerAt);
    EXPECT_LT(innerAt, message);
    const std::vector<Json::Value> made = ServerItems("Made inside");
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ("/Inbox/Outer renamed/Inner renamed", ServerFolder(made[0])["path"].asString());
    EXPECT_EQ(0u, Records());
}

TEST_F(SynchronizerPush, AMessageCreatedAndDeletedBetweenSyncsLeavesNothingAnywhere)
{
    SyncOnce();
    const Bytes made = CreatedHere(L"Short lived");
    SBinary bin = Bin(made);
    ENTRYLIST list{1, &bin};
    ChangeManager(StoreP()).DeleteMessages(&list);
    ASSERT_EQ(S_OK, Inbox()->DeleteMessages(&list, 0, nullptr, 0));
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_TRUE(Calls("AddMsgRequest").empty());
    EXPECT_TRUE(ServerItems("Short lived").empty());
    EXPECT_EQ(0u, ContentsCount(Inbox()));
    EXPECT_EQ(0u, Records());
}

TEST_F(SynchronizerPush, ADeleteOfAnItemThisPushCreatedIsSentForItsNewId)
{
    SyncOnce();
    CreatedHere(L"Made and gone");
    // The server gives a new mailbox's first item the first item id; a delete recorded for it
    // (its object is gone here) follows the create.
    const Bytes other = Message(Inbox(), L"Gone", 0);
    SBinary otherBin = Bin(other);
    ENTRYLIST list{1, &otherBin};
    ASSERT_EQ(S_OK, Inbox()->DeleteMessages(&list, 0, nullptr, 0));
    DeleteItemChangeRecord deletion(StoreP(), Mail::Item_Message, 257, &otherBin, nullptr);
    ASSERT_EQ(S_OK, ChangeManager(StoreP()).AddChange(Inbox(), &deletion));
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::vector<std::string> sent = Sent();
    EXPECT_LT(Position(sent, {"AddMsgRequest"}), Position(sent, {"MsgActionRequest", "id=\"257\"", "op=\"delete\""}));
    EXPECT_TRUE(ServerItems("Made and gone").empty());
    EXPECT_EQ(0u, Records());
}

TEST_F(SynchronizerPush, AnEditOfAnItemGoneFromTheServerIsDroppedWithoutANotice)
{
    SyncOnce();
    const Bytes gone = MappedMessage(Inbox(), L"Deleted there", 99999);
    FlagLocally(gone);
    EXPECT_EQ(S_OK, m_sync->TrySync());
    ASSERT_EQ(1u, Calls("MsgActionRequest").size());
    EXPECT_EQ(0u, Records());
    EXPECT_EQ(0u, Notices(m_issues.inbox.Get(), L"Server Failure Notice"));
    EXPECT_EQ(0u, Notices(m_issues.server.Get(), L"Server Failure Notice"));
}

TEST_F(SynchronizerPush, ACreateRefusedForTheQuotaStaysAndIsSentAgainWithOneNotice)
{
    SyncOnce();
    CreatedHere(L"Over quota");
    Inject("\"call\": \"AddMsgRequest\", \"fault\": \"mail.QUOTA_EXCEEDED\", \"reason\": \"quota\", \"times\": 0");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(1u, Records());
        EXPECT_EQ(1u, Notices(m_issues.inbox.Get(), L"Server Failure Notice"));
        EXPECT_EQ(1u, Notices(m_issues.server.Get(), L"Server Failure Notice"));
    }
    EXPECT_EQ(2u, Calls("AddMsgRequest").size());
    EXPECT_TRUE(ServerItems("Over quota").empty());
    m_server.Control(L"DELETE", L"/inject?agent=" + AgentQuery());
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(1u, ServerItems("Over quota").size());
    EXPECT_EQ(0u, Records());
}

TEST_F(SynchronizerPush, AnUploadOverTheLimitGivesTheTooLargeNoticeAndDropsTheRecord)
{
    // The session learns the limit when it signs in; a limit set later only the server knows.
    for (const bool sessionKnows : {true, false}) {
        SCOPED_TRACE(sessionKnows);
        const std::string account = Narrow(m_account);
        m_server.Control(L"POST", L"/config",
                         "{\"upload_limit\": " + std::string(sessionKnows ? "10" : "null") +
                             ", \"upload_limit_account\": \"" + account + "\"}");
        SignIn();
        SyncOnce();
        if (!sessionKnows) {
            m_server.Control(L"POST", L"/config", "{\"upload_limit\": 10, \"upload_limit_account\": \"" + account + "\"}");
        }
        const size_t before = Notices(m_issues.inbox.Get(), L"Server Failure Notice");
        CreatedHere(sessionKnows ? L"Too big here" : L"Too big there");
        EXPECT_EQ(S_OK, m_sync->TrySync());
        const std::vector<ComPtr<IMessage>> notices = Reports(m_issues.inbox.Get(), L"Server Failure Notice");
        ASSERT_EQ(before + 1, notices.size());
        // The server's refusal carries its answer line as the error text.
        const std::wstring body = P::Text(notices.back().Get(), PR_BODY_W);
        EXPECT_NE(std::wstring::npos,
                  body.find(sessionKnows ? L"Error: Message is too large\n" : L"'Message is too large'\n"));
        EXPECT_NE(std::wstring::npos, body.find(L"Status code: 413\n"));
        EXPECT_EQ(0u, Records());
        EXPECT_TRUE(Calls("AddMsgRequest").empty());
        size_t uploads = 0;
        for (const Json::Value &record : Calls("")) {
            uploads += record["path"].asString().rfind("/service/upload", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(sessionKnows ? 0u : 1u, uploads);
    }
    m_server.Control(L"POST", L"/config", "{\"upload_limit\": null, \"upload_limit_account\": \"" + Narrow(m_account) + "\"}");
}

TEST_F(SynchronizerPush, ANotesFolderTheServerHadWithoutTheDocumentViewGetsIt)
{
    SyncOnce();
    // The server's folder comes after the store's token: the pull before the push does not bring it.
    ChangeIds("[{\"op\": \"add_folder\", \"path\": \"/Jottings\"}]");
    const std::string server = ServerToken();
    const std::wstring newest(server.begin(), server.end());
    SPropValue token{};
    token.ulPropTag = Tag(NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    token.Value.lpszW = const_cast<wchar_t *>(newest.c_str());
    ASSERT_EQ(S_OK, StoreP()->SetProps(1, &token, nullptr));
    ASSERT_EQ(S_OK, StoreP()->SaveChanges(KEEP_OPEN_READWRITE));
    SetLong(m_ipm.Get(), NamedProps::PR_KORVEX_ID, 1);
    ComPtr<IMAPIFolder> notes = P::NewFolder(m_ipm.Get(), L"Jottings");
    P::SetText(notes.Get(), PR_CONTAINER_CLASS_W, L"IPF.StickyNote");
    ASSERT_EQ(S_OK, notes->SaveChanges(KEEP_OPEN_READWRITE));
    ChangeManager(StoreP()).CreateFolder(notes.Get());
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::vector<std::string> sent = Sent();
    EXPECT_LT(Position(sent, {"CreateFolderRequest", "Jottings"}),
              Position(sent, {"FolderActionRequest", "op=\"update\"", "view=\"document\""}));
    const Json::Value box = Mailbox();
    std::string view = "<none>";
    for (const Json::Value &folder : box["folders"]) {
        if (folder["name"].asString() == "Jottings") {
            view = folder["view"].asString();
        }
    }
    EXPECT_EQ("document", view);
    EXPECT_EQ(0u, Records());
}

// A note whose version here is not the server's (an edit whose answer was lost moved it on): the
// edit refused for it goes again against the version the server gives. When the version does not
// come (the connection resets), the sync fails and the edit stays for the next one.
TEST_F(SynchronizerPush, ANoteEditRefusedForAStaleVersionGoesAgainAgainstTheServersVersion)
{
    struct Case {
        const char *name;
        const char *fetchFault;  // an injection for the version's GetItemRequest, or none
    };
    const Case cases[] = {{"fetched", nullptr}, {"fetch reset", "\"call\": \"GetItemRequest\", \"reset\": true"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_script = std::make_unique<ServerScript>();
        const std::string name = std::string("Pad ") + c.name;
        const std::string folder = std::string("/Jottings ") + c.name;
        const std::vector<long> ids = ChangeIds(
            "[{\"op\": \"add_folder\", \"path\": \"" + folder + "\", \"view\": \"document\"}, {\"op\": "
            "\"add_document\", \"folder\": \"" + folder + "\", \"name\": \"" + name + "\", \"flags\": \"t\", "
            "\"text\": \"<p>first</p>\"}]");
        SyncOnce();
        const std::wstring wide(name.begin(), name.end());
        ComPtr<IMAPIFolder> notes = MappedFolder(m_ipm.Get(), wide + L" here", ids.at(0));
        P::SetText(notes.Get(), PR_CONTAINER_CLASS_W, L"IPF.StickyNote");
        const Bytes eid = Message(notes.Get(), wide, ids.at(1), L"IPM.StickyNote");
        SBinary bin = Bin(eid);
        m_context->GetIdMapper()->Put(ids.at(1), &bin, 1);
        ComPtr<IMessage> local = P::OpenMessage(StoreP(), eid);
        ASSERT_TRUE(local);
        SetLong(local.Get(), NamedProps::PR_KORVEX_DOC_VERSION, 7);
        const std::string html = "<p>second, and longer</p>";
        SPropValue text{};
        text.ulPropTag = PROP_TAG(PT_BINARY, 0x1013);
        text.Value.bin.cb = static_cast<ULONG>(html.size());
        text.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<char *>(html.data()));
        ASSERT_EQ(S_OK, local->SetProps(1, &text, nullptr));
        ASSERT_EQ(S_OK, local->SaveChanges(KEEP_OPEN_READWRITE));
        ChangeManager(StoreP()).EditContent(&bin, FALSE, FALSE);
        if (c.fetchFault) {
            Inject(c.fetchFault);
            EXPECT_TRUE(FAILED(m_sync->TrySync()));
            EXPECT_EQ(1u, Records());
            EXPECT_EQ(0u, Notices(m_issues.server.Get(), L"Server Failure Notice"));
        }
        EXPECT_EQ(S_OK, m_sync->TrySync());
        const std::vector<Json::Value> saves = Calls("SaveDocumentRequest");
        ASSERT_EQ(c.fetchFault ? 3u : 2u, saves.size());
        EXPECT_EQ(500, saves[saves.size() - 2]["status"].asInt());
        EXPECT_EQ(200, saves.back()["status"].asInt());
        EXPECT_EQ(c.fetchFault ? 2u : 1u, Calls("GetItemRequest").size());
        const std::vector<Json::Value> pad = ServerItems(name);
        ASSERT_EQ(1u, pad.size());
        EXPECT_EQ(html.size(), pad[0]["size"].asUInt64());
        EXPECT_EQ(0u, Records());
    }
}

// A folder made here, a message in it, then a folder below it: each change inside the new folder
// stamps its create again, yet the create goes first, so the message has its folder on the server.
TEST_F(SynchronizerPush, AFolderMadeHereGoesBeforeWhatWasMadeInsideIt)
{
    SyncOnce();
    ComPtr<IMAPIFolder> made = P::NewFolder(Inbox(), L"Made here");
    ChangeManager(StoreP()).CreateFolder(made.Get());
    CreatedHere(L"Inside the new folder", made.Get());
    ComPtr<IMAPIFolder> below = P::NewFolder(made.Get(), L"Below it");
    ChangeManager(StoreP()).CreateFolder(below.Get());
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::vector<std::string> sent = Sent();
    const int folder = Position(sent, {"CreateFolderRequest", "Made here"});
    ASSERT_GE(folder, 0);
    EXPECT_LT(folder, Position(sent, {"AddMsgRequest"}));
    EXPECT_LT(folder, Position(sent, {"CreateFolderRequest", "Below it"}));
    const std::vector<Json::Value> inside = ServerItems("Inside the new folder");
    ASSERT_EQ(1u, inside.size());
    EXPECT_EQ("Made here", ServerFolder(inside[0])["name"].asString());
    EXPECT_EQ(0u, Records());
}

// A content edit goes as a new message in place of the old one: the message here takes the new
// one's conversation, so that a newer server change of its flags later wins its conflict.
TEST_F(SynchronizerPush, AnEditedMessageTakesItsNewConversationAndTheServersNewerFlagsWinLater)
{
    long old = 0;
    const Bytes eid = ServerMessageHere("Edited text", old);
    ComPtr<IMessage> message = P::OpenMessage(StoreP(), eid);
    SetLong(message.Get(), NamedProps::PR_KORVEX_CONV_ID, -old);
    SyncOnce();
    P::SetText(message.Get(), PR_BODY_W, L"the text written here");
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    SBinary bin = Bin(eid);
    ChangeManager(StoreP()).EditContent(&bin, FALSE, TRUE);
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::vector<Json::Value> now = ServerItems("Edited text");
    ASSERT_EQ(1u, now.size());
    const long id = static_cast<long>(now[0]["id"].asInt64());
    ASSERT_NE(old, id);
    message = P::OpenMessage(StoreP(), eid);
    EXPECT_EQ(-id, P::Long(message.Get(), Tag(NamedProps::PR_KORVEX_CONV_ID, PT_LONG)));
    FlagLocally(eid);
    const long long newer = static_cast<long long>(time(nullptr)) + 3600;
    Change("[{\"op\": \"flags\", \"id\": " + std::to_string(id) + ", \"flags\": \"u\", \"md\": " +
           std::to_string(newer) + "}]");
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ("u", ServerFlags(id));
    EXPECT_EQ(0u, Records());
}

TEST_F(SynchronizerPush, AMessageTheSentMailFilterHandledFollowsItHereOnlyAfterItsAnswer)
{
    const long filed = ChangeIds("[{\"op\": \"add_folder\", \"path\": \"/Inbox/Filed\"}]").at(0);
    SyncOnce();
    ComPtr<IMAPIFolder> sentFolder = MappedFolder(m_ipm.Get(), L"Server Sent", 5);
    ComPtr<IMAPIFolder> filedFolder = MappedFolder(Inbox(), L"Filed", filed);
    struct Case {
        const char *filter;
        const char *injection;
        size_t leftInSent, inFiled, onServer;
    } cases[] = {
        {"{\"discard\": true}", nullptr, 0, 0, 0},
        {"{\"discard\": true}", "\"call\": \"AddMsgRequest\", \"fault\": \"service.FAILURE\", \"reason\": \"busy\"", 1,
         0, 0},
        {"{\"folder\": \"/Inbox/Filed\", \"flags\": \"f\", \"tags\": [\"Filed\"]}", nullptr, 0, 1, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        const std::wstring subject = L"Sent " + std::to_wstring(++n);
        Account(std::string("\"sentFilter\": ") + c.filter);
        if (c.injection) {
            Inject(c.injection);
        }
        const size_t sentBefore = ContentsCount(sentFolder.Get());
        CreatedHere(subject, sentFolder.Get());
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(sentBefore + c.leftInSent, ContentsCount(sentFolder.Get()));
        EXPECT_EQ(c.inFiled, ContentsCount(filedFolder.Get()));
        EXPECT_EQ(c.onServer, ServerItems(Narrow(subject)).size());
        EXPECT_EQ(0u, Records());
    }
    // The filed message: the server's flag and tag, and mapped where it lies now.
    const std::vector<Bytes> there = P::EntryIds(P::Contents(filedFolder.Get(), 0).Get());
    ASSERT_EQ(1u, there.size());
    ComPtr<IMessage> message = P::OpenMessage(StoreP(), there[0]);
    EXPECT_EQ(2, P::Long(message.Get(), Mapi::kPrFlagStatus));
    const long id = KorvexIdOf(there[0]);
    EXPECT_GT(id, 0);
    ULONG cb = 0;
    BYTE *mapped = nullptr;
    ASSERT_TRUE(m_context->GetIdMapper()->Get(id, &cb, &mapped));
    EXPECT_EQ(there[0], Bytes(mapped, mapped + cb));
    Mapi::Memory::FreeBuffer(mapped);
    Account("\"sentFilter\": null");
}

// A create whose answer was lost: its upload carried the message's id (its own, or one the push
// gave it), so the server's item that the next pull brings is taken instead of a second send.
TEST_F(SynchronizerPush, ACreateWhoseAnswerWasLostTakesTheServersCopy)
{
    SyncOnce();
    const Bytes own = CreatedHere(L"Own message id");
    {
        ComPtr<IMessage> message = P::OpenMessage(StoreP(), own);
        P::SetText(message.Get(), kInternetMessageId, L"<lost-answer@example.test>");
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    }
    const Bytes given = CreatedHere(L"Message id given");
    // Each create reaches the server once without its answer coming back; the failed answer ends
    // its run, so the other goes in the next one, after whose pull the first is taken.
    Inject("\"call\": \"AddMsgRequest\", \"truncate_after\": 20, \"times\": 2");
    EXPECT_TRUE(FAILED(m_sync->TrySync()));
    EXPECT_EQ(1u, Calls("AddMsgRequest").size());
    EXPECT_EQ(2u, Records());
    EXPECT_TRUE(FAILED(m_sync->TrySync()));
    EXPECT_EQ(1u, Records());
    const std::wstring givenId = P::Text(P::OpenMessage(StoreP(), given).Get(), kInternetMessageId);
    EXPECT_EQ(L'<', givenId.empty() ? L' ' : givenId[0]) << "the push gave the message no id";
    EXPECT_EQ(L"<lost-answer@example.test>", P::Text(P::OpenMessage(StoreP(), own).Get(), kInternetMessageId));
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(2u, Calls("AddMsgRequest").size());
    for (const auto &[subject, eid] : {std::pair{"Own message id", own}, std::pair{"Message id given", given}}) {
        SCOPED_TRACE(subject);
        const std::vector<Json::Value> there = ServerItems(subject);
        ASSERT_EQ(1u, there.size());
        const long serverId = static_cast<long>(there[0]["id"].asInt64());
        EXPECT_EQ(serverId, KorvexIdOf(eid));
        ULONG cb = 0;
        BYTE *mapped = nullptr;
        ASSERT_TRUE(m_context->GetIdMapper()->Get(serverId, &cb, &mapped));
        EXPECT_EQ(eid, Bytes(mapped, mapped + cb));
        Mapi::Memory::FreeBuffer(mapped);
    }
    EXPECT_EQ(2u, ContentsCount(Inbox()));
    EXPECT_EQ(0u, Records());
}

// A contact whose create answer was lost takes the server's copy that the next pull brings: one
// without an address by its file-as name, with no address on either side. One changed here while
// its create was in flight (the change folds into the create's record): the copy holds what the
// create sent, so once it is adopted the change goes as an edit.
TEST_F(SynchronizerPush, AContactWhoseAnswerWasLostTakesTheServersCopy)
{
    struct Case {
        const char *name;
        std::wstring first, last, address;
        std::wstring company;  // set here after the create went; empty for none
    };
    const Case cases[] = {
        {"without an address", L"Ada", L"Nomail", L"", L""},
        {"changed meanwhile", L"Bea", L"Changed", L"bea@example.test", L"Changed Later Ltd"},
    };
    SyncOnce();
    ComPtr<IMAPIFolder> contacts = MappedFolder(m_ipm.Get(), L"Server Contacts", 7);
    size_t made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_script = std::make_unique<ServerScript>();
        const Bytes eid = ContactHere(contacts.Get(), c.first, c.last, c.address);
        ++made;
        Inject("\"call\": \"CreateContactRequest\", \"truncate_after\": 20");
        EXPECT_TRUE(FAILED(m_sync->TrySync()));
        if (!c.company.empty()) {
            ComPtr<IMessage> contact = P::OpenMessage(StoreP(), eid);
            P::SetText(contact.Get(), PR_COMPANY_NAME_W, c.company);
            ASSERT_EQ(S_OK, contact->SaveChanges(KEEP_OPEN_READWRITE));
            SBinary bin = Bin(eid);
            ChangeManager(StoreP()).EditContent(&bin, FALSE, TRUE);
        }
        EXPECT_EQ(1u, Records());

        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(1u, Calls("CreateContactRequest").size());
        const std::vector<Json::Value> there = ServerContacts(c.last);
        ASSERT_EQ(1u, there.size());
        EXPECT_EQ(Narrow(c.company), there[0]["attrs"]["company"].asString());
        EXPECT_EQ(static_cast<long>(there[0]["id"].asInt64()), KorvexIdOf(eid));
        EXPECT_EQ(made, ContentsCount(contacts.Get()));
        EXPECT_EQ(0u, Records());
    }
}

// A create the server never made (the connection reset before it acted), and one the server made
// only after the push had sent it again (its request was held past the receive time-out): each
// goes again with the upload it made, which the server takes once, so each is there once.
TEST_F(SynchronizerPush, ACreateSentAgainSendsItsUploadOnceMore)
{
    struct Case {
        const char *name;
        std::string injection;
        DWORD heldMs;  // how long the server holds the first request before it acts
    };
    const Case cases[] = {
        {"reset", "\"reset\": true", 0},
        {"late", "\"delay_ms\": 2500", 2500},
    };
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex\\Connection", L"ReceiveTimeout", 1000);
    SignIn();
    SyncOnce();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_script = std::make_unique<ServerScript>();
        const std::wstring subject = L"Sent again " + std::wstring(c.name, c.name + strlen(c.name));
        const Bytes made = CreatedHere(subject);
        Inject("\"call\": \"AddMsgRequest\", " + c.injection);
        EXPECT_TRUE(FAILED(m_sync->TrySync()));
        EXPECT_EQ(1u, Records());
        EXPECT_EQ(S_OK, m_sync->TrySync());
        // The late request ends after the second send: with the upload gone it makes nothing.
        for (DWORD waited = 0; waited < c.heldMs + 5000; waited += 100) {
            const std::vector<Json::Value> sent = Calls("AddMsgRequest");
            if (sent.size() == 2 && !sent[0]["status"].isNull()) {
                break;
            }
            Sleep(100);
        }
        EXPECT_EQ(2u, Calls("AddMsgRequest").size());
        size_t uploads = 0;
        for (const Json::Value &record : Calls("")) {
            uploads += record["path"].asString().rfind("/service/upload", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(1u, uploads);
        const std::vector<Json::Value> there = ServerItems(Narrow(subject));
        ASSERT_EQ(1u, there.size());
        EXPECT_EQ(static_cast<long>(there[0]["id"].asInt64()), KorvexIdOf(made));
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(1u, ServerItems(Narrow(subject)).size());
        EXPECT_EQ(0u, Records());
    }
}

// A contact create keeps no upload that the server would take once. When its answer timed out
// the server may still carry it out: the next push, within three receive time-outs, holds it back,
// and the pull after the late item landed adopts it. Once the window passed with no item it goes
// again; after a reset, which the server never carries out, it goes again at once.
TEST_F(SynchronizerPush, AContactCreateWhoseAnswerTimedOutWaitsForTheLateItem)
{
    constexpr DWORD kReceiveTimeoutMs = 2000;
    struct Case {
        const char *name;
        std::string injection;
        size_t sentBySecondPush;  // creates sent up to the end of the run right after the failed one
        bool windowPasses;        // the third run comes once the window after the time-out passed
        size_t sentInAll;
    };
    const Case cases[] = {
        {"late", "\"delay_ms\": 4500", 1, false, 1},
        {"never", "\"delay_ms\": 4500, \"reset\": true", 1, true, 2},
        {"reset", "\"reset\": true", 2, false, 2},
    };
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex\\Connection", L"ReceiveTimeout",
                              kReceiveTimeoutMs);
    SignIn();
    SyncOnce();
    ComPtr<IMAPIFolder> contacts = MappedFolder(m_ipm.Get(), L"Server Contacts", 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_script = std::make_unique<ServerScript>();
        const std::wstring last = L"Late" + std::wstring(c.name, c.name + strlen(c.name));
        const Bytes eid = ContactHere(contacts.Get(), L"Ada", last, L"ada." + last + L"@example.test");
        Inject("\"call\": \"CreateContactRequest\", " + c.injection);
        EXPECT_TRUE(FAILED(m_sync->TrySync()));
        const DWORD failedAt = GetTickCount();
        EXPECT_EQ(1u, Records());
        EXPECT_EQ(S_OK, m_sync->TrySync());
        const std::vector<Json::Value> sentSoFar = Calls("CreateContactRequest");
        ASSERT_FALSE(sentSoFar.empty());
        EXPECT_EQ(c.sentBySecondPush, sentSoFar.size());
        if (sentSoFar[0]["status"].isNull()) {
            EXPECT_EQ(1u, Records()) << "the record went while its request may still land";
        }
        // The first request ends at the server (made late, or dropped), and the window may pass.
        for (DWORD waited = 0; waited < 10000; waited += 100) {
            const std::vector<Json::Value> sent = Calls("CreateContactRequest");
            const bool ended = !sent.empty() && !sent[0]["status"].isNull();
            const bool passed = !c.windowPasses || GetTickCount() - failedAt > 3 * kReceiveTimeoutMs + 200;
            if (ended && passed) {
                break;
            }
            Sleep(100);
        }
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(c.sentInAll, Calls("CreateContactRequest").size());
        const std::vector<Json::Value> there = ServerContacts(last);
        ASSERT_EQ(1u, there.size());
        EXPECT_EQ(static_cast<long>(there[0]["id"].asInt64()), KorvexIdOf(eid));
        size_t here = 0;
        for (const Bytes &item : P::EntryIds(P::Contents(contacts.Get(), 0).Get())) {
            here += P::Text(P::OpenMessage(StoreP(), item).Get(), PR_SURNAME_W) == last ? 1 : 0;
        }
        EXPECT_EQ(1u, here);
        EXPECT_EQ(0u, Records());
    }
}

// A second process of the profile: a contact made in the first folder, its create sent with an
// answer that times out (the server carries it out late), then the contact deleted or moved to
// the second folder, both recorded; the process is killed right there. Args: profile, "delete" or
// "move", the two folders' entry ids, the contact's last name.
std::string Ascii(const std::wstring &text) { return std::string(text.begin(), text.end()); }
std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

KVX_CHILD_ROLE(held_create_then_change)
{
    SyncedStore synced;
    if (args.size() < 5 || synced.Attach(Ascii(args[0])) != S_OK) {
        return 10;
    }
    Synchronizer::Stages stages;
    stages.isSyncAllowed = [](Synchronizer &) { return true; };
    stages.syncPrefs = [](Synchronizer &) {};
    stages.syncWhiteBlackLists = [](Synchronizer &) {};
    stages.syncPersonas = [](Synchronizer &) {};
    stages.startKeywordsUpdater = [] {};
    Synchronizer::SetTestStages(std::move(stages));
    IMsgStore *inner = synced.InnerStore();
    NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
    ComPtr<IMAPIFolder> first = P::OpenFolder(inner, ParseReportHex(Ascii(args[2])));
    ComPtr<IMAPIFolder> second = P::OpenFolder(inner, ParseReportHex(Ascii(args[3])));
    if (!names || !first || !second) {
        return 11;
    }
    const std::wstring last = args[4];
    ComPtr<IMessage> contact = P::NewMessage(first.Get());
    P::SetText(contact.Get(), PR_MESSAGE_CLASS_W, L"IPM.Contact");
    P::SetText(contact.Get(), PR_SUBJECT_W, L"Ada " + last);
    P::SetText(contact.Get(), PR_DISPLAY_NAME_W, L"Ada " + last);
    P::SetText(contact.Get(), PR_GIVEN_NAME_W, L"Ada");
    P::SetText(contact.Get(), PR_SURNAME_W, last);
    P::SetText(contact.Get(), names->GetPropTag(NamedProps::PidLidFileUnder, PT_UNICODE), last + L", Ada");
    P::SetText(contact.Get(), names->GetPropTag(NamedProps::PidLidEmail1EmailAddress, PT_UNICODE),
               L"ada." + last + L"@example.test");
    if (FAILED(contact->SaveChanges(KEEP_OPEN_READWRITE))) {
        return 12;
    }
    Bytes eid = P::EntryIdOf(contact.Get());
    contact = ComPtr<IMessage>();
    SBinary bin = Bin(eid);
    ChangeManager changes(inner);
    if (!changes.CreateItem(&bin) || !synced.Inject("\"call\": \"CreateContactRequest\", \"delay_ms\": 4500")) {
        return 13;
    }
    if (SUCCEEDED(synced.Synchronizer()->TrySync())) {
        return 14;  // the answer came
    }
    ENTRYLIST list{1, &bin};
    if (args[1] == L"delete") {
        PendingChanges pending = changes.PendDeleteMessages(&list);
        if (FAILED(first->DeleteMessages(&list, 0, nullptr, 0))) {
            return 15;
        }
        changes.Commit(pending);
    } else {
        PendingChanges pending = changes.PendMoveMessages(first.Get(), &list, second.Get());
        if (FAILED(first->CopyMessages(&list, nullptr, second.Get(), 0, nullptr, MESSAGE_MOVE))) {
            return 16;
        }
        changes.Commit(pending);
    }
    TerminateProcess(GetCurrentProcess(), 9);
    return 17;
}

// A contact deleted or moved here while its create, whose answer timed out, was held back, and
// the process killed right after: the server's late item is deleted with it, or follows it into
// the folder it went to; nothing is made twice.
TEST_F(SynchronizerPush, ADeleteOrMoveWhileTheCreateIsHeldAfterATimedOutAnswerIsCarriedToTheLateItem)
{
    constexpr DWORD kReceiveTimeoutMs = 2000;
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex\\Connection", L"ReceiveTimeout",
                              kReceiveTimeoutMs);
    SignIn();
    const long friendsId = ChangeIds("[{\"op\": \"add_folder\", \"path\": \"/Contacts/Friends\", \"view\": \"contact\"}]").at(0);
    SyncOnce();
    ComPtr<IMAPIFolder> contacts = MappedFolder(m_ipm.Get(), L"Server Contacts", 7);
    ComPtr<IMAPIFolder> friends = MappedFolder(m_ipm.Get(), L"Friends", friendsId);
    const struct {
        const wchar_t *change;
        const wchar_t *last;
    } cases[] = {{L"delete", L"Deleted"}, {L"move", L"Moved"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(Narrow(c.change));
        ASSERT_EQ(9, RunChild("held_create_then_change", {kProfile, c.change, Wide(ReportHex(P::EntryIdOf(contacts.Get()))),
                                                           Wide(ReportHex(P::EntryIdOf(friends.Get()))), c.last},
                              60000));
        // The late item lands on the server.
        for (int waited = 0; waited < 15000 && ServerContacts(c.last).empty(); waited += 100) {
            Sleep(100);
        }
        ASSERT_EQ(1u, ServerContacts(c.last).size());
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(S_OK, m_sync->TrySync());
        const std::vector<Json::Value> there = ServerContacts(c.last);
        std::vector<std::pair<IMAPIFolder *, Bytes>> here;
        for (IMAPIFolder *folder : {contacts.Get(), friends.Get()}) {
            for (const Bytes &item : P::EntryIds(P::Contents(folder, 0).Get())) {
                if (P::Text(P::OpenMessage(StoreP(), item).Get(), PR_SURNAME_W) == c.last) {
                    here.emplace_back(folder, item);
                }
            }
        }
        if (std::wstring(c.change) == L"delete") {
            EXPECT_TRUE(there.empty()) << "the late item is deleted with the contact";
            EXPECT_TRUE(here.empty());
        } else {
            ASSERT_EQ(1u, there.size());
            EXPECT_EQ(friendsId, static_cast<long>(there[0]["folder"].asInt64()));
            ASSERT_EQ(1u, here.size());
            EXPECT_EQ(friends.Get(), here[0].first);
            EXPECT_EQ(static_cast<long>(there[0]["id"].asInt64()), KorvexIdOf(here[0].second));
        }
        EXPECT_EQ(0u, Records());
    }
}

// The upload kept for a create that goes again is gone from the server (taken, or expired): the
// content goes up afresh and the create is sent with it.
TEST_F(SynchronizerPush, ACreateWhoseKeptUploadIsGoneUploadsAgain)
{
    SyncOnce();
    const Bytes made = CreatedHere(L"Upload gone");
    Inject("\"call\": \"AddMsgRequest\", \"reset\": true");
    EXPECT_TRUE(FAILED(m_sync->TrySync()));
    Inject("\"call\": \"AddMsgRequest\", \"fault\": \"mail.NO_SUCH_UPLOAD\"");
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(3u, Calls("AddMsgRequest").size());
    size_t uploads = 0;
    for (const Json::Value &record : Calls("")) {
        uploads += record["path"].asString().rfind("/service/upload", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(2u, uploads);
    EXPECT_EQ(1u, ServerItems("Upload gone").size());
    EXPECT_GT(KorvexIdOf(made), 0);
    EXPECT_EQ(0u, Records());
    EXPECT_EQ(0u, Notices(m_issues.server.Get(), L"Server Failure Notice"));
    EXPECT_EQ(0u, Notices(m_issues.inbox.Get(), L"Server Failure Notice"));
}

// The process ended after the answer of a create reached the local object and before its record
// went: the record is still marked as sent. The object's own mapped id says the create is done; an
// id the map gives to another object (a copy of a server item carries its original's) does not.
TEST_F(SynchronizerPush, ACreateAnsweredBeforeTheProcessEndedIsNotSentAgain)
{
    enum class Map { ToIt, Nowhere, ToAnother };
    for (const Map map : {Map::ToIt, Map::Nowhere, Map::ToAnother}) {
        SCOPED_TRACE(static_cast<int>(map));
        SyncOnce();
        const std::wstring subject = L"Answered " + std::to_wstring(static_cast<int>(map));
        const Bytes made = CreatedHere(subject);
        long serverId = 0;
        ServerMessageHere(Narrow(subject), serverId);
        Bytes other;
        if (map == Map::ToAnother) {
            other = P::EntryIdOf(P::OpenMessage(StoreP(), MappedMessage(Inbox(), L"Original", serverId)).Get());
        }
        // ServerMessageHere made a local copy of the server's item; the answered object is the made one.
        for (const Bytes &eid : P::EntryIds(P::Contents(Inbox(), 0).Get())) {
            ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
            if (P::Text(m.Get(), PR_SUBJECT_W) == subject && eid != made) {
                SBinary bin = Bin(eid);
                ENTRYLIST list{1, &bin};
                ASSERT_EQ(S_OK, Inbox()->DeleteMessages(&list, 0, nullptr, 0));
            }
        }
        m_context->GetIdMapper()->Remove(serverId);
        SetLong(P::OpenMessage(StoreP(), made).Get(), NamedProps::PR_KORVEX_ID, serverId);
        if (map == Map::ToIt) {
            SBinary bin = Bin(made);
            m_context->GetIdMapper()->Put(serverId, &bin, 1);
        } else if (map == Map::ToAnother) {
            SBinary bin = Bin(other);
            m_context->GetIdMapper()->Put(serverId, &bin, 1);
        }
        // The record as the ended process left it: marked as sent.
        size_t marked = 0;
        for (const Bytes &eid : P::EntryIds(P::Contents(Inbox(), MAPI_ASSOCIATED).Get())) {
            ComPtr<IMessage> record = P::OpenMessage(StoreP(), eid);
            if (P::Text(record.Get(), PR_MESSAGE_CLASS_W) == kChangeRecordClass) {
                SPropValue sent{};
                sent.ulPropTag = InFlightCreates::kInFlightTag;
                GetSystemTimeAsFileTime(&sent.Value.ft);
                ASSERT_EQ(S_OK, record->SetProps(1, &sent, nullptr));
                ASSERT_EQ(S_OK, record->SaveChanges(KEEP_OPEN_READWRITE));
                ++marked;
            }
        }
        ASSERT_EQ(1u, marked);
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(map == Map::ToAnother ? 1u : 0u, Calls("AddMsgRequest").size());
        EXPECT_EQ(map == Map::ToAnother ? 2u : 1u, ServerItems(Narrow(subject)).size());
        EXPECT_EQ(0u, Records());
        if (map != Map::ToAnother) {
            EXPECT_EQ(serverId, KorvexIdOf(made));
            ULONG cb = 0;
            BYTE *mapped = nullptr;
            ASSERT_TRUE(m_context->GetIdMapper()->Get(serverId, &cb, &mapped));
            EXPECT_EQ(made, Bytes(mapped, mapped + cb));
            Mapi::Memory::FreeBuffer(mapped);
        }
        for (const Bytes &eid : P::EntryIds(P::Contents(Inbox(), 0).Get())) {
            SBinary bin = Bin(eid);
            ENTRYLIST list{1, &bin};
            Inbox()->DeleteMessages(&list, 0, nullptr, 0);
        }
    }
}

TEST_F(SynchronizerPush, ARecordThatBuildsNoRequestIsReportedOnceAndDropped)
{
    SyncOnce();
    const Bytes tag = TagHere(L"Vanished");
    SBinary bin = Bin(tag);
    ENTRYLIST list{1, &bin};
    ASSERT_EQ(S_OK, Inbox()->DeleteMessages(&list, 0, nullptr, 0));
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_TRUE(Calls("CreateTagRequest").empty());
    EXPECT_EQ(1u, Notices(m_issues.inbox.Get(), L"Local Failure Notice"));
    EXPECT_EQ(0u, Records());
}

TEST_F(SynchronizerPush, AnAbortBeforeARecordLeavesItForTheNextPush)
{
    SyncOnce();
    long id = 0;
    const Bytes message = ServerMessageHere("Not yet", id);
    FlagLocally(message);
    m_sync->AbortSync();
    int pushed = -1;
    EXPECT_EQ(Rpc::E_SYNC_ABORTED, m_sync->PushClientChanges(&pushed, m_sync->GetConnection()));
    EXPECT_EQ(-1, pushed);
    EXPECT_EQ(1u, Records());
    EXPECT_TRUE(Calls("MsgActionRequest").empty());
}

// The BES edition sends no calendar delete: a young one waits, one older than five minutes goes
// unsent.
class SynchronizerBesPush : public InBesChildOf<DeltaSyncTest> {
protected:
    void TearDown() override
    {
        ChangeClock::SetTimeSource(nullptr);
        InBesChildOf<DeltaSyncTest>::TearDown();
    }
    static void SixMinutesOn(FILETIME *now)
    {
        GetSystemTimeAsFileTime(now);
        ULARGE_INTEGER ticks{{now->dwLowDateTime, now->dwHighDateTime}};
        ticks.QuadPart += 6ULL * 60 * 10000000;
        *now = {ticks.LowPart, ticks.HighPart};
    }
};

TEST_F(SynchronizerBesPush, ACalendarDeleteWaitsFiveMinutesAndThenGoesUnsent)
{
    ComPtr<IMAPIFolder> calendar = MappedFolder(m_ipm.Get(), L"Server Calendar", 10);
    ChangeManager(StoreP()).DeleteItem(701, calendar.Get(), Mail::Item_Appointment);
    // Six minutes later the task's delete is recorded, and the push runs.
    ChangeClock::SetTimeSource(&SixMinutesOn);
    ChangeManager(StoreP()).DeleteItem(702, calendar.Get(), Mail::Item_Task);
    ASSERT_EQ(2u, Records());
    int pushed = -1;
    EXPECT_EQ(S_OK, m_sync->PushClientChanges(&pushed, m_sync->GetConnection()));
    EXPECT_EQ(0, pushed);
    const std::vector<Stored> left = StoredRecords();
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(702, left[0].id);
    EXPECT_TRUE(Calls("ItemActionRequest").empty());
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

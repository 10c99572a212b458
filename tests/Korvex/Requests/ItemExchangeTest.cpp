// The item calls sent through a session-bound connection to the test server: sync tokens, a
// waitset held open until a change, documents renamed on a name conflict, actions and tags as the
// server's mailbox keeps them, and what a session's capabilities choose.
#include <windows.h>
#include <mapix.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Convert/ContactAttributes.h"
#include "Convert/ContactGroupMembers.h"
#include "HostProcess.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Requests/ActionRequest.h"
#include "Requests/CreateContactRequest.h"
#include "Requests/CreateContactResponse.h"
#include "Requests/CreateWaitSetRequest.h"
#include "Requests/GetContactsRequest.h"
#include "Requests/ModifyContactRequest.h"
#include "Requests/SaveDocumentRequest.h"
#include "Requests/SaveDocumentResponse.h"
#include "Requests/SaveDraftRequest.h"
#include "Requests/SyncRequest.h"
#include "Requests/SyncResponse.h"
#include "Requests/WaitSetRequest.h"
#include "Rpc/EmptyRequestException.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/UserSession.h"
#include "RegistrySandbox.h"
#include "ServerScript.h"
#include "SoapTest.h"
#include "TempDir.h"

namespace Korvex::Test::ItemExchangeTest {

using namespace Korvex::Rpc;

// SignIn and the child role both pass this name to SetGlobalProfileName and to CreateInstance,
// because the session has to be the global profile's one.
const wchar_t kProfile[] = L"ItemProfile";
const char kPassword[] = "rpc-items-secret";
const wchar_t kCaller[] = L"Korvex::Test::ItemExchangeTest";

Json::Value ParseJson(const std::string &text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

// A status other than 200 is recorded as a test failure with the body as its message, but the body
// is still parsed and returned. The calling test therefore runs on after a failed control call.
Json::Value ControlJson(const std::wstring &method, const std::wstring &path, const std::string &json = {})
{
    TestServer::Reply reply = TestServer().Control(method, path, json);
    EXPECT_EQ(200u, reply.status) << reply.body;
    return ParseJson(reply.body);
}

// Each test gets an account of its own, seeded with one message and one document, and checks what
// a call did by reading the mailbox back over the control interface instead of trusting the
// response alone.
class ItemExchange : public SoapTest {
protected:
    void SetUp() override
    {
        SoapTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
        // The suffix gives each test a fresh mailbox, so item ids, tokens and document names left
        // by another test can't change its result.
        m_account = "rpc-items-" + TestServer::UniqueSuffix() + "@korvex.test";
        ControlJson(L"POST", L"/seed",
                    "{\"accounts\": [{\"name\": \"" + m_account + "\", \"password\": \"" + kPassword +
                        "\", \"messages\": [{\"folder\": \"Inbox\", \"subject\": \"One\", \"body\": \"x\"}],"
                        " \"documents\": [{\"name\": \"plan.txt\", \"text\": \"v1\"}]}]}");
    }
    void TearDown() override
    {
        // The shared sessions and the global profile name outlive a fixture object, so both are
        // cleared here, before the base class tears down, and the next test starts signed out.
        UserSession::ReleaseSharedSessions();
        UserSession::SetGlobalProfileName(L"");
        SoapTest::TearDown();
    }

    // A signed-in session as the global profile's, on a server of the version.
    UserSession *SignIn(const char *version = nullptr)
    {
        // The version is a setting of the server, not of the account, so it has to be in place
        // before CreateInstance signs in.
        if (version) {
            ControlJson(L"POST", L"/config", std::string("{\"version\": \"") + version + "\"}");
        }
        UserSession::SetGlobalProfileName(kProfile);
        const std::wstring account = Widen(m_account);
        UserSession *session = UserSession::CreateInstance(
            kProfile, account.c_str(), Widen(kPassword).c_str(), script.Server().Host().c_str(), script.Server().Port(),
            FALSE, 1, nullptr, false, 0, FALSE);
        // Restored as soon as the session exists. Tests that passed a version still expect that
        // version's behaviour afterwards, so they rely on the session keeping what it learned at
        // sign-in.
        if (version) {
            ControlJson(L"POST", L"/config", "{\"version\": \"8.8.15_GA_3869\"}");
        }
        // A fatal ASSERT can't be used in a function that returns a value, so a failed sign-in is
        // recorded and null is returned.
        EXPECT_NE(nullptr, session);
        return session;
    }

    // No account or token is passed here. The tests call SignIn first, so that there is a session
    // for the connection's requests to use.
    std::unique_ptr<KorvexConnection> Connect() const
    {
        return std::make_unique<KorvexConnection>(L"items", script.Server().Host().c_str(), script.Server().Port(),
                                                  FALSE, 1, nullptr, FALSE);
    }

    Json::Value Mailbox() const
    {
        return ControlJson(L"GET", L"/mailbox?account=" + Widen(m_account));
    }

    // Fetches the whole mailbox again on every call, so the result shows the server's state at
    // that moment. An unknown id gives a null value, whose members read as empty strings, so a
    // comparison fails without crashing.
    Json::Value Item(long id) const
    {
        const Json::Value box = Mailbox();
        for (const Json::Value &item : box["items"]) {
            if (item["id"].asInt() == id) {
                return item;
            }
        }
        return Json::Value();
    }

    // Returns the first item whose field equals the value, or 0 when none does.
    long ItemNamed(const char *field, const char *value) const
    {
        const Json::Value box = Mailbox();
        for (const Json::Value &item : box["items"]) {
            if (item[field].asString() == value) {
                return item["id"].asInt();
            }
        }
        return 0;
    }

    // The text and name are put into the JSON unescaped, so they must not contain quotes or
    // backslashes. The returned id is what SaveDocumentRequest takes to refer to the uploaded
    // content.
    std::wstring Upload(const std::string &text, const std::string &name)
    {
        Json::Value made = ControlJson(L"POST", L"/upload",
                                       "{\"account\": \"" + m_account + "\", \"text\": \"" + text +
                                           "\", \"filename\": \"" + name + "\"}");
        return Widen(made["id"].asString());
    }

    ServerScript script;
    std::string m_account;
};

TEST_F(ItemExchange, ASyncAnswerCarriesTheServersToken)
{
    SignIn();
    auto connection = Connect();
    SyncRequest request(L"1", 2, 30);
    Response *answer = nullptr;
    connection->SendRequestSynchronousKC(request, &answer, kCaller, __LINE__);
    MadeResponse held(answer);
    auto *sync = dynamic_cast<SyncResponse *>(answer);
    ASSERT_NE(nullptr, sync);
    // The token is a separate buffer that the caller owns, hence the FreeBuffer below. Nothing
    // changes the mailbox between the sync and the control read, so the two tokens must be equal.
    wchar_t *token = sync->SyncToken();
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(Widen(Mailbox()["token"].asString()), token);
    Mapi::Memory::FreeBuffer(token);
}

// The waitset's id, or empty.
std::wstring WaitSetId(IXMLDOMDocument2 *document)
{
    std::vector<std::wstring> ids = SelectTexts(document, L"/soap:Envelope/soap:Body/mail:CreateWaitSetResponse/@waitSet");
    return ids.empty() ? std::wstring() : ids.front();
}

// One thread blocks in the wait call while the main thread confirms through the control interface
// that the server is holding it, and only then changes the mailbox.
TEST_F(ItemExchange, AWaitSetStaysOpenUntilTheAccountChanges)
{
    SignIn();
    // Read before the waitset is made. The worker passes this token as the account's last known
    // state, so the flag change made later counts as news.
    const Json::Value box = Mailbox();
    const std::wstring accountId = Widen(box["id"].asString());
    const std::wstring token = Widen(box["token"].asString());

    auto connection = Connect();
    CreateWaitSetRequest create(L"all", 0);
    Response *created = nullptr;
    connection->SendRequestSynchronousKC(create, &created, kCaller, __LINE__);
    MadeResponse heldCreate(created);
    const std::wstring setId = WaitSetId(created->GetDocument());
    ASSERT_FALSE(setId.empty());

    std::atomic<bool> done{false};
    std::vector<std::wstring> listed;
    // The lambda uses the test's locals by reference, and destroying a thread that is still
    // joinable ends the process. Between here and the join, use EXPECT and not ASSERT, since an
    // early return would skip the join.
    std::thread waiter([&] {
        // COM is initialised per thread. The inner block makes sure the connection and the
        // response are gone before CoUninitialize.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            auto own = Connect();
            WaitSetRequest wait(setId.c_str(), L"0", L"all", 0, L"1");
            wait.InsertAddNode(accountId.c_str(), L"all", token.c_str());
            Response *answer = nullptr;
            own->SendRequestSynchronousKC(wait, &answer, kCaller, __LINE__);
            MadeResponse held(answer);
            listed = SelectTexts(answer->GetDocument(), L"//mail:WaitSetResponse/mail:a/@id");
        }
        CoUninitialize();
        done = true;
    });
    bool held = false;
    // Polls up to 500 times with 10 ms sleeps, so it gives up after roughly five seconds plus the
    // time of the requests themselves.
    for (int i = 0; i < 500 && !held; ++i) {
        held = ControlJson(L"GET", L"/waitsets")["waiting"].asInt() > 0;
        if (!held) {
            Sleep(10);
        }
    }
    EXPECT_TRUE(held);
    // Must be checked before the change is posted: it shows that the wait had not returned by
    // itself.
    EXPECT_FALSE(done.load());
    const long message = ItemNamed("subject", "One");
    ControlJson(L"POST", L"/change",
                "{\"account\": \"" + m_account + "\", \"ops\": [{\"op\": \"flags\", \"id\": " + std::to_string(message) +
                    ", \"flags\": \"f\"}]}");
    waiter.join();
    // The vector has no lock; reading it is sound because the join has already completed.
    EXPECT_EQ((std::vector<std::wstring>{accountId}), listed);
}

TEST_F(ItemExchange, ADocumentNameTheBriefcaseHoldsIsResentWithADot)
{
    SignIn();
    auto connection = Connect();
    // The seeded mailbox already holds plan.txt, so the first send conflicts and the name is sent
    // again as "plan.txt.".
    SaveDocumentRequest save(0, 16, L"plan.txt", Upload("v2", "plan.txt").c_str(), 0, L"text/plain", 0);
    Response *answer = nullptr;
    connection->SendRequestSynchronousKC(save, &answer, kCaller, __LINE__);
    MadeResponse held(answer);
    auto *saved = dynamic_cast<SaveDocumentResponse *>(answer);
    ASSERT_NE(nullptr, saved);
    EXPECT_STREQ(L"plan.txt.", saved->DocName());
    // Version 1 shows that a new document was made, not a second version of the seeded one.
    EXPECT_EQ(1u, saved->DocVersion());
    EXPECT_EQ("plan.txt.", Item(saved->DocId())["name"].asString());
    std::vector<std::string> calls;
    for (const Json::Value &record : script.Requests()) {
        calls.push_back(record["call"].asString());
    }
    // A single call from the test reached the server as two requests: the refused name and the
    // renamed one.
    EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "SaveDocumentRequest"));

    // With the overwrite flag the conflict reaches the caller.
    SaveDocumentRequest overwrite(0, 16, L"plan.txt", Upload("v3", "plan.txt").c_str(), 0, L"text/plain", 1);
    EXPECT_THROW(connection->SendRequestSynchronousKC(overwrite, &answer, kCaller, __LINE__),
                 MailServiceException_ALREADY_EXISTS);
}

TEST_F(ItemExchange, TheRenameLoopEndsAfterFifteenRenames)
{
    SignIn();
    std::string documents;
    // Makes 17 documents, from "r" up to "r" with 16 dots. The names tried run from no dots to 15,
    // so all of them are taken, and even one rename too many would still conflict and show up in
    // the count.
    for (int dots = 0; dots <= 16; ++dots) {
        documents += std::string(documents.empty() ? "" : ", ") + "{\"op\": \"add_document\", \"name\": \"r" +
                     std::string(static_cast<size_t>(dots), '.') + "\"}";
    }
    ControlJson(L"POST", L"/change", "{\"account\": \"" + m_account + "\", \"ops\": [" + documents + "]}");
    auto connection = Connect();
    SaveDocumentRequest save(0, 16, L"r", Upload("x", "r").c_str(), 0, nullptr, 0);
    Response *answer = nullptr;
    EXPECT_THROW(connection->SendRequestSynchronousKC(save, &answer, kCaller, __LINE__),
                 MailServiceException_ALREADY_EXISTS);
    int sent = 0;
    for (const Json::Value &record : script.Requests()) {
        sent += record["call"].asString() == "SaveDocumentRequest";
    }
    // The first send plus fifteen renames.
    EXPECT_EQ(16, sent);
}

TEST_F(ItemExchange, ActionsChangeTheServersItemAndAKindWithoutOneIsNotSent)
{
    SignIn();
    auto connection = Connect();
    const long message = ItemNamed("subject", "One");
    ActionRequest unread(Mail::Item_Message, message, ActionRequest::OP_UNREAD);
    Response *answer = nullptr;
    connection->SendRequestSynchronousKC(unread, &answer, kCaller, __LINE__);
    Response::Manager::DeleteResponse(answer);
    EXPECT_NE(std::string::npos, Item(message)["flags"].asString().find('u'));

    // The comma is the point of this name: it must arrive as one tag and not be split into "a" and
    // "b", which the size check below would catch.
    const Mail::TagNameList names = {L"a,b"};
    ControlJson(L"POST", L"/change", "{\"account\": \"" + m_account + "\", \"ops\": [{\"op\": \"add_tag\", \"name\": \"a,b\"}]}");
    ActionRequest tag(Mail::Item_Message, message, ActionRequest::OP_TAG, nullptr, &names, 0);
    connection->SendRequestSynchronousKC(tag, &answer, kCaller, __LINE__);
    Response::Manager::DeleteResponse(answer);
    Json::Value tags = Item(message)["tags"];
    ASSERT_EQ(1u, tags.size());
    EXPECT_EQ("a,b", tags[0].asString());

    // Counting the server's requests before and after proves that the refused action never left
    // the client.
    const size_t before = script.Requests().size();
    ActionRequest refused(static_cast<Mail::MailItemType>(2), message, ActionRequest::OP_READ);
    EXPECT_THROW(connection->SendRequestSynchronousKC(refused, &answer, kCaller, __LINE__), EmptyRequestException);
    // The variable last held the response deleted above, so null here shows that the call resets
    // the pointer before it throws.
    EXPECT_EQ(nullptr, answer);
    EXPECT_EQ(before, script.Requests().size());
}

TEST_F(ItemExchange, TheSessionsCapabilitiesChooseTheTagAttribute)
{
    const Mail::TagIdList ids = {64, 65};
    const Mail::TagNameList names = {L"W"};
    struct Case {
        const char *version;
        int noTagIds;
        std::vector<std::wstring> t, tn;
    };
    // With 7.1.2, asking for no tag ids leaves both attributes out, while allowing them gives
    // t="64,65". With 8.8.15 the same refusal of ids gives tn="W" instead.
    for (const Case &c : {Case{"7.1.2", 1, {}, {}}, Case{"7.1.2", 0, {L"64,65"}, {}}, Case{"8.8.15", 1, {}, {L"W"}}}) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.noTagIds);
        SignIn(c.version);
        // The draft is never sent. Its constructor is given no session, so the choice of attribute
        // has to come from the session signed in just above.
        SaveDraftRequest draft(L"up", 0, c.noTagIds, ids, names);
        Doc sent(LoadXml(Dom::Xml(draft.GetDocument())));
        EXPECT_EQ(c.t, SelectTexts(sent.Get(), L"//mail:SaveDraftRequest/mail:m/@t"));
        EXPECT_EQ(c.tn, SelectTexts(sent.Get(), L"//mail:SaveDraftRequest/mail:m/@tn"));
        EXPECT_EQ((std::vector<std::wstring>{L"0"}), SelectTexts(sent.Get(), L"//mail:SaveDraftRequest/mail:m/@id"));
        // Without this, the next round could share the session of the previous version.
        UserSession::ReleaseSharedSessions();
    }
}

// In the BlackBerry host of the BES edition (the edition is decided once per process): signs in
// with the account and writes the draft call's document. args: results file, host, port, account,
// password.
KVX_CHILD_ROLE(item_exchange_bes_draft)
{
    // The exit code 2 reaches the parent test, which requires 0.
    if (args.size() != 5 || FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    UserSession::SetGlobalProfileName(kProfile);
    UserSession *session =
        UserSession::CreateInstance(kProfile, args[3].c_str(), args[4].c_str(), args[1].c_str(),
                                    static_cast<unsigned>(std::stoul(args[2])), FALSE, 1, nullptr, false, 0, FALSE);
    if (session && !session->GotAuthToken()) {
        session->AuthToken();  // the BES edition signs in on first use
    }
    // The child reports through a file, so the parent does the checking. A null session is
    // reported as "not signed in".
    std::vector<std::wstring> lines{Mapi::IsBESKVX() ? L"BES" : L"not BES",
                                    session && session->GotAuthToken() ? L"signed in" : L"not signed in"};
    {
        SaveDraftRequest draft(L"up", 0, 1, Mail::TagIdList{64, 65}, Mail::TagNameList{L"W"});
        // The document may span several lines, so it goes last and the parent joins everything
        // from the third line on.
        lines.push_back(Dom::Xml(draft.GetDocument()));
    }
    UserSession::ReleaseSharedSessions();
    CoUninitialize();
    WriteLines(args[0], lines);
    return 0;
}

TEST_F(ItemExchange, TheBesEditionWritesTagIdsEvenWhenTheCallerAsksForNone)
{
    // The single-user edition: the BlackBerry host signs in as the mailbox's own user.
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
    // Both values must be set before the child starts, because it decides its edition once.
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isSingleUserBES", 1);
    // Stays in force until the child has ended, since the child signs in by itself and doesn't go
    // through SignIn.
    ControlJson(L"POST", L"/config", "{\"version\": \"7.1.2\"}");  // tag ids, no tag names
    TempDir dir;
    const std::wstring results = (dir / L"draft.txt").wstring();
    const ProcessResult run =
        RunProgram(BinDir() + L"\\bbmgrw32.exe",
                   {L"--child=item_exchange_bes_draft", results, script.Server().Host(),
                    std::to_wstring(script.Server().Port()), Widen(m_account), Widen(kPassword)});
    // Restored before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would then meet the wrong version.
    ControlJson(L"POST", L"/config", "{\"version\": \"8.8.15_GA_3869\"}");
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(0u, run.exitCode);
    const std::vector<std::wstring> lines = ReadLines(results);
    ASSERT_LE(3u, lines.size());
    EXPECT_EQ(L"BES", lines[0]);
    EXPECT_EQ(L"signed in", lines[1]);
    std::wstring xml;  // the document's own lines
    for (size_t i = 2; i < lines.size(); ++i) {
        xml += lines[i] + L"\n";
    }
    Doc sent(LoadXml(xml));
    // The same version and the same request for no ids leave both attributes out in the ordinary
    // edition, as the first case of the previous test shows.
    EXPECT_EQ(std::vector<std::wstring>{L"64,65"}, SelectTexts(sent.Get(), L"//mail:SaveDraftRequest/mail:m/@t"));
    EXPECT_TRUE(SelectTexts(sent.Get(), L"//mail:SaveDraftRequest/mail:m/@tn").empty());
}

TEST_F(ItemExchange, AModifiedContactKeepsExactlyTheCertificatesSent)
{
    SignIn();
    auto connection = Connect();
    Mail::ContactAttributes attributes;
    attributes.put(L"firstName", L"Ann");
    // Putting the same name twice keeps both values; the server is expected to hold two
    // certificates below.
    attributes.put(L"userCertificate", L"old-1");
    attributes.put(L"userCertificate", L"old-2");
    attributes.put(L"userSMIMECertificate", L"smime-1");
    Mail::ContactGroupMembers members;
    members.put(L'I', L"x@example.test");
    CreateContactRequest create(7, attributes, members, nullptr, {}, {}, 0);
    Response *answer = nullptr;
    connection->SendRequestSynchronousKC(create, &answer, kCaller, __LINE__);
    MadeResponse created(answer);
    auto *contact = dynamic_cast<CreateContactResponse *>(answer);
    ASSERT_NE(nullptr, contact);
    const long id = contact->Id();
    ASSERT_GT(id, 0);
    Json::Value attrs = Item(id)["attrs"];
    EXPECT_EQ(2u, attrs["userCertificate"].size());

    // Names one certificate attribute only. The update must drop both old values and the S/MIME
    // certificate as well, yet leave firstName, which isn't mentioned either, untouched.
    Mail::ContactAttributes changed;
    changed.put(L"userCertificate", L"new-1");
    Mail::ContactGroupMembers newMembers;
    newMembers.put(L'C', L"257");
    ModifyContactRequest modify(0, 0, id, changed, newMembers, nullptr, {});
    connection->SendRequestSynchronousKC(modify, &answer, kCaller, __LINE__);
    Response::Manager::DeleteResponse(answer);
    attrs = Item(id)["attrs"];
    // A single value is stored as a plain string. Had several remained as an array, asString would
    // throw.
    EXPECT_EQ("new-1", attrs["userCertificate"].asString());
    EXPECT_FALSE(attrs.isMember("userSMIMECertificate"));
    EXPECT_EQ("Ann", attrs["firstName"].asString());

    const long ids[] = {id};
    const wchar_t *names[] = {L"firstName"};
    GetContactsRequest get(ids, 1, names, 1, 0);
    connection->SendRequestSynchronousKC(get, &answer, kCaller, __LINE__);
    MadeResponse got(answer);
    EXPECT_EQ((std::vector<std::wstring>{L"Ann"}), SelectTexts(answer->GetDocument(), L"//mail:cn/mail:a"));
    // The member given at creation is gone: the list sent with the modification replaced it.
    EXPECT_EQ((std::vector<std::wstring>{L"257"}), SelectTexts(answer->GetDocument(), L"//mail:cn/mail:m/@value"));
}

}  // namespace Korvex::Test::ItemExchangeTest

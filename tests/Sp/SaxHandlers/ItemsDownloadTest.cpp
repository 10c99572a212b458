// Messages, contacts and notes written from the test server's downloads: the single and the zip
// road with their stamps (headers first, the leading block's addressee and scan mark, new-mail
// notifications), messages the server marks to be ignored, a message left unmapped by an ended
// run, zip answers that name an id twice or disagree about it, a contact's photo and a note in
// hidden folders.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ItemsFixture.h"
#include "NewMailSink.h"
#include "Mapi/ItemTags.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"
#include "SaxHandlers/InitialSyncSAXHandler.h"
#include "RegistrySandbox.h"
#include "Rpc/RpcException.h"
#include "Sync/SyncAnswer.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler;
using Sync::SaxHandlers::InitialSyncSAXHandler;
using Sync::SaxHandlers::SyncSAXHandler;

// PROP_TAG puts the property id in the high word and the type in the low one, so id 0x1080 with
// PT_LONG (3) gives 0x10800003.
constexpr ULONG kPrIconIndex = PROP_TAG(PT_LONG, 0x1080);
// The type sits in the low word: 0x000B is PT_BOOLEAN, so a value under this tag is read from
// Value.b.
constexpr ULONG kPrAttachmentContactPhoto = 0x7FFF000B;
constexpr ULONG kPrAttrHidden = PROP_TAG(PT_BOOLEAN, 0x10F4);

// An initial handler whose walk starts inside a folder (the folder elements are not its business
// here).
class WalkHandler : public InitialSyncSAXHandler {
public:
    using InitialSyncSAXHandler::InitialSyncSAXHandler;
    // Walk calls this after Initialize and before Parse. Its answer lists message ids without
    // naming a folder, so the folder pushed here is the parent they are written to.
    void Inside(IMAPIFolder *folder)
    {
        // The stack entry gets a reference of its own; the caller keeps the one it already holds.
        folder->AddRef();
        m_folderStack.push_back(folder);
    }
};

// Cases work with raw handler pointers from Delta and may make several. The fixture keeps a
// reference on each until TearDown, so such a pointer stays valid to the end of the case, even
// when an ASSERT leaves the body early.
class ItemsDownload : public ItemsFixture {
protected:
    void TearDown() override
    {
        // The handlers go before the base class tears down, because they were built on the
        // fixture's store and connection.
        for (SyncSAXHandler *handler : m_handlers) {
            handler->Release();
        }
        m_handlers.clear();
        ItemsFixture::TearDown();
    }
    // A delta handler over the store, initialised.
    DeltaSyncServerChangesSAXHandler *Delta(int headersFirst = 0)
    {
        // The result is borrowed: the reference taken below belongs to m_handlers and is given
        // back in TearDown, so a case must not release the handler itself. Initialize is checked
        // with EXPECT, since ASSERT cannot be used in a function that returns a value.
        auto *handler = new DeltaSyncServerChangesSAXHandler(StoreP(), m_sync->GetConnection(), 0, headersFirst, 1,
                                                             nullptr, nullptr, 0);
        handler->AddRef();
        m_handlers.push_back(handler);
        EXPECT_EQ(S_OK, handler->Initialize());
        return handler;
    }
    // The single road, a server exception reported as the case's failure.
    int Download(SyncSAXHandler *handler, long id, IMAPIFolder *parent, int *skipped, int update, int pd)
    {
        try {
            // The number of the road's result is passed on as it is: the cases expect 1 for a
            // message written and 0 for one not written.
            return handler->DownloadCreateMessage(id, parent, skipped, update, 1, nullptr, pd);
        } catch (const Rpc::RpcException &e) {
            ADD_FAILURE() << "id " << id << ": " << Narrow(e.ExcepType() ? e.ExcepType() : L"") << ": "
                          << Narrow(e.ExcepText() ? e.ExcepText() : L"");
            // A value apart from the 0 and 1 the cases expect, so a comparison with either fails
            // as well as the reported exception.
            return -1;
        }
    }
    // The fields are JSON members without braces, placed after a fixed part that ends in a comma,
    // so at least one member must be given. The argument "subject": "new" yields one add_message
    // object with from, body and subject. The id comes back through at(0), which throws when the
    // server returned none.
    long AddMessage(const std::string &fields)
    {
        return ChangeIds("[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"from\": \"ann@korvex.test\", "
                         "\"body\": \"the body\", " +
                         fields + "}]")
            .at(0);
    }
    // Both passes of an initial walk of the message ids inside the folder; the failure lines.
    std::vector<std::wstring> Walk(IMAPIFolder *folder, const std::vector<long> &ids)
    {
        // Ids are joined in the order given and repeats are kept: {5, 6, 5} becomes "5,6,5". Cases
        // rely on this to put the same id twice into one answer.
        std::string list;
        for (long id : ids) {
            list += (list.empty() ? "" : ",") + std::to_string(id);
        }
        // The m element has only ids and no folder, which is why the handler needs Inside. The
        // token 900 is what a case later expects as the revision of the messages written.
        const std::string bytes = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
                                  "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>\r\n"
                                  "<SyncResponse xmlns=\"urn:korvexMail\" token=\"900\">\r\n<m ids=\"" +
                                  list + "\"/>\r\n</SyncResponse></soap:Body></soap:Envelope>";
        Sync::SyncAnswer answer;
        EXPECT_EQ(S_OK, answer.Append(bytes.data(), static_cast<ULONG>(bytes.size())));
        std::vector<std::wstring> failures;
        // The counting pass comes first and the pass with flag 0 second, both over the same stored
        // answer but each with a new handler. The failure lines are overwritten each time, so the
        // caller sees those of the second pass.
        for (ULONG pass : {Sync::SaxHandlers::kCountingPass, 0ul}) {
            auto *handler = new WalkHandler(StoreP(), m_sync->GetConnection(), 0, 0, 1, nullptr, pass);
            // This handler is not entered in m_handlers: it lives for one pass and is released
            // below, after its failure lines have been copied.
            handler->AddRef();
            EXPECT_EQ(S_OK, handler->Initialize());
            handler->Inside(folder);
            EXPECT_EQ(S_OK, answer.Parse(handler, {}));
            failures = handler->GetFailureLines();
            handler->Release();
        }
        return failures;
    }
    // The id lists of the zip requests, in the order the requests were recorded. Requests of other
    // formats are passed over, so single downloads do not disturb the sequence.
    std::vector<std::string> ZipLists() const
    {
        std::vector<std::string> lists;
        for (const Json::Value &record : m_script->Requests()) {
            const std::string path = record["path"].asString();
            const size_t at = path.find("list=");
            if (path.find("fmt=zip") != std::string::npos && at != std::string::npos) {
                // Five is the length of "list=". From "fmt=zip&list=4,5,6&x=1" the next line cuts
                // "4,5,6"; when no ampersand follows, find returns npos and substr keeps the whole
                // rest.
                const std::string list = path.substr(at + 5);
                lists.push_back(list.substr(0, list.find('&')));
            }
        }
        return lists;
    }
    // The messages of the folder whose server id stamp is the id.
    size_t Stamped(IMAPIFolder *folder, long id)
    {
        // Every message in the folder is opened and its stamp compared, so a second copy or an
        // unmapped leftover is counted too. Mapped alone would not show either, as it follows the
        // id to a single message.
        size_t count = 0;
        ComPtr<IMAPITable> table = P::Contents(folder, 0);
        for (const Bytes &eid : P::EntryIds(table.Get())) {
            ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
            count += P::Long(m.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)) == id ? 1 : 0;
        }
        return count;
    }

    // Each entry stands for one reference taken in Delta.
    std::vector<SyncSAXHandler *> m_handlers;
};

// Three messages separate the two conditions: unread and delivered, delivered but read, and unread
// but not delivered. Only the first may be announced, though all three are written.
TEST_F(ItemsDownload, ADeliveredUnreadMailRaisesOneNewMailNotificationAndAReadOneNone)
{
    NewMailSink sink;
    ULONG connection = 0;
    // The sink lives on this function's stack, so it has to be unadvised before the body ends. The
    // checks between here and Unadvise are EXPECTs, because a failing ASSERT would return with the
    // sink still registered.
    ASSERT_EQ(S_OK, StoreP()->Advise(0, nullptr, fnevNewMail, &sink, &connection));
    // The server's "u" marks a message unread.
    const long unread = AddMessage("\"subject\": \"new\", \"delivered\": true, \"flags\": \"u\"");
    const long read = AddMessage("\"subject\": \"seen\", \"delivered\": true");
    const long composed = AddMessage("\"subject\": \"composed\", \"flags\": \"u\"");
    DeltaSyncServerChangesSAXHandler *handler = Delta();
    for (long id : {unread, read, composed}) {
        int skipped = 0;
        EXPECT_EQ(1, Download(handler, id, Inbox(), &skipped, 0, 0)) << id;
        EXPECT_EQ(0, skipped);
    }
    // Downloading only collects the ids. The notification goes out with
    // DeliverNewMailNotifications, which also empties the list, so a second call would have
    // nothing left to announce.
    EXPECT_EQ(std::vector<long>{unread}, handler->GetNewMailIds());
    EXPECT_EQ(S_OK, handler->DeliverNewMailNotifications());
    EXPECT_TRUE(handler->GetNewMailIds().empty());
    // The notification may arrive after the call has returned. The loop waits at most 50 times 20
    // ms, one second in all, and stops once the sink has counted something.
    for (int i = 0; i < 50 && sink.NewMail() == 0; ++i) {
        Sleep(20);
    }
    EXPECT_EQ(1, sink.NewMail());
    StoreP()->Unadvise(connection);
    ComPtr<IMessage> message = Mapped(unread);
    ASSERT_TRUE(message);
    EXPECT_EQ(L"new", P::Text(message.Get(), PR_SUBJECT_W));
    EXPECT_EQ(unread, P::Long(message.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
}

TEST_F(ItemsDownload, TheLeadingBlocksAddresseeStampsTheReceivedRepresentingPropertiesAndTheMessagesOwnDoesNot)
{
    // The addressee and the scan mark are given to the server as facts about the delivery, so they
    // reach the client in the block ahead of the message.
    const long delivered = AddMessage("\"subject\": \"invite\", \"intended_for\": \"boss@korvex.test\", "
                                      "\"av_scanned\": true");
    // Here the sender wrote the same addressee and a scan header into the message itself. Neither
    // may be believed, or any sender could set these properties.
    const long spoofed = AddMessage("\"mime\": \"From: eve@x.test\\r\\nSubject: spoof\\r\\n"
                                    "X-Korvex-Calendar-Intended-For: boss@korvex.test\\r\\n"
                                    "x-antivirus: AVG for E-mail\\r\\n\\r\\nbody\\r\\n\"");
    DeltaSyncServerChangesSAXHandler *handler = Delta();
    for (long id : {delivered, spoofed}) {
        int skipped = 0;
        ASSERT_EQ(1, Download(handler, id, Inbox(), &skipped, 0, 0));
    }
    const ULONG scanned = Tag(NamedProps::PR_AVG_PROCESSED, PT_BOOLEAN);
    ComPtr<IMessage> stamped = Mapped(delivered);
    ASSERT_TRUE(stamped);
    EXPECT_EQ(L"boss@korvex.test", P::Text(stamped.Get(), PR_RCVD_REPRESENTING_EMAIL_ADDRESS_W));
    EXPECT_EQ(L"SMTP", P::Text(stamped.Get(), PR_RCVD_REPRESENTING_ADDRTYPE_W));
    const std::string key = "SMTP:BOSS@KORVEX.TEST";
    EXPECT_EQ(Bytes(key.begin(), key.end() + 1), P::Binary(stamped.Get(), PR_RCVD_REPRESENTING_SEARCH_KEY));
    EXPECT_EQ(1, P::Long(stamped.Get(), scanned));
    ComPtr<IMessage> plain = Mapped(spoofed);
    ASSERT_TRUE(plain);
    EXPECT_NE(L"boss@korvex.test", P::Text(plain.Get(), PR_RCVD_REPRESENTING_EMAIL_ADDRESS_W));
    // The property must be missing altogether; a stored FALSE would not pass.
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(plain.Get(), scanned));
}

TEST_F(ItemsDownload, AMessageFlaggedXIsNotCreatedOnEitherRoadAndCountsAsDone)
{
    const long ignored = AddMessage("\"subject\": \"ignored\", \"flags\": \"x\"");
    const long kept = AddMessage("\"subject\": \"kept\"");
    DeltaSyncServerChangesSAXHandler *handler = Delta();
    int skipped = 0;
    // On the single road the result 0 means nothing was written, and skipped tells this apart from
    // a failure.
    EXPECT_EQ(0, Download(handler, ignored, Inbox(), &skipped, 0, 0));
    EXPECT_EQ(1, skipped);
    std::vector<long> done;
    // The 1 reports success and is no count: the batch of three messages in a later case returns 1
    // as well. Ids that were settled without being written come back in done, so the ignored id is
    // there and the kept one is not.
    EXPECT_EQ(1, handler->DownloadCreateMessages({ignored, kept}, Inbox(), done, 0, 1));
    EXPECT_EQ(std::vector<long>{ignored}, done);
    EXPECT_FALSE(Mapped(ignored));
    EXPECT_TRUE(Mapped(kept));
    EXPECT_EQ(0u, Stamped(Inbox(), ignored));
    // An ignored message is no failure, so nothing is left over for a repair.
    EXPECT_TRUE(handler->GetFailureLines().empty());
}

TEST_F(ItemsDownload, HeadersFirstWritesAHeaderItemAndTheFullDownloadReplacesIt)
{
    const long id = AddMessage("\"subject\": \"big\", \"body\": \"the whole body\"");
    // The handler is made with headers first on, and pd is 0 in the download below; together these
    // give the header item.
    DeltaSyncServerChangesSAXHandler *first = Delta(1);
    int skipped = 0;
    ASSERT_EQ(1, Download(first, id, Inbox(), &skipped, 0, 0));
    ComPtr<IMessage> header = Mapped(id);
    ASSERT_TRUE(header);
    const ULONG headerTag = Tag(NamedProps::PR_ACCT_FLAG, PT_LONG);
    EXPECT_EQ(1, P::Long(header.Get(), headerTag));
    EXPECT_EQ(263, P::Long(header.Get(), kPrIconIndex));
    EXPECT_EQ(L"", P::Text(header.Get(), PR_BODY_W));
    // The last recorded request must be the header's download, so this check has to come before
    // the next call to the server. The body=0 in it shows that the body was not asked for, not
    // merely dropped on arrival.
    EXPECT_NE(std::string::npos, m_script->Requests()[m_script->Requests().size() - 1]["path"].asString().find("body=0"));
    // Marked for download, the full content arrives with pd.
    const Bytes eid = P::EntryIdOf(header.Get());
    ULONG old = 0;
    // Only the bits under the mask 0x3000 change: 0x1000 is set and 0x2000 cleared, and the rest
    // of the status stays as it was.
    ASSERT_EQ(S_OK, Inbox()->SetMessageStatus(KvxPstTest::Cb(eid), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())),
                                              0x1000, 0x3000, &old));
    // The case lets go of its open header message before the download rewrites that same item.
    header = ComPtr<IMessage>();
    // Headers first is on here too, so it is the pd argument of 1 that brings the whole content,
    // not the handler's mode.
    DeltaSyncServerChangesSAXHandler *full = Delta(1);
    // With update 1 the message already mapped to the id is rewritten, so no parent folder is
    // passed.
    ASSERT_EQ(1, Download(full, id, nullptr, &skipped, 1, 1));
    ComPtr<IMessage> whole = Mapped(id);
    ASSERT_TRUE(whole);
    EXPECT_EQ(0, P::Long(whole.Get(), headerTag));
    EXPECT_NE(std::wstring::npos, P::Text(whole.Get(), PR_BODY_W).find(L"the whole body"))
        << Narrow(P::Text(whole.Get(), PR_BODY_W)) << "|" << Narrow(P::Text(whole.Get(), PR_SUBJECT_W));
    {
        // With pd 1 a message that has no header item yet is also written whole at once, by the
        // same handler.
        const long other = AddMessage("\"subject\": \"fresh\", \"body\": \"fresh body\"");
        ASSERT_EQ(1, Download(full, other, Inbox(), &skipped, 0, 1));
        EXPECT_NE(std::wstring::npos, P::Text(Mapped(other).Get(), PR_BODY_W).find(L"fresh body"));
    }
    ULONG status = 0;
    // The entry id was taken from the header item. That it still finds the message shows the item
    // was rewritten in place; the download must also have cleared both status bits.
    ASSERT_EQ(S_OK, Inbox()->GetMessageStatus(KvxPstTest::Cb(eid), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())), 0,
                                              &status));
    EXPECT_EQ(0u, status & 0x3000);
    EXPECT_EQ(1u, Stamped(Inbox(), id));
}

TEST_F(ItemsDownload, AMessageWrittenButNotMappedIsRewrittenNotDoubled)
{
    // The leftover made below has the server's id as its stamp but no entry in the id map. A
    // download that looked only at the map would write a second message beside it.
    const long id = AddMessage("\"subject\": \"once\"");
    // What a run ended between the save and the map leaves.
    ComPtr<IMessage> left = P::NewMessage(Inbox());
    P::SetText(left.Get(), PR_SUBJECT_W, L"left over");
    SPropValue stamp{};
    stamp.ulPropTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
    stamp.Value.l = id;
    ASSERT_EQ(S_OK, left->SetProps(1, &stamp, nullptr));
    ASSERT_EQ(S_OK, left->SaveChanges(0));
    left = ComPtr<IMessage>();
    // The single road runs first and finds the leftover made above. The zip road then needs the
    // same starting point, so the map entry is removed and the message from the first round
    // becomes the leftover.
    for (int zip : {0, 1}) {
        SCOPED_TRACE(zip);
        DeltaSyncServerChangesSAXHandler *handler = Delta();
        int skipped = 0;
        std::vector<long> done;
        if (zip) {
            m_context->GetIdMapper()->Remove(id);
            EXPECT_EQ(1, handler->DownloadCreateMessages({id}, Inbox(), done, 0, 1));
        } else {
            EXPECT_EQ(1, Download(handler, id, Inbox(), &skipped, 0, 0));
        }
        EXPECT_EQ(1u, Stamped(Inbox(), id));
        ComPtr<IMessage> message = Mapped(id);
        ASSERT_TRUE(message);
        // The subject was "left over" before, so this shows that the old item received the
        // server's content.
        EXPECT_EQ(L"once", P::Text(message.Get(), PR_SUBJECT_W));
    }
}

TEST_F(ItemsDownload, AZipBatchWritesEachListedIdOnceInTheAnswersOrder)
{
    std::vector<long> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(AddMessage("\"subject\": \"z" + std::to_string(i) + "\", \"tags\": []"));
    }
    DeltaSyncServerChangesSAXHandler *handler = Delta();
    std::vector<long> done;
    // The first id is given twice. For ids 11, 12 and 13 the call receives 11,12,11,13 and the
    // request must read list=11,12,13: each id once, at its first place.
    EXPECT_EQ(1, handler->DownloadCreateMessages({ids[0], ids[1], ids[0], ids[2]}, Inbox(), done, 0, 1));
    // Nothing was ignored, so no id is reported as settled without being written.
    EXPECT_TRUE(done.empty());
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(1u, Stamped(Inbox(), ids[i])) << i;
        ComPtr<IMessage> message = Mapped(ids[i]);
        ASSERT_TRUE(message);
        EXPECT_EQ(L"z" + std::to_wstring(i), P::Text(message.Get(), PR_SUBJECT_W));
    }
    const std::vector<Json::Value> zips = [&] {
        std::vector<Json::Value> out;
        for (const Json::Value &record : m_script->Requests()) {
            if (record["path"].asString().find("fmt=zip") != std::string::npos) {
                out.push_back(record);
            }
        }
        return out;
    }();
    // One request for the whole batch: the repeated id causes no second one.
    ASSERT_EQ(1u, zips.size());
    const std::string list = std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "," + std::to_string(ids[2]);
    EXPECT_NE(std::string::npos, zips[0]["path"].asString().find("list=" + list)) << zips[0]["path"].asString();
}

TEST_F(ItemsDownload, AConflictCopyLosesItsServerIdentityIsRecordedAsCreatedAndLinked)
{
    const long id = AddMessage("\"subject\": \"original\"");
    DeltaSyncServerChangesSAXHandler *handler = Delta();
    int skipped = 0;
    ASSERT_EQ(1, Download(handler, id, Inbox(), &skipped, 0, 0));
    ComPtr<IMessage> original = Mapped(id);
    ComPtr<IMessage> copy = P::NewMessage(Inbox());
    // CopyTo with nothing excluded takes over the named properties too, so the copy starts with
    // the original's server id and revisions. Left in place, they would make two local messages
    // claim one server item.
    ASSERT_EQ(S_OK, original->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr));
    const size_t before = Records();
    handler->PrepareMessageForConflictsFolder(copy.Get());
    for (ULONG gone : {Tag(NamedProps::PR_KORVEX_ID, PT_LONG), Tag(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE),
                       Tag(NamedProps::PR_KORVEX_LAST_SERVER_ITEM_REVISION, PT_UNICODE)}) {
        EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(copy.Get(), gone));
    }
    // One new change record stands for the copy, which has to go to the server as an item of its
    // own.
    EXPECT_EQ(before + 1, Records());
    handler->MakeConflictSiblings(copy.Get(), original.Get());
    LPSPropValue links = nullptr;
    // The tag's low word 0x1102 is PT_MV_BINARY, so the value is an array of entry ids. The
    // original holds exactly one, that of the copy.
    ASSERT_EQ(S_OK, HrGetOneProp(original.Get(), 0x10981102, &links));
    ASSERT_EQ(1u, links->Value.MVbin.cValues);
    const Bytes copyEid = P::EntryIdOf(copy.Get());
    EXPECT_EQ(copyEid, Bytes(links->Value.MVbin.lpbin[0].lpb, links->Value.MVbin.lpbin[0].lpb + links->Value.MVbin.lpbin[0].cb));
    MAPIFreeBuffer(links);
    // Null messages change nothing.
    handler->MakeConflictSiblings(nullptr, original.Get());
    handler->PrepareMessageForConflictsFolder(nullptr);
    EXPECT_EQ(before + 1, Records());
}

// The answer names a message, a contact and a note in the unknown folder 999999, then a document
// that is no note, and last a good message in folder 2. The good one comes at the end so that its
// arrival proves the parse went on past the others.
TEST_F(ItemsDownload, ADeltaItemOfAFolderTheStoreDoesNotKnowIsSkippedForTheRepairAndTheAnswerGoesOn)
{
    const long good = AddMessage("\"subject\": \"good\"");
    // The call ties the local folder to the server's Inbox, which the answer names as l="2".
    // Without it the good message would have no known folder either.
    Inbox();
    const std::string bytes =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/"
        "soap-envelope\"><soap:Body>\r\n<SyncResponse xmlns=\"urn:korvexMail\" token=\"901\" md=\"1700000000\">\r\n"
        "<m id=\"" + std::to_string(good + 1000) + "\" l=\"999999\" ms=\"5\"/>\r\n<cn id=\"" +
        std::to_string(good + 1001) + "\" l=\"999999\" ms=\"5\"/>\r\n<doc id=\"" + std::to_string(good + 1002) +
        "\" l=\"999999\" f=\"t\" ms=\"5\"/>\r\n<doc id=\"77\" l=\"2\" f=\"\"/>\r\n<m id=\"" + std::to_string(good) +
        "\" l=\"2\" ms=\"9\"/>\r\n</SyncResponse></soap:Body></soap:Envelope>";
    Sync::SyncAnswer answer;
    ASSERT_EQ(S_OK, answer.Append(bytes.data(), static_cast<ULONG>(bytes.size())));
    DeltaSyncServerChangesSAXHandler *handler = Delta();
    EXPECT_EQ(S_OK, answer.Parse(handler, {}));
    // One line for each of the three items in the unknown folder. The document 77 adds none,
    // because leaving it out is no failure.
    EXPECT_EQ(3u, handler->GetFailureLines().size());
    EXPECT_TRUE(Mapped(good));
    EXPECT_FALSE(Mapped(good + 1000));
    EXPECT_FALSE(Mapped(77));  // a document that is no note is not kept
    EXPECT_EQ(1, P::Long(StoreP(), Tag(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS, PT_BOOLEAN)));
    // The token advances in spite of the failures, so the next sync will not offer those items
    // again. The repair mark on the store is what remembers them.
    EXPECT_EQ(L"901", StoreToken());
}

TEST_F(ItemsDownload, AnHtmlPageOrAMissingItemCreatesNothing)
{
    const long id = AddMessage("\"subject\": \"page\"");
    struct Case {
        const char *injection;
        bool throws;
    };
    // A page with status 200 is refused by its content: the call returns 0 and adds a failure
    // line. A 404 comes out as an exception instead.
    const Case cases[] = {
        {"\"path\": \"/service/user/\", \"status\": 200, \"body\": \"<html><head><title>Error 503 busy</title></head>"
         "</html>\"",
         false},
        {"\"path\": \"/service/user/\", \"status\": 404", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.injection);
        Inject(c.injection);
        DeltaSyncServerChangesSAXHandler *handler = Delta();
        int skipped = 0;
        if (c.throws) {
            // The handler is called directly here, since Download would catch the exception and
            // report it as a failure of the case.
            EXPECT_ANY_THROW(handler->DownloadCreateMessage(id, Inbox(), &skipped, 0, 1, nullptr, 0));
        } else {
            EXPECT_EQ(0, Download(handler, id, Inbox(), &skipped, 0, 0));
            ASSERT_EQ(1u, handler->GetFailureLines().size());
            EXPECT_NE(std::wstring::npos, handler->GetFailureLines()[0].find(L"File download HTTP error."));
        }
        EXPECT_FALSE(Mapped(id));
        // Checked besides the map, because a message saved but never mapped would not show there.
        EXPECT_EQ(0u, Stamped(Inbox(), id));
    }
}

TEST_F(ItemsDownload, AContactsPhotoComesFromItsMimeAndIsMarked)
{
    const long id = ChangeIds("[{\"op\": \"add_contact\", \"attrs\": {\"firstName\": \"Pat\", \"lastName\": \"Lee\", "
                              "\"email\": \"pat@korvex.test\"}, \"photo\": {\"filename\": \"pat\", "
                              "\"content_type\": \"image/png\", \"base64\": \"iVBORw0KGgoAAAANSUhEUg==\"}}]")
                        .at(0);
    ComPtr<IMAPIFolder> contacts = MappedFolder(m_ipm.Get(), L"Server Contacts", 7);
    DeltaSyncServerChangesSAXHandler *handler = Delta();
    ASSERT_EQ(1, handler->DownloadCreateContact(id, contacts.Get(), 0, 1, nullptr, 0));
    // The contact's fields come from one GetContactsRequest and its photo from one separate
    // download of the item's MIME.
    EXPECT_EQ(1u, Calls("GetContactsRequest").size());
    EXPECT_EQ(1u, Downloads("fmt=native&id=" + std::to_string(id)));
    ComPtr<IMessage> contact = Mapped(id);
    ASSERT_TRUE(contact);
    EXPECT_EQ(1, P::Long(contact.Get(), Tag(NamedProps::PidLidHasPicture, PT_BOOLEAN)));
    ComPtr<IMAPITable> attachments;
    ASSERT_EQ(S_OK, contact->GetAttachmentTable(0, attachments.Put()));
    // The order of the columns fixes the index used below: lpProps[0] is the attachment number,
    // lpProps[1] the photo mark.
    SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, kPrAttachmentContactPhoto}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(attachments.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                   &rows));
    int marked = 0;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        // For an attachment without the mark, MAPI returns the column with an error type in its
        // tag. The tag is therefore compared first, and Value.b is read only when it holds a
        // boolean.
        marked += rows->aRow[i].lpProps[1].ulPropTag == kPrAttachmentContactPhoto && rows->aRow[i].lpProps[1].Value.b;
    }
    FreeProws(rows);
    EXPECT_EQ(1, marked);
    // A contact without a photo is not written by the photos-only road.
    const long plain = ChangeIds("[{\"op\": \"add_contact\", \"attrs\": {\"firstName\": \"No\"}}]").at(0);
    // The last argument of 1 selects the photos-only road. Its 0 means nothing was written, and
    // the contact stays unmapped for a later full download.
    EXPECT_EQ(0, handler->DownloadCreateContact(plain, contacts.Get(), 0, 1, nullptr, 1));
    EXPECT_FALSE(Mapped(plain));
}

TEST_F(ItemsDownload, AContactAnswerThatDescribesAnotherContactWritesNothing)
{
    const long asked = ChangeIds("[{\"op\": \"add_contact\", \"attrs\": {\"firstName\": \"Asked\"}}]").at(0);
    ComPtr<IMAPIFolder> contacts = MappedFolder(m_ipm.Get(), L"Server Contacts", 7);
    struct Case {
        const char *name;
        std::string xml;
        int result;
    };
    // The quotes are escaped twice over because the XML is put inside a JSON string: the compiled
    // text still holds a backslash before each quote, which the JSON reader then removes.
    const Case cases[] = {
        {"no cn", "", 0},
        {"another id", "<cn id=\\\"99999\\\" l=\\\"7\\\"><a n=\\\"firstName\\\">Other</a></cn>", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xml.empty()) {
            Inject("\"call\": \"GetContactsRequest\", \"status\": 200, \"body\": \"<soap:Envelope "
                   "xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Body><GetContactsResponse "
                   "xmlns='urn:korvexMail'/></soap:Body></soap:Envelope>\"");
        } else {
            Inject("\"call\": \"GetContactsRequest\", \"insert_xml\": \"" + c.xml + "\"");
        }
        DeltaSyncServerChangesSAXHandler *handler = Delta();
        // The results differ, 0 for an answer without a cn and 1 for one with a foreign cn, but in
        // both cases no message may carry the stamp 99999.
        EXPECT_EQ(c.result, handler->DownloadCreateContact(asked, contacts.Get(), 0, 1, nullptr, 0));
        EXPECT_EQ(0u, Stamped(contacts.Get(), 99999));
        // The second case must start without a mapping for the contact asked for.
        m_context->GetIdMapper()->Remove(asked);
    }
}

TEST_F(ItemsDownload, ANoteInAHiddenFolderIsWrittenAndItsFoldersBecomeVisible)
{
    // The flag "t" is what makes a document a note; the plain document below lacks it and serves
    // as the counterexample.
    const long id = ChangeIds("[{\"op\": \"add_document\", \"name\": \"sticky\", \"flags\": \"t\", "
                              "\"content_type\": \"text/html\", \"text\": \"<p>remember</p>\"}]")
                        .at(0);
    const long plainDoc = ChangeIds("[{\"op\": \"add_document\", \"name\": \"plain.txt\", \"text\": \"x\"}]").at(0);
    ComPtr<IMAPIFolder> outer = MappedFolder(m_ipm.Get(), L"Briefcase", 16);
    ComPtr<IMAPIFolder> inner = P::NewFolder(outer.Get(), L"Notes inside");
    // Both levels are hidden, so the case can tell whether the folders above the note's own are
    // made visible as well.
    for (IMAPIFolder *folder : {outer.Get(), inner.Get()}) {
        SPropValue hidden{};
        hidden.ulPropTag = kPrAttrHidden;
        hidden.Value.b = TRUE;
        ASSERT_EQ(S_OK, folder->SetProps(1, &hidden, nullptr));
        ASSERT_EQ(S_OK, folder->SaveChanges(KEEP_OPEN_READWRITE));
    }
    DeltaSyncServerChangesSAXHandler *handler = Delta();
    // The plain document goes first, while the folders are still hidden: refusing it must not
    // unhide them. After the real note this could no longer be seen.
    EXPECT_EQ(0, handler->CreateNote(plainDoc, inner.Get(), 0, 1, nullptr));
    // The folder is opened anew, so the value read is the stored one and not that of the object
    // changed above.
    EXPECT_EQ(1, P::Long(P::OpenFolder(StoreP(), P::EntryIdOf(inner.Get())).Get(), kPrAttrHidden));
    ASSERT_EQ(1, handler->CreateNote(id, inner.Get(), 0, 1, nullptr));
    ComPtr<IMessage> note = Mapped(id);
    ASSERT_TRUE(note);
    EXPECT_EQ(L"IPM.StickyNote", P::Text(note.Get(), PR_MESSAGE_CLASS_W));
    EXPECT_EQ(L"sticky", P::Text(note.Get(), PR_SUBJECT_W));
    // The HTML body is a binary property, so it is compared byte by byte with the text given to
    // the server.
    const Bytes html = P::Binary(note.Get(), PROP_TAG(PT_BINARY, 0x1013));
    EXPECT_EQ("<p>remember</p>", std::string(html.begin(), html.end()));
    EXPECT_EQ(3, P::Long(note.Get(), Tag(NamedProps::PidLidNoteColor, PT_LONG)));
    EXPECT_EQ(1u, Downloads("/home/~/?id=" + std::to_string(id)));
    for (IMAPIFolder *folder : {outer.Get(), inner.Get()}) {
        ComPtr<IMAPIFolder> again = P::OpenFolder(StoreP(), P::EntryIdOf(folder));
        EXPECT_EQ(0, P::Long(again.Get(), kPrAttrHidden));
    }
}

// The initial walk with the session's zip list size at 3.
class ItemsWalk : public ItemsDownload {
protected:
    // The value is in place before the session starts, as the list size belongs to the session.
    // The derived cases depend on it: seven ids make batches of 3, 3 and 1.
    void BeforeSignIn() override { RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"ZipListSize", 3); }
};

TEST_F(ItemsWalk, SevenMessagesComeInZipBatchesOfThreeThreeAndOneInTheAnswersOrder)
{
    std::vector<long> ids;
    for (int i = 0; i < 7; ++i) {
        ids.push_back(AddMessage("\"subject\": \"seven " + std::to_string(i) + "\""));
    }
    // The answer's order, not the ids' own.
    std::swap(ids[0], ids[6]);
    // A new script starts the request record afresh, so the lists counted below belong to the walk
    // alone.
    m_script = std::make_unique<ServerScript>();
    EXPECT_TRUE(Walk(Inbox(), ids).empty());
    // Builds the expected list from a stretch of ids: joined(3, 3) gives ids[3], ids[4] and ids[5]
    // with commas between them, and joined(6, 1) the last one alone.
    auto joined = [&](size_t from, size_t count) {
        std::string out;
        for (size_t i = from; i < from + count; ++i) {
            out += (i > from ? "," : "") + std::to_string(ids[i]);
        }
        return out;
    };
    const std::vector<std::string> lists = ZipLists();
    ASSERT_EQ(3u, lists.size());
    EXPECT_EQ(joined(0, 3), lists[0]);
    EXPECT_EQ(joined(3, 3), lists[1]);
    EXPECT_EQ(joined(6, 1), lists[2]);
    for (long id : ids) {
        ComPtr<IMessage> message = Mapped(id);
        ASSERT_TRUE(message) << id;
        // The answer's token is the revision of what the walk wrote.
        EXPECT_EQ(L"900", P::Text(message.Get(), Tag(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE)));
    }
    // Every message came by zip, so the single road was not needed as a fallback.
    EXPECT_EQ(0u, Downloads("fmt=sync"));
}

// A message both zip answers leave out is asked for alone: a 404 says the server no longer has it
// (passed over), any other refusal leaves it a failure for the repair.
TEST_F(ItemsWalk, AnIdTheServerCannotGiveIsAFailureLeftForTheRepairAndAnIgnoredOneIsDone)
{
    const long kept = AddMessage("\"subject\": \"kept\"");
    const long ignored = AddMessage("\"subject\": \"ignored\", \"flags\": \"x\"");
    // The case without a failure stands first. Both share one store, and a repair mark set by the
    // other case could still be there when this one expects none.
    const struct {
        long missing;
        const char *injection;
        bool failure;
    } cases[] = {
        {999998, nullptr, false},
        {999999,
         "\"path\": \"/service/user/~/?fmt=sync&id=999999\", \"status\": 200, \"body\": "
         "\"<html><head><title>Error 503 busy</title></head></html>\"",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.missing);
        // Request counts start again for each case, so the checks on the lists and the single
        // fetch do not see the previous round.
        m_script = std::make_unique<ServerScript>();
        if (c.injection) {
            Inject(c.injection);
        }
        // The kept id appears twice and must still give one message. Without the repeat three ids
        // remain, which fit one batch of the size set here.
        const std::vector<std::wstring> failures = Walk(Inbox(), {kept, ignored, c.missing, kept});
        // A refused fetch also reports the page it got.
        const bool named = std::any_of(failures.begin(), failures.end(), [](const std::wstring &line) {
            return line.find(L"id (999999)") != std::wstring::npos;
        });
        // The lambda looks for the second case's id. In the first case the next check is the
        // stricter one, as it wants no failure lines at all.
        EXPECT_EQ(c.failure, named);
        EXPECT_EQ(c.failure, !failures.empty());
        EXPECT_TRUE(Mapped(kept));
        EXPECT_EQ(1u, Stamped(Inbox(), kept));
        EXPECT_FALSE(Mapped(ignored));
        EXPECT_FALSE(Mapped(c.missing));
        EXPECT_EQ(c.failure, P::Long(StoreP(), Tag(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS, PT_BOOLEAN)) == 1);
        // The batches (the first one, then the single retry of what it left unmapped) and one fetch alone.
        const std::vector<std::string> lists = ZipLists();
        ASSERT_FALSE(lists.empty());
        // The retry asks only for the missing id: the kept message is mapped by then, and the
        // ignored one counts as done although it has no mapping.
        EXPECT_EQ(std::to_string(c.missing), lists.back());
        EXPECT_EQ(1u, Downloads("fmt=sync&id=" + std::to_string(c.missing)));
    }
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

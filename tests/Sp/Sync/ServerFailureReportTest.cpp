// The failure reports over a synced store. Of failures the server answered, over a request the
// test server refused: the notice in the Inbox with its copy in Server Failures (or Server
// Failures alone), its subject, its attachments in order with no secret in the exchange, and the
// GAL report's own rules. Of a sync answer's failures and warnings: the description, the answer
// and the handler's files attached without secrets, the files gone afterwards. The answer's copy
// masks what the whole text would, wherever its pieces are cut.
#include <gtest/gtest.h>

#include <shlwapi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Context/MapiStoreFolders.h"
#include "RegistrySandbox.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/SoapFaultResponse.h"
#include "Sync/FailureReports.h"
#include "Sync/Held.h"
#include "Sync/ItemChangeRecords.h"
#include "Sync/RecordText.h"
#include "SyncedStoreFixture.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

// Each test reads its result back out of real folders: SetUp builds the sync issues folders and
// keeps the three that the reports go to, the test provokes a report, and Attachments together
// with the report lookups checks what was stored. The folder pointers are shared by all tests of
// the fixture but made anew for each one, so counts start from the folders of that test alone.
class ServerFailureReport : public SyncedStoreTest {
protected:
    void SetUp() override
    {
        SyncedStoreTest::SetUp();
        ResetFailureReportSender();
        SyncIssuesFolders folders;
        MakeSyncIssuesFolders(folders);
        // A fatal assertion inside a helper only returns from that helper, so SetUp has to ask for
        // it here, or it would go on with folders that were not made.
        ASSERT_FALSE(HasFatalFailure());
        m_inbox = folders.inbox;
        m_local = folders.local;
        m_serverFailures = folders.server;
    }
    void TearDown() override
    {
        // Some tests switch the Inbox reports off with this value. Deleting it here keeps that
        // from reaching the next test; where a test never set it the call just returns an error,
        // which is ignored.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"turnOffInboxFailures");
        // The fixture's members are destroyed only after TearDown has ended. Clearing the folders
        // by hand releases them before the base class takes its store down.
        m_inbox = ComPtr<IMAPIFolder>();
        m_serverFailures = ComPtr<IMAPIFolder>();
        m_local = ComPtr<IMAPIFolder>();
        SyncedStoreTest::TearDown();
    }
    // The attachments' names in order, and the text of the one named name.
    std::vector<std::wstring> Attachments(IMessage *message, const wchar_t *name, std::string *text)
    {
        // A failure to read the table gives an empty list, so the caller's comparison with the
        // expected names fails instead of the helper. The text is written only when an attachment
        // with the wanted name is found and its data can be read.
        std::vector<std::wstring> names;
        ComPtr<IMAPITable> table;
        if (FAILED(message->GetAttachmentTable(0, table.Put()))) {
            return names;
        }
        // With the attachment number as the only column, lpProps[0] below is that number in each
        // row.
        SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
        table->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0);
        LPSRowSet rows = nullptr;
        // One call is enough for these reports; a message with more than 100 attachments would be
        // listed only in part.
        if (FAILED(table->QueryRows(100, 0, &rows)) || !rows) {
            return names;
        }
        for (ULONG i = 0; i < rows->cRows; ++i) {
            ComPtr<IAttach> attach;
            if (FAILED(message->OpenAttach(rows->aRow[i].lpProps[0].Value.l, nullptr, 0, attach.Put()))) {
                // An attachment that does not open is left out, and shows up in the test as a
                // missing name.
                continue;
            }
            const std::wstring shown = P::Text(attach.Get(), PR_DISPLAY_NAME_W);
            names.push_back(shown);
            if (text && name && shown == name) {
                LPSPropValue data = nullptr;
                if (SUCCEEDED(HrGetOneProp(attach.Get(), PR_ATTACH_DATA_BIN, &data)) && data) {
                    // The length comes from the property, as the data is raw bytes with no
                    // terminating zero to rely on.
                    text->assign(reinterpret_cast<char *>(data->Value.bin.lpb), data->Value.bin.cb);
                }
                // The property was allocated by HrGetOneProp and belongs to this function; if the
                // read failed the pointer is null, which MAPIFreeBuffer accepts.
                MAPIFreeBuffer(data);
            }
        }
        // FreeProws frees the properties of each row along with the set; MAPIFreeBuffer on the set
        // alone would leave them allocated.
        FreeProws(rows);
        return names;
    }

    // Takes a failure notice unless turnOffInboxFailures is set; warnings never go here.
    ComPtr<IMAPIFolder> m_inbox;
    // Holds a notice for each failure the server answered, whether or not the Inbox got one too.
    ComPtr<IMAPIFolder> m_serverFailures;
    // Holds the copies of local failure notices, and is the one place for warnings.
    ComPtr<IMAPIFolder> m_local;
};

TEST_F(ServerFailureReport, AHandlersLocalFailureCarriesTheItemsMimeText)
{
    const std::string mime = "MIME-Version: 1.0\r\nSubject: broken\r\n\r\nbody";
    EXPECT_EQ(S_OK, m_sync->ComposeLocalFailureMessageWithAttachment(L"item 5 could not be converted", mime.c_str(),
                                                                     nullptr));
    const std::vector<ComPtr<IMessage>> inbox = Reports(m_inbox.Get(), L"Local Failure Notice");
    ASSERT_EQ(1u, inbox.size());
    EXPECT_EQ(1u, Reports(m_local.Get(), L"Local Failure Notice").size());
    EXPECT_EQ(L"item 5 could not be converted", P::Text(inbox[0].Get(), PR_BODY_W));
    std::string attached;
    // The whole list is compared, so an additional attachment would fail the test as well as a
    // missing one.
    EXPECT_EQ((std::vector<std::wstring>{L"sync_message.mime"}),
              Attachments(inbox[0].Get(), L"sync_message.mime", &attached));
    // Compared byte for byte: the CRLF line ends and the blank line after the headers must come
    // through unchanged.
    EXPECT_EQ(mime, attached);
}

TEST_F(ServerFailureReport, ARefusedEditLandsInTheInboxWithACopyOrInServerFailuresAlone)
{
    Bytes item = Message(m_ipm.Get(), L"quarterly plan", 88);
    // An SBinary holds just a length and a pointer, so the entry id's bytes have to outlive both
    // it and the record's construction.
    SBinary eid = Bin(item);
    EditItemChangeRecord record(StoreP(), &eid, Mail::Item_Message, TRUE, FALSE, 88, nullptr, FALSE, FALSE);
    Rpc::KorvexConnection connection(L"report", m_server.Host().c_str(), m_server.Port(), FALSE, 1, nullptr, FALSE);
    connection.SetProfileName(kProfile);
    // Both passes run on the same store, and the reports of the first are still there in the
    // second. That is why the folders are counted before each pass and only the difference is
    // checked.
    for (bool inboxOff : {false, true}) {
        SCOPED_TRACE(inboxOff);
        if (inboxOff) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"turnOffInboxFailures", 1);
        }
        const size_t inboxBefore = Reports(m_inbox.Get(), L"Server Failure Notice").size();
        const size_t serverBefore = Reports(m_serverFailures.Get(), L"Server Failure Notice").size();
        Inject("\"call\": \"NoOpRequest\", \"fault\": \"service.INVALID_REQUEST\", \"reason\": \"bad request\"");
        Rpc::NoOpRequest request;
        Rpc::Response *answer = nullptr;
        // Stays false if the request is answered normally or the fault has another code, so the
        // test stops at the assertion below and does not look for a report that was never made.
        bool refused = false;
        try {
            connection.SendRequestSynchronousKC(request, &answer, L"ServerFailureReport", __LINE__);
        } catch (Rpc::SoapFaultResponse &fault) {
            // Building a wstring first makes this a comparison of the text, not of two pointers.
            refused = std::wstring(L"service.INVALID_REQUEST") == fault.ErrorCode();
            // The report is composed inside the handler because the fault object it quotes ends
            // with the catch block.
            EXPECT_EQ(S_OK, AddServerFailuresMessage(&request, &fault, &record, StoreP()));
        }
        Rpc::Response::Manager::DeleteResponse(answer);
        // Asserted after the answer is deleted, since a failed ASSERT returns from the test at
        // once and would leave the answer behind.
        ASSERT_TRUE(refused);
        const std::vector<ComPtr<IMessage>> inbox = Reports(m_inbox.Get(), L"Server Failure Notice");
        const std::vector<ComPtr<IMessage>> server = Reports(m_serverFailures.Get(), L"Server Failure Notice");
        // With the Inbox on, the count goes from 0 to 1; in the second pass it stays at 1 while
        // Server Failures goes from 1 to 2.
        EXPECT_EQ(inboxBefore + (inboxOff ? 0 : 1), inbox.size());
        ASSERT_EQ(serverBefore + 1, server.size());
        // A plain pointer without a reference of its own; the vector above keeps the message open.
        IMessage *report = server.back().Get();
        EXPECT_EQ(L"Server Failure Notice: 'quarterly plan'", P::Text(report, PR_SUBJECT_W));
        const std::wstring body = P::Text(report, PR_BODY_W);
        // Position 0 means the body begins with this sentence, not merely that it occurs
        // somewhere.
        EXPECT_EQ(0u, body.find(L"Server Failures were detected.  No action is required.\n")) << body;
        EXPECT_NE(std::wstring::npos, body.find(L"Target Object EID: ")) << body;
        std::string xml;
        EXPECT_EQ((std::vector<std::wstring>{L"error_report.xml", L"Failed Item"}),
                  Attachments(report, L"error_report.xml", &xml));
        EXPECT_NE(std::string::npos, xml.find("<SyncError>")) << xml;
        EXPECT_NE(std::string::npos, xml.find("<Request>")) << xml;
        EXPECT_NE(std::string::npos, xml.find("<Response>")) << xml;
        EXPECT_NE(std::string::npos, xml.find("INVALID_REQUEST")) << xml;
        // The mask itself must be there: it shows that something was replaced, so the token's
        // absence below is not just a matter of the field never having been written.
        EXPECT_NE(std::string::npos, xml.find("*****")) << xml;
        const Rpc::UserSession *session = Rpc::UserSession::GetInstance(kProfile);
        ASSERT_NE(nullptr, session);
        // The instance comes back as a const pointer; the cast serves only the AuthToken call, and
        // nothing in the session is changed.
        Rpc::UserSession *writable = const_cast<Rpc::UserSession *>(session);
        const std::wstring token = writable->AuthToken();
        // An empty token would be found at position 0 of any text, and the search below would then
        // fail for a reason that has nothing to do with the report.
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(std::string::npos, xml.find(std::string(token.begin(), token.end()))) << xml;
    }
}

TEST_F(ServerFailureReport, TheSubjectNamesAMessageOnlyAndTheGalReportSkipsUnknownDocuments)
{
    Bytes untitled = Message(m_ipm.Get(), L"", 91);
    SBinary eid = Bin(untitled);
    EditItemChangeRecord message(StoreP(), &eid, Mail::Item_Message, TRUE, FALSE, 91, nullptr, FALSE, FALSE);
    Bytes folder = P::EntryIdOf(Folder(m_ipm.Get(), L"Plans", 92).Get());
    SBinary feid = Bin(folder);
    EditItemChangeRecord folderRecord(StoreP(), &feid, Mail::Item_Folder, FALSE, FALSE, 92, nullptr, FALSE, FALSE);
    // Without Inbox notices the reports lie in one folder only, so both can be counted and read
    // there.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"turnOffInboxFailures", 1);
    Rpc::NoOpRequest request;
    // The fault may be null: a report is still made from the request and the record alone.
    EXPECT_EQ(S_OK, AddServerFailuresMessage(&request, nullptr, &message, StoreP()));
    EXPECT_EQ(S_OK, AddServerFailuresMessage(&request, nullptr, &folderRecord, StoreP()));
    const std::vector<ComPtr<IMessage>> reports = Reports(m_serverFailures.Get(), L"Server Failure Notice");
    ASSERT_EQ(2u, reports.size());
    std::vector<std::wstring> subjects = {P::Text(reports[0].Get(), PR_SUBJECT_W),
                                          P::Text(reports[1].Get(), PR_SUBJECT_W)};
    // Sorted so that the order in which the folder lists the two reports does not matter. The
    // folder's notice has no name after it, not even "Plans", and as the shorter text it sorts
    // first.
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Server Failure Notice", L"Server Failure Notice: <untitled>"}), subjects);

    // GAL failures: none for an unknown document, else a notice in Server Failures even with the
    // Inbox as the usual target.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"turnOffInboxFailures");
    Rpc::KorvexConnection connection(L"report", m_server.Host().c_str(), m_server.Port(), FALSE, 1, nullptr, FALSE);
    connection.SetProfileName(kProfile);
    // The first code must leave no notice and the second must leave one, so a single count of 1
    // after the loop covers both.
    for (const char *code : {"service.UNKNOWN_DOCUMENT", "service.INVALID_REQUEST"}) {
        SCOPED_TRACE(code);
        Inject(std::string("\"call\": \"NoOpRequest\", \"fault\": \"") + code + "\"");
        Rpc::Response *answer = nullptr;
        // No flag records whether the fault was thrown: had the second request gone through, no
        // notice would exist and the count below would be 0.
        try {
            connection.SendRequestSynchronousKC(request, &answer, L"ServerFailureReport", __LINE__);
        } catch (Rpc::SoapFaultResponse &fault) {
            EXPECT_EQ(S_OK, GALAddServerFailuresMessage(StoreP(), &request, &fault));
        }
        Rpc::Response::Manager::DeleteResponse(answer);
    }
    EXPECT_EQ(1u, Reports(m_serverFailures.Get(), L"GAL Sync Failure Notice").size());
    EXPECT_TRUE(Reports(m_inbox.Get(), L"GAL Sync Failure Notice").empty());
    const std::wstring body = P::Text(Reports(m_serverFailures.Get(), L"GAL Sync Failure Notice")[0].Get(), PR_BODY_W);
    // The GAL report is given no change record, and its body says so where an item's report names
    // its target.
    EXPECT_NE(std::wstring::npos, body.find(L"No associated change record.  GAL Sync Failure\n\n")) << body;
}

TEST_F(ServerFailureReport, AnAnswersFailuresGoToTheInboxWithTheAnswerAndItsWarningsToLocalFailuresAlone)
{
    const std::wstring answer = L"<SyncResponse token=\"12\"><m id=\"5\"/></SyncResponse>";
    // A file the handler wrote for the failed item: attached by its id, then gone.
    wchar_t folder[MAX_PATH + 1] = {};
    // The path returned ends with a backslash, so the file name can be appended directly.
    GetTempPathW(MAX_PATH, folder);
    // The part after the last dash is the item's id: "-5.xml" here becomes the attachment
    // obj_request_5.xml below.
    const std::wstring file = std::wstring(folder) + L"Req-20240301T100000.000-5.xml";
    ASSERT_EQ(S_OK, WriteTextToFile(L"<request/>", file.c_str()));
    SyncFailureFiles files;
    // The list a file is put in stands for its kind: 0 for requests, 1 for responses, 2 for MIME
    // texts.
    files.lists[0].push_back(file);
    const std::vector<std::wstring> failures = {L"id (5) type(message) message(failed to synchronize this item)\n"};
    EXPECT_EQ(S_OK, AddLocalFailuresMessage(failures, {{L"bad body", "Subject: x\r\n\r\nbody"}}, L"11", answer, files,
                                            StoreP(), SyncType::Delta, false));
    // The last argument makes this a warning. It has no files and no collected messages, so the
    // attachments checked below can come only from the first call.
    EXPECT_EQ(S_OK, AddLocalFailuresMessage({L"id (6) type(contact) message(odd)"}, {}, L"11", answer, {}, StoreP(),
                                            SyncType::Delta, true));
    // The search text fits failure and warning notices alike, so finding exactly one also shows
    // that the warning stayed out of the Inbox.
    const std::vector<ComPtr<IMessage>> inbox = Reports(m_inbox.Get(), L"Local ");
    ASSERT_EQ(1u, inbox.size());
    EXPECT_EQ(L"Local Failure Notice", P::Text(inbox[0].Get(), PR_SUBJECT_W));
    const std::wstring body = P::Text(inbox[0].Get(), PR_BODY_W);
    for (const wchar_t *line : {L"This e-mail was generated for technical support purposes.\n\n", L"Sync Type: Delta Sync\n",
                                L"Sync Token (before request): 11\n", L"Error IDs:\nid (5) type(message)",
                                L"Mime to mapi conversion:\nWarning 0: bad body\nBody of this item maybe corrupted.\n"}) {
        EXPECT_NE(std::wstring::npos, body.find(line));
    }
    std::string attached;
    EXPECT_EQ((std::vector<std::wstring>{L"sync_response.xml", L"obj_request_5.xml", L"sync_message0.mime"}),
              Attachments(inbox[0].Get(), L"sync_response.xml", &attached));
    EXPECT_NE(std::string::npos, attached.find("<m id=\"5\"/>"));
    // This value is what the call returns for a path that does not exist, so the handler's file
    // has been deleted.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.c_str()));
    // The failure's copy and the warning lie in Local Failures.
    const std::vector<ComPtr<IMessage>> local = Reports(m_local.Get(), L"Local ");
    std::vector<std::wstring> subjects;
    for (const ComPtr<IMessage> &report : local) {
        subjects.push_back(P::Text(report.Get(), PR_SUBJECT_W));
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Local Failure Notice", L"Local Warning Notice"}), subjects);
    for (const ComPtr<IMessage> &report : local) {
        // The reports are told apart by subject, not by position. The check cannot be passed over
        // silently, as the comparison above already requires a warning to be there.
        if (P::Text(report.Get(), PR_SUBJECT_W) == L"Local Warning Notice") {
            EXPECT_EQ(0u, P::Text(report.Get(), PR_BODY_W).rfind(L"Local Warnings were detected.  No action is required.\n\n", 0));
        }
    }
}

// A temporary file of a handler's failed object, as WriteSoapToTempFile names it.
std::wstring HandlerFile(const std::filesystem::path &folder, const wchar_t *prefix, const char *text)
{
    // For "Req" this gives Req-20240101T101010.000-77.xml, for "Mim" the same pattern with .txt;
    // the 77 ties the file to the failed object.
    const std::filesystem::path path = folder / (std::wstring(prefix) + L"-20240101T101010.000-77" +
                                                 (std::wstring(prefix) == L"Mim" ? L".txt" : L".xml"));
    // Binary mode keeps line ends as given. The stream is a temporary, closed at the end of this
    // statement, so the file is complete and no longer held open when its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.wstring();
}

std::string AnswerWithSecret()
{
    // One secret is an element's text and the other an attribute's value, so both forms of masking
    // are exercised; the m element between them is harmless and has to survive.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<soap:Header><context xmlns=\"urn:korvex\"><authToken>0_ANSWER_SECRET</authToken></context></soap:Header>"
           "<soap:Body><SyncResponse xmlns=\"urn:korvexMail\" token=\"43\"><m id=\"77\" ms=\"43\"/>"
           "<grant gt=\"guest\" pw=\"GUEST_SECRET\"/></SyncResponse></soap:Body></soap:Envelope>";
}

TEST_F(ServerFailureReport, ASyncAnswersFailuresCarryTheAnswerAndTheFilesOfTheFailedObjects)
{
    // The store's token is 42, the one passed to the call 40 and the one in the answer 43. With
    // three different numbers the body shows which source each token line was taken from.
    SPropValue v{};
    v.ulPropTag = Tag(NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    v.Value.lpszW = const_cast<wchar_t *>(L"42");
    ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
    SyncFailureFiles files;
    files.lists[0] = {HandlerFile(m_dir.Path(), L"Req", "<authToken>0_REQUEST_SECRET</authToken><GetMsgRequest/>")};
    files.lists[1] = {HandlerFile(m_dir.Path(), L"Rsp", "<GetMsgResponse/>")};
    files.lists[2] = {HandlerFile(m_dir.Path(), L"Mim", "Subject: broken")};
    const std::string answer = AnswerWithSecret();
    Held<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE *>(answer.data()), static_cast<UINT>(answer.size())));
    ASSERT_TRUE(stream.p);
    // The stream is read from its start, wherever the caller left it.
    LARGE_INTEGER end{};
    stream.p->Seek(end, STREAM_SEEK_END, nullptr);
    const std::vector<CollectedMessage> collected = {{L"item 80 lost its body", "MIME-Version: 1.0\r\n\r\nbody"}};
    // The ids come in three shapes: without a line end, with one, and empty. The body must read
    // "77\n78\n", so a missing line end is added, an existing one is not doubled and the empty id
    // leaves no line.
    EXPECT_EQ(S_OK, AddLocalFailuresMessage({L"77", L"78\n", L""}, collected, L"40", stream.p, files, StoreP(),
                                            SyncType::Delta, false));

    const std::vector<ComPtr<IMessage>> inbox = Reports(m_inbox.Get(), L"Local Failure Notice");
    ASSERT_EQ(1u, inbox.size());
    EXPECT_EQ(1u, Reports(m_local.Get(), L"Local Failure Notice").size());
    const std::wstring body = P::Text(inbox[0].Get(), PR_BODY_W);
    EXPECT_EQ(0u, body.find(L"This e-mail was generated for technical support purposes.\n\nSync Type: Delta Sync\n"
                            L"Sync Token (before request): 40\nSync Token (most current): 42\n"))
        << body;
    // This wording belongs to the warning notices; a failure notice opens with the technical
    // support sentence instead.
    EXPECT_EQ(std::wstring::npos, body.find(L"were detected")) << body;
    EXPECT_NE(std::wstring::npos, body.find(L"KVX Version: ")) << body;
    EXPECT_NE(std::wstring::npos, body.find(L"\nServer Version: ")) << body;
    EXPECT_NE(std::wstring::npos, body.find(L"Error IDs:\n77\n78\nMime to mapi conversion:\n"
                                            L"Warning 0: item 80 lost its body\nBody of this item maybe corrupted.\n"))
        << body;
    std::string xml;
    // The order is fixed: the answer, then the object files by list, then the collected MIME
    // texts, numbered from 0.
    EXPECT_EQ((std::vector<std::wstring>{L"sync_response.xml", L"obj_request_77.xml", L"obj_response_77.xml",
                                         L"obj_mime_77.txt", L"sync_message0.mime"}),
              Attachments(inbox[0].Get(), L"sync_response.xml", &xml));
    EXPECT_EQ(0u, xml.find("<?xml")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<m id=\"77\" ms=\"43\"/>")) << xml;
    EXPECT_EQ(std::string::npos, xml.find("ANSWER_SECRET")) << xml;
    EXPECT_EQ(std::string::npos, xml.find("GUEST_SECRET")) << xml;
    EXPECT_NE(std::string::npos, xml.find("*****")) << xml;
    std::string request;
    Attachments(inbox[0].Get(), L"obj_request_77.xml", &request);
    EXPECT_EQ(std::string::npos, request.find("REQUEST_SECRET")) << request;
    std::string mime;
    Attachments(inbox[0].Get(), L"sync_message0.mime", &mime);
    // The collected text has no secret in it and must arrive unchanged.
    EXPECT_EQ(collected[0].second, mime);
    for (const std::vector<std::wstring> &list : files.lists) {
        EXPECT_FALSE(std::filesystem::exists(list.at(0))) << list.at(0);
    }
}

TEST_F(ServerFailureReport, WarningsGoToLocalFailuresAloneAndTheFilesGoOnEveryPath)
{
    const std::string answer = AnswerWithSecret();
    for (bool inboxOff : {false, true}) {
        SCOPED_TRACE(inboxOff);
        if (inboxOff) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"turnOffInboxFailures", 1);
        }
        const size_t inboxBefore = Reports(m_inbox.Get(), L"Local ").size();
        const size_t localBefore = Reports(m_local.Get(), L"Local Warning Notice").size();
        SyncFailureFiles files;
        files.lists[1] = {HandlerFile(m_dir.Path(), L"Rsp", "<GetMsgResponse/>")};
        // A null token means there was none before the request, and the body then has no line for
        // it. The answer is plain ASCII, so widening it character by character loses nothing.
        EXPECT_EQ(S_OK, AddLocalFailuresMessage({L"91"}, {}, nullptr, std::wstring(answer.begin(), answer.end()), files,
                                                StoreP(), SyncType::Initial, true));
        // Holds in both passes: a warning keeps out of the Inbox even when Inbox notices are on.
        EXPECT_EQ(inboxBefore, Reports(m_inbox.Get(), L"Local ").size());
        const std::vector<ComPtr<IMessage>> local = Reports(m_local.Get(), L"Local Warning Notice");
        ASSERT_EQ(localBefore + 1, local.size());
        const std::wstring body = P::Text(local.back().Get(), PR_BODY_W);
        EXPECT_EQ(0u, body.find(L"Local Warnings were detected.  No action is required.\n\nSync Type: Initial Sync\n"))
            << body;
        EXPECT_EQ(std::wstring::npos, body.find(L"Sync Token (before request)")) << body;
        EXPECT_FALSE(std::filesystem::exists(files.lists[1][0]));
    }
    // A store the reports cannot place: no report, the files gone all the same.
    SyncFailureFiles files;
    files.lists[0] = {HandlerFile(m_dir.Path(), L"Req", "<GetMsgRequest/>")};
    // The null store makes the call fail before any report, yet the handler's files must not be
    // left on disk.
    EXPECT_EQ(E_FAIL, AddLocalFailuresMessage({}, {}, nullptr, std::wstring(L"<a/>"), files, nullptr, SyncType::Delta,
                                              false));
    EXPECT_FALSE(std::filesystem::exists(files.lists[0][0]));
}

// A memory stream's bytes from its start.
std::string StreamBytes(IStream *stream)
{
    // Writing leaves the stream's position at its end, where a read would give nothing.
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    std::string bytes;
    char piece[4096];
    ULONG read = 0;
    // The end is recognised by a count of zero, because reading at the end of a stream still
    // returns a success code.
    while (SUCCEEDED(stream->Read(piece, sizeof piece, &read)) && read > 0) {
        bytes.append(piece, read);
    }
    return bytes;
}

TEST(RedactedCopy, MasksWhatTheWholeTextWouldWhereverThePiecesAreCut)
{
    // 65536 bytes; the cases below place what matters around multiples of this size.
    const size_t piece = 64u << 10;
    const std::string accents = "\xC3\xA9\xE2\x82\xAC";  // two characters of two and three bytes
    struct Case {
        const char *name;
        std::string text;
    };
    std::string longText;
    while (longText.size() < 3 * piece) {
        longText += accents;
    }
    // Offsets for a cut at byte 65536: in the first case 65533 bytes come before the authToken
    // tag, so it is split as "<au" and "thToken>". The cookie's name is split after "KX_AUTH_",
    // and the header after the "B" of "Basic". In the accents text, 65533 bytes of five-byte
    // groups come before the cut, which leaves a remainder of 3 and splits the three-byte
    // character after its first byte.
    const Case cases[] = {
        {"a secret across the first cut",
         "<a>" + std::string(piece - 10, 'x') + "</a><authToken>0_SECRET_ACROSS</authToken><b/>"},
        {"a cookie across the cut of a long text",
         "<t>" + std::string(piece - 20, 'y') + " Cookie: KX_AUTH_TOKEN=0_COOKIE_SECRET; x</t>"},
        {"a header across the cut of a long line",
         "<t>" + std::string(piece - 20, 'y') + "\nAuthorization: Basic 0_BASIC_SECRET\r\nHost: h</t>"},
        {"characters of several bytes and no tag for pieces", "<t>" + longText + "</t>"},
        {"a guest password at the end", std::string(2 * piece, 'z') + "<grant pw=\"0_GUEST\"/>"},
        {"nothing to mask", "<m id=\"1\"/>"},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Held<IStream> source(SHCreateMemStream(reinterpret_cast<const BYTE *>(c.text.data()),
                                               static_cast<UINT>(c.text.size())));
        // Starts empty and grows as the copy is written.
        Held<IStream> sink(SHCreateMemStream(nullptr, 0));
        ASSERT_TRUE(source.p && sink.p);
        ASSERT_EQ(S_OK, CopyRedacted(source.p, sink.p));
        const std::wstring whole = RecordText::Widen(c.text.data(), c.text.size(), CP_UTF8);
        // The expected text is made in one go, by decoding, masking and encoding the whole input,
        // and so knows no cuts.
        const std::string expected = RecordText::Narrow(RedactedReportText(whole), CP_UTF8);
        const std::string copied = StreamBytes(sink.p);
        EXPECT_EQ(expected.size(), copied.size());
        // A plain truth check, since EXPECT_EQ would print both texts, some of them nearly 200 kB
        // long, on a failure.
        EXPECT_TRUE(expected == copied);
        // Each secret in the cases starts with "0_" and no other text there contains it. This also
        // catches a secret that the masking of the whole text would miss, which the comparison
        // alone would accept.
        EXPECT_EQ(std::string::npos, copied.find("0_"));
    }
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

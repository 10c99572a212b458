// The reports of failures the server answered, over a request the test server refused: the
// notice in the Inbox with its copy in Server Failures (or Server Failures alone), its subject,
// its attachments in order with no secret in the exchange, and the GAL report's own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Context/MapiStoreFolders.h"
#include "RegistrySandbox.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/SoapFaultResponse.h"
#include "Sync/FailureReports.h"
#include "Sync/ItemChangeRecords.h"
#include "SyncedStoreFixture.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

class ServerFailureReport : public SyncedStoreTest {
protected:
    void SetUp() override
    {
        SyncedStoreTest::SetUp();
        ResetFailureReportSender();
        SyncIssuesFolders folders;
        MakeSyncIssuesFolders(folders);
        ASSERT_FALSE(HasFatalFailure());
        m_inbox = folders.inbox;
        m_local = folders.local;
        m_serverFailures = folders.server;
    }
    void TearDown() override
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"turnOffInboxFailures");
        m_inbox = ComPtr<IMAPIFolder>();
        m_serverFailures = ComPtr<IMAPIFolder>();
        m_local = ComPtr<IMAPIFolder>();
        SyncedStoreTest::TearDown();
    }
    // The attachments' names in order, and the text of the one named name.
    std::vector<std::wstring> Attachments(IMessage *message, const wchar_t *name, std::string *text)
    {
        std::vector<std::wstring> names;
        ComPtr<IMAPITable> table;
        if (FAILED(message->GetAttachmentTable(0, table.Put()))) {
            return names;
        }
        SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
        table->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0);
        LPSRowSet rows = nullptr;
        if (FAILED(table->QueryRows(100, 0, &rows)) || !rows) {
            return names;
        }
        for (ULONG i = 0; i < rows->cRows; ++i) {
            ComPtr<IAttach> attach;
            if (FAILED(message->OpenAttach(rows->aRow[i].lpProps[0].Value.l, nullptr, 0, attach.Put()))) {
                continue;
            }
            const std::wstring shown = P::Text(attach.Get(), PR_DISPLAY_NAME_W);
            names.push_back(shown);
            if (text && name && shown == name) {
                LPSPropValue data = nullptr;
                if (SUCCEEDED(HrGetOneProp(attach.Get(), PR_ATTACH_DATA_BIN, &data)) && data) {
                    text->assign(reinterpret_cast<char *>(data->Value.bin.lpb), data->Value.bin.cb);
                }
                MAPIFreeBuffer(data);
            }
        }
        FreeProws(rows);
        return names;
    }

    ComPtr<IMAPIFolder> m_inbox;
    ComPtr<IMAPIFolder> m_serverFailures;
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
    EXPECT_EQ((std::vector<std::wstring>{L"sync_message.mime"}),
              Attachments(inbox[0].Get(), L"sync_message.mime", &attached));
    EXPECT_EQ(mime, attached);
}

TEST_F(ServerFailureReport, ARefusedEditLandsInTheInboxWithACopyOrInServerFailuresAlone)
{
    Bytes item = Message(m_ipm.Get(), L"quarterly plan", 88);
    SBinary eid = Bin(item);
    EditItemChangeRecord record(StoreP(), &eid, Mail::Item_Message, TRUE, FALSE, 88, nullptr, FALSE, FALSE);
    Rpc::KorvexConnection connection(L"report", m_server.Host().c_str(), m_server.Port(), FALSE, 1, nullptr, FALSE);
    connection.SetProfileName(kProfile);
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
        bool refused = false;
        try {
            connection.SendRequestSynchronousKC(request, &answer, L"ServerFailureReport", __LINE__);
        } catch (Rpc::SoapFaultResponse &fault) {
            refused = std::wstring(L"service.INVALID_REQUEST") == fault.ErrorCode();
            EXPECT_EQ(S_OK, AddServerFailuresMessage(&request, &fault, &record, StoreP()));
        }
        Rpc::Response::Manager::DeleteResponse(answer);
        ASSERT_TRUE(refused);
        const std::vector<ComPtr<IMessage>> inbox = Reports(m_inbox.Get(), L"Server Failure Notice");
        const std::vector<ComPtr<IMessage>> server = Reports(m_serverFailures.Get(), L"Server Failure Notice");
        EXPECT_EQ(inboxBefore + (inboxOff ? 0 : 1), inbox.size());
        ASSERT_EQ(serverBefore + 1, server.size());
        IMessage *report = server.back().Get();
        EXPECT_EQ(L"Server Failure Notice: 'quarterly plan'", P::Text(report, PR_SUBJECT_W));
        const std::wstring body = P::Text(report, PR_BODY_W);
        EXPECT_EQ(0u, body.find(L"Server Failures were detected.  No action is required.\n")) << body;
        EXPECT_NE(std::wstring::npos, body.find(L"Target Object EID: ")) << body;
        std::string xml;
        EXPECT_EQ((std::vector<std::wstring>{L"error_report.xml", L"Failed Item"}),
                  Attachments(report, L"error_report.xml", &xml));
        EXPECT_NE(std::string::npos, xml.find("<SyncError>")) << xml;
        EXPECT_NE(std::string::npos, xml.find("<Request>")) << xml;
        EXPECT_NE(std::string::npos, xml.find("<Response>")) << xml;
        EXPECT_NE(std::string::npos, xml.find("INVALID_REQUEST")) << xml;
        EXPECT_NE(std::string::npos, xml.find("*****")) << xml;
        const Rpc::UserSession *session = Rpc::UserSession::GetInstance(kProfile);
        ASSERT_NE(nullptr, session);
        Rpc::UserSession *writable = const_cast<Rpc::UserSession *>(session);
        const std::wstring token = writable->AuthToken();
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
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"turnOffInboxFailures", 1);
    Rpc::NoOpRequest request;
    EXPECT_EQ(S_OK, AddServerFailuresMessage(&request, nullptr, &message, StoreP()));
    EXPECT_EQ(S_OK, AddServerFailuresMessage(&request, nullptr, &folderRecord, StoreP()));
    const std::vector<ComPtr<IMessage>> reports = Reports(m_serverFailures.Get(), L"Server Failure Notice");
    ASSERT_EQ(2u, reports.size());
    std::vector<std::wstring> subjects = {P::Text(reports[0].Get(), PR_SUBJECT_W),
                                          P::Text(reports[1].Get(), PR_SUBJECT_W)};
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Server Failure Notice", L"Server Failure Notice: <untitled>"}), subjects);

    // GAL failures: none for an unknown document, else a notice in Server Failures even with the
    // Inbox as the usual target.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"turnOffInboxFailures");
    Rpc::KorvexConnection connection(L"report", m_server.Host().c_str(), m_server.Port(), FALSE, 1, nullptr, FALSE);
    connection.SetProfileName(kProfile);
    for (const char *code : {"service.UNKNOWN_DOCUMENT", "service.INVALID_REQUEST"}) {
        SCOPED_TRACE(code);
        Inject(std::string("\"call\": \"NoOpRequest\", \"fault\": \"") + code + "\"");
        Rpc::Response *answer = nullptr;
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
    EXPECT_NE(std::wstring::npos, body.find(L"No associated change record.  GAL Sync Failure\n\n")) << body;
}

TEST_F(ServerFailureReport, AnAnswersFailuresGoToTheInboxWithTheAnswerAndItsWarningsToLocalFailuresAlone)
{
    const std::wstring answer = L"<SyncResponse token=\"12\"><m id=\"5\"/></SyncResponse>";
    // A file the handler wrote for the failed item: attached by its id, then gone.
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring file = std::wstring(folder) + L"Req-20240301T100000.000-5.xml";
    ASSERT_EQ(S_OK, WriteTextToFile(L"<request/>", file.c_str()));
    SyncFailureFiles files;
    files.lists[0].push_back(file);
    const std::vector<std::wstring> failures = {L"id (5) type(message) message(failed to synchronize this item)\n"};
    EXPECT_EQ(S_OK, AddLocalFailuresMessage(failures, {{L"bad body", "Subject: x\r\n\r\nbody"}}, L"11", answer, files,
                                            StoreP(), SyncType::Delta, false));
    EXPECT_EQ(S_OK, AddLocalFailuresMessage({L"id (6) type(contact) message(odd)"}, {}, L"11", answer, {}, StoreP(),
                                            SyncType::Delta, true));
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
        if (P::Text(report.Get(), PR_SUBJECT_W) == L"Local Warning Notice") {
            EXPECT_EQ(0u, P::Text(report.Get(), PR_BODY_W).rfind(L"Local Warnings were detected.  No action is required.\n\n", 0));
        }
    }
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

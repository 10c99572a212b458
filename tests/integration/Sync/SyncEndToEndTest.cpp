// Whole runs through MAPI against the test server, in this process: local changes reaching the
// server, the quota refusal and its notices, maintenance and its box, and a run stopped on request.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "Context/IStoreContext.h"
#include "LogCapture.h"
#include "OutlookHost.h"
#include "ScriptedUi.h"
#include "StoreHelpers.h"
#include "SyncScenario.h"

namespace Korvex::Test {
namespace {

class SyncEndToEnd : public SyncScenario {
protected:
    void SetUp() override
    {
        SyncScenario::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_EQ(S_OK, m_client.Logon(m_profile));
        }
    }
    void TearDown() override
    {
        m_client.Logoff();
        SyncScenario::TearDown();
    }
    // The messages of the whole inner store whose subject starts with the text, by folder name.
    std::map<std::wstring, size_t> Notices(const std::wstring &subject)
    {
        std::map<std::wstring, size_t> found;
        std::function<void(IMAPIFolder *)> walk = [&](IMAPIFolder *folder) {
            const std::wstring name = P::Text(folder, PR_DISPLAY_NAME_W);
            for (const std::vector<BYTE> &eid : P::EntryIds(P::Contents(folder, 0).Get())) {
                KvxPlatform::ComPtr<IMessage> m = P::OpenMessage(m_client.InnerStore(), eid, 0);
                found[name] += P::Text(m.Get(), PR_SUBJECT_W).rfind(subject, 0) == 0 ? 1 : 0;
            }
            KvxPlatform::ComPtr<IMAPITable> children;
            if (SUCCEEDED(folder->GetHierarchyTable(0, children.Put()))) {
                for (const std::vector<BYTE> &eid : P::EntryIds(children.Get())) {
                    walk(P::OpenFolder(m_client.InnerStore(), eid).Get());
                }
            }
        };
        KvxPlatform::ComPtr<IMAPIFolder> root = P::OpenFolder(m_client.InnerStore(), std::vector<BYTE>());
        if (root) {
            walk(root.Get());
        }
        for (auto it = found.begin(); it != found.end();) {
            it = it->second ? std::next(it) : found.erase(it);
        }
        return found;
    }
    void Did(const std::string &op, const std::string &subject, const std::string &argument, HRESULT hr)
    {
        EXPECT_EQ(S_OK, hr) << op << " " << subject;
        m_model.Apply("F " + op + " " + subject + " " + argument + " 00000000");
    }

    SyncClient m_client;
};

TEST_F(SyncEndToEnd, LocalCreatesEditsMovesAndDeletesReachTheServer)
{
    Did("create", "keep", "/Inbox", m_client.CreateMail(L"/Inbox", L"keep", L"kept text\r\nline two"));
    Did("create", "move", "/Inbox", m_client.CreateMail(L"/Inbox", L"move", L"moved text"));
    Did("create", "gone", "/Inbox/E2E-A", m_client.CreateMail(L"/Inbox/E2E-A", L"gone", L"deleted text"));
    Did("folder", "Made", "/Inbox/E2E-A/Made", m_client.CreateFolder(L"/Inbox/E2E-A", L"Made"));
    ASSERT_EQ(S_OK, m_client.Sync());
    ASSERT_TRUE(Server().Item("keep"));
    Did("flag", "keep", "1", m_client.SetFlagged(L"keep", true));
    Did("read", "keep", "0", m_client.SetRead(L"keep", false));
    Did("move", "move", "/Inbox/E2E-A/Made", m_client.Move(L"move", L"/Inbox/E2E-A/Made"));
    Did("delete", "gone", "-", m_client.Delete(L"gone"));
    ASSERT_EQ(S_OK, m_client.Sync());
    const MailboxSnapshot server = Server();
    const SnapshotItem *kept = server.Item("keep");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->flagged);
    EXPECT_FALSE(kept->read);
    EXPECT_EQ(BodyDigest(L"kept text\nline two"), kept->digest);
    ASSERT_TRUE(server.Item("move"));
    EXPECT_EQ("/Inbox/E2E-A/Made", server.Folder(server.Item("move")->folder)->path);
    EXPECT_FALSE(server.Item("gone"));
    ExpectInStep(m_client, "after the changes");
}

TEST_F(SyncEndToEnd, AQuotaRefusalLeavesNoticesAndTheItemGoesInTheNextRun)
{
    Inject("\"call\": \"AddMsgRequest\", \"fault\": \"mail.QUOTA_EXCEEDED\", \"reason\": \"quota exceeded\"");
    Did("create", "over quota", "/Inbox", m_client.CreateMail(L"/Inbox", L"over quota", L"waits for room"));
    m_client.Sync();
    EXPECT_FALSE(Server().Item("over quota"));
    const std::map<std::wstring, size_t> notices = Notices(L"Server Failure Notice");
    EXPECT_EQ((std::map<std::wstring, size_t>{{L"Inbox", 1}, {L"Server Failures", 1}}), notices);
    EXPECT_EQ(1u, m_client.ChangeRecords());
    EXPECT_EQ(S_OK, m_client.Sync());
    EXPECT_TRUE(Server().Item("over quota"));
    ExpectInStep(m_client, "after the room came back");
}

TEST_F(SyncEndToEnd, MaintenanceShowsOneBoxAndTheNextGoodRunEndsIt)
{
    m_client.Host().Ui().ExpectMessageBox(L"The server is temporarily unable to sync '", IDOK);
    Inject("\"call\": \"SyncRequest\", \"fault\": \"account.MAINTENANCE_MODE\", \"times\": 2");
    Did("create", "during maintenance", "/Inbox", m_client.CreateMail(L"/Inbox", L"during maintenance", L"later"));
    EXPECT_TRUE(FAILED(m_client.Sync()));
    EXPECT_TRUE(FAILED(m_client.Sync()));
    EXPECT_TRUE(m_client.Context()->GetMaintenanceMode());
    EXPECT_EQ(1u, m_client.Host().Ui().Requests().size());
    EXPECT_FALSE(Server().Item("during maintenance"));
    EXPECT_EQ(S_OK, m_client.Sync());
    EXPECT_FALSE(m_client.Context()->GetMaintenanceMode());
    ExpectInStep(m_client, "after maintenance");
}

TEST_F(SyncEndToEnd, ARunStoppedOnRequestEndsWithTheAbortLineAndKeepsTheChange)
{
    LogCapture log;
    Inject("\"call\": \"SyncRequest\", \"delay_ms\": 4000");
    Did("create", "before the stop", "/Inbox", m_client.CreateMail(L"/Inbox", L"before the stop", L"kept"));
    Store::IStoreContext *context = m_client.Context();
    std::thread stopper([context] {
        Sleep(1000);
        context->StopSynchronizing();
    });
    const HRESULT hr = m_client.Sync();
    stopper.join();
    EXPECT_TRUE(FAILED(hr));
    std::wstring end;
    for (const Util::LogLine &line : log.Lines()) {
        if (line.toSummary && line.text.rfind(L"StoreSync ", 0) == 0) {
            end = line.text;
        }
    }
    EXPECT_EQ(0u, end.rfind(L"StoreSync Abort '", 0)) << std::string(end.begin(), end.end());
    // The next logon's runs push what the stopped one left.
    m_client.Logoff();
    Recover("after the stop");
}

}  // namespace
}  // namespace Korvex::Test

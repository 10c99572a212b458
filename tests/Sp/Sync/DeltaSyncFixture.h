// A store whose initial sync is done, signed in to a fresh account of the test server, with every
// stage of a run but the delta sync out of the way: the runs of these cases pull, push and pull
// again against the server. The server's records of this process's requests, the account's
// mailbox as JSON, a local Inbox mapped to the server's, and the change manager's recordings.
#pragma once

#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "IdMap/IdMapper.h"
#include "Mapi/ItemTags.h"
#include "LogCapture.h"
#include "ScriptedUi.h"
#include "ServerScript.h"
#include "Sync/ChangeManager.h"
#include "SyncedStoreFixture.h"

namespace Korvex::Test::ChangeTracking {

class DeltaSyncTest : public SyncedStoreTest {
protected:
    void SetUp() override
    {
        SyncedStoreTest::SetUp();
        m_log = std::make_unique<LogCapture>();
        m_ui = std::make_unique<ScriptedUi>();
        m_script = std::make_unique<ServerScript>();
        Sync::Synchronizer::Stages stages;
        stages.isSyncAllowed = [](Sync::Synchronizer &) { return true; };
        stages.syncPrefs = [](Sync::Synchronizer &) {};
        stages.syncWhiteBlackLists = [](Sync::Synchronizer &) {};
        stages.syncPersonas = [](Sync::Synchronizer &) {};
        stages.startKeywordsUpdater = [] {};
        Sync::Synchronizer::SetTestStages(std::move(stages));
        Sync::Synchronizer::ResetMustResyncBox();
        SPropValue v{};
        v.ulPropTag = Tag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
        v.Value.i = 2;
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
    }
    void TearDown() override
    {
        m_inbox = ComPtr<IMAPIFolder>();
        Sync::Synchronizer::SetTestStages(Sync::Synchronizer::Stages());
        m_script.reset();
        m_ui.reset();
        m_log.reset();
        SyncedStoreTest::TearDown();
    }

    // This process's requests of one call since the case began, oldest first.
    std::vector<Json::Value> Calls(const std::string &call) const { return m_script->Calls(call); }
    // The token a recorded SyncRequest asked with; empty without one.
    static std::string TokenOf(const Json::Value &record)
    {
        std::smatch found;
        const std::string body = record["body"].asString();
        return std::regex_search(body, found, std::regex("<SyncRequest[^>]*token=\"([^\"]*)\"")) ? found[1].str()
                                                                                                : std::string();
    }
    std::string Narrow(const std::wstring &text) const { return std::string(text.begin(), text.end()); }
    Json::Value Mailbox() const
    {
        const TestServer::Reply reply = m_server.Control(L"GET", L"/mailbox?account=" + m_account);
        Json::Value value;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        EXPECT_TRUE(reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &value, &errors))
            << errors;
        return value;
    }
    // The server items of one kind whose subject (or name) is the text.
    std::vector<Json::Value> ServerItems(const std::string &subject) const
    {
        std::vector<Json::Value> out;
        const Json::Value box = Mailbox();
        for (const Json::Value &item : box["items"]) {
            if (item["subject"].asString() == subject || item["name"].asString() == subject) {
                out.push_back(item);
            }
        }
        return out;
    }
    // The ids the change ops made, in order.
    std::vector<long> ChangeIds(const std::string &ops)
    {
        const std::string account = Narrow(m_account);
        const TestServer::Reply reply =
            m_server.Control(L"POST", L"/change", "{\"account\": \"" + account + "\", \"ops\": " + ops + "}");
        EXPECT_EQ(200u, reply.status) << reply.body;
        std::vector<long> ids;
        const std::regex id("\"id\": (\\d+)");
        for (std::sregex_iterator it(reply.body.begin(), reply.body.end(), id), last; it != last; ++it) {
            ids.push_back(std::stol((*it)[1].str()));
        }
        return ids;
    }
    // Settings of the account (members of a JSON object without braces).
    void Account(const std::string &members)
    {
        const TestServer::Reply reply =
            m_server.Control(L"POST", L"/account", "{\"account\": \"" + Narrow(m_account) + "\", " + members + "}");
        ASSERT_EQ(200u, reply.status) << reply.body;
    }
    // A local folder mapped to the server folder with the id.
    ComPtr<IMAPIFolder> MappedFolder(IMAPIFolder *parent, const std::wstring &name, long serverId)
    {
        ComPtr<IMAPIFolder> folder = Folder(parent, name, serverId);
        if (Mapi::IdMapper *mapper = m_context->GetIdMapper()) {
            mapper->Put(serverId, folder.Get(), 1);
        }
        return folder;
    }
    // A local message mapped to the server message with the id.
    Bytes MappedMessage(IMAPIFolder *folder, const std::wstring &subject, long serverId)
    {
        Bytes eid = Message(folder, subject, serverId);
        SBinary bin = Bin(eid);
        if (Mapi::IdMapper *mapper = m_context->GetIdMapper()) {
            mapper->Put(serverId, &bin, 1);
        }
        return eid;
    }
    // The message flagged for follow-up and the flag recorded as a local metadata edit.
    void FlagLocally(const Bytes &eid)
    {
        ComPtr<IMessage> message = P::OpenMessage(StoreP(), eid);
        SPropValue flag{};
        flag.ulPropTag = Mapi::kPrFlagStatus;
        flag.Value.l = 2;
        ASSERT_EQ(S_OK, message->SetProps(1, &flag, nullptr));
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        SBinary bin = Bin(eid);
        Sync::ChangeManager(StoreP()).EditMetaData(&bin, FALSE);
    }
    size_t Records() { return StoredRecords().size(); }
    // A first run, so that the store has a token; the records start after it.
    void SyncOnce()
    {
        ASSERT_EQ(S_OK, m_sync->TrySync());
        ASSERT_FALSE(StoreToken().empty());
        m_script = std::make_unique<ServerScript>();
    }
    // The local folder that stands for the server's Inbox (2), made on first use.
    IMAPIFolder *Inbox()
    {
        if (!m_inbox) {
            m_inbox = MappedFolder(m_ipm.Get(), L"Server Inbox", 2);
        }
        return m_inbox.Get();
    }
    // A message of the server's Inbox, mapped to a local one in the local Inbox.
    Bytes ServerMessageHere(const std::string &subject, long &serverId)
    {
        serverId = ChangeIds("[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"" + subject +
                             "\", \"body\": \"x\"}]")
                       .at(0);
        return MappedMessage(Inbox(), std::wstring(subject.begin(), subject.end()), serverId);
    }
    // A message made here in the local Inbox and recorded as created.
    Bytes CreatedHere(const std::wstring &subject, IMAPIFolder *folder = nullptr)
    {
        Bytes eid = Message(folder ? folder : Inbox(), subject, 0);
        SBinary bin = Bin(eid);
        EXPECT_TRUE(Sync::ChangeManager(StoreP()).CreateItem(&bin));
        return eid;
    }
    std::string ServerFlags(long id)
    {
        const Json::Value box = Mailbox();
        for (const Json::Value &item : box["items"]) {
            if (item["id"].asInt64() == id) {
                return item["flags"].asString();
            }
        }
        return "<gone>";
    }
    // The last summary line of a run.
    std::wstring EndLine() const
    {
        std::wstring end;
        for (const Util::LogLine &line : m_log->Lines()) {
            if (line.toSummary && line.text.rfind(L"StoreSync ", 0) == 0) {
                end = line.text;
            }
        }
        return end;
    }
    bool Succeeded() const { return EndLine().rfind(L"StoreSync Success '", 0) == 0; }

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<ScriptedUi> m_ui;
    std::unique_ptr<ServerScript> m_script;
    ComPtr<IMAPIFolder> m_inbox;
};

}  // namespace Korvex::Test::ChangeTracking

// The account synchronisers' cases over a synced store: a fresh account of the test server, the
// store provider's logon to its profile, the store context and its synchronizer (whose connection
// goes to the server). The server's records of this process's requests, the account's settings
// through the control port, the store's time stamps, the log and the scripted UI.
#pragma once

#include <gtest/gtest.h>

#include <json/json.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScriptedUi.h"
#include "ServerScript.h"
#include "SyncedStoreFixture.h"

namespace Korvex::Test::AccountSync {

using namespace ChangeTracking;

class AccountSyncTest : public SyncedStoreTest {
protected:
    void SetUp() override
    {
        SyncedStoreTest::SetUp();
        m_synced.LendSynchronizer();
        m_log = std::make_unique<LogCapture>();
        m_ui = std::make_unique<ScriptedUi>();
        m_script = std::make_unique<ServerScript>();
    }
    void TearDown() override
    {
        // A failed case shows the errors and warnings the code under test logged.
        for (const Util::LogLine &line : HasFailure() ? m_log->Lines() : std::vector<Util::LogLine>()) {
            if (line.level == Util::LogBits::Error || line.level == Util::LogBits::Warning) {
                std::wcout << L"  logged: " << line.function << L": " << line.text << L"\n";
            }
        }
        m_script.reset();
        m_ui.reset();
        m_log.reset();
        SyncedStoreTest::TearDown();
    }

    // This process's requests of one call since the case began, oldest first.
    std::vector<Json::Value> Calls(const std::string &call) const { return m_script->Calls(call); }
    size_t CallCount(const std::string &call) const { return Calls(call).size(); }

    std::string Narrow(const std::wstring &text) const { return std::string(text.begin(), text.end()); }
    // The account's settings changed through the control port (members of a JSON object).
    void Account(const std::string &members) const
    {
        const std::string body = "{\"account\": \"" + Narrow(m_account) + "\", " + members + "}";
        const TestServer::Reply reply = m_server.Control(L"POST", L"/account", body);
        ASSERT_EQ(200u, reply.status) << reply.body;
    }
    // The account's preferences as the server holds them.
    Json::Value ServerPrefValues() const
    {
        const TestServer::Reply reply =
            m_server.Control(L"POST", L"/account", "{\"account\": \"" + Narrow(m_account) + "\"}");
        return Parse(reply.body)["prefs"];
    }
    static Json::Value Parse(const std::string &text)
    {
        Json::Value value;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
        return value;
    }
    Json::Value Mailbox() const
    {
        return Parse(m_server.Control(L"GET", L"/mailbox?account=" + m_account).body);
    }

    // A time stamp of the store set to that many minutes ago; a negative age deletes it.
    void StampMinutesAgo(NamedProps::PropIdx index, int minutes)
    {
        const ULONG tag = Tag(index, PT_SYSTIME);
        if (minutes < 0) {
            SPropTagArray tags{1, {tag}};
            StoreP()->DeleteProps(&tags, nullptr);
            return;
        }
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER value{};
        value.LowPart = now.dwLowDateTime;
        value.HighPart = now.dwHighDateTime;
        value.QuadPart -= static_cast<ULONGLONG>(minutes) * 600000000ULL;
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.ft.dwLowDateTime = value.LowPart;
        v.Value.ft.dwHighDateTime = value.HighPart;
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
    }
    bool HasStamp(NamedProps::PropIdx index) { return P::PropError(StoreP(), Tag(index, PT_SYSTIME)) == S_OK; }
    size_t Logged(DWORD level, const std::wstring &fragment) const { return m_log->Count(level, fragment); }

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<ScriptedUi> m_ui;
    std::unique_ptr<ServerScript> m_script;
};

}  // namespace Korvex::Test::AccountSync

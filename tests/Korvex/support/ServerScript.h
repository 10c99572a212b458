// The test server as the connection tests steer it: injections and request records of this
// process only. The product's user agent carries " P<process id> T", so injections carry that as
// their agent and records are asked for by it: test processes running at the same time keep apart.
//   ServerScript script;
//   script.Inject(R"({"call": "NoOpRequest", "dos": true, "times": 2})");
//   Json::Value sent = script.Requests();   // this process's requests since the script began
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "TestServer.h"

namespace Korvex::Test {

class ServerScript {
public:
    explicit ServerScript(TestServer::Transport transport = TestServer::Transport::Plain);
    // Drops the injections of this process that are left.
    ~ServerScript();
    ServerScript(const ServerScript &) = delete;
    ServerScript &operator=(const ServerScript &) = delete;

    const TestServer &Server() const { return m_server; }
    // "P<process id in hexadecimal> T", as the user agent holds it.
    static std::string AgentTag();

    // One injection (a JSON object) for this process's requests.
    void Inject(const std::string &json);
    // This process's requests since the script began, oldest first.
    Json::Value Requests() const;
    // Those of one call (all of them for an empty name).
    std::vector<Json::Value> Calls(const std::string &call) const;
    // The value of a header of a recorded request; empty when it has none.
    static std::string Header(const Json::Value &record, const std::string &name);
    static bool HasHeader(const Json::Value &record, const std::string &name);

private:
    static Json::Value Parse(const std::string &text);
    std::string AgentQuery() const;

    TestServer m_server;
    Json::Int64 m_since = 0;
};

}  // namespace Korvex::Test

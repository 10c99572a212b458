#include "ServerScript.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

namespace Korvex::Test {

namespace {

std::string Lower(std::string text)
{
    for (char &c : text) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return text;
}

}  // namespace

ServerScript::ServerScript(TestServer::Transport transport) : m_server(transport)
{
    Json::Value before = Requests();
    for (const Json::Value &record : before) {
        m_since = std::max(m_since, record["seq"].asInt64());
    }
}

ServerScript::~ServerScript()
{
    const std::string agent = AgentQuery();
    m_server.Control(L"DELETE", L"/inject?agent=" + std::wstring(agent.begin(), agent.end()));
}

std::string ServerScript::AgentTag()
{
    char tag[32];
    snprintf(tag, sizeof(tag), "P%X T", static_cast<unsigned>(GetCurrentProcessId()));
    return tag;
}

std::string ServerScript::AgentQuery() const
{
    std::string query = AgentTag();
    return query.replace(query.find(' '), 1, "%20");
}

Json::Value ServerScript::Parse(const std::string &text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        ADD_FAILURE() << "not JSON: " << errors << " in " << text.substr(0, 300);
    }
    return value;
}

void ServerScript::Inject(const std::string &json)
{
    Json::Value spec = Parse(json);
    spec["agent"] = AgentTag();
    TestServer::Reply reply = m_server.Control(L"POST", L"/inject", Json::writeString(Json::StreamWriterBuilder(), spec));
    ASSERT_EQ(200u, reply.status) << reply.body;
}

Json::Value ServerScript::Requests() const
{
    const std::string query = "/requests?since=" + std::to_string(m_since) + "&agent=" + AgentQuery();
    TestServer::Reply reply = m_server.Control(L"GET", std::wstring(query.begin(), query.end()));
    EXPECT_EQ(200u, reply.status) << reply.body;
    return Parse(reply.body)["requests"];
}

std::vector<Json::Value> ServerScript::Calls(const std::string &call) const
{
    std::vector<Json::Value> out;
    for (const Json::Value &record : Requests()) {
        if (call.empty() || record["call"].asString() == call) {
            out.push_back(record);
        }
    }
    return out;
}

std::string ServerScript::Header(const Json::Value &record, const std::string &name)
{
    for (const Json::Value &pair : record["headers"]) {
        if (Lower(pair[0].asString()) == Lower(name)) {
            return pair[1].asString();
        }
    }
    return std::string();
}

bool ServerScript::HasHeader(const Json::Value &record, const std::string &name)
{
    for (const Json::Value &pair : record["headers"]) {
        if (Lower(pair[0].asString()) == Lower(name)) {
            return true;
        }
    }
    return false;
}

}  // namespace Korvex::Test

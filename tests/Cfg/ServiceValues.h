// What the account-service tests pass to ConfigureMsgService: a value array that owns its texts,
// and the accounts of the test server they configure.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServiceProps.h"
#include "TestServer.h"

namespace Korvex::Test::CfgServiceValues {

class Values {
public:
    Values &Text(ULONG tag, const std::wstring &text)
    {
        m_texts.push_back(std::make_unique<std::wstring>(text));
        Add(tag).Value.lpszW = m_texts.back()->data();
        return *this;
    }
    Values &Long(ULONG tag, ULONG value)
    {
        Add(tag).Value.ul = value;
        return *this;
    }
    ULONG Count() const { return static_cast<ULONG>(m_values.size()); }
    SPropValue *Get() { return m_values.data(); }

private:
    SPropValue &Add(ULONG tag)
    {
        m_values.push_back(SPropValue{});
        m_values.back().ulPropTag = tag;
        return m_values.back();
    }
    std::vector<SPropValue> m_values;
    std::vector<std::unique_ptr<std::wstring>> m_texts;
};

// user1 (with an alias) and user2 of the test server (the plain one unless another is given).
inline void SeedCfgAccounts(const TestServer &server = TestServer())
{
    TestServer::Reply reply = server.Control(
        L"POST", L"/seed",
        "{\"accounts\": [{\"name\": \"user1@example.test\", \"password\": \"S3cret-\\u00e4\", \"displayName\": "
        "\"User One\", \"aliases\": [\"alias1@example.test\"]},"
        " {\"name\": \"user2@example.test\", \"password\": \"other-secret\"}]}");
    ASSERT_EQ(200u, reply.status) << reply.body;
}

// An account on server ("host:port"), plain connection, no proxy.
inline Values AccountValues(const std::wstring &server, const std::wstring &email, const std::wstring &password)
{
    Values v;
    v.Text(PR_KORVEX_SERVER_NAME, server)
        .Text(PR_KORVEX_EMAIL_ADDRESS, email)
        .Text(PR_KORVEX_ENCRYPTED_PWD_W, password)
        .Long(PR_KORVEX_USE_SECURE_CONXN, FALSE)
        .Long(PR_KORVEX_PROXY_OPTION_SELECTION, 1);
    return v;
}

}  // namespace Korvex::Test::CfgServiceValues

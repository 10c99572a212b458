// WinHTTP under Wine reaches the loopback test server over HTTP and HTTPS (test CA trusted by the
// prefix), and refuses the variants with a bad certificate.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include "TestServer.h"

namespace {

using Korvex::Test::TestServer;

const char kNoOp[] =
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>"
    "<context xmlns=\"urn:korvex\"/></soap:Header><soap:Body><NoOpRequest xmlns=\"urn:korvexMail\"/>"
    "</soap:Body></soap:Envelope>";

struct ReachCase {
    const char *name;
    TestServer::Transport transport;
    bool reachable;
};

const ReachCase kCases[] = {
    {"Plain", TestServer::Transport::Plain, true},
    {"TrustedCa", TestServer::Transport::Tls, true},
    {"SelfSigned", TestServer::Transport::SelfSigned, false},
    {"WrongHost", TestServer::Transport::WrongHost, false},
    {"Expired", TestServer::Transport::Expired, false},
};

class TestServerReach : public testing::TestWithParam<ReachCase> {};

TEST_P(TestServerReach, SoapPostOverTransport)
{
    TestServer server(GetParam().transport);
    TestServer::Reply reply = server.Request(L"POST", L"/service/soap/NoOpRequest", kNoOp);
    if (GetParam().reachable) {
        ASSERT_EQ(0u, reply.error);
        // Without a token the server answers with a SOAP fault (HTTP 500) or the NoOp response.
        EXPECT_TRUE(reply.status == 200 || reply.status == 500) << reply.status;
        EXPECT_NE(std::string::npos, reply.contentType.find("application/soap+xml"));
        EXPECT_NE(std::string::npos, reply.body.find("Envelope"));
    } else {
        EXPECT_EQ(0u, reply.status);
        // Windows reports a bad certificate as a secure failure, Wine as a secure channel error.
        EXPECT_TRUE(reply.error == ERROR_WINHTTP_SECURE_FAILURE || reply.error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
            << reply.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, TestServerReach, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReachCase> &info) { return info.param.name; });

}  // namespace

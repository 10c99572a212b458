// What the tests of exchanges with the test server share: COM and the seeded accounts, the script
// of this process's injections and records, connections to the plain server, a signed-in session
// double, and a probe that reaches the connection's protected steps.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeSession.h"
#include "Requests/AuthRequest.h"
#include "Requests/AuthResponse.h"
#include "Rpc/Connection.h"
#include "Rpc/Response.h"
#include "ServerScript.h"
#include "SoapTest.h"

namespace Korvex::Test {

struct ReleaseDocument {
    void operator()(IXMLDOMDocument2 *document) const { document->Release(); }
};
using AnswerDoc = std::unique_ptr<IXMLDOMDocument2, ReleaseDocument>;

// The local name of the answer's first body element; empty when it has none.
inline std::wstring BodyName(IXMLDOMDocument2 *document)
{
    if (!document) {
        return std::wstring();
    }
    std::vector<std::wstring> names = SelectNames(document, L"/soap:Envelope/soap:Body/*");
    return names.empty() ? std::wstring() : names.front();
}

// The connection's protected steps, for tests that look between them.
class ConnectionProbe : public Rpc::Connection {
public:
    using Rpc::Connection::Connection;
    using Rpc::Connection::ConfigureConnection;
    using Rpc::Connection::ReadBack;
    using Rpc::Connection::ReadResponseSynchronous;
    using Rpc::Connection::SendRequestIntCommon;
    using Rpc::Connection::WrapWinHttpReceiveResponse;
    using Rpc::Connection::WrapWinHttpSendRequest;
    using Rpc::Connection::WriteToServer;

    // Posts the request and leaves its answer unread.
    void Post(Rpc::Request &request)
    {
        SetRequestNum(InterlockedIncrement(&_lRqstsSent));
        char *body = nullptr;
        DWORD length = 0;
        SendRequestIntCommon(request, request.CallName(), &body, &length);
        std::unique_ptr<char[]> held(body);
        WrapWinHttpSendRequest(nullptr, 0, body, length - 1, length - 1, L"ConnectionProbe::Post", __LINE__);
        WrapWinHttpReceiveResponse(nullptr, L"ConnectionProbe::Post", __LINE__);
    }
};

class ExchangeTest : public SoapTest {
public:
    // The answer document of one exchange.
    static AnswerDoc Send(Rpc::Connection &connection, Rpc::Request &request)
    {
        IXMLDOMDocument2 *answer = nullptr;
        connection.SendRequestSynchronous(request, &answer, L"Korvex::Test::ExchangeTest::Send", 42);
        return AnswerDoc(answer);
    }

protected:
    void SetUp() override
    {
        SoapTest::SetUp();
        SeedAccounts();
    }

    std::unique_ptr<Rpc::Connection> Connect(const wchar_t *owner = L"test") const
    {
        return std::make_unique<Rpc::Connection>(owner, script.Server().Host().c_str(), script.Server().Port(), FALSE,
                                                 1, nullptr, FALSE);
    }

    // A session double holding a real token of the test user.
    std::unique_ptr<FakeSession> SignedIn(BOOL noSession = FALSE)
    {
        auto connection = Connect(L"sign-in");
        Rpc::AuthRequest auth(kUser, kUserPassword, L"127.0.0.1", nullptr, 0, nullptr);
        AnswerDoc answer = Send(*connection, auth);
        MadeResponse response(Rpc::Response::Manager::NewResponse(answer.get()));
        auto *signedIn = dynamic_cast<Rpc::AuthResponse *>(response.get());
        EXPECT_TRUE(signedIn && signedIn->AuthToken());
        const std::wstring token = signedIn && signedIn->AuthToken() ? signedIn->AuthToken() : L"";
        m_signInRequests = script.Requests().size();
        return std::make_unique<FakeSession>(script.Server().Host(), 0, token, noSession);
    }

    // The requests since the last sign-in.
    Json::Value RequestsAfterSignIn() const
    {
        Json::Value all = script.Requests();
        Json::Value after(Json::arrayValue);
        for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(m_signInRequests); i < all.size(); ++i) {
            after.append(all[i]);
        }
        return after;
    }

    ServerScript script;

private:
    size_t m_signInRequests = 0;
};

}  // namespace Korvex::Test

// What a sign-in leaves in the log file and the request traces: the password, the trusted-device
// token and id, and the token the server gives back are masked everywhere, in answers held in memory and in answers
// spilled to a file alike.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Diagnostics/EventTrace.h"
#include "Diagnostics/EventTraceSink.h"
#include "FakeSession.h"
#include "LogCapture.h"
#include "LoggingFixture.h"
#include "Requests/AuthRequest.h"
#include "Requests/AuthResponse.h"
#include "Rpc/Connection.h"
#include "Rpc/Response.h"
#include "ServerScript.h"
#include "SoapTest.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Rpc;

class ExchangeLog : public LoggingTest {
protected:
    void SetUp() override
    {
        LoggingTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        SeedAccounts();
        Util::EventTraceBackend backend;
        backend.traceEvent = [this](TRACEHANDLE, PEVENT_TRACE_HEADER header) -> ULONG {
            std::lock_guard<std::mutex> guard(m_lock);
            const char *bytes = reinterpret_cast<const char *>(header);
            m_traced.append(bytes, header->Size);
            return ERROR_SUCCESS;
        };
        backend.loggerHandle = [](PVOID) -> TRACEHANDLE { return 0x5150; };
        backend.enableFlags = [](TRACEHANDLE) -> ULONG { return 0; };
        backend.enableLevel = [](TRACEHANDLE) -> UCHAR { return 5; };
        m_previous = Util::EventTraceSink::Set(backend);
        BYTE request[64] = {};
        ASSERT_EQ(0u, Util::TraceProviderControlCallback(WMI_ENABLE_EVENTS, nullptr, nullptr, request));
    }
    void TearDown() override
    {
        Util::TraceProviderControlCallback(WMI_DISABLE_EVENTS, nullptr, nullptr, nullptr);
        Util::EventTraceSink::Set(m_previous);
        CoUninitialize();
        LoggingTest::TearDown();
    }

    // Signs in from a trusted device (its token and its id go along); the token the server gave.
    std::string SignIn(Connection &connection)
    {
        AuthRequest auth(kUser, kUserPassword, L"127.0.0.1", nullptr, 0, L"0_trusted-device-token");
        Doc answer;
        connection.SendRequestSynchronous(auth, &answer.m_pHeld, L"ExchangeLog::SignIn", __LINE__);
        Response *made = Response::Manager::NewResponse(answer.Get());
        auto *response = dynamic_cast<AuthResponse *>(made);
        std::string token = response && response->AuthToken() ? Narrow(response->AuthToken()) : "";
        Response::Manager::DeleteResponse(made);
        return token;
    }

    std::string Traced()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_traced;
    }

    // The traces hold wide texts too: the secret in UTF-16 as well.
    static bool Holds(const std::string &bytes, const std::string &secret)
    {
        std::string wide;
        for (char c : secret) {
            wide += c;
            wide += '\0';
        }
        return bytes.find(secret) != std::string::npos || bytes.find(wide) != std::string::npos;
    }

    ServerScript script;

private:
    std::mutex m_lock;
    std::string m_traced;
    Util::EventTraceBackend m_previous;
};

TEST_F(ExchangeLog, TheLogAndTracesOfASignInHoldNoSecret)
{
    Connection connection(L"test", script.Server().Host().c_str(), script.Server().Port(), FALSE, 1, nullptr, FALSE);
    connection.SetCurrentUser(kUser);
    LogCapture capture;
    const std::string token = SignIn(connection);
    ASSERT_FALSE(token.empty());
    // Again with an answer that spills to a file, traced piece by piece.
    script.Inject(R"({"call": "AuthRequest", "pad_to": 1300000})");
    const std::string spilledToken = SignIn(connection);
    ASSERT_FALSE(spilledToken.empty());
    Json::Value sent = script.Requests();
    ASSERT_EQ(2u, sent.size());
    ASSERT_NE(std::string::npos, sent[0]["body"].asString().find("<deviceId>*****</deviceId>"));

    const std::string log = ReadFileBytes(MainLogPath());
    const std::string traced = Traced();
    ASSERT_NE(std::string::npos, log.find("REQUEST")) << "nothing logged";
    ASSERT_FALSE(traced.empty());
    for (const std::string &secret : {Narrow(kUserPassword), token, spilledToken, std::string("0_trusted-device-token")}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(Holds(log, secret));
        EXPECT_FALSE(Holds(traced, secret));
    }
    EXPECT_NE(std::string::npos, log.find("*********"));
    // The traced copy keeps the length: one "*" per character of the password.
    EXPECT_TRUE(Holds(traced, "<password>" + std::string(Narrow(kUserPassword).size(), '*') + "</password>"));
    EXPECT_TRUE(Holds(traced, "<authToken>" + std::string(token.size(), '*') + "</authToken>"));
    // The device id too, while the sign-in is sent.
    size_t devices = 0;
    for (size_t at = traced.find("<deviceId>"); at != std::string::npos; at = traced.find("<deviceId>", at + 1)) {
        ++devices;
        EXPECT_EQ('*', traced[at + 10]) << traced.substr(at, 40);
    }
    EXPECT_EQ(2u, devices);
    size_t logged = 0;
    for (const Util::LogLine &line : capture.Lines()) {
        const size_t at = line.text.find(L"<deviceId>");
        if (at != std::wstring::npos) {
            ++logged;
            EXPECT_EQ(at, line.text.find(L"<deviceId>*********</deviceId>")) << line.text;
        }
    }
    EXPECT_EQ(2u, logged);
}

}  // namespace
}  // namespace Korvex::Test

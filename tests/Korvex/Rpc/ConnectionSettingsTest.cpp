// A connection before it talks to the server: its registry settings and time-outs, its text in
// the log, its copies, the session it takes its port from, and the SSL-mismatch rule.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeSession.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "Rpc/AdminConnection.h"
#include "Rpc/Connection.h"
#include "Ui/Progress/ProgressMonitorDlg.h"
#include "Ui/Progress/ProgressTask.h"
#include "Rpc/ConnectionMgr.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Rpc;

const wchar_t kConnectionKey[] = L"Software\\Korvex\\Connection";

// What the tests read of the protected state.
class Probe : public Connection {
public:
    using Connection::Connection;
    using Connection::_bPastFirstRequest;
    const wchar_t *SoapPath() const { return _pwszSoapPath; }
    HINTERNET OpenRequest(const wchar_t *callName)
    {
        ConfigureConnection(callName, nullptr, FALSE);
        return _hRequest;
    }
};

DWORD ReadDword(const wchar_t *name)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kConnectionKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return 0xFFFFFFFF;
    }
    return value;
}

TEST(ConnectionSettings, ANewKeyGetsTheFourDefaults)
{
    ASSERT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kConnectionKey));
    LogCapture log;
    Connection connection(L"test", L"127.0.0.1", 80, FALSE, 1, nullptr, FALSE);
    EXPECT_EQ(65536u, ReadDword(L"MaxWriteSize"));
    EXPECT_EQ(900000u, ReadDword(L"ConnectTimeout"));
    EXPECT_EQ(900000u, ReadDword(L"SendTimeout"));
    EXPECT_EQ(900000u, ReadDword(L"ReceiveTimeout"));
    EXPECT_EQ(65536u, connection.GetMaxWriteSize());
    EXPECT_EQ(900000u, connection.GetReceiveTimeout());
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Current HTTP Connection Configuration: "));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"\tConnectionTimeout: 900000 ms"));
    EXPECT_EQ(0u, log.Warnings());
}

TEST(ConnectionSettings, StoredValuesWinMissingOnesAreWrittenAndBadOnesFallBack)
{
    struct Case {
        const wchar_t *name;
        DWORD stored;
        DWORD effective;
    };
    const Case cases[] = {
        {L"ConnectTimeout", 30000, 60000},  // raised to the least connect time-out
        {L"ConnectTimeout", 0, 60000},
        {L"ConnectTimeout", 70000, 70000},
        {L"SendTimeout", 1000, 1000},
        {L"ReceiveTimeout", 3000, 3000},
        {L"MaxWriteSize", 1024, 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.stored);
        RegistrySandbox::Clean();
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kConnectionKey, c.name, c.stored);
        Connection connection(L"test", L"127.0.0.1", 80, FALSE, 1, nullptr, FALSE);
        const DWORD values[] = {connection.GetConnectTimeout(), connection.GetSendTimeout(),
                                connection.GetReceiveTimeout(), connection.GetMaxWriteSize()};
        const wchar_t *const names[] = {L"ConnectTimeout", L"SendTimeout", L"ReceiveTimeout", L"MaxWriteSize"};
        for (int i = 0; i < 4; ++i) {
            const bool mine = wcscmp(names[i], c.name) == 0;
            const DWORD fallback = i == 3 ? 65536u : 900000u;
            EXPECT_EQ(mine ? c.effective : fallback, values[i]) << names[i];
            // The value stored stays; the others are written with their defaults.
            EXPECT_EQ(mine ? c.stored : fallback, ReadDword(names[i])) << names[i];
        }
    }

    // A value of another type or size takes the default, with a warning.
    RegistrySandbox::Clean();
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kConnectionKey, L"ReceiveTimeout", L"3000");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kConnectionKey, 0, KEY_SET_VALUE, &key));
    const ULONGLONG wide = 5000;
    RegSetValueExW(key, L"SendTimeout", 0, REG_QWORD, reinterpret_cast<const BYTE *>(&wide), sizeof(wide));
    RegCloseKey(key);
    LogCapture log;
    Connection connection(L"test", L"127.0.0.1", 80, FALSE, 1, nullptr, FALSE);
    EXPECT_EQ(900000u, connection.GetReceiveTimeout());
    EXPECT_EQ(900000u, connection.GetSendTimeout());
    EXPECT_EQ(2u, log.Count(Util::LogBits::Warning, L"is not a REG_DWORD"));
}

TEST(ConnectionSettings, SetConnTimeoutsTakesSecondsAndWritesThroughToAnOpenRequest)
{
    Probe connection(L"test", L"127.0.0.1", 80, FALSE, 1, nullptr, FALSE);
    HINTERNET request = connection.OpenRequest(L"NoOpRequest");
    ASSERT_NE(nullptr, request);
    LogCapture log;
    connection.SetConnTimeouts(-1, -1, 30);
    EXPECT_EQ(900000u, connection.GetConnectTimeout());
    EXPECT_EQ(900000u, connection.GetSendTimeout());
    EXPECT_EQ(30000u, connection.GetReceiveTimeout());
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Connect: 900s  Send: 900s  Recv: 30s"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Writing through"));
    DWORD receive = 0;
    DWORD size = sizeof(receive);
    ASSERT_TRUE(WinHttpQueryOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, &size));
    EXPECT_EQ(30000u, receive);
    // A request opened later takes the new time-outs too, not the session's first ones.
    connection.SetConnTimeouts(61, 5, -1);
    request = connection.OpenRequest(L"NoOpRequest");
    DWORD connect = 0;
    size = sizeof(connect);
    ASSERT_TRUE(WinHttpQueryOption(request, WINHTTP_OPTION_CONNECT_TIMEOUT, &connect, &size));
    EXPECT_EQ(61000u, connect);
    size = sizeof(receive);
    ASSERT_TRUE(WinHttpQueryOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, &size));
    EXPECT_EQ(30000u, receive);
}

TEST(Connection, ItsTextNumbersAndRegistersIt)
{
    const size_t before = gConnMgr.GetCount();
    LogCapture log;
    auto first = std::make_unique<Connection>(L"Sync", L"127.0.0.1", 80, FALSE, 1, nullptr, FALSE);
    Connection second(L"", L"127.0.0.1", 80, TRUE, 1, nullptr, TRUE);
    EXPECT_EQ(before + 2, gConnMgr.GetCount());
    int number = 0;
    ASSERT_EQ(1, swscanf(first->GetIdText(), L"#%d", &number));
    wchar_t expected[256];
    swprintf(expected, 256, L"#%-3d SYNCHRONOUS  %p owner:'Sync'", number, static_cast<void *>(first.get()));
    EXPECT_STREQ(expected, first->GetIdText());
    swprintf(expected, 256, L"#%-3d ASYNCHRONOUS %p owner:''", number + 1, static_cast<void *>(&second));
    EXPECT_STREQ(expected, second.GetIdText());
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Initialising ASYNCHRONOUS connection"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, std::wstring(L"Registering connection: '") + first->GetIdText()));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"127.0.0.1:80 useSSL(1)"));
    first.reset();
    EXPECT_EQ(before + 1, gConnMgr.GetCount());
}

TEST(Connection, ACloneIsANewConnectionWithTheSourcesSettings)
{
    FakeSession session(L"127.0.0.1", 0, L"tok");
    Probe source(L"Src", L"127.0.0.1", 8080, TRUE, 4, L"proxy.example.test:3128", FALSE);
    source.SetPurpose(CONN_PURPOSE_SYNC);
    source.SetCurrentUser(L"alice@example.test");
    source.SetSession(&session);
    std::unique_ptr<Connection> clone(source.CloneConnection());
    EXPECT_NE(&source, clone.get());
    EXPECT_STREQ(L"127.0.0.1", clone->GetServer());
    EXPECT_NE(source.GetServer(), clone->GetServer());
    EXPECT_EQ(8080u, clone->GetPort());
    EXPECT_TRUE(clone->IsSecure());
    EXPECT_FALSE(clone->IsAsynchronous());
    EXPECT_EQ(CONN_PURPOSE_SYNC, clone->GetPurpose());
    EXPECT_STREQ(source.GetIdText(), clone->GetIdText());
    EXPECT_EQ(&session, clone->Session());

    AdminConnection admin(L"127.0.0.1", 7071, TRUE, 1, nullptr);
    EXPECT_NE(std::wstring::npos, std::wstring(admin.GetIdText()).find(L"owner:'AdminConn'"));
    std::unique_ptr<Connection> adminClone(admin.CloneConnection());
    ASSERT_NE(nullptr, dynamic_cast<AdminConnection *>(adminClone.get()));
    EXPECT_EQ(7071u, adminClone->GetPort());
    EXPECT_STREQ(L"/service/soap", source.SoapPath());
}

TEST(Connection, TheGlobalSessionLendsItsPortOnlyToItsOwnServer)
{
    FakeSession global(L"mail.example.test", 9443, L"tok");
    GlobalSessionScope scope(&global);
    Connection same(L"t", L"MAIL.example.test", 443, TRUE, 1, nullptr, FALSE);
    EXPECT_EQ(9443u, same.GetPort());
    EXPECT_EQ(&global, same.Session());
    Connection other(L"t", L"other.example.test", 443, TRUE, 1, nullptr, FALSE);
    EXPECT_EQ(443u, other.GetPort());
    EXPECT_EQ(nullptr, other.Session());
    // Its own session wins, and gives its port.
    FakeSession own(L"other.example.test", 8443, L"tok2");
    other.SetSession(&own);
    EXPECT_EQ(8443u, other.GetPort());
    EXPECT_EQ(&own, other.Session());
}

TEST(Connection, OneProgressTaskAtATime)
{
    struct CloseMonitor {
        ~CloseMonitor()
        {
            if (Util::ProgressMonitorDlg *monitor = Util::ProgressMonitorDlg::GetInstance(false)) {
                monitor->ShutDown();
            }
        }
    } closeMonitor;
    Connection connection(L"test", L"127.0.0.1", 80, FALSE, 1, nullptr, FALSE);
    EXPECT_EQ(nullptr, connection.GetProgressTask());
    Util::ProgressTask *first = connection.CreateProgressTask(Util::ProgressTask::TypeSynchronizing, L"a", 0, 10, true);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, connection.GetProgressTask());
    LogCapture log;
    Util::ProgressTask *second = connection.CreateProgressTask(Util::ProgressTask::TypeSignatures, L"a", 0, 10, true);
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"exists, this should not happen !"));
    EXPECT_EQ(second, connection.GetProgressTask());
    connection.ReleaseProgressTask(Util::ProgressTask::StatusCompleted, nullptr);
    EXPECT_EQ(nullptr, connection.GetProgressTask());
    // The first task was released when the second came.
    EXPECT_EQ(2u, log.Count(Util::LogBits::General, L"Releasing _pProgressTask"));
}

TEST(Connection, AnSslMismatchIsSuspectedOnlyBeforeTheFirstAnswer)
{
    struct Restore {
        int saved = Probe::_bPastFirstRequest;
        ~Restore() { Probe::_bPastFirstRequest = saved; }
    } restore;
    Probe::_bPastFirstRequest = 0;
    EXPECT_TRUE(Connection::IsSSLError(ERROR_WINHTTP_SECURE_FAILURE));
    EXPECT_TRUE(Connection::IsSSLError(ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
    EXPECT_FALSE(Connection::IsSSLError(ERROR_WINHTTP_TIMEOUT));
    Probe::_bPastFirstRequest = 1;
    EXPECT_FALSE(Connection::IsSSLError(ERROR_WINHTTP_SECURE_FAILURE));
}

}  // namespace
}  // namespace Korvex::Test

// How the client reads the store's report of its last sync run: only a run that ended after the
// client went online counts, and only a successful one that left the initial sync complete is a
// finished sync.
#include <windows.h>
#include <mapicode.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <string>

#include "SyncOutcome.h"

namespace {

using KvxClient::JudgeSync;
using KvxClient::SyncReportView;
using KvxClient::SyncVerdict;

FILETIME At(ULONGLONG ticks)
{
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

TEST(ClientSyncOutcome, OnlyARunThatEndedSinceCountsAndOnlyACompleteOneFinishes)
{
    const FILETIME since = At(1000);
    const HRESULT aborted = static_cast<HRESULT>(0x8F0C0001);
    const struct {
        const char *name;
        SyncReportView report;
        SyncVerdict verdict;
        const wchar_t *says;
    } cases[] = {
        {"no report yet", {false, 0, false, S_OK, {}}, SyncVerdict::Waiting, L""},
        {"a run under way", {true, 2, true, S_OK, At(2000)}, SyncVerdict::Waiting, L""},
        {"the report of an earlier run", {false, 2, true, E_FAIL, At(999)}, SyncVerdict::Waiting, L""},
        {"a complete run", {false, 2, true, S_OK, At(1000)}, SyncVerdict::Finished, L""},
        {"a run that left the initial sync open", {false, 1, true, S_OK, At(2000)}, SyncVerdict::Failed,
         L"the initial sync is not complete"},
        {"a stopped run", {false, 1, true, aborted, At(2000)}, SyncVerdict::Failed, L"stopped before it finished"},
        {"a failed run", {false, 2, true, E_FAIL, At(2000)}, SyncVerdict::Failed,
         L"the sync failed: MAPI_E_CALL_FAILED (0x80004005)"},
        {"a refused password", {false, 0, true, MAPI_E_LOGON_FAILED, At(2000)}, SyncVerdict::Failed,
         L"signing in to the server failed: The server refused the account name or the password. "
         L"(MAPI_E_LOGON_FAILED (0x80040111))"},
        {"a server that is down", {false, 2, true, HRESULT_FROM_WIN32(ERROR_WINHTTP_CANNOT_CONNECT), At(2000)},
         SyncVerdict::Failed, L"The server refused the connection"},
        {"a self-signed certificate", {false, 2, true, CERT_E_UNTRUSTEDROOT, At(2000)}, SyncVerdict::Failed,
         L"certificate is not trusted"},
    };
    for (const auto &c : cases) {
        const KvxClient::SyncJudgement judged = JudgeSync(c.report, since);
        EXPECT_EQ(c.verdict, judged.verdict) << c.name;
        EXPECT_NE(std::wstring::npos, judged.reason.find(c.says))
            << c.name << ": " << std::string(judged.reason.begin(), judged.reason.end());
    }
}

}  // namespace

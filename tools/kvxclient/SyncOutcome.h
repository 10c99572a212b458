// How the client reads the store's report of its last sync run (SyncReport.h): whether the sync
// it waits for, the first to end after it went online, has ended, and how.
//   SyncJudgement judged = JudgeSync(report, client.OnlineSince());
//   if (judged.verdict == SyncVerdict::Failed) throw ClientError(judged.reason);
#pragma once

#include <windows.h>

#include <string>

namespace KvxClient {

// The store's sync properties as read at one moment.
struct SyncReportView {
    bool running = false;   // PR_KORVEX_SYNC_INPROGRESS
    short initialSync = 0;  // PR_KORVEX_LAST_SYNC_STATUS: 2 once the initial sync is complete
    bool reported = false;  // the store holds a report of a run
    HRESULT result = S_OK;  // the run's result
    FILETIME end{};         // when the run ended (UTC)
};

enum class SyncVerdict { Waiting, Finished, Failed };

struct SyncJudgement {
    SyncVerdict verdict = SyncVerdict::Waiting;
    std::wstring reason;  // why it failed, in words
};

// Waiting while a run is under way or no run has ended since `since`; then Finished for a
// successful run that left the initial sync complete, else Failed with the reason.
SyncJudgement JudgeSync(const SyncReportView &report, const FILETIME &since);
// A sync's failed result in words, with its name and value.
std::wstring SyncResultText(HRESULT result);

}  // namespace KvxClient

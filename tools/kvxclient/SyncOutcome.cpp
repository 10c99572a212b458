#include "SyncOutcome.h"

#include "ClientError.h"
#include "Locale/SignInErrorText.h"

namespace KvxClient {

namespace {

// The store provider's result of a sync stopped on request.
constexpr HRESULT kSyncAborted = static_cast<HRESULT>(0x8F0C0001);

}  // namespace

std::wstring SyncResultText(HRESULT result)
{
    if (result == kSyncAborted) {
        return L"the sync was stopped before it finished (E_SYNC_ABORTED)";
    }
    if (const wchar_t *cause = Korvex::Util::SignInErrorText(result)) {
        return std::wstring(L"signing in to the server failed: ") + cause + L" (" + ResultText(result) + L")";
    }
    return ResultText(result);
}

SyncJudgement JudgeSync(const SyncReportView &report, const FILETIME &since)
{
    SyncJudgement judged;
    if (report.running || !report.reported || CompareFileTime(&report.end, &since) < 0) {
        return judged;
    }
    if (FAILED(report.result)) {
        judged.verdict = SyncVerdict::Failed;
        judged.reason = report.result == kSyncAborted ? SyncResultText(report.result)
                                                      : L"the sync failed: " + SyncResultText(report.result);
    } else if (report.initialSync != 2) {
        judged.verdict = SyncVerdict::Failed;
        judged.reason = L"the sync ended, but the initial sync is not complete";
    } else {
        judged.verdict = SyncVerdict::Finished;
    }
    return judged;
}

}  // namespace KvxClient

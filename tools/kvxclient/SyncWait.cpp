#include "SyncWait.h"

#include <mapiutil.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ClientError.h"
#include "ClientSession.h"
#include "ItemView.h"
#include "Output.h"
#include "StoreBrowser.h"
#include "SyncOutcome.h"
#include "SyncReport.h"

namespace KvxClient {

using KvxPlatform::ComPtr;

namespace {

// The store provider's own property set, and the store's last sync token in it.
const GUID kStoreSet = {0x20022104, 0x6842, 0x430D, {0xB1, 0x9C, 0x87, 0x39, 0xBF, 0xDB, 0x91, 0x88}};
constexpr LONG kLidInitialSyncState = 0x8000;
constexpr LONG kLidSyncToken = 0x8001;
constexpr LONG kLidSyncInProgress = 0x8002;
constexpr DWORD kPollMs = 500;
constexpr DWORD kProgressMs = 2000;
// The store counts as settled once it stayed the same this long after the run ended.
constexpr DWORD kSettleMs = 3000;

struct Snapshot {
    size_t folders = 0;
    ULONG items = 0;
    long gal = -1;
    bool operator==(const Snapshot &other) const
    {
        return folders == other.folders && items == other.items && gal == other.gal;
    }
};

Snapshot Take(IMsgStore *store)
{
    Snapshot snapshot;
    ComPtr<IMAPIFolder> top = IpmSubtree(store);
    for (const FolderRow &row : FolderTree(top.Get())) {
        ++snapshot.folders;
        snapshot.items += row.count;
    }
    snapshot.gal = CountOfFolderNamed(store, L"Global Address List");
    return snapshot;
}

std::wstring Counts(const Snapshot &s)
{
    return std::to_wstring(s.folders) + L" folders, " + std::to_wstring(s.items) + L" items" +
           (s.gal >= 0 ? L", GAL " + std::to_wstring(s.gal) : std::wstring());
}

std::wstring SyncToken(IMsgStore *store)
{
    const ULONG tag = NamedTag(store, kStoreSet, kLidSyncToken, PT_UNICODE);
    LPSPropValue value = nullptr;
    std::wstring token;
    if (tag && SUCCEEDED(HrGetOneProp(store, tag, &value)) && value->ulPropTag == tag && value->Value.lpszW) {
        token = value->Value.lpszW;
    }
    MAPIFreeBuffer(value);
    return token;
}

// The failure reports the store holds: the items of the folders below "Sync Issues", by subject.
std::vector<std::wstring> FailureReports(IMsgStore *store)
{
    std::vector<std::wstring> subjects;
    ComPtr<IMAPIFolder> top = IpmSubtree(store);
    for (const FolderRow &row : FolderTree(top.Get())) {
        if (row.path.rfind(L"/Sync Issues/", 0) == 0 && row.count > 0) {
            ComPtr<IMAPIFolder> folder = FindFolder(store, row.path);
            for (const ItemRow &item : Items(folder.Get(), 0)) {
                subjects.push_back(row.path.substr(13) + L": " + item.subject);
            }
        }
    }
    return subjects;
}

// The store's report of its last run and its sync state, as the store provider keeps them.
SyncReportView ReadReport(IMsgStore *store)
{
    SyncReportView report;
    LPSPropValue value = nullptr;
    auto read = [&](ULONG tag) {
        MAPIFreeBuffer(value);
        value = nullptr;
        return tag && SUCCEEDED(HrGetOneProp(store, tag, &value)) && value->ulPropTag == tag;
    };
    if (read(NamedTag(store, kStoreSet, kLidSyncInProgress, PT_BOOLEAN))) {
        report.running = value->Value.b != FALSE;
    }
    if (read(NamedTag(store, kStoreSet, kLidInitialSyncState, PT_I2))) {
        report.initialSync = value->Value.i;
    }
    GUID set = Korvex::SyncReport::kPropertySet;
    if (read(NamedTag(store, set, Korvex::SyncReport::kResultName, PT_LONG))) {
        report.result = value->Value.l;
        if (read(NamedTag(store, set, Korvex::SyncReport::kEndName, PT_SYSTIME))) {
            report.reported = true;
            report.end = value->Value.ft;
        }
    }
    MAPIFreeBuffer(value);
    return report;
}

std::wstring Seconds(ULONGLONG since) { return std::to_wstring((GetTickCount64() - since + 500) / 1000) + L" s"; }

}  // namespace

void WaitSync(ClientSession &client, DWORD timeoutSeconds)
{
    IMsgStore *store = client.Store();
    if (!client.Online()) {
        client.SetOnline(true);
    }
    // The sync waited for is the first to end after the run went online.
    const FILETIME since = client.OnlineSince();
    const ULONGLONG begin = GetTickCount64();
    const ULONGLONG end = begin + static_cast<ULONGLONG>(timeoutSeconds) * 1000;
    std::vector<std::wstring> reportsBefore = FailureReports(store);
    Snapshot last = Take(store);
    ULONGLONG stableSince = GetTickCount64();
    ULONGLONG printed = 0;
    bool sawRun = false;
    Print(L"sync: waiting (" + Counts(last) + L" so far)");
    for (;;) {
        client.PumpUntil([] { return false; }, kPollMs);
        if (client.CloseAsked()) {
            throw ClientError(L"the store provider closed the client's window after " + Seconds(begin) +
                              L": the sign-in cannot go on (see its message above)");
        }
        const SyncReportView report = ReadReport(store);
        sawRun = sawRun || report.running;
        const SyncJudgement judged = JudgeSync(report, since);
        if (judged.verdict == SyncVerdict::Failed) {
            throw ClientError(judged.reason + L" (after " + Seconds(begin) + L")");
        }
        const Snapshot now = Take(store);
        const ULONGLONG tick = GetTickCount64();
        if (!(now == last) || judged.verdict != SyncVerdict::Finished) {
            stableSince = tick;
        }
        if (!(now == last) && tick - printed >= kProgressMs) {
            Print(L"sync: " + Counts(now) + L" so far");
            printed = tick;
        }
        last = now;
        // What the run started alongside (the address list) has settled too.
        if (judged.verdict == SyncVerdict::Finished && tick - stableSince >= kSettleMs) {
            break;
        }
        if (tick >= end) {
            throw ClientError(std::wstring(sawRun ? L"the sync did not end" : L"no sync ended (none was seen to start)") +
                              L" within " + std::to_wstring(timeoutSeconds) + L" s");
        }
    }
    // The failure reports the sync left are shown; they do not fail the wait.
    std::vector<std::wstring> added;
    for (const std::wstring &report : FailureReports(store)) {
        auto old = std::find(reportsBefore.begin(), reportsBefore.end(), report);
        if (old != reportsBefore.end()) {
            reportsBefore.erase(old);
        } else {
            added.push_back(report);
        }
    }
    if (!added.empty()) {
        Print(L"sync: " + std::to_wstring(added.size()) + L" new failure report(s) in Sync Issues");
        for (size_t i = 0; i < added.size() && i < 10; ++i) {
            Print(L"    " + OneLine(added[i], 120));
        }
    }
    Print(L"sync: done in " + Seconds(begin) + L": " + Counts(last) + L", token " + SyncToken(store));
}

}  // namespace KvxClient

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

namespace KvxClient {

using KvxPlatform::ComPtr;

namespace {

// The store provider's own property set, and the store's last sync token in it.
const GUID kStoreSet = {0x20022104, 0x6842, 0x430D, {0xB1, 0x9C, 0x87, 0x39, 0xBF, 0xDB, 0x91, 0x88}};
constexpr LONG kLidSyncToken = 0x8001;
constexpr DWORD kPollMs = 500;
constexpr DWORD kProgressMs = 2000;
// The store counts as settled once it stayed the same this long with no sync running.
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

bool Signalled(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

}  // namespace

void WaitSync(ClientSession &client, DWORD timeoutSeconds)
{
    IMsgStore *store = client.Store();
    if (!client.Online()) {
        client.SetOnline(true);
    }
    HANDLE started = OpenEventW(SYNCHRONIZE, FALSE, L"KorvexHarness_SyncStartedEvent");
    HANDLE complete = OpenEventW(SYNCHRONIZE, FALSE, L"KorvexHarness_SyncCompleteEvent");
    if (!started || !complete) {
        if (started) CloseHandle(started);
        if (complete) CloseHandle(complete);
        throw ClientError(L"OpenEvent(KorvexHarness_SyncCompleteEvent)", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                          L"the store provider is not loaded");
    }
    const ULONGLONG begin = GetTickCount64();
    const ULONGLONG end = begin + static_cast<ULONGLONG>(timeoutSeconds) * 1000;
    bool sawSync = Signalled(started) || !Signalled(complete);
    std::vector<std::wstring> reportsBefore = FailureReports(store);
    Snapshot last = Take(store);
    ULONGLONG stableSince = GetTickCount64();
    ULONGLONG printed = 0;
    Print(L"sync: waiting (" + Counts(last) + L" so far)");
    for (;;) {
        client.PumpUntil([] { return false; }, kPollMs);
        const bool running = Signalled(started) || !Signalled(complete);
        sawSync = sawSync || running;
        const Snapshot now = Take(store);
        const ULONGLONG tick = GetTickCount64();
        if (!(now == last) || running) {
            stableSince = tick;
        }
        if (!(now == last) && tick - printed >= kProgressMs) {
            Print(L"sync: " + Counts(now) + L" so far");
            printed = tick;
        }
        last = now;
        if (sawSync && !running && tick - stableSince >= kSettleMs) {
            break;
        }
        if (tick >= end) {
            CloseHandle(started);
            CloseHandle(complete);
            throw ClientError(std::wstring(sawSync ? L"the sync did not finish" : L"no sync started") + L" within " +
                              std::to_wstring(timeoutSeconds) + L" s");
        }
    }
    CloseHandle(started);
    CloseHandle(complete);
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
    const std::wstring token = SyncToken(store);
    const ULONGLONG seconds = (GetTickCount64() - begin + 500) / 1000;
    if (token.empty()) {
        throw ClientError(L"the sync ended without a sync token in the store after " + std::to_wstring(seconds) +
                          L" s (" + Counts(last) + L"): the store provider's log tells why");
    }
    Print(L"sync: done in " + std::to_wstring(seconds) + L" s: " + Counts(last) + L", token " + token);
}

}  // namespace KvxClient

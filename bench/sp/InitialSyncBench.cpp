// The initial sync of a fresh profile through the real provider (MAPILogonEx, the default store,
// its context's sync run) of a mailbox the test server generates in the sample's mix, each size in
// a process of its own (run through kvx-wine, which starts the server): wall time, mails per second,
// the server's requests by kind, the bytes it sent, and the process's peak working set and private
// bytes. Goals: the zip downloads are, folder by folder, ceil(the folder's mails / 100) lists of up
// to 100 ids that fetch each mail once; the store then holds every mail once and equals the server; the peak working set and private bytes of the
// largest mailbox within 1.5x of the smallest.
//   initial_sync_bench.exe [mails ...]     (default 1000 10000)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchAccount.h"
#include "ChildProcess.h"
#include "MailboxSnapshot.h"
#include "SyncClient.h"
#include "SyncScenario.h"

namespace {

using namespace Korvex::Test;
using Clock = std::chrono::steady_clock;

// The session's zip list size where no setting lowers it.
constexpr int kZipListSize = 100;
constexpr double kMemoryGoal = 1.5;
constexpr DWORD kRunWaitMs = 3600000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Arguments: the mails, the figures file.
KVX_CHILD_ROLE(initial_sync)
{
    const int mails = _wtoi(args.at(0).c_str());
    std::map<std::string, double> figures;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        BenchAccount account;
        if (!account.Error().empty()) {
            std::fprintf(stderr, "%s\n", account.Error().c_str());
            return 10;
        }
        long first = 0, last = -1;
        const auto generating = Clock::now();
        if (!account.Generate(mails, 1, first, last)) {
            std::fprintf(stderr, "the server generated no mailbox\n");
            return 11;
        }
        figures["generate_s"] = Seconds(generating);
        SyncClient client;
        PrepareNewStore(client, account.Profile());
        if (!client.Context()) {
            std::fprintf(stderr, "no logon to the profile\n");
            return 12;
        }
        const long since = account.LastRequest();
        figures["before_ws_mb"] = PeakWorkingSetMb();
        const auto start = Clock::now();
        const HRESULT hr = client.Sync();
        figures["run_s"] = Seconds(start);
        figures["peak_ws_mb"] = PeakWorkingSetMb();
        figures["peak_private_mb"] = PeakPrivateMb();
        figures["hr"] = static_cast<double>(static_cast<unsigned long>(hr));
        const BenchAccount::Requests seen = account.RequestsSince(since);
        for (const auto &[kind, count] : seen.byKind) {
            figures["req." + kind] = count;
        }
        figures["requests"] = seen.total;
        figures["bytes"] = static_cast<double>(seen.bytes);
        // Each generated mail fetched once, in full lists but the last.
        std::map<long, int> fetched;
        for (size_t i = 0; i < seen.zipLists.size(); ++i) {
            for (long id : seen.zipLists[i]) {
                ++fetched[id];
            }
        }
        int twice = 0, missing = 0;
        for (long id = first; id <= last; ++id) {
            missing += fetched.count(id) == 0;
            twice += fetched.count(id) && fetched[id] > 1;
        }
        figures["zip_lists"] = static_cast<double>(seen.zipLists.size());
        // A folder's ids go in lists of up to the list size: the lists expected, folder by folder.
        const MailboxSnapshot server =
            ServerSnapshot(account.Server(), std::wstring(account.Address().begin(), account.Address().end()));
        std::map<long, int> perFolder;
        for (const SnapshotItem &item : server.items) {
            perFolder[item.folder] += item.kind == "message";
        }
        int lists = 0;
        for (const auto &[folder, count] : perFolder) {
            lists += (count + kZipListSize - 1) / kZipListSize;
        }
        figures["zip_lists_expected"] = lists;
        figures["fetched_twice"] = twice;
        figures["fetched_missing"] = missing;
        // The store against the server: every generated mail once, and nothing else apart.
        const MailboxSnapshot store = StoreSnapshot(client.InnerStore());
        std::map<long, int> held;
        for (const SnapshotItem &item : store.items) {
            ++held[item.id];
        }
        int heldOnce = 0;
        for (long id = first; id <= last; ++id) {
            heldOnce += held.count(id) && held[id] == 1;
        }
        figures["held_once"] = heldOnce;
        const std::vector<std::string> differences = Differences(store, server);
        figures["differences"] = static_cast<double>(differences.size());
        for (size_t i = 0; i < differences.size() && i < 10; ++i) {
            std::fprintf(stderr, "  %s\n", differences[i].c_str());
        }
        client.Logoff();
    }
    CoUninitialize();
    WriteFigures(args.at(1), figures);
    return 0;
}

struct Run {
    int mails = 0;
    std::map<std::string, double> f;
    bool ok = false;
};

Run Measure(int mails)
{
    Run run;
    run.mails = mails;
    TempDir dir;
    const std::wstring file = (dir.Path() / L"figures.txt").wstring();
    const int code = RunChild("initial_sync", {std::to_wstring(mails), file}, kRunWaitMs);
    run.f = ReadFigures(file);
    if (code != 0 || run.f.empty()) {
        std::printf("the initial sync of %d mails failed (%d)\n", mails, code);
        return run;
    }
    std::map<std::string, double> &f = run.f;
    const double lists = f["zip_lists_expected"];
    run.ok = f["hr"] == 0 && f["zip_lists"] == lists && f["fetched_twice"] == 0 &&
             f["fetched_missing"] == 0 && f["held_once"] == mails && f["differences"] == 0;
    std::printf("%6d mails (generated in %.2f s): %.2f s, %.0f mails/s; %.0f requests (", mails, f["generate_s"],
                f["run_s"], mails / f["run_s"], f["requests"]);
    bool firstKind = true;
    for (const auto &[name, value] : f) {
        if (name.rfind("req.", 0) == 0) {
            std::printf("%s%s %.0f", firstKind ? "" : ", ", name.c_str() + 4, value);
            firstKind = false;
        }
    }
    std::printf("); zip lists %.0f of %.0f expected, %.0f fetched twice, %.0f missing; %.1f MB received; "
                "working set %.1f MB before, peak %.1f MB, peak private %.1f MB; %.0f held once, %.0f differences: %s\n",
                f["zip_lists"], lists, f["fetched_twice"], f["fetched_missing"], f["bytes"] / (1024.0 * 1024.0),
                f["before_ws_mb"], f["peak_ws_mb"], f["peak_private_mb"], f["held_once"], f["differences"],
                run.ok ? "ok" : "NOT OK");
    return run;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    int exitCode = 0;
    if (RunChildRoleFromCommandLine(argc, argv, exitCode)) {
        return exitCode;
    }
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(_wtoi(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {1000, 10000};
    }
    std::vector<Run> runs;
    bool ok = true;
    for (int mails : sizes) {
        runs.push_back(Measure(mails));
        ok = ok && runs.back().ok;
    }
    if (runs.size() > 1 && ok) {
        const Run &small = runs.front();
        const Run &large = runs.back();
        const double memory = large.f.at("peak_ws_mb") / small.f.at("peak_ws_mb");
        const double privateBytes = large.f.at("peak_private_mb") / small.f.at("peak_private_mb");
        ok = memory <= kMemoryGoal && privateBytes <= kMemoryGoal;
        std::printf("at %d mails against %d: peak working set %.2fx, peak private bytes %.2fx (goal %.1fx); mails per "
                    "second %.0f and %.0f: %s\n",
                    large.mails, small.mails, memory, privateBytes, kMemoryGoal, large.mails / large.f.at("run_s"),
                    small.mails / small.f.at("run_s"), ok ? "met" : "NOT MET");
    }
    return ok ? 0 : 2;
}

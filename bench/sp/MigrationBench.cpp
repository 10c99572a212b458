// The first migration step (1.1.0.0) over 1,000 and over 10,000 tasks without a server id in one
// folder: each gets its create record (goal: the cost per item flat, the 10,000 within 1.5x of the
// 1,000 per item).
//   migration_bench.exe [small] [large]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "SynchronizerFixture.h"
#include "Sync/CheckSetMigrateKDB.h"
#include "TempDir.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 1.5;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Seconds per item of the step over a new store with that many tasks.
double PerItem(int items, int &records)
{
    Test::TempDir dir;
    OpenedStore s;
    if (!s.Open(dir.Path() / L"bench.kdb")) {
        return -1;
    }
    auto folder = P::NewFolder(s.ipm.Get(), L"Tasks to migrate");
    for (int i = 0; i < items; ++i) {
        auto m = P::NewMessage(folder.Get());
        SPropValue values[2] = {};
        values[0].ulPropTag = PR_MESSAGE_CLASS_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Task");
        values[1].ulPropTag = PR_SUBJECT_W;
        const std::wstring subject = L"task " + std::to_wstring(i);
        values[1].Value.lpszW = const_cast<wchar_t *>(subject.c_str());
        m->SetProps(2, values, nullptr);
        m->SaveChanges(0);
    }
    const auto start = Clock::now();
    Sync::RunMigrationSteps(s.Store(), L"1.0.0.0", L"1.1.0.0");
    const double seconds = Seconds(start);
    auto table = P::Contents(folder.Get(), MAPI_ASSOCIATED);
    records = static_cast<int>(P::EntryIds(table.Get()).size());
    return seconds / items;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    const int small = argc > 1 ? std::max(100, _wtoi(argv[1])) : 1000;
    const int large = argc > 2 ? std::max(small, _wtoi(argv[2])) : 10000;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!StartChangeMapi()) {
        std::printf("MAPI did not start\n");
        return 2;
    }
    int smallRecords = 0;
    int largeRecords = 0;
    const double a = PerItem(small, smallRecords);
    const double b = PerItem(large, largeRecords);
    const double ratio = a > 0 ? b / a : 0;
    std::printf("1.1.0.0 over %d tasks: %.3f ms per item (%d records); over %d tasks: %.3f ms per item (%d records)\n",
                small, a * 1000, smallRecords, large, b * 1000, largeRecords);
    std::printf("  ratio %.2f (goal %.1fx)%s\n", ratio, kGoal, ratio <= kGoal ? "" : "  MISSED");
    MAPIUninitialize();
    return smallRecords == small && largeRecords == large ? 0 : 1;
}

// MapiSpecialFolders over a personal-folders store with its cache loaded: 100,000 GetSpecialFolderEid
// of the Inbox shared among 1, 2 and 4 threads, against the same number of copies of an entry id of
// the same size made in the same run (goal: within 3x of the copy, and the cost per call flat in
// the thread count).
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "Context/MapiStoreFolders.h"
#include "Mapi/Memory.h"
#include "PstFixture.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Store::MapiSpecialFolders;
using Korvex::Store::SpecialFolderEid;

constexpr int kCalls = 100000;
constexpr int kRounds = 10;

// Seconds for kCalls calls of work shared among the threads, from the moment all are started.
double Run(int threads, const std::function<ULONG()> &work)
{
    std::vector<std::thread> pool;
    std::vector<ULONG> sums(threads, 0);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            ULONG sum = 0;
            for (int i = 0; i < kCalls / threads; ++i) {
                sum += work();
            }
            sums[t] = sum;
        });
    }
    while (ready < threads) {
        std::this_thread::yield();
    }
    const Clock::time_point start = Clock::now();
    go = true;
    for (std::thread &thread : pool) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ULONG total = 0;
    for (ULONG sum : sums) {
        total += sum;
    }
    return total ? seconds : -1;
}

}  // namespace

int wmain()
{
    if (FAILED(MAPIInitialize(nullptr))) {
        std::printf("MAPIInitialize failed\n");
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    int result = 0;
    {
        Korvex::Test::TempDir dir;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
        if (FAILED(logon.hr)) {
            std::printf("cannot open the store: 0x%08lx\n", static_cast<unsigned long>(logon.hr));
            MAPIUninitialize();
            return 1;
        }
        // A loaded cache: the store's folders all there, and every value the Inbox can hold.
        IMsgStore *store = logon.store.Get();
        ULONG count = 0;
        SPropValue *created = nullptr;
        HrValidateIPMSubtree(store, MAPI_FORCE_CREATE | MAPI_FULL_IPM_TREE, &count, &created, nullptr);
        MAPIFreeBuffer(created);
        {
            ULONG cb = 0;
            LPENTRYID eid = nullptr;
            store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"")), MAPI_UNICODE, &cb, &eid,
                                    nullptr);
            ULONG type = 0;
            IMAPIFolder *inbox = nullptr;
            store->OpenEntry(cb, eid, &IID_IMAPIFolder, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(&inbox));
            SBinary ren[5] = {{cb, reinterpret_cast<BYTE *>(eid)}, {cb, reinterpret_cast<BYTE *>(eid)},
                              {cb, reinterpret_cast<BYTE *>(eid)}, {cb, reinterpret_cast<BYTE *>(eid)},
                              {cb, reinterpret_cast<BYTE *>(eid)}};
            std::vector<BYTE> blocks = {0x08, 0x80, static_cast<BYTE>(cb + 4), 0, 1, 0, static_cast<BYTE>(cb), 0};
            blocks.insert(blocks.end(), reinterpret_cast<BYTE *>(eid), reinterpret_cast<BYTE *>(eid) + cb);
            SPropValue values[2]{};
            values[0].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x36D8);
            values[0].Value.MVbin = {5, ren};
            values[1].ulPropTag = PROP_TAG(PT_BINARY, 0x36D9);
            values[1].Value.bin = {static_cast<ULONG>(blocks.size()), blocks.data()};
            if (inbox) {
                inbox->SetProps(2, values, nullptr);
                inbox->Release();
            }
            MAPIFreeBuffer(eid);
        }
        MapiSpecialFolders folders(store);
        folders.InitSF(TRUE);
        const SpecialFolderEid inbox = folders.GetSpecialFolderEid(MapiSpecialFolders::Inbox);
        std::printf("store_folders_bench: %d lookups of a %lu-byte entry id\n", kCalls,
                    static_cast<unsigned long>(inbox.cb));
        // The cost of one call on its thread: the run's time times the threads, per call.
        double lookupOne = 0;
        double copyOne = 0;
        for (int threads : {1, 2, 4}) {
            // The best of several rounds: a round is short enough for one late thread to spoil it.
            double lookup = 1e9;
            double copy = 1e9;
            for (int round = 0; round < kRounds; ++round) {
                lookup = std::min(lookup, Run(threads, [&] { return folders.GetSpecialFolderEid(MapiSpecialFolders::Inbox).cb; }));
                copy = std::min(copy, Run(threads, [&] { return SpecialFolderEid(inbox.cb, inbox.lpb).cb; }));
            }
            if (lookup < 0 || copy < 0) {
                result = 1;
                continue;
            }
            const double lookupNs = lookup * threads / kCalls * 1e9;
            const double copyNs = copy * threads / kCalls * 1e9;
            if (threads == 1) {
                lookupOne = lookupNs;
                copyOne = copyNs;
            }
            const double ratio = lookupNs / copyNs;
            std::printf("  %d thread(s): lookup %.1f ns/call, copy %.1f ns/call, ratio %.2f (goal <= 3)%s\n", threads,
                        lookupNs, copyNs, ratio, ratio > 3 ? "  MISSED" : "");
            if (threads == 4) {
                std::printf("  4 threads against 1: lookup %.2fx, copy %.2fx the cost per call (goal: flat)\n",
                            lookupNs / lookupOne, copyNs / copyOne);
            }
        }
    }
    MAPIUninitialize();
    return result;
}

// The context manager's look-up by store key, as every store object makes it: 1,000,000
// GetContextForStore calls (each with its Release) spread over the keys of 1, 10 and 100
// registered contexts, against finding the same keys in a std::map of the same size. Goal: within
// 2x. Logging is off (no logging settings in the registry).
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Context/StoreContextManager.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"
#include "Mapi/Memory.h"
#include "PstFixture.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Store::g_StoreContextManager;
using Korvex::Store::IStoreContext;
using Key = std::vector<BYTE>;

// Also the divisor that turns a loop's seconds into nanoseconds per look-up: 0.05 s * 1e9 /
// 1,000,000 is 50 ns.
constexpr int kLookups = 1000000;
// Must stay in ascending order: wmain only adds stores from one size to the next and never takes
// any away.
const size_t kContextCounts[] = {1, 10, 100};

// Walks the keys in a circle, so with 10 keys pass 23 asks for keys[3]. The list must not be
// empty, since its size is the divisor of the remainder.
double ManagerSeconds(const std::vector<Key> &keys)
{
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
        IStoreContext *context = nullptr;
        if (g_StoreContextManager.GetContextForStore(keys[static_cast<size_t>(i) % keys.size()], &context, 0)) {
            // Gives back the reference the look-up handed out; otherwise each pass would leave one
            // more on the context.
            context->Release();
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double MapSeconds(const std::vector<Key> &keys)
{
    std::map<Key, void *> map;
    for (const Key &key : keys) {
        // The mapped pointer is only a filler, as the loop below asks no more than whether the key
        // is there.
        map[key] = const_cast<Key *>(&key);
    }
    // Volatile, so that the compiler has to keep the result of each search and can't drop the
    // loop.
    volatile size_t found = 0;
    // The clock starts once the map is filled, so building it isn't counted.
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
        found = found + (map.find(keys[static_cast<size_t>(i) % keys.size()]) != map.end() ? 1 : 0);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The levelled manager lock alone (a lock of the same name and level), for reading the numbers.
double LockSeconds()
{
    Korvex::Util::CriticalSection lock(L"m_csStoreContextMgr", 1000);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
        Korvex::Util::AutoCriticalSection held(lock);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int wmain()
{
    if (MAPIInitialize(nullptr) != S_OK) {
        std::printf("MAPIInitialize failed\n");
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    int result = 0;
    {
        // Locals go in reverse order at the end of this block: the logons before the directory
        // that holds their files, and both before MAPIUninitialize.
        Korvex::Test::TempDir dir;
        std::vector<KvxPstTest::Logon> logons;
        std::vector<Key> keys;
        std::printf("contexts  manager ns/lookup  std::map ns/lookup  ratio\n");
        for (size_t count : kContextCounts) {
            // Tops up what the size before left open: going from 1 to 10 opens nine more stores,
            // bench1.kdb to bench9.kdb.
            while (logons.size() < count) {
                logons.push_back(KvxPstTest::Provider::Open(dir / (L"bench" + std::to_wstring(logons.size()) + L".kdb")));
                IMsgStore *store = logons.back().store.Get();
                if (!store || !g_StoreContextManager.SetupContextForStore(store, store, L"Bench")) {
                    std::printf("could not set up store %zu\n", logons.size());
                    return 1;
                }
                keys.push_back(Korvex::Store::StoreContextManager::EntryId(store));
            }
            const double manager = ManagerSeconds(keys) * 1e9 / kLookups;
            const double map = MapSeconds(keys) * 1e9 / kLookups;
            const double ratio = manager / map;
            std::printf("%8zu  %17.1f  %18.1f  %5.2f%s\n", count, manager, map, ratio, ratio <= 2.0 ? "" : "  (over 2x)");
            // A size over the goal sets 2 for good; a later size within it doesn't set the result
            // back to 0.
            result = ratio <= 2.0 ? result : 2;
        }
        std::printf("levelled lock taken and left alone: %.1f ns\n", LockSeconds() * 1e9 / kLookups);
        // The contexts are taken out of the manager while their stores are still open in logons.
        for (const Key &key : keys) {
            g_StoreContextManager.RemoveStoreContext(key);
        }
    }
    MAPIUninitialize();
    return result;
}

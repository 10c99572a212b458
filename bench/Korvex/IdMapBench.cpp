// The item id map at 1,000, 100,000 and 1,000,000 pairs. Get and Contains per call must stay flat
// (1M at most 2x 1k); Put per call flat and at most 4x writing 12 bytes into a mapped view and
// flushing that page; LoadCache, and the reload of a second copy after one change, at most 2x
// inserting the same pairs into the same tables from memory. The bare look-up line shows what a
// look-up costs at each size whatever the map does around it (cache misses at a million pairs).
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "IdMap/FileMapper.h"
#include "IdMap/IdMapper.h"
#include "IdMap/IdTable.h"
#include "IdMap/IdmLayout.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "TempDir.h"
#include "Threading/AutoCrossProcessLock.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Mapi::IdMapper;
namespace Idm = Korvex::Mapi::Idm;

// Look-ups step through the keys by 7919, which shares no factor with the three sizes. At 1,000
// pairs the 20,000 calls visit each key 20 times; at 1,000,000 they touch 20,000 different keys,
// far apart.
constexpr int kCalls = 20000;
constexpr int kPuts = 2000;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Distinct i give distinct ids, because i + 1 sits above the five low bits: LocalId(0) is 0x24 and
// LocalId(1) is 0x44. This holds while i + 1 stays below 2^27.
ULONG LocalId(ULONG i) { return ((i + 1) << 5) | 0x04; }

// Builds the whole map image in memory and writes it in one go: the header fields at offsets 0, 4
// and 12, then one slot for each pair.
void WriteMap(const std::wstring &path, ULONG pairs)
{
    // Rounds up to the next whole block of slots above pairs, so at least one slot stays free even
    // when pairs is an exact multiple of kGrowthSlots.
    const ULONG slots = (pairs / Idm::kGrowthSlots + 1) * Idm::kGrowthSlots;
    // The zero fill matters: slots past the last pair, and the bytes of a used slot after the two
    // ids, are not written again below.
    std::vector<BYTE> bytes(Idm::kHeaderBytes + static_cast<size_t>(slots) * Idm::kSlotBytes, 0);
    Idm::WriteU32(&bytes[0], Idm::kSignature);
    Idm::WriteU64(&bytes[4], 0x01D0000000000000ULL);
    Idm::WriteU32(&bytes[12], slots);
    for (ULONG i = 0; i < pairs; ++i) {
        BYTE *at = &bytes[static_cast<size_t>(Idm::SlotOffsetBytes(i))];
        Idm::WriteU32(at, i + 1);
        Idm::WriteU32(at + 4, LocalId(i));
    }
    // CREATE_ALWAYS replaces the map of the previous run under the same path. Windows refuses to
    // truncate a file that is still mapped, so views of it have to be gone before this call.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The same three tables the loader fills, filled from memory.
double InsertFromMemory(ULONG pairs)
{
    // The source pairs are laid out before the clock starts, so the timed part holds just the work
    // on the tables, reserve included.
    std::vector<std::pair<long, ULONG>> source(pairs);
    for (ULONG i = 0; i < pairs; ++i) {
        source[i] = {static_cast<long>(i + 1), LocalId(i)};
    }
    const auto start = Clock::now();
    Korvex::Mapi::IdTable<long, ULONG> korToPst, korToSlot;
    Korvex::Mapi::IdTable<ULONG, long> pstToKor;
    korToPst.reserve(pairs);
    korToSlot.reserve(pairs);
    pstToKor.reserve(pairs);
    for (ULONG i = 0; i < pairs; ++i) {
        korToPst[source[i].first] = source[i].second;
        korToSlot[source[i].first] = i;
        pstToKor[source[i].second] = source[i].first;
    }
    return Seconds(start);
}

// Writing one slot into a mapped view of a file of that size and flushing its page.
double RawSlotWrite(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    BYTE *view = static_cast<BYTE *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    // Recovers the slot count from the file size, the reverse of the sizing in WriteMap, so the
    // writes below stay inside the view.
    const ULONG slots = static_cast<ULONG>((size.QuadPart - Idm::kHeaderBytes) / Idm::kSlotBytes);
    const auto start = Clock::now();
    for (int i = 0; i < kPuts; ++i) {
        // Consecutive writes land 7919 slots apart, wrapping at the end, so they seldom share a
        // page in a large file. They overwrite real pairs, which spoils the file for loading.
        BYTE *at = view + Idm::SlotOffsetBytes(static_cast<ULONG>(i * 7919) % slots);
        BYTE slot[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0, 0};
        memcpy(at, slot, sizeof slot);
        FlushViewOfFile(at, sizeof slot);
    }
    // Taken before the view is unmapped, so the teardown is not charged to the writes.
    const double seconds = Seconds(start) / kPuts;
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
    return seconds;
}

// A bare look-up in a table of that size with the same walk: what the memory hierarchy costs at
// that size, whatever the map does around it.
double RawLookup(ULONG pairs)
{
    Korvex::Mapi::IdTable<long, ULONG> table;
    table.reserve(pairs);
    for (ULONG i = 0; i < pairs; ++i) {
        table[static_cast<long>(i + 1)] = LocalId(i);
    }
    // The sum feeds the return value, so the compiler can't drop the look-ups as unused work.
    ULONG sum = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        // The keys run from 1 to pairs and each one was inserted above, so find can be
        // dereferenced without a test. With 1,000 pairs, i = 1 gives 7919 % 1000 + 1 = 920.
        sum += table.find(1 + static_cast<long>((static_cast<ULONG>(i) * 7919) % pairs))->second;
    }
    const double seconds = Seconds(start) / kCalls;
    return sum ? seconds : 0;
}

// Seconds throughout: get, contains, put, raw and lookup are per call, while load, reload and
// memory are for the whole table.
struct Result {
    double get = 0, contains = 0, put = 0, raw = 0, load = 0, reload = 0, memory = 0, lookup = 0;
};

// Runs the steps for one size in a fixed order, as the Put loop changes the map that the look-ups
// before it rely on. Returns false when the map doesn't load in full or a Get misses.
bool Measure(IMsgStore *store, const std::wstring &mapPath, ULONG pairs, Result &result)
{
    WriteMap(mapPath, pairs);
    result.raw = RawSlotWrite(mapPath);
    // The raw writes above have overwritten slots, so the map is written afresh before the mapper
    // opens it.
    WriteMap(mapPath, pairs);
    IdMapper mapper(nullptr, store, IdMapper::IMT_ITEMS);
    auto start = Clock::now();
    if (mapper.LoadCache() != S_OK || mapper.Size() != pairs) {
        std::printf("map of %lu pairs did not load\n", pairs);
        return false;
    }
    result.load = Seconds(start);
    result.memory = InsertFromMemory(pairs);
    result.lookup = RawLookup(pairs);

    start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        ULONG cb = 0;
        BYTE *eid = nullptr;
        if (!mapper.Get(1 + static_cast<long>((static_cast<ULONG>(i) * 7919) % pairs), &cb, &eid)) {
            return false;
        }
        // Get hands over a buffer that the caller frees, so its allocation and release are part of
        // the time per call.
        Korvex::Mapi::Memory::FreeBuffer(eid);
    }
    result.get = Seconds(start) / kCalls;
    start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        mapper.Contains(1 + static_cast<long>((static_cast<ULONG>(i) * 7919) % pairs));
    }
    result.contains = Seconds(start) / kCalls;

    std::vector<BYTE> eid(24, 0);
    ULONG cb = 0;
    BYTE *made = nullptr;
    // One entry id made by the mapper serves as the template for the Puts. Only its last four
    // bytes, from offset 20, change from one pair to the next.
    mapper.UnitTestCreatePstEID(LocalId(0), &cb, &made);
    memcpy(eid.data(), made, 24);
    Korvex::Mapi::Memory::FreeBuffer(made);
    start = Clock::now();
    for (int i = 0; i < kPuts; ++i) {
        // Carries on the numbering of WriteMap, so each Put adds a pair and never replaces one. At
        // 1,000 pairs the first is key 1001 with local id 1001 * 32 + 4 = 32036.
        Idm::WriteU32(&eid[20], LocalId(pairs + static_cast<ULONG>(i)));
        mapper.Put(static_cast<long>(pairs + 1 + static_cast<ULONG>(i)), 24, eid.data(), 0);
    }
    result.put = Seconds(start) / kPuts;

    // A second copy of the map (another process's tables) reloads after one change.
    dynamic_cast<Korvex::Mapi::FileMapper *>(mapper.Backend())->SolidifyMature(1);
    IdMapper other(nullptr, store, IdMapper::IMT_ITEMS);
    // This copy loads before the next Put; otherwise it would already hold the change and have
    // nothing to reload.
    other.LoadCache();
    Idm::WriteU32(&eid[20], LocalId(pairs + kPuts));
    mapper.Put(static_cast<long>(pairs + kPuts + 1), 24, eid.data(), 0);
    start = Clock::now();
    // The time of this one call is the reload. It covers the 2,001 added pairs as well, about 0.2%
    // more than the in-memory figure at a million pairs.
    other.Contains(1);
    result.reload = Seconds(start);
    return true;
}

}  // namespace

// Exit codes: 0 when the goals are met, 2 when one is missed, 1 when the store or a map fails.
int wmain()
{
    {
        // The lock and raw mutex times are printed for reference and take no part in the verdict.
        // Nothing else contends for either, so they show the bare cost of taking and releasing.
        Korvex::Util::CrossProcessLock lock(L"probe", 600, INFINITE);
        lock.Init(L"KVX_BENCH_PROBE");
        lock.SetNoLog(TRUE);
        auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            Korvex::Util::AutoCrossProcessLock guard(lock, TRUE);
        }
        std::printf("lock %.2f us\n", Seconds(start) / kCalls * 1e6);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"KVX_BENCH_PROBE2");
        start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            WaitForSingleObject(mutex, INFINITE);
            ReleaseMutex(mutex);
        }
        std::printf("raw mutex %.2f us\n", Seconds(start) / kCalls * 1e6);
        CloseHandle(mutex);
    }
    MAPIInitialize(nullptr);
    // Comes before any Measure, which releases buffers through Memory::FreeBuffer.
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    Korvex::Test::TempDir dir;
    KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
    if (FAILED(logon.hr)) {
        std::printf("store did not open\n");
        return 1;
    }
    Korvex::Mapi::NamedPropsManager::SetNamedProps(logon.store.Get());
    const std::wstring mapPath = (dir / L"bench.idmv").wstring();
    const ULONG sizes[] = {1000, 100000, 1000000};
    Result results[3];
    for (int i = 0; i < 3; ++i) {
        if (!Measure(logon.store.Get(), mapPath, sizes[i], results[i])) {
            return 1;
        }
        const Result &r = results[i];
        std::printf("%7lu pairs: Get %.2f us, Contains %.2f us (bare look-up %.3f us), Put %.2f us (raw slot write "
                    "%.2f us), LoadCache %.1f ms (tables from memory %.1f ms), reload after one change %.1f ms\n",
                    sizes[i], r.get * 1e6, r.contains * 1e6, r.lookup * 1e6, r.put * 1e6, r.raw * 1e6, r.load * 1e3,
                    r.memory * 1e3, r.reload * 1e3);
    }
    const Result &small = results[0], &large = results[2];
    // The verdict compares the largest size with the smallest, or with its own baselines; the
    // 100,000 row is just printed. A Get of 3 us at 1,000 pairs allows up to 6 us at a million.
    const bool ok = large.get <= 2 * small.get && large.contains <= 2 * small.contains && large.put <= 2 * small.put &&
                    large.put <= 4 * large.raw && large.load <= 2 * large.memory && large.reload <= 2 * large.memory;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    Korvex::Mapi::NamedPropsManager::Cleanup();
    return ok ? 0 : 2;
}

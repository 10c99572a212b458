// The GAL reference map at 1,000, 100,000 and 1,000,000 references. Get by reference and by id
// per call must stay flat (1M at most 2x 1k), so must Put; LoadCache at most 2x inserting the same
// pairs into the same tables from memory. Then 50,000 removes, each followed by a put of a shorter
// reference: the file must not grow while freed blocks fit; its size and free blocks are shown.
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "IdMap/GalIdmLayout.h"
#include "IdMap/IdMapper.h"
#include "IdMap/IdTable.h"
#include "IdMap/IdmLayout.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Mapi::IdMapper;
namespace G = Korvex::Mapi::GalIdm;
namespace Idm = Korvex::Mapi::Idm;

constexpr int kCalls = 20000;
constexpr int kPuts = 2000;
// Must not exceed the 100,000 references of the churn map, so that each remove finds a record of
// the original file.
constexpr ULONG kChurn = 50000;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Distinct for each index: 0 gives 0x24, 1 gives 0x44. The map file, the in-memory tables and the
// puts all use it, so their ids agree.
ULONG LocalId(ULONG i) { return ((i + 1) << 5) | 0x04; }
std::string Ref(ULONG i) { return "uid=user" + std::to_string(i) + ",ou=people,dc=example,dc=com"; }
std::wstring WideRef(ULONG i)
{
    // Widened one byte to one character, which is right because the references are plain ASCII.
    const std::string ref = Ref(i);
    return std::wstring(ref.begin(), ref.end());
}

// Writes a complete map file directly, without the mapper: a header, then the records end to end.
// In a record the length is at 0, the local id at 4, the numeric id (from 1) at 8, the state at 12
// and the reference from 13. An existing file is replaced, so all sizes can share one path.
void WriteMap(const std::wstring &path, ULONG pairs)
{
    std::vector<BYTE> bytes(G::kHeaderBytes, 0);
    Idm::WriteU32(&bytes[0], G::kSignature);
    Idm::WriteU64(&bytes[G::kOffStamp], 0x01D0000000000000ULL);
    for (ULONG i = 0; i < pairs; ++i) {
        const std::string ref = Ref(i);
        // An offset and not a pointer, since the resize may move the buffer.
        const size_t at = bytes.size();
        bytes.resize(at + ref.size() + G::kRecordOverhead, 0);
        // The stored length covers the whole record. Ref(0) has 37 characters, so its record is 37
        // + kRecordOverhead bytes.
        Idm::WriteU32(&bytes[at], static_cast<ULONG>(ref.size() + G::kRecordOverhead));
        Idm::WriteU32(&bytes[at + 4], LocalId(i));
        Idm::WriteU32(&bytes[at + 8], i + 1);
        bytes[at + 12] = G::kUsed;
        memcpy(&bytes[at + 13], ref.data(), ref.size());
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The same tables the loader fills, filled from memory.
double InsertFromMemory(ULONG pairs)
{
    struct Record {
        ULONG localId, offset;
    };
    // Built before the clock starts, so that making the strings is not counted as inserting them.
    std::vector<std::string> refs(pairs);
    for (ULONG i = 0; i < pairs; ++i) {
        refs[i] = Ref(i);
    }
    const auto start = Clock::now();
    std::unordered_map<std::string, Record> byRef;
    Korvex::Mapi::IdTable<ULONG, const std::string *> pstToRef;
    Korvex::Mapi::IdTable<long, ULONG> korToPst;
    for (ULONG i = 0; i < pairs; ++i) {
        auto [record, added] = byRef.try_emplace(refs[i], Record{LocalId(i), i});
        korToPst.try_emplace(static_cast<long>(i + 1), LocalId(i));
        // Points at the key inside byRef. That is sound because an unordered_map does not move its
        // elements when it rehashes.
        pstToRef.try_emplace(LocalId(i), &record->first);
    }
    return Seconds(start);
}

// getRef, getId and put are seconds per call; load and memory are seconds for the whole map.
struct Result {
    double getRef = 0, getId = 0, put = 0, load = 0, memory = 0;
};

bool Measure(IMsgStore *store, const std::wstring &path, ULONG pairs, Result &result)
{
    WriteMap(path, pairs);
    IdMapper mapper(nullptr, store, IdMapper::IMT_GAL_USING_REFS);
    mapper.SetRebuildingIDM(1);  // the bench store has no GAL folder to check against
    auto start = Clock::now();
    if (mapper.LoadCache() != S_OK || mapper.Size() != pairs) {
        std::printf("map of %lu references did not load\n", pairs);
        return false;
    }
    result.load = Seconds(start);
    result.memory = InsertFromMemory(pairs);
    std::vector<std::wstring> probes(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        // A stride of 7919 scatters the probes: for 1,000 pairs they go 0, 919, 838 and so on. It
        // shares no factor with the sizes used, so no index repeats before all were visited. The
        // largest product, about 158 million, fits a ULONG.
        probes[i] = WideRef((static_cast<ULONG>(i) * 7919) % pairs);
    }
    start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        ULONG cb = 0;
        BYTE *eid = nullptr;
        if (!mapper.Get(probes[i], &cb, &eid)) {
            return false;
        }
        // The caller owns the entry id that Get returns. Freeing it is part of the timed call in
        // both loops.
        Korvex::Mapi::Memory::FreeBuffer(eid);
    }
    result.getRef = Seconds(start) / kCalls;
    start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        ULONG cb = 0;
        BYTE *eid = nullptr;
        // Numeric ids start at 1 in the file, hence the 1 added to the index.
        if (!mapper.Get(1 + static_cast<long>((static_cast<ULONG>(i) * 7919) % pairs), &cb, &eid)) {
            return false;
        }
        Korvex::Mapi::Memory::FreeBuffer(eid);
    }
    result.getId = Seconds(start) / kCalls;
    // One entry id reused for all puts: just the four bytes at 20 change, where the local id goes.
    std::vector<BYTE> eid(24, 0);
    start = Clock::now();
    for (int i = 0; i < kPuts; ++i) {
        // Counts on from the last loaded index, so each put adds a new reference and a new id
        // rather than replacing one.
        const ULONG n = pairs + static_cast<ULONG>(i);
        Idm::WriteU32(&eid[20], LocalId(n));
        mapper.Put(WideRef(n), static_cast<long>(n + 1), 24, eid.data());
    }
    result.put = Seconds(start) / kPuts;
    return true;
}

}  // namespace

int wmain()
{
    MAPIInitialize(nullptr);
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    Korvex::Test::TempDir dir;
    KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
    if (FAILED(logon.hr)) {
        std::printf("store did not open\n");
        return 1;
    }
    Korvex::Mapi::NamedPropsManager::SetNamedProps(logon.store.Get());
    const std::wstring path = (dir / L"bench_GAL2.idm").wstring();
    const ULONG sizes[] = {1000, 100000, 1000000};
    Result results[3];
    for (int i = 0; i < 3; ++i) {
        if (!Measure(logon.store.Get(), path, sizes[i], results[i])) {
            return 1;
        }
        const Result &r = results[i];
        std::printf("%7lu references: Get by ref %.2f us, by id %.2f us, Put %.2f us, LoadCache %.1f ms (tables from "
                    "memory %.1f ms)\n",
                    sizes[i], r.getRef * 1e6, r.getId * 1e6, r.put * 1e6, r.load * 1e3, r.memory * 1e3);
    }

    // Churn on the 100k map: remove a reference, put a shorter one in its place.
    WriteMap(path, 100000);
    bool flat = true;
    ULONG size = 0, records = 0, freeBlocks = 0, freeBytes = 0;
    {
        IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_GAL_USING_REFS);
        mapper.SetRebuildingIDM(1);
        mapper.LoadCache();
        ULONG before = 0;
        // Just the file size is kept from this call; the other three values are overwritten by the
        // second one.
        mapper.UnitTestGetStats(before, records, freeBlocks, freeBytes);
        std::vector<BYTE> eid(24, 0);
        for (ULONG i = 0; i < kChurn; ++i) {
            mapper.Remove(WideRef(i));
            // Indexes from 200,000 lie above those of the loaded map, so the new ids clash with
            // none that are still in it. The new references, "u0" to "u49999", have at most 6
            // characters against at least 37 for those removed.
            Idm::WriteU32(&eid[20], LocalId(200000 + i));
            mapper.Put(L"u" + std::to_wstring(i), static_cast<long>(200000 + i), 24, eid.data());
        }
        mapper.UnitTestGetStats(size, records, freeBlocks, freeBytes);
        // Exact equality: a single byte of growth fails the bench.
        flat = size == before;
        std::printf("after %lu removes and shorter puts: file %lu bytes (was %lu), %lu records, %lu free blocks, "
                    "%lu free bytes\n",
                    kChurn, size, before, records, freeBlocks, freeBytes);
    }
    const Result &small = results[0], &large = results[2];
    // The lookups and puts compare 1,000,000 references with 1,000. LoadCache is compared with the
    // in-memory inserts of the same 1,000,000, as its total must grow with the map. The middle
    // size is printed but not judged.
    const bool ok = large.getRef <= 2 * small.getRef && large.getId <= 2 * small.getId &&
                    large.put <= 2 * small.put && large.load <= 2 * large.memory && flat;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    Korvex::Mapi::NamedPropsManager::Cleanup();
    // 2 means a limit was missed; 1 is returned above when the bench could not run.
    return ok ? 0 : 2;
}

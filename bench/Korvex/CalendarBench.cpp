// The calendar helpers at the sizes the sync meets: the UID map's Put and Get of binary UIDs at
// 1,000 and 100,000 entries (the cost per operation must stay flat, within 1.5x), and reading
// 100,000 server date texts as the machine's local FILETIMEs against the system's own conversion
// of the same values (within 3x). Each figure is the best of a few runs.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Mapi/DateStrings.h"
#include "Mapi/UidMapper.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;

// An Outlook global object id per number: the class id, a date, then the number's bytes.
std::vector<BYTE> GlobalObjectId(unsigned number)
{
    std::vector<BYTE> id = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00, 0x74, 0xC5, 0xB7, 0x10, 0x1A, 0x82, 0xE0, 0x08};
    id.resize(56, 0);
    for (int i = 0; i < 4; ++i) {
        id[40 + i] = static_cast<BYTE>(number >> (8 * i));
        id[50 + i] = static_cast<BYTE>(number * 2654435761u >> (8 * i));
    }
    return id;
}

template <class Work>
double BestNanosecondsPerItem(size_t items, Work work)
{
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        if (!work()) {
            return -1;
        }
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / items);
    }
    return best;
}

// One size of the map: its UIDs, the map, and the best nanoseconds per Put and per Get so far.
// Small maps are filled and read many times over, so that every size runs about as many
// operations; the map is emptied and filled again each time, as the sync does for each item.
struct MapSize {
    explicit MapSize(unsigned n) : passes(std::max(1u, 200000u / n))
    {
        for (unsigned i = 0; i < n; ++i) {
            ids.push_back(GlobalObjectId(i));
        }
    }

    // false when an entry reads wrong.
    bool Run()
    {
        const BYTE entryId[24] = {1, 2, 3};
        double total = 0;
        for (unsigned pass = 0; pass < passes; ++pass) {
            map.Empty();
            const auto start = Clock::now();
            for (const auto &id : ids) {
                map.Put(SBinary{static_cast<ULONG>(id.size()), const_cast<BYTE *>(id.data())}, sizeof(entryId),
                        entryId, false);
            }
            total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        }
        put = std::min(put, total / (static_cast<double>(passes) * ids.size()));
        Korvex::Mapi::UidMapEntry entry;
        const auto start = Clock::now();
        for (unsigned pass = 0; pass < passes; ++pass) {
            for (const auto &id : ids) {
                if (!map.Get(SBinary{static_cast<ULONG>(id.size()), const_cast<BYTE *>(id.data())}, entry)) {
                    return false;
                }
            }
        }
        get = std::min(get, std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                                (static_cast<double>(passes) * ids.size()));
        return true;
    }

    unsigned passes;
    std::vector<std::vector<BYTE>> ids;
    Korvex::Mapi::UidMapper map;
    double put = 1e300;
    double get = 1e300;
};

}  // namespace

int wmain()
{
    int result = 0;
    // The two sizes in turn, so that both meet the same load of the machine.
    MapSize small(1000);
    MapSize large(100000);
    bool read = true;
    for (int run = 0; run < 2 * kRuns && read; ++run) {
        read = small.Run() && large.Run();
    }
    std::printf("UidMapper Put: %.0f ns at 1k, %.0f ns at 100k; Get: %.0f ns at 1k, %.0f ns at 100k\n", small.put,
                large.put, small.get, large.get);
    const double putRatio = large.put / small.put;
    const double getRatio = large.get / small.get;
    const bool flat = read && putRatio < 1.5 && getRatio < 1.5;
    std::printf("ratio 100k/1k: Put %.2f, Get %.2f (%s)\n", putRatio, getRatio, flat ? "flat" : "NOT FLAT");
    result |= flat ? 0 : 2;

    // 100,000 UTC date texts over four years, and the same times as SYSTEMTIMEs.
    constexpr int kTexts = 100000;
    std::vector<std::wstring> texts;
    std::vector<SYSTEMTIME> times;
    for (int i = 0; i < kTexts; ++i) {
        SYSTEMTIME time{};
        time.wYear = static_cast<WORD>(2022 + i % 4);
        time.wMonth = static_cast<WORD>(1 + i % 12);
        time.wDay = static_cast<WORD>(1 + i % 28);
        time.wHour = static_cast<WORD>(i % 24);
        time.wMinute = static_cast<WORD>(i % 60);
        wchar_t text[24];
        swprintf(text, 24, L"%04u%02u%02uT%02u%02u00Z", time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute);
        texts.push_back(text);
        times.push_back(time);
    }
    FILETIME sink{};
    const double ours = BestNanosecondsPerItem(kTexts, [&] {
        for (const std::wstring &text : texts) {
            if (!Korvex::Mail::DateStringToLocalFILETIME(text.c_str(), sink)) {
                return false;
            }
        }
        return true;
    });
    const double system = BestNanosecondsPerItem(kTexts, [&] {
        for (const SYSTEMTIME &time : times) {
            SYSTEMTIME local{};
            if (!SystemTimeToTzSpecificLocalTime(nullptr, &time, &local) || !SystemTimeToFileTime(&local, &sink)) {
                return false;
            }
        }
        return true;
    });
    const double ratio = ours / system;
    const bool withinGoal = ours > 0 && system > 0 && ratio < 3.0;
    std::printf("DateStringToLocalFILETIME: %.0f ns per text; system conversion: %.0f ns; ratio %.2f (%s)\n", ours,
                system, ratio, withinGoal ? "within 3x" : "NOT within 3x");
    result |= withinGoal ? 0 : 4;
    return result;
}

// Resuming an initial sync from the answer kept in the store: the kept answer of 100,000 ids read
// and parsed three times as a stream from the store, against one SAX parse of the same bytes from
// memory (goal: within 3.5x); the private bytes a resumption adds at 50,000 and at 100,000 ids
// (goal: flat in the answer's size, no copy of the whole answer). Best of three runs each.
//   kept_answer_bench.exe [ids]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "SynchronizerFixture.h"
#include "Sync/SyncAnswer.h"
#include "Sync/Synchronizer.h"
#include "TempDir.h"
#include "Xml/SAXContentHandlerBase.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;

// Compares parsing a made-up sync answer from memory with reopening it from the store and parsing
// it three times. Measure saves the answer through the Synchronizer, times both ways and samples
// private bytes through the Counter handler during the parses. It runs at half the ids and then at
// all of them, so that memory growth can be set against the growth of the answer. A missed goal is
// only printed; the exit code reports failures to start or an answer without elements.
constexpr int kRuns = 3;
// Three passes cost about three memory parses by themselves, so this leaves about half a parse for
// opening and reading the kept answer.
constexpr double kGoal = 3.5;
constexpr int kIdsPerFolder = 100;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    // The size tells GetProcessMemoryInfo that the extended structure is behind the cast pointer;
    // PrivateUsage exists only there.
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    return counters.PrivateUsage;
}

// Counts the elements and keeps the most private bytes seen while the answer is read.
class Counter : public SAXContentHandlerBase {
public:
    HRESULT STDMETHODCALLTYPE startElement(const wchar_t *, int, const wchar_t *, int, const wchar_t *, int,
                                           ISAXAttributes *) override
    {
        // Samples once per 256 elements to keep the system call from dominating the parse. The
        // memory parse samples at the same rate, so both timings carry this cost. An answer of
        // fewer than 256 elements would leave the peak at 0.
        if (++elements % 256 == 0) {
            peak = std::max(peak, PrivateBytes());
        }
        return S_OK;
    }
    long elements = 0;
    SIZE_T peak = 0;
};

std::string Answer(int ids)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                      "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                      "<SyncResponse xmlns=\"urn:korvexMail\" token=\"5\"><folder id=\"1\" name=\"USER_ROOT\">\n";
    int id = 1000;
    // Rounds up to whole folders: 250 ids give three folders and 300 ids. A folder yields 102
    // elements (itself, the list and 100 messages), so 100,000 ids make 1000 * 102 + 4 = 102,004
    // with the four outer ones.
    for (int folder = 0; folder * kIdsPerFolder < ids; ++folder) {
        xml += "<folder id=\"" + std::to_string(300 + folder) + "\" name=\"F" + std::to_string(folder) + "\"><m ids=\"";
        for (int i = 0; i < kIdsPerFolder; ++i) {
            xml += (i ? "," : "") + std::to_string(++id);
        }
        xml += "\"/>";
        for (int i = 0; i < kIdsPerFolder; ++i) {
            // Walks back over the ids just listed, as id now holds the folder's last one: 1100
            // down to 1001 in the first folder. So each id occurs twice, in the list and in an
            // element of its own.
            xml += "<m id=\"" + std::to_string(id - i) + "\" l=\"" + std::to_string(300 + folder) + "\"/>\n";
        }
        xml += "</folder>\n";
    }
    return xml + "</folder></SyncResponse></soap:Body></soap:Envelope>";
}

long Parse(Sync::SyncAnswer &answer, SIZE_T *peak)
{
    auto *counter = new Counter;
    // This reference keeps the counter alive after the parse, until its figures have been read.
    counter->AddRef();
    answer.Parse(counter, {});
    const long elements = counter->elements;
    if (peak) {
        *peak = std::max(*peak, counter->peak);
    }
    counter->Release();
    return elements;
}

struct Result {
    // The times start high so that the first run replaces them.
    double raw = 1e9;
    double resumed = 1e9;
    SIZE_T added = 0;
    size_t bytes = 0;
    long elements = 0;
};

Result Measure(Sync::Synchronizer &sync, int ids)
{
    Result result;
    const std::string text = Answer(ids);
    result.bytes = text.size();
    Sync::SyncAnswer received;
    received.Append(text.data(), static_cast<ULONG>(text.size()));
    sync.SaveInitialSyncResponse(received);
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        result.elements = Parse(received, nullptr);
        result.raw = std::min(result.raw, Seconds(start));
    }
    // The answer in memory is given up before the first baseline of private bytes is read.
    received.Clear();
    for (int run = 0; run < kRuns; ++run) {
        const SIZE_T before = PrivateBytes();
        // Starting at the baseline keeps the unsigned subtraction below from wrapping, because
        // Parse only ever raises the peak.
        SIZE_T peak = before;
        const auto start = Clock::now();
        // Created and opened inside the timed part, since opening is a cost of resuming.
        Sync::SyncAnswer kept;
        if (!sync.OpenInitialSyncResponse(kept)) {
            std::printf("the kept answer did not open\n");
            // If the first run fails here, the resumed time stays at 1e9 and the ratio shows as
            // missed.
            return result;
        }
        for (int pass = 0; pass < 3; ++pass) {
            Parse(kept, &peak);
        }
        result.resumed = std::min(result.resumed, Seconds(start));
        // The first run sets the value outright; taking the minimum with the initial 0 would
        // always give 0.
        result.added = run == 0 ? peak - before : std::min(result.added, peak - before);
    }
    return result;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    // Smaller or unreadable counts become 1000. Half of that still gives 5 * 102 + 4 = 514
    // elements, enough for two memory samples.
    const int ids = argc > 1 ? std::max(1000, _wtoi(argv[1])) : 100000;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!StartChangeMapi()) {
        std::printf("MAPI did not start\n");
        return 2;
    }
    int result = 0;
    {
        // The block destroys the store and then its folder before MAPIUninitialize runs.
        Test::TempDir dir;
        OpenedStore s;
        if (!s.Open(dir.Path() / L"bench.kdb")) {
            std::printf("the store did not open\n");
            return 3;
        }
        KeepStoreSupport(s.pst, s.Store());
        auto *sync = new Sync::Synchronizer(s.Store());
        sync->AddRef();
        const Result half = Measure(*sync, ids / 2);
        const Result full = Measure(*sync, ids);
        const double ratio = full.raw > 0 ? full.resumed / full.raw : 0;
        std::printf("%d ids (%zu bytes, %ld elements): one parse from memory %.3f s; kept, read and parsed three "
                    "times %.3f s\n",
                    ids, full.bytes, full.elements, full.raw, full.resumed);
        std::printf("  ratio %.2f (goal %.1fx)%s\n", ratio, kGoal, ratio <= kGoal ? "" : "  MISSED");
        // Converted before subtracting, because the larger answer may add less memory than the
        // smaller one and the difference is then negative.
        const double growth = static_cast<double>(full.added) - static_cast<double>(half.added);
        const double answerGrowth = static_cast<double>(full.bytes - half.bytes);
        std::printf("private bytes added by a resumption: %zu at %d ids, %zu at %d ids (answer %zu and %zu bytes)\n",
                    static_cast<size_t>(half.added), ids / 2, static_cast<size_t>(full.added), ids, half.bytes,
                    full.bytes);
        // If the answer grows by 4 MB, the added memory may grow by less than 1 MB; a full copy of
        // the answer would grow by the whole 4 MB.
        std::printf("  growth %.0f bytes for %.0f more answer bytes (goal: below a quarter)%s\n", growth, answerGrowth,
                    growth < answerGrowth / 4 ? "" : "  MISSED");
        if (full.elements <= 0) {
            result = 1;
        }
        // Dropped while the store is still open, as the synchronizer was built on it.
        sync->Release();
        Rpc::UserSession::ReleaseSupportObject(kProfile);
    }
    MAPIUninitialize();
    return result;
}

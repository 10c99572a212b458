// Sync answers read as streams. (1) A delta answer of 10,000 "m" elements through the delta
// handler's counting pass against the same bytes through a SAX reader with a handler that does
// nothing, in the same run (goal: at most 1.5x; best of seven, the machine being shared). (2) The
// peak private bytes while an answer of 5 MB and of 50 MB is kept and parsed twice (goal: at most
// the memory bound plus 16 MB above the start, and flat from 5 MB to 50 MB: within 8 MB of each
// other). For comparison, the same 50 MB with no text between its records: the reader's own
// growth follows the text nodes between elements, whatever stream or piece size it reads from,
// and ends with its pass.
//   sync_answer_bench.exe [elements]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"
#include "Sync/SyncAnswer.h"
#include "Xml/SAXContentHandlerBase.h"

namespace {

using namespace Korvex;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 7;
constexpr double kSpeedGoal = 1.5;
constexpr double kMemoryMarginMb = 16.0;
constexpr double kFlatMb = 8.0;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Head() { return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>\r\n<SyncResponse xmlns=\"urn:korvexMail\" token=\"9000\" md=\"1700000000\">\r\n"; }
std::string Tail() { return "</SyncResponse>\r\n</soap:Body></soap:Envelope>\r\n"; }

std::string Record(int i)
{
    return "<m id=\"" + std::to_string(1000 + i) + "\" l=\"2\" f=\"u\" t=\"\" ms=\"" + std::to_string(5000 + i) +
           "\" rev=\"" + std::to_string(5000 + i) + "\" md=\"1700000000\" cid=\"-" + std::to_string(i) + "\"/>\r\n";
}

// An answer of about the given size in bytes; records on one line when joined.
void Fill(Sync::SyncAnswer &answer, size_t bytes, bool joined = false)
{
    std::string text = Head();
    answer.Append(text.data(), static_cast<ULONG>(text.size()));
    size_t kept = text.size();
    for (int i = 0; kept < bytes; ++i) {
        text = Record(i);
        if (joined) {
            text.resize(text.size() - 2);
        }
        answer.Append(text.data(), static_cast<ULONG>(text.size()));
        kept += text.size();
    }
    text = Tail();
    answer.Append(text.data(), static_cast<ULONG>(text.size()));
}

double PrivateMb()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    return static_cast<double>(counters.PeakPagefileUsage) / (1024.0 * 1024.0);
}

double CountingPass(Sync::SyncAnswer &answer, int &counted)
{
    auto *handler = new Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler(nullptr, nullptr, 0, 0, 1, nullptr, nullptr,
                                                                           Sync::SaxHandlers::kCountingPass);
    handler->AddRef();
    const auto start = Clock::now();
    const HRESULT hr = answer.Parse(handler, {});
    const double seconds = Seconds(start);
    counted = SUCCEEDED(hr) ? handler->GetItemCount() : -1;
    handler->Release();
    return seconds;
}

double EmptyPass(Sync::SyncAnswer &answer)
{
    auto *handler = new SAXContentHandlerBase;
    handler->AddRef();
    const auto start = Clock::now();
    answer.Parse(handler, {});
    const double seconds = Seconds(start);
    handler->Release();
    return seconds;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    const int elements = argc > 1 ? std::max(1, _wtoi(argv[1])) : 10000;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 0;
    {
        Sync::SyncAnswer answer;
        std::string text = Head();
        answer.Append(text.data(), static_cast<ULONG>(text.size()));
        for (int i = 0; i < elements; ++i) {
            text = Record(i);
            answer.Append(text.data(), static_cast<ULONG>(text.size()));
        }
        text = Tail();
        answer.Append(text.data(), static_cast<ULONG>(text.size()));
        double handler = 1e9;
        double empty = 1e9;
        int counted = 0;
        for (int run = 0; run < kRuns; ++run) {
            handler = std::min(handler, CountingPass(answer, counted));
            empty = std::min(empty, EmptyPass(answer));
        }
        const double ratio = handler / empty;
        std::printf("counting pass of %d elements: %.3f s (%d counted); empty handler: %.3f s; ratio %.2f (goal %.1f)\n",
                    elements, handler, counted, empty, ratio, kSpeedGoal);
        if (counted != elements || ratio > kSpeedGoal) {
            result = 1;
        }
    }
    const double bound = Sync::SyncAnswer::kMemoryBound / (1024.0 * 1024.0);
    double peaks[2] = {};
    const size_t sizes[2] = {5u << 20, 50u << 20};
    // First, while the peak is low: no text nodes between the records.
    {
        const double before = PrivateMb();
        {
            Sync::SyncAnswer answer;
            Fill(answer, sizes[1], true);
            EmptyPass(answer);
        }
        std::printf("50 MB without text between its records, parsed once: peak private bytes +%.1f MB\n",
                    PrivateMb() - before);
    }
    for (int i = 0; i < 2; ++i) {
        const double before = PrivateMb();
        {
            Sync::SyncAnswer answer;
            Fill(answer, sizes[i]);
            for (int pass = 0; pass < 2; ++pass) {
                EmptyPass(answer);
            }
        }
        peaks[i] = PrivateMb() - before;
        std::printf("answer of %u MB kept and parsed twice: peak private bytes +%.1f MB (goal %.1f MB)\n",
                    static_cast<unsigned>(sizes[i] >> 20), peaks[i], bound + kMemoryMarginMb);
        if (peaks[i] > bound + kMemoryMarginMb) {
            result = 1;
        }
    }
    if (peaks[1] - peaks[0] > kFlatMb) {
        std::printf("not flat: %.1f MB more for 50 MB than for 5 MB (goal %.1f MB)\n", peaks[1] - peaks[0], kFlatMb);
        result = 1;
    }
    CoUninitialize();
    return result;
}

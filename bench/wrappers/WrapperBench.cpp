// Cost of a wrapper's life as a sync meets it: four threads each construct their share of the
// wrappers (all alive at once, so that the list of open wrappers holds every one of them), then
// release them in an order of their own. Every construction adds to the list and every
// destruction removes from it, so a list that searches on removal shows as a per-wrapper cost
// that grows with the count. Prints the cost per wrapper from 1,000 to 20,000 wrappers and the
// ratio of the largest to the smallest (flat: under 2x).
#include <windows.h>
#include <objidl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "Com/COpenWrappers.h"
#include "Com/ComWrapper.h"
#include "Logging/KVXLogging.h"

namespace {

using Clock = std::chrono::steady_clock;

class Inner : public ISequentialStream {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_count)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_count)); }
    HRESULT STDMETHODCALLTYPE Read(void *, ULONG, ULONG *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override { return S_OK; }

private:
    volatile LONG m_count = 1;
};

class Wrapper : public Korvex::Util::ComWrapper<ISequentialStream, IID_ISequentialStream> {
public:
    explicit Wrapper(ISequentialStream *inner) : ComWrapper(inner, TRUE) {}
    HRESULT STDMETHODCALLTYPE Read(void *b, ULONG n, ULONG *r) override { return Inner()->Read(b, n, r); }
    HRESULT STDMETHODCALLTYPE Write(const void *b, ULONG n, ULONG *w) override { return Inner()->Write(b, n, w); }
};

constexpr int kThreads = 4;

// Nanoseconds per wrapper for count wrappers in all.
double Run(int count)
{
    Inner inner;
    std::vector<std::thread> threads;
    Clock::time_point start = Clock::now();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&inner, count, t] {
            std::vector<Wrapper *> mine;
            const int share = count / kThreads;
            mine.reserve(static_cast<size_t>(share));
            for (int i = 0; i < share; ++i) {
                auto *wrapper = new Wrapper(&inner);
                wrapper->AddRef();
                mine.push_back(wrapper);
            }
            std::shuffle(mine.begin(), mine.end(), std::mt19937(static_cast<unsigned>(t + 1)));
            for (Wrapper *wrapper : mine) {
                wrapper->Release();
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    return ns / count;
}

}  // namespace

int wmain()
{
    g_logger.EnableLogging(0);
    Run(1000);  // warm-up: first allocations, the logger's first use
    const int counts[] = {1000, 2000, 5000, 10000, 20000};
    double first = 0;
    double last = 0;
    for (int count : counts) {
        // The best of three, to keep the machine's other work out of the figure.
        double best = Run(count);
        for (int i = 0; i < 2; ++i) {
            best = std::min(best, Run(count));
        }
        std::printf("%6d wrappers on %d threads: %8.0f ns per wrapper\n", count, kThreads, best);
        if (count == counts[0]) {
            first = best;
        }
        last = best;
    }
    const double ratio = first > 0 ? last / first : 0;
    std::printf("ratio 20k/1k: %.2fx (flat: under 2x) %s\n", ratio, ratio < 2.0 ? "ok" : "NOT FLAT");
    std::printf("open wrappers left: %u\n", static_cast<unsigned>(Korvex::Util::g_OpenWrappers.Count()));
    return ratio < 2.0 && Korvex::Util::g_OpenWrappers.Count() == 0 ? 0 : 1;
}

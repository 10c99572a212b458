// The store provider's message wrapper against the personal-folders message it wraps, logging
// off: 100,000 GetProps of three properties through the wrapper and on the inner message (goal:
// within 1.5x), then 2,000 to 20,000 wrapped messages opened and released on 4 threads, all alive
// at once (goal: the cost per message flat, the largest count under 2x the smallest).
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Logging/KVXLogging.h"
#include "Provider/IMessageWrapperImpl.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Store::Wrappers::IMessageWrapperImpl;
using KvxPlatform::ComPtr;

constexpr int kCalls = 100000;
// The message counts in wmain should be multiples of this. Each thread opens count / kThreads
// messages, so 2,000 gives 500 each, while the cost is divided by the full count.
constexpr int kThreads = 4;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Seconds for kCalls GetProps of three properties; false when one fails.
bool TimeGetProps(IMessage *message, double &seconds)
{
    SizedSPropTagArray(3, tags) = {3, {PR_SUBJECT_W, PR_MESSAGE_CLASS_W, PR_IMPORTANCE}};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        ULONG count = 0;
        LPSPropValue values = nullptr;
        // On a failure seconds is left as the caller set it, so the figure may be used only when
        // the result is true.
        if (FAILED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values))) {
            return false;
        }
        MAPIFreeBuffer(values);
    }
    seconds = Seconds(start);
    return true;
}

// Nanoseconds per message for count wrapped messages opened over 4 threads, then released.
double OpenAndRelease(IMsgStore *store, const std::vector<BYTE> &id, int count, bool &ok)
{
    std::vector<std::thread> threads;
    // Guards ok, which the threads share. It is only ever cleared here, so one failure stays
    // visible through all later calls.
    std::mutex failed;
    const Clock::time_point start = Clock::now();
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // The other captures are references, which stay valid because the threads are joined
        // before the function returns.
        threads.emplace_back([&, t] {
            std::vector<IMessage *> mine;
            const int share = count / kThreads;
            // Reserving up front keeps the regrowth of the vector out of the measured time.
            mine.reserve(static_cast<size_t>(share));
            for (int i = 0; i < share; ++i) {
                ULONG type = 0;
                IMessage *inner = nullptr;
                if (FAILED(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(
                                                const_cast<BYTE *>(id.data())),
                                            &IID_IMessage, 0, &type, reinterpret_cast<LPUNKNOWN *>(&inner)))) {
                    std::lock_guard<std::mutex> lock(failed);
                    ok = false;
                    // Only this thread stops opening. It still goes on to release what it has
                    // collected, and the other threads finish their shares.
                    break;
                }
                // The wrapper takes over the reference that OpenEntry returned, so the inner
                // message is not released here.
                mine.push_back(new IMessageWrapperImpl(inner));
            }
            // A thread opens its whole share before it releases the first message, and then
            // releases in an order unrelated to the opening order. The fixed seeds, 1 to 4, give
            // the same orders on each run.
            std::shuffle(mine.begin(), mine.end(), std::mt19937(static_cast<unsigned>(t + 1)));
            for (IMessage *message : mine) {
                message->Release();
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // This is elapsed time over all threads, not the sum of their times: 0.02 s for 2,000 messages
    // gives 10,000 ns. Starting the threads and shuffling are included.
    return Seconds(start) * 1e9 / count;
}

}  // namespace

// The exit code is 0 when both goals are met, 2 when the measurements worked but a goal was
// missed, and 1 when the setup or a message call failed.
int wmain()
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return 1;
    }
    g_logger.EnableLogging(0);
    int result = 1;
    {
        Korvex::Test::TempDir dir;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
        if (FAILED(logon.hr)) {
            std::printf("logon failed\n");
            return 1;
        }
        LPSPropValue ipm = nullptr;
        ComPtr<IMAPIFolder> folder;
        ComPtr<IMessage> message;
        ULONG type = 0;
        SPropValue values[2]{};
        values[0].ulPropTag = PR_SUBJECT_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"wrapped");
        values[1].ulPropTag = PR_MESSAGE_CLASS_W;
        values[1].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
        LPSPropValue entry = nullptr;
        // Each step needs the result of the one before, and the chain stops at the first failure,
        // so ipm is not read unless it was fetched. The entry id is asked for after the save, when
        // the message is sure to have one.
        if (FAILED(HrGetOneProp(logon.store.Get(), PR_IPM_SUBTREE_ENTRYID, &ipm)) ||
            FAILED(logon.store->OpenEntry(ipm->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipm->Value.bin.lpb), nullptr,
                                          MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(folder.Put()))) ||
            FAILED(folder->CreateMessage(nullptr, 0, message.Put())) || FAILED(message->SetProps(2, values, nullptr)) ||
            FAILED(message->SaveChanges(KEEP_OPEN_READWRITE)) || FAILED(HrGetOneProp(message.Get(), PR_ENTRYID, &entry))) {
            std::printf("the message could not be made\n");
            // ipm is still null when the first step failed; MAPIFreeBuffer accepts that.
            MAPIFreeBuffer(ipm);
            return 1;
        }
        // The id is copied because it is used for all the opens below, long after the property
        // buffer is freed.
        const std::vector<BYTE> id(entry->Value.bin.lpb, entry->Value.bin.lpb + entry->Value.bin.cb);
        MAPIFreeBuffer(entry);
        MAPIFreeBuffer(ipm);

        // The wrapper takes over a reference of its own on the message.
        message->AddRef();
        // Put() gives the address of the held pointer, so the new wrapper is stored without a
        // further AddRef and its initial reference is released at the end of the scope.
        ComPtr<IMessage> wrapped;
        *wrapped.Put() = new IMessageWrapperImpl(message.Get());
        double direct = 0;
        double through = 0;
        bool ok = TimeGetProps(message.Get(), direct) && TimeGetProps(wrapped.Get(), through);
        // The best of three of each, to keep the machine's other work out of the figure.
        for (int i = 0; ok && i < 2; ++i) {
            double d = 0;
            double w = 0;
            ok = TimeGetProps(message.Get(), d) && TimeGetProps(wrapped.Get(), w);
            // A failed run leaves d or w at 0, which would win the minimum, but ok is then false
            // and the ratio is neither printed nor judged.
            direct = std::min(direct, d);
            through = std::min(through, w);
        }
        const double getPropsRatio = direct > 0 ? through / direct : 0;
        if (ok) {
            std::printf("%d GetProps: inner %.3f s, wrapper %.3f s, ratio %.2f (%s)\n", kCalls, direct, through,
                        getPropsRatio, getPropsRatio <= 1.5 ? "within 1.5x" : "OVER 1.5x");
        }

        const int counts[] = {2000, 5000, 10000, 20000};
        double first = 0;
        double last = 0;
        // The time is thrown away, so first-use costs do not inflate the smallest count and make
        // the growth look better than it is. A failure here still clears ok.
        OpenAndRelease(logon.store.Get(), id, 2000, ok);  // warm-up
        for (int count : counts) {
            double best = OpenAndRelease(logon.store.Get(), id, count, ok);
            for (int i = 0; ok && i < 2; ++i) {
                best = std::min(best, OpenAndRelease(logon.store.Get(), id, count, ok));
            }
            std::printf("%6d wrapped messages on %d threads: %8.0f ns per message\n", count, kThreads, best);
            // Set once, from the smallest count, while last ends up with the largest. If 2,000
            // messages cost 10,000 ns each and 20,000 cost 12,000 ns each, the ratio below is
            // 1.20.
            first = first > 0 ? first : best;
            last = best;
        }
        const double flat = first > 0 ? last / first : 0;
        if (ok) {
            std::printf("ratio 20000/2000: %.2f (%s)\n", flat, flat < 2 ? "flat" : "NOT FLAT");
            // Reached only when every call succeeded; otherwise result keeps its starting value of
            // 1.
            result = getPropsRatio <= 1.5 && flat < 2 ? 0 : 2;
        } else {
            std::printf("a message could not be read or opened\n");
        }
    }
    MAPIUninitialize();
    return result;
}

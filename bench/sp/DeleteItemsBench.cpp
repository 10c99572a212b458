// A delta answer's deleted element of 1,000 mapped message ids through the delta handler, in a
// store whose id map holds 1k and then 100k entries (the rest map entry ids of messages that
// were never made): the cost per id at 100k at most 1.5x that at 1k. Best of seven runs each; the
// 1,000 messages are made again before each run.
//   delete_items_bench.exe
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "IdMap/IdMapper.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/UserSession.h"
#include "Sync/SyncAnswer.h"
#include "StoreDeltaHandler.h"
#include "SynchronizerFixture.h"
#include "TempDir.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;

// Both the length of the deleted list and the part of each map size that the real messages make
// up.
constexpr long kDeleted = 1000;
constexpr int kRuns = 7;
constexpr double kGoal = 1.5;
// The deleted ids run from 100000 to 100999 and the filler ids start at 101000, so the two never
// share an id.
constexpr long kFirstId = 100000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Joins the ids with a comma before each but the first: "100000,100001" and so on to 100999. One
// answer serves all runs, because MakeDeleted gives the messages the same ids each time.
std::string Answer()
{
    std::string ids;
    for (long i = 0; i < kDeleted; ++i) {
        ids += (i ? "," : "") + std::to_string(kFirstId + i);
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/"
           "soap-envelope\"><soap:Body><SyncResponse xmlns=\"urn:korvexMail\" token=\"9\"><deleted ids=\"" +
           ids + "\"/></SyncResponse></soap:Body></soap:Envelope>";
}

// The 1,000 messages the answer deletes, made and mapped.
void MakeDeleted(IMAPIFolder *folder, Mapi::IdMapper *mapper, ULONG idTag)
{
    for (long i = 0; i < kDeleted; ++i) {
        auto m = P::NewMessage(folder);
        SPropValue values[2] = {};
        values[0].ulPropTag = PR_MESSAGE_CLASS_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
        values[1].ulPropTag = idTag;
        values[1].Value.l = kFirstId + i;
        m->SetProps(2, values, nullptr);
        // Saved before it is mapped, because a MAPI store need not give a new message its entry id
        // until the first save. KEEP_OPEN_READWRITE leaves the object usable for the Put that
        // follows.
        m->SaveChanges(KEEP_OPEN_READWRITE);
        mapper->Put(kFirstId + i, m.Get(), 0);
    }
}

// Entries up to total: entry ids of the store's own form that name no message.
void Fill(Mapi::IdMapper *mapper, const std::vector<BYTE> &model, long from, long total)
{
    std::vector<BYTE> eid = model;
    for (long n = from; n < total; ++n) {
        const ULONG fake = 0x40000000u + static_cast<ULONG>(n);
        memcpy(eid.data() + eid.size() - sizeof(fake), &fake, sizeof(fake));
        mapper->Put(kFirstId + kDeleted + n, static_cast<ULONG>(eid.size()), eid.data(), 0);
    }
}

}  // namespace

int wmain()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!StartChangeMapi()) {
        std::printf("MAPI did not start\n");
        return 2;
    }
    int result = 0;
    {
        // Declared before the store, so it is destroyed after it.
        Test::TempDir dir;
        OpenedStore s;
        if (!s.Open(dir.Path() / L"bench.kdb")) {
            std::printf("the store did not open\n");
            return 3;
        }
        IMsgStore *store = s.Store();
        KeepStoreSupport(s.pst, store);
        Mapi::IdMapper *mapper = s.context->GetIdMapper();
        const ULONG idTag =
            Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store)->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
        auto folder = P::NewFolder(s.ipm.Get(), L"Deleted by the server");
        // A real entry id from this store, which gives Fill the length and leading bytes for its
        // made-up ones.
        const std::vector<BYTE> model = P::EntryIdOf(folder.Get());
        const std::string bytes = Answer();
        double perId[2] = {0, 0};
        long filled = 0;
        const long sizes[2] = {1000, 100000};
        for (int k = 0; k < 2; ++k) {
            // The 1,000 real messages count towards the size. The first pass therefore adds no
            // filler (1,000 - 1,000), and the second adds 99,000 on top of what is there.
            Fill(mapper, model, filled, sizes[k] - kDeleted);
            filled = sizes[k] - kDeleted;
            double best = 1e9;
            for (int run = 0; run < kRuns; ++run) {
                // The run before deleted these messages and their mappings, so they are made anew,
                // outside the measured time.
                MakeDeleted(folder.Get(), mapper, idTag);
                Sync::SyncAnswer answer;
                answer.Append(bytes.data(), static_cast<ULONG>(bytes.size()));
                auto *handler = new Bench::StoreDeltaHandler(store, mapper, false);
                // The loop's own reference, held until after the clock is read, so that letting
                // the handler go isn't part of the time.
                handler->AddRef();
                const auto start = Clock::now();
                const HRESULT hr = answer.Parse(handler, {});
                // The fastest run counts, as it is the one least disturbed by other work on the
                // machine.
                best = std::min(best, Seconds(start));
                handler->Release();
                // The first and last ids of the list stand for the whole: if either is still
                // mapped, the handler did not get through it and the time means nothing.
                if (FAILED(hr) || mapper->Contains(kFirstId) || mapper->Contains(kFirstId + kDeleted - 1)) {
                    std::printf("the deletions were not applied (hr 0x%08lx)\n", static_cast<unsigned long>(hr));
                    result = 1;
                }
            }
            // Seconds per id; a best run of 0.05 s over 1,000 ids prints as 50 us.
            perId[k] = best / kDeleted;
            std::printf("DeleteItems of %ld ids with %ld mapped: %.3f s, %.1f us per id\n", kDeleted, sizes[k], best,
                        perId[k] * 1e6);
        }
        // For example, 50 us at 1k and 60 us at 100k give 1.20, within the goal. The ratio shows
        // only in the printed line; the exit code tells whether the deletions were applied.
        const double ratio = perId[0] > 0 ? perId[1] / perId[0] : 0;
        std::printf("  ratio 100k / 1k %.2f (goal %.1fx)%s\n", ratio, kGoal, ratio <= kGoal ? "" : "  MISSED");
        Rpc::UserSession::ReleaseSupportObject(kProfile);
    }
    MAPIUninitialize();
    return result;
}

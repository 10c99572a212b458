// A delta answer's deleted element of 100 and then 1,000 of 5,000 mapped appointments through the
// delta handler with orphan support on: every deletion looks for the other instances of its UID in
// the calendar. The cost per deletion of 1,000 at most 1.3x that of 100. Best of five runs each; the
// deleted appointments are made again before each run.
//   appt_delete_bench.exe
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "IdMap/IdMapper.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/OutlookUid.h"
#include "Rpc/UserSession.h"
#include "Sync/SyncAnswer.h"
#include "StoreDeltaHandler.h"
#include "SynchronizerFixture.h"
#include "TempDir.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;

constexpr long kAppointments = 5000;
constexpr int kRuns = 5;
constexpr double kGoal = 1.3;
// Appointment i has the server id kFirstId + i, so the mapped ids run from 200000 to 204999 and
// each run deletes from the front of that range.
constexpr long kFirstId = 200000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Lists the first count ids in the deleted element, separated by commas: a count of 3 gives
// "200000,200001,200002".
std::string Answer(long count)
{
    std::string ids;
    for (long i = 0; i < count; ++i) {
        ids += (i ? "," : "") + std::to_string(kFirstId + i);
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/"
           "soap-envelope\"><soap:Body><SyncResponse xmlns=\"urn:korvexMail\" token=\"9\"><deleted ids=\"" +
           ids + "\"/></SyncResponse></soap:Body></soap:Envelope>";
}

// Appointments from..to of the calendar, each with a UID of its own, mapped.
void MakeAppointments(IMAPIFolder *folder, Mapi::IdMapper *mapper, Mapi::NamedProps *props, long from, long to)
{
    const ULONG idTag = props->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    const ULONG cleanTag = props->GetPropTag(Mapi::NamedProps::PidLidCleanGlobalObjectId, PT_BINARY);
    const ULONG globalTag = props->GetPropTag(Mapi::NamedProps::PidLidGlobalObjectId, PT_BINARY);
    for (long i = from; i < to; ++i) {
        // The UID depends on the index alone: an appointment made again gets the UID of the
        // deleted one, and no two indexes share one.
        const std::string uid = "bench-" + std::to_string(i) + "@example.test";
        SBinary clean{};
        SBinary global{};
        // Both ids come from one UID, the second with the instance date 4 March 2024. The property
        // values below only point at these buffers, so they are freed at the end of the pass and
        // not earlier.
        Mapi::ICalUidToOlkUid(uid.c_str(), clean);
        Mapi::ICalUidToOlkUid(uid.c_str(), global, 2024, 3, 4);
        auto m = P::NewMessage(folder);
        SPropValue values[4] = {};
        values[0].ulPropTag = PR_MESSAGE_CLASS_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Appointment");
        values[1].ulPropTag = idTag;
        values[1].Value.l = kFirstId + i;
        values[2].ulPropTag = cleanTag;
        values[2].Value.bin = clean;
        values[3].ulPropTag = globalTag;
        values[3].Value.bin = global;
        m->SetProps(4, values, nullptr);
        m->SaveChanges(KEEP_OPEN_READWRITE);
        // The mapping follows the save, because a new message need not have an entry id before it.
        mapper->Put(kFirstId + i, m.Get(), 0);
        Mapi::Memory::FreeBuffer(clean.lpb);
        Mapi::Memory::FreeBuffer(global.lpb);
    }
}

// If the row count fails, rows stays 0, which is neither of the expected 4,900 and 4,000, so the
// check after the run reports it.
ULONG Count(IMAPIFolder *folder)
{
    auto table = P::Contents(folder, 0);
    ULONG rows = 0;
    table->GetRowCount(0, &rows);
    return rows;
}

}  // namespace

// Returns 0 when all deletions were applied, 1 when a run left something wrong, 2 without MAPI and
// 3 without a store. A missed goal shows in the printed line only.
int wmain()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!StartChangeMapi()) {
        std::printf("MAPI did not start\n");
        return 2;
    }
    int result = 0;
    {
        // Declared before the store and so destroyed after it, when the store no longer uses its
        // file. The block ends both before MAPIUninitialize is reached.
        Test::TempDir dir;
        OpenedStore s;
        if (!s.Open(dir.Path() / L"bench.kdb")) {
            std::printf("the store did not open\n");
            return 3;
        }
        IMsgStore *store = s.Store();
        KeepStoreSupport(s.pst, store);
        Mapi::IdMapper *mapper = s.context->GetIdMapper();
        Mapi::NamedProps *props = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
        auto calendar = P::NewFolder(s.ipm.Get(), L"Calendar of the bench");
        const long counts[2] = {100, 1000};
        // The appointments no run deletes stay the whole time.
        MakeAppointments(calendar.Get(), mapper, props, counts[1], kAppointments);
        double perDeletion[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const std::string bytes = Answer(counts[k]);
            double best = 1e9;
            for (int run = 0; run < kRuns; ++run) {
                // Indexes 0 to 999 are made again whatever the count is, so the calendar holds
                // 5,000 appointments at the start of a run of 100 as well as of 1,000.
                MakeAppointments(calendar.Get(), mapper, props, 0, counts[1]);
                Sync::SyncAnswer answer;
                answer.Append(bytes.data(), static_cast<ULONG>(bytes.size()));
                auto *handler = new Bench::StoreDeltaHandler(store, mapper, true);
                handler->AddRef();
                // Only the parse is timed; making the appointments, the answer and the handler
                // stays outside.
                const auto start = Clock::now();
                const HRESULT hr = answer.Parse(handler, {});
                best = std::min(best, Seconds(start));
                handler->Release();
                const ULONG left = Count(calendar.Get());
                // The first and the last deleted id must be unmapped and the row count must fit,
                // 4,900 after 100 deletions. A failed run sets the result, but the remaining runs
                // still go on.
                if (FAILED(hr) || mapper->Contains(kFirstId) || mapper->Contains(kFirstId + counts[k] - 1) ||
                    left != static_cast<ULONG>(kAppointments - counts[k])) {
                    std::printf("the deletions were not applied (hr 0x%08lx, %lu left)\n",
                                static_cast<unsigned long>(hr), static_cast<unsigned long>(left));
                    result = 1;
                }
                // What the run left of the deleted range goes before the next one makes it again.
                auto table = P::Contents(calendar.Get(), 0);
                // After a run of 100 the ids 200100 to 200999 are still there. Without this loop
                // the next MakeAppointments would add them a second time; after a run of 1,000 it
                // has nothing to do.
                for (long i = counts[k]; i < counts[1]; ++i) {
                    ULONG type = 0;
                    IUnknown *object = nullptr;
                    ULONG cb = 0;
                    BYTE *eid = nullptr;
                    if (mapper->Get(kFirstId + i, &type, &object, &cb, &eid)) {
                        if (object) {
                            object->Release();
                        }
                        SBinary bin{cb, eid};
                        ENTRYLIST list{1, &bin};
                        calendar->DeleteMessages(&list, 0, nullptr, 0);
                        mapper->Remove(kFirstId + i);
                        Mapi::Memory::FreeBuffer(eid);
                    }
                }
            }
            // For example, 0.05 s for 100 is 500 us per deletion and 0.6 s for 1,000 is 600 us, a
            // ratio of 1.2 that meets the goal.
            perDeletion[k] = best / counts[k];
            std::printf("%ld of %ld appointments deleted: %.3f s, %.1f us per deletion\n", counts[k], kAppointments,
                        best, perDeletion[k] * 1e6);
        }
        const double ratio = perDeletion[0] > 0 ? perDeletion[1] / perDeletion[0] : 0;
        std::printf("  ratio 1,000 / 100 %.2f (goal %.1fx)%s\n", ratio, kGoal, ratio <= kGoal ? "" : "  MISSED");
        Rpc::UserSession::ReleaseSupportObject(kProfile);
    }
    MAPIUninitialize();
    return result;
}

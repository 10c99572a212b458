// The delta handler's metadata changes and the product-header readers.
// 1. 1,000 metadata-only delta changes (flags and a tag) of mapped messages in stores of 1,000 and
//    100,000 mapped messages, each store in a process of its own signed in to the test server (run
//    through kvx-wine, which starts it); the changes go through the delta handler with their
//    attributes read, so the id-map look-up, the pending-change look-up and the local-deletion
//    test are measured with the metadata write. Goal: the time per change at 100,000 at most 1.5x
//    that at 1,000.
// 2. ParseSomeKorvexHeaders plus the JSON meta of one message, in batches of 10, 100 and 1,000
//    messages. Goal: the time per message flat (the slowest batch at most 1.5x the fastest).
//   items_bench.exe [small large]
#include <windows.h>
#include <mapiutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Context/IStoreContext.h"
#include "IdMap/IdMapper.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "PstFixture.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"
#include "SaxHandlers/KorvexHeaders.h"
#include "SaxHandlers/MessageAttrs.h"
#include "Sync/Synchronizer.h"
#include "SyncedStore.h"
#include "TempDir.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test;
using Clock = std::chrono::steady_clock;
using KvxPlatform::ComPtr;
using Sync::SaxHandlers::MessageAttrs;

// Times two paths of the delta sync and checks each for growth with size. The process started by
// hand runs the header and meta readers itself, then starts this same program twice as a child,
// once per store size. A child fills a store with mapped messages, times the metadata changes and
// leaves one number in a file, which the parent reads back. The exit code is 0 when both goals are
// met, 2 when one is missed and 1 when a measurement failed.
constexpr int kChanges = 1000;
constexpr double kScaleGoal = 1.5;
constexpr double kFlatGoal = 1.5;
// One hour in milliseconds, for a whole child run: filling the store is included, not just the
// timed changes.
constexpr DWORD kRunWaitMs = 3600000;
// Mapped messages take ids from here upwards, clear of the folder's id 2. The header batches use
// the same start, so their ids run from 100000 to at most 100999 and keep six digits, which makes
// the texts equally long in the three batch sizes.
constexpr long kFirstId = 100000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The using-declarations re-export these fixture members as public, so that the child role can
// call them without being a test itself.
class Helper : public KvxPstTest::PstTest {
public:
    using PstTest::Ipm;
    using PstTest::NewFolder;
};

// The delta handler with its decision for one change open to the bench.
class BenchHandler : public Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler {
public:
    using DeltaSyncServerChangesSAXHandler::DeltaSyncServerChangesSAXHandler;
    HRESULT Change(MessageAttrs &attrs) { return StartMessage(nullptr, &attrs); }
};

// Arguments: the mapped messages, the scratch folder, the figures file.
KVX_CHILD_ROLE(items_metadata_run)
{
    const int mapped = _wtoi(args.at(0).c_str());
    double perChange = 0;
    int code = 0;
    // Paired with CoUninitialize at the end. The inner block makes the store wrapper and the COM
    // pointers go out of scope before that call.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        SyncedStore synced;
        if (FAILED(synced.Open(args.at(1), "itemsbench"))) {
            code = 10;
        } else {
            IMsgStore *store = synced.InnerStore();
            Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
            Mapi::IdMapper *mapper = synced.Context()->GetIdMapper();
            const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
            const ULONG revisionTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE);
            // The folder carries id 2 both as a property and in the id map, and the changes below
            // name 2 as their folder, so the three have to stay the same.
            ComPtr<IMAPIFolder> inbox = Helper::NewFolder(Helper::Ipm(store).Get(), L"Bench Inbox");
            SPropValue stamp{};
            stamp.ulPropTag = idTag;
            stamp.Value.l = 2;
            inbox->SetProps(1, &stamp, nullptr);
            inbox->SaveChanges(KEEP_OPEN_READWRITE);
            mapper->Put(2, inbox.Get(), 1);
            for (int i = 0; i < mapped; ++i) {
                ComPtr<IMessage> message;
                inbox->CreateMessage(nullptr, 0, message.Put());
                SPropValue values[3] = {};
                values[0].ulPropTag = PR_SUBJECT_W;
                values[0].Value.lpszW = const_cast<wchar_t *>(L"mapped");
                values[1].ulPropTag = idTag;
                values[1].Value.l = kFirstId + i;
                values[2].ulPropTag = revisionTag;
                // The stored revision is 1 while the changes bring 10 to 1009, so no change
                // repeats the revision its message already has.
                values[2].Value.lpszW = const_cast<wchar_t *>(L"1");
                message->SetProps(3, values, nullptr);
                message->SaveChanges(KEEP_OPEN_READWRITE);
                mapper->Put(kFirstId + i, message.Get(), 0);
            }
            // Flushed before the handler is created and before the clock starts, so this work
            // stays out of the figure.
            mapper->Flush();
            auto *handler = new BenchHandler(store, synced.Synchronizer()->GetConnection(), 0, 0, 1, nullptr, nullptr, 0);
            // The bench holds its own reference from here to the Release below, which also runs
            // when Initialize fails.
            handler->AddRef();
            if (FAILED(handler->Initialize())) {
                code = 11;
            } else {
                // The attributes are built up front, so that formatting strings is not timed along
                // with the changes.
                std::vector<MessageAttrs> changes(kChanges);
                for (int i = 0; i < kChanges; ++i) {
                    MessageAttrs &attrs = changes[static_cast<size_t>(i)];
                    // Spreads the changes evenly over the mapped ids. With 100,000 mapped, i = 1
                    // gives 100000 + 1 * 100000 / 1000 = 100100 and the last change hits 199900;
                    // with 1,000 mapped, each message is changed once. Fewer than 1,000 mapped
                    // makes ids repeat.
                    attrs.id = static_cast<ULONG>(kFirstId + static_cast<long>(i) * mapped / kChanges);
                    attrs.folderId = 2;
                    attrs.flags = (i % 2) ? L"f" : L"u";
                    attrs.hasMetadata = 1;
                    attrs.revision = std::to_wstring(10 + i);
                }
                const auto start = Clock::now();
                for (MessageAttrs &attrs : changes) {
                    if (FAILED(handler->Change(attrs))) {
                        // A failed change does not stop the loop, but the code makes the parent
                        // throw the figure away.
                        code = 12;
                    }
                }
                perChange = Seconds(start) / kChanges;
            }
            // The handler and then the folder are let go before the store is closed, because both
            // belong to that store.
            handler->Release();
            inbox = ComPtr<IMAPIFolder>();
            synced.Close();
        }
    }
    Rpc::UserSession::ReleaseSharedSessions();
    CoUninitialize();
    // Written even after a failure, when the figure may still be 0; the parent relies on the exit
    // code to tell the two apart. The unit is seconds per change.
    std::ofstream out{std::filesystem::path(args.at(2))};
    out << perChange << '\n';
    return code;
}

bool MeasureMetadata(int mapped, double &perChange)
{
    TempDir dir;
    const std::wstring file = (dir.Path() / L"figures.txt").wstring();
    const auto start = Clock::now();
    // The role name has to match the KVX_CHILD_ROLE above, and the arguments are read there by
    // position: message count, scratch folder, figures file.
    const int code = RunChild("items_metadata_run", {std::to_wstring(mapped), dir.Path().wstring(), file}, kRunWaitMs);
    std::ifstream in{std::filesystem::path(file)};
    in >> perChange;
    // The stream test catches a missing file or one without a number, even when the child returned
    // 0.
    if (code != 0 || !in) {
        std::printf("the run over %d mapped messages failed (%d)\n", mapped, code);
        return false;
    }
    std::printf("%7d mapped messages: %.3f ms per metadata change (the whole run %.1f s)\n", mapped, perChange * 1e3,
                Seconds(start));
    return true;
}

// The header and meta readers over one batch of distinct messages: seconds per message, best of 5.
double HeadersPerMessage(int batch)
{
    std::vector<std::string> heads;
    std::vector<std::string> metas;
    for (int i = 0; i < batch; ++i) {
        const std::string id = std::to_string(kFirstId + i);
        // Each head comes to about 3.2 KB, most of it the filler line of 3,000 characters after
        // the named headers.
        heads.push_back("X-Korvex-Tags: 64,65\r\nX-Korvex-Tag-Names: Work,Home\r\nX-Korvex-Conv: -" + id +
                        "\r\nX-Korvex-Received: 1700000000000\r\nX-Korvex-Flags: u\r\nReturn-Path: <a@x.test>\r\n"
                        "Received: from mx\r\nFrom: a@x.test\r\nSubject: message " +
                        id + "\r\n" + std::string(3000, 'h') + "\r\n\r\n");
        metas.push_back("{\"parent_id\":-" + id + ",\"id\":" + id +
                        ",\"folder_id\":2,\"FlagStr\":\"u\",\"TagStr\":\"64,65\",\"TagNames\":\"Work:Home\","
                        "\"date\":1700000000,\"size\":4000,\"ms\":12,\"rev\":12}");
    }
    double best = 1e9;
    // Keeps the work per run at 20,000 messages: 2,000 rounds of 10, 200 of 100 or 20 of 1,000.
    // The lower bound of 1 matters only for batches above 20,000.
    const int repeats = std::max(1, 20000 / batch);
    for (int run = 0; run < 5; ++run) {
        size_t kept = 0;
        const auto start = Clock::now();
        for (int r = 0; r < repeats; ++r) {
            for (int i = 0; i < batch; ++i) {
                Sync::SaxHandlers::KorvexHeaders headers;
                // Both results are summed, which uses the output of the calls and lets the check
                // below prove that they succeeded.
                kept += Sync::SaxHandlers::ParseSomeKorvexHeaders(heads[i].data(), heads[i].size(), true, false,
                                                                  headers);
                kept += Sync::SaxHandlers::GetKorvexHeadersFromJSON(metas[i], headers) ? 1 : 0;
            }
        }
        best = std::min(best, Seconds(start) / (static_cast<double>(repeats) * batch));
        // Each message must add exactly 2, one per reader, so a batch of 10 has to reach 2 * 2000
        // * 10 = 40000. Anything else returns -1, which the caller takes as a failure.
        if (kept != static_cast<size_t>(2) * repeats * batch) {
            return -1;
        }
    }
    return best;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    int exitCode = 0;
    // Has to come before the arguments are read as sizes, since a child is started with a role and
    // its arguments on the command line.
    if (RunChildRoleFromCommandLine(argc, argv, exitCode)) {
        return exitCode;
    }
    // The sizes count only when both are given; a single argument leaves both defaults in place.
    // Text that is no number becomes 0 and is refused further down.
    const int small = argc > 2 ? _wtoi(argv[1]) : 1000;
    const int large = argc > 2 ? _wtoi(argv[2]) : 100000;
    double fastest = 1e9;
    double slowest = 0;
    for (int batch : {10, 100, 1000}) {
        const double per = HeadersPerMessage(batch);
        std::printf("headers and meta, batch of %4d: %.2f us per message\n", batch, per * 1e6);
        if (per <= 0) {
            return 1;
        }
        fastest = std::min(fastest, per);
        slowest = std::max(slowest, per);
    }
    double perSmall = 0;
    double perLarge = 0;
    // Evaluated left to right: bad sizes start no child, and the large run is not started when the
    // small one failed. The large size must exceed the small one for the ratio to show growth.
    if (small <= 0 || large <= small || !MeasureMetadata(small, perSmall) || !MeasureMetadata(large, perLarge)) {
        return 1;
    }
    // Always 1 or more, as slowest and fastest come from the same three figures: 2.4 us against
    // 2.0 us gives 1.2, within the goal.
    const double flat = slowest / fastest;
    const double scale = perLarge / perSmall;
    const bool ok = flat <= kFlatGoal && scale <= kScaleGoal;
    std::printf("headers per message slowest/fastest batch %.2fx (goal %.1fx); metadata change %d/%d %.2fx (goal "
                "%.1fx): %s\n",
                flat, kFlatGoal, large, small, scale, kScaleGoal, ok ? "met" : "NOT MET");
    return ok ? 0 : 2;
}

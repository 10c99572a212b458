// Full GAL runs against the test server (run through kvx-wine, which starts it). For 10,000 and
// 100,000 entries, each in a process of its own: a first full run fills the local GAL, the server
// then drops 1% of its entries, and the measured full run fetches every entry again (ids, then
// contacts 100 at a time), rewrites the local contacts and deletes the 1%. In the same process,
// against it: the SAX parse of the same answers (kept as bytes) with a handler that does nothing,
// plus raw writes of as many contacts with the property set of a synced one (CreateMessage,
// SetProps, SaveChanges). Goals: time per entry at 100,000 at most 1.3x that at 10,000, each at
// most 3x its baseline; the peak private bytes at 100,000 (measured before the baseline) within
// 1.3x of those at 10,000.
//   gal_sync_bench.exe [small large]
#include <windows.h>
#include <mapiutil.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SyncedStoreFixture.h"
#include "ChildProcess.h"
#include "Mapi/FolderCreation.h"
#include "Rpc/UserSession.h"
#include "SupportDouble.h"
#include "Sync/GalSynchronizer.h"
#include "Sync/SyncAnswer.h"
#include "TempDir.h"
#include "TestServer.h"
#include "Xml/SAXContentHandlerBase.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;
using KvxPstTest::ComPtr;

constexpr double kScaleGoal = 1.3;
constexpr double kBaselineGoal = 3.0;
constexpr double kMemoryGoal = 1.3;
constexpr DWORD kRunWaitMs = 3600000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double PeakPrivateMb()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    return static_cast<double>(counters.PeakPagefileUsage) / (1024.0 * 1024.0);
}

std::string Soap(const std::wstring &token, const std::string &call)
{
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header><context "
           "xmlns=\"urn:korvex\"><authToken>" +
           std::string(token.begin(), token.end()) + "</authToken></context></soap:Header><soap:Body>" + call +
           "</soap:Body></soap:Envelope>";
}

// The answers of a full run as the server gives them: the ids-only SyncGal answer, then the
// contacts 100 ids at a time.
std::vector<std::string> FetchAnswers(const TestServer &server, const std::wstring &token)
{
    std::vector<std::string> answers;
    TestServer::Reply sync =
        server.Request(L"POST", L"/service/soap/SyncGalRequest",
                       Soap(token, "<SyncGalRequest xmlns=\"urn:korvexAccount\" idOnly=\"true\"/>"));
    answers.push_back(sync.body);
    std::vector<std::string> ids;
    for (size_t at = sync.body.find("<cn id=\""); at != std::string::npos; at = sync.body.find("<cn id=\"", at + 1)) {
        const size_t from = at + 8;
        ids.push_back(sync.body.substr(from, sync.body.find('"', from) - from));
    }
    for (size_t first = 0; first < ids.size(); first += 100) {
        std::string call = "<GetContactsRequest xmlns=\"urn:korvexMail\" sync=\"1\">";
        for (size_t i = first; i < ids.size() && i < first + 100; ++i) {
            call += "<cn id=\"" + ids[i] + "\"/>";
        }
        answers.push_back(server.Request(L"POST", L"/service/soap/GetContactsRequest",
                                         Soap(token, call + "</GetContactsRequest>"))
                              .body);
    }
    return answers;
}

// The parse of the answers with a handler that does nothing.
double ParseAnswers(const std::vector<std::string> &answers)
{
    double seconds = 0;
    for (const std::string &bytes : answers) {
        Sync::SyncAnswer answer;
        answer.Append(bytes.data(), static_cast<ULONG>(bytes.size()));
        auto *handler = new SAXContentHandlerBase;
        handler->AddRef();
        const auto start = Clock::now();
        answer.Parse(handler, {});
        seconds += Seconds(start);
        handler->Release();
    }
    return seconds;
}

// Raw writes of count contacts with the properties of a synced contact.
double RawWrites(IMsgStore *store, IMAPIFolder *gal, int count)
{
    ComPtr<IMAPITable> table = P::Contents(gal, 0);
    std::vector<Bytes> first = P::EntryIds(table.Get());
    if (first.empty()) {
        return 0;
    }
    ComPtr<IMessage> sample = P::OpenMessage(store, first.front(), 0);
    ULONG values = 0;
    LPSPropValue props = nullptr;
    sample->GetProps(nullptr, MAPI_UNICODE, &values, &props);
    std::vector<SPropValue> kept;
    for (ULONG i = 0; i < values; ++i) {
        const ULONG id = PROP_ID(props[i].ulPropTag);
        // What the store makes itself stays out.
        if (PROP_TYPE(props[i].ulPropTag) != PT_ERROR && id != PROP_ID(PR_ENTRYID) && id != PROP_ID(PR_RECORD_KEY) &&
            id != PROP_ID(PR_SEARCH_KEY) && id != PROP_ID(PR_PARENT_ENTRYID) && id != PROP_ID(PR_STORE_ENTRYID) &&
            id != PROP_ID(PR_STORE_RECORD_KEY) && id != PROP_ID(PR_INSTANCE_KEY) && id < 0x6600) {
            kept.push_back(props[i]);
        }
        if (id >= 0x8000 && PROP_TYPE(props[i].ulPropTag) != PT_ERROR) {
            kept.push_back(props[i]);
        }
    }
    ComPtr<IMAPIFolder> scratch = P::NewFolder(P::Ipm(store).Get(), L"Raw contacts");
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        ComPtr<IMessage> m = P::NewMessage(scratch.Get());
        m->SetProps(static_cast<ULONG>(kept.size()), kept.data(), nullptr);
        m->SaveChanges(0);
    }
    const double seconds = Seconds(start);
    MAPIFreeBuffer(props);
    return seconds;
}

struct Figures {
    double firstRun = 0;  // seconds
    double run = 0;
    double parse = 0;
    double writes = 0;
    double peakMb = 0;
    size_t contacts = 0;
};

// Arguments: the entries, the scratch folder, the figures file.
KVX_CHILD_ROLE(gal_full_run)
{
    const int entries = _wtoi(args.at(0).c_str());
    Figures figures;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int code = WithChangeStore(args.at(1) + L"\\gal.kdb", [&](OpenedStore &opened) {
        IMsgStore *store = opened.Store();
        KeepStoreSupport(opened.pst, store);
        opened.context->StopSynchronizing();
        TestServer server;
        const std::string name = "galbench-" + std::to_string(GetCurrentProcessId()) + "@example.test";
        if (server.Control(L"POST", L"/seed", "{\"accounts\": [{\"name\": \"" + name + "\", \"password\": \"secret\"}]}")
                .status != 200) {
            return 10;
        }
        const std::wstring account(name.begin(), name.end());
        Rpc::UserSession *session = Rpc::UserSession::CreateInstance(
            kProfile, account.c_str(), L"secret", server.Host().c_str(), server.Port(), FALSE, 1, nullptr, false, 0, FALSE);
        if (!session) {
            return 11;
        }
        server.Control(L"POST", L"/gal",
                       "{\"account\": \"" + name + "\", \"clear\": true, \"generate\": " + std::to_string(entries) + "}");
        Sync::GalSynchronizer::Timing timing;
        timing.pollFirstMs = timing.pollPeriodMs = 3600000;
        Sync::GalSynchronizer::SetTiming(timing);
        const Mapi::ProfileParams params = ServerProfileParams(server, account);
        auto *gal = new Sync::GalSynchronizer(store);
        gal->AddRef();
        gal->InitGalSync(params);
        auto run = [&] {
            const auto start = Clock::now();
            gal->RequestStartup(TRUE, TRUE, FALSE);
            WaitForSingleObject(gal->GetGalSyncThreadHandle(), kRunWaitMs);
            return Seconds(start);
        };
        figures.firstRun = run();
        std::string removed = "{\"account\": \"" + name + "\", \"remove\": [";
        for (int i = 0; i < entries / 100; ++i) {
            char id[16];
            snprintf(id, sizeof id, "u%06d", i * 100);
            removed += (i ? ", \"" : "\"") + std::string(id) + "\"";
        }
        server.Control(L"POST", L"/gal", removed + "]}");
        figures.run = run();
        figures.peakMb = PeakPrivateMb();
        ComPtr<IMAPIFolder> folder(Mapi::GetKorvexFolder(store, const_cast<wchar_t *>(L"Global Address List")));
        figures.contacts = P::EntryIds(P::Contents(folder.Get(), 0).Get()).size();
        gal->RequestShutdown();
        gal->Release();
        const std::vector<std::string> answers = FetchAnswers(server, session->AuthToken());
        figures.parse = ParseAnswers(answers);
        figures.writes = RawWrites(store, folder.Get(), entries - entries / 100);
        Rpc::UserSession::ReleaseSharedSessions();
        return 0;
    });
    CoUninitialize();
    std::ofstream out{std::filesystem::path(args.at(2))};
    out << figures.firstRun << ' ' << figures.run << ' ' << figures.parse << ' ' << figures.writes << ' '
        << figures.peakMb << ' ' << figures.contacts << '\n';
    return code;
}

bool Measure(int entries, Figures &figures)
{
    TempDir dir;
    const std::wstring file = (dir.Path() / L"figures.txt").wstring();
    const int code = RunChild("gal_full_run", {std::to_wstring(entries), dir.Path().wstring(), file}, kRunWaitMs);
    std::ifstream in{std::filesystem::path(file)};
    in >> figures.firstRun >> figures.run >> figures.parse >> figures.writes >> figures.peakMb >> figures.contacts;
    if (code != 0 || !in) {
        std::printf("the run of %d entries failed (%d)\n", entries, code);
        return false;
    }
    const double perEntry = figures.run / entries * 1e3;
    const double baseline = (figures.parse + figures.writes) / entries * 1e3;
    std::printf("%7d entries: first run %.1f s; full run with 1%% deleted %.1f s = %.3f ms/entry; baseline %.3f "
                "ms/entry (parse %.1f s, writes %.1f s): %.2fx; peak %.1f MB; %zu contacts left\n",
                entries, figures.firstRun, figures.run, perEntry, baseline, figures.parse, figures.writes,
                perEntry / baseline, figures.peakMb, figures.contacts);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    int exitCode = 0;
    if (RunChildRoleFromCommandLine(argc, argv, exitCode)) {
        return exitCode;
    }
    const int small = argc > 2 ? _wtoi(argv[1]) : 10000;
    const int large = argc > 2 ? _wtoi(argv[2]) : 100000;
    Figures a;
    Figures b;
    if (small <= 0 || large <= small || !Measure(small, a) || !Measure(large, b)) {
        return 1;
    }
    const double perA = a.run / small;
    const double perB = b.run / large;
    const double scale = perB / perA;
    const double baselineA = perA / ((a.parse + a.writes) / small);
    const double baselineB = perB / ((b.parse + b.writes) / large);
    const double memory = b.peakMb / a.peakMb;
    const bool ok = scale <= kScaleGoal && baselineA <= kBaselineGoal && baselineB <= kBaselineGoal &&
                    memory <= kMemoryGoal && a.contacts == static_cast<size_t>(small - small / 100) &&
                    b.contacts == static_cast<size_t>(large - large / 100);
    std::printf("per entry %d/%d: %.2fx (goal %.1fx); against the baseline %.2fx and %.2fx (goal %.1fx); peak "
                "memory %.2fx (goal %.1fx): %s\n",
                large, small, scale, kScaleGoal, baselineA, baselineB, kBaselineGoal, memory, kMemoryGoal,
                ok ? "met" : "NOT MET");
    return ok ? 0 : 2;
}

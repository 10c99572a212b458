// Whole sync runs of a synced store against the test server (run through kvx-wine, which starts
// it), each size in a process of its own.
// (1) Initial sync of a mailbox of 1,000 and 10,000 mails (the server's generated mix): the run's
// wall time against, in the same process, the SAX parse of the same initial answer, the zip
// download of the same messages read through the zip reader alone, and raw writes of as many
// messages (CreateMessage, SetProps, SaveChanges); goals: at most 3x that sum, the peak private
// bytes at 10,000 within 1.5x of those at 1,000.
// (2) Delta sync of one changed mail with 1,000 and 100,000 synced items: the run against a raw
// round trip of the same SyncRequest, the parse of its answer and one raw store write; goals: the
// run at 100,000 within 1.5x of the one at 1,000, each within 3x of its sum, peak private bytes
// within 1.2x.
// (3) A delta answer of 10,000 changes laid out on one line against the same answer with line
// breaks, both through the delta handler's counting pass and through a reader alone.
//   sync_run_bench.exe [initial-small initial-large delta-small delta-large]
#include <windows.h>
#include <mapiutil.h>
#include <psapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "IdMap/IdMapper.h"
#include "Rpc/UserSession.h"
#include "Rpc/ZipInputStream.h"
#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"
#include "Sync/SyncAnswer.h"
#include "SyncedStoreFixture.h"
#include "TempDir.h"
#include "TestServer.h"
#include "Xml/SAXContentHandlerBase.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;
using KvxPstTest::ComPtr;

// The goals are upper limits on ratios and are compared with <=, so a figure exactly at its goal
// passes. This one serves the initial run and both delta runs.
constexpr double kBaselineGoal = 3.0;
constexpr double kInitialMemoryGoal = 1.5;
constexpr double kDeltaScaleGoal = 1.5;
constexpr double kDeltaMemoryGoal = 1.2;
// Ids per download. The ids travel in the request's query string, so the batch size also bounds
// the length of the URL.
constexpr int kZipBatch = 100;
// One hour, in milliseconds, for one child process.
constexpr DWORD kRunWaitMs = 3600000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// PeakPagefileUsage is the highest value since the process started and never falls. A second,
// smaller run in the same process would report the peak of the first, and work done after a run
// can raise it, so it has to be read right after the run it is meant for.
double PeakPrivateMb()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    return static_cast<double>(counters.PeakPagefileUsage) / (1024.0 * 1024.0);
}

// Wraps a call in an envelope carrying the token. The token is narrowed one character at a time,
// which keeps ASCII only, and the call is inserted without escaping, so callers pass finished XML.
// A null token becomes an empty authToken element, the same as the L"" used for the sign-in.
std::string Soap(const wchar_t *token, const std::string &call)
{
    const std::wstring wide = token ? token : L"";
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header><context "
           "xmlns=\"urn:korvex\"><authToken>" +
           std::string(wide.begin(), wide.end()) + "</authToken></context></soap:Header><soap:Body>" + call +
           "</soap:Body></soap:Envelope>";
}

// An empty token leaves the attribute out, which is how the callers here ask for the whole
// mailbox. With a token the request asks for what changed since that token.
std::string SyncCall(const std::string &token)
{
    return "<SyncRequest xmlns=\"urn:korvexMail\" typed=\"1\"" + (token.empty() ? std::string() : " token=\"" + token + "\"") +
           "/>";
}

// The parse of an answer through the handler (one pass), in seconds.
double Parse(const std::string &bytes, ISAXContentHandler *handler)
{
    // The answer is filled before the clock starts, so the cost of keeping the bytes stays out of
    // the parse time.
    Sync::SyncAnswer answer;
    answer.Append(bytes.data(), static_cast<ULONG>(bytes.size()));
    const auto start = Clock::now();
    answer.Parse(handler, {});
    return Seconds(start);
}

double ParseEmpty(const std::string &bytes)
{
    auto *handler = new SAXContentHandlerBase;
    // The reference taken here keeps the handler alive through the parse, whatever references the
    // reader takes and drops, and the Release below gives it back.
    handler->AddRef();
    const double seconds = Parse(bytes, handler);
    handler->Release();
    return seconds;
}

// The time comes back as the result and the number of items in counted. The count is read before
// Release, since that may destroy the handler.
double ParseCounting(const std::string &bytes, int &counted)
{
    auto *handler = new Sync::SaxHandlers::DeltaSyncServerChangesSAXHandler(nullptr, nullptr, 0, 0, 1, nullptr, nullptr,
                                                                           Sync::SaxHandlers::kCountingPass);
    handler->AddRef();
    const double seconds = Parse(bytes, handler);
    counted = handler->GetItemCount();
    handler->Release();
    return seconds;
}

// The message ids of an answer, in order: its "m" elements of one id and its lists of ids.
std::vector<std::string> MessageIds(const std::string &answer)
{
    std::vector<std::string> ids;
    // The search text is the common start of both forms, the single id and the list, so one scan
    // finds them in document order.
    for (size_t at = answer.find("<m id"); at != std::string::npos; at = answer.find("<m id", at + 1)) {
        const bool list = answer.compare(at, 8, "<m ids=\"") == 0;
        // Skips to the first character of the value: 8 characters when the attribute is ids, 7
        // when it is id. A list value of 12,15 then gives the two ids 12 and 15, and a single id
        // passes through the same loop as a list of one.
        const size_t from = at + (list ? 8 : 7);
        std::string text = answer.substr(from, answer.find('"', from) - from);
        // The <= lets start reach the end of the text after a trailing comma. The part is then
        // empty and is skipped, and the missing comma ends the loop.
        for (size_t start = 0; start <= text.size();) {
            const size_t comma = text.find(',', start);
            const std::string id = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!id.empty()) {
                ids.push_back(id);
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    return ids;
}

// The zip downloads of the ids in batches, each read through the zip reader alone; the entries read.
double ReadZips(const TestServer &server, const wchar_t *token, const std::vector<std::string> &ids, int &entries)
{
    entries = 0;
    double seconds = 0;
    const std::wstring cookie = L"Cookie: KX_AUTH_TOKEN=" + std::wstring(token) + L"\r\n";
    // With 250 ids this makes three requests, of 100, 100 and 50 ids. No ids means no request and
    // a time of 0.
    for (size_t first = 0; first < ids.size(); first += kZipBatch) {
        std::wstring list;
        for (size_t i = first; i < ids.size() && i < first + kZipBatch; ++i) {
            list += (i > first ? L"," : L"") + std::wstring(ids[i].begin(), ids[i].end());
        }
        // The clock starts after the list is built, so the sum holds the request, the reading of
        // the zip and the releases, but not the preparation of the query.
        const auto start = Clock::now();
        const TestServer::Reply reply =
            server.Request(L"GET", L"/service/user/~/?fmt=zip&meta=1&zlv=1&list=" + list, {}, L"", cookie);
        IStream *bytes = SHCreateMemStream(reinterpret_cast<const BYTE *>(reply.body.data()),
                                           static_cast<UINT>(reply.body.size()));
        Rpc::ZipInputStream *zip = Rpc::ZipInputStream::CreateZipInputStream(bytes, nullptr, 0);
        // A null reader ends the loop at once with no entries. Otherwise an entry is released
        // before the next one is asked for, and its content is not read by this loop.
        while (IStream *entry = zip ? zip->GetNextEntryStream() : nullptr) {
            ++entries;
            entry->Release();
        }
        if (zip) {
            zip->Release();
        }
        bytes->Release();
        seconds += Seconds(start);
    }
    return seconds;
}

// Raw writes of count messages with a synced mail's properties, into a scratch folder.
double RawWrites(IMsgStore *store, int count, ULONG idTag)
{
    // The folder and the body text are made before the clock starts, so the time covers the
    // messages alone.
    ComPtr<IMAPIFolder> scratch = P::NewFolder(P::Ipm(store).Get(), L"Raw writes");
    const std::wstring body(1500, L'x');
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        ComPtr<IMessage> m = P::NewMessage(scratch.Get());
        const std::wstring subject = L"Raw " + std::to_wstring(i);
        // The values point into subject and body instead of owning text, so both strings must live
        // until SetProps has returned.
        SPropValue v[6] = {};
        v[0].ulPropTag = PR_MESSAGE_CLASS_W;
        v[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
        v[1].ulPropTag = PR_SUBJECT_W;
        v[1].Value.lpszW = const_cast<wchar_t *>(subject.c_str());
        v[2].ulPropTag = PR_BODY_W;
        v[2].Value.lpszW = const_cast<wchar_t *>(body.c_str());
        v[3].ulPropTag = PR_SENDER_EMAIL_ADDRESS_W;
        v[3].Value.lpszW = const_cast<wchar_t *>(L"anna.adler0@korvex.test");
        v[4].ulPropTag = PR_MESSAGE_FLAGS;
        v[4].Value.l = MSGFLAG_READ;
        v[5].ulPropTag = idTag;
        v[5].Value.l = 100000 + i;
        m->SetProps(6, v, nullptr);
        m->SaveChanges(0);
    }
    return Seconds(start);
}

// Counts the messages in the IPM subtree, a folder's own first and then those of its subfolders.
// It has to run before RawWrites, whose scratch folder lies in the same subtree and would be
// counted too.
size_t LocalMessages(IMsgStore *store)
{
    size_t count = 0;
    // A std::function, because the lambda calls itself by name through the captured reference. A
    // folder whose hierarchy table cannot be had still adds its own messages, but not those below
    // it.
    std::function<void(IMAPIFolder *)> walk = [&](IMAPIFolder *folder) {
        count += P::EntryIds(P::Contents(folder, 0).Get()).size();
        ComPtr<IMAPITable> children;
        if (SUCCEEDED(folder->GetHierarchyTable(0, children.Put()))) {
            for (const Bytes &eid : P::EntryIds(children.Get())) {
                walk(P::OpenFolder(store, eid).Get());
            }
        }
    };
    walk(P::Ipm(store).Get());
    return count;
}

// What a child process reports to its parent. Times are in seconds. In a delta run zip holds the
// raw SyncRequest round trip instead of downloads, and local holds the number of mails mapped
// beforehand instead of a count taken from the store.
struct Figures {
    double run = 0, parse = 0, zip = 0, writes = 0, peakMb = 0;
    size_t local = 0;
};

// The fields go out as one line of numbers without names, so their order must stay the same as in
// ReadFigures.
void WriteFigures(const std::wstring &file, const Figures &f)
{
    // The braces matter: with parentheses this line would declare a function taking a path, not
    // open a file.
    std::ofstream out{std::filesystem::path(file)};
    out << f.run << ' ' << f.parse << ' ' << f.zip << ' ' << f.writes << ' ' << f.peakMb << ' ' << f.local << '\n';
}

bool ReadFigures(const std::wstring &file, Figures &f)
{
    std::ifstream in{std::filesystem::path(file)};
    in >> f.run >> f.parse >> f.zip >> f.writes >> f.peakMb >> f.local;
    // False when the file is missing, cut short or holds something that is not a number, since one
    // failed read fails those after it.
    return static_cast<bool>(in);
}

// Arguments: "initial" or "delta", the mails, the scratch folder, the figures file.
KVX_CHILD_ROLE(sync_run)
{
    // Any first argument other than "initial" takes the delta branch.
    const bool initial = args.at(0) == L"initial";
    const int mails = _wtoi(args.at(1).c_str());
    Figures figures;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int code = 0;
    {
        // The store lives in this inner block so that it is closed before CoUninitialize runs.
        SyncedStore synced;
        if (synced.Open(args.at(2), "KvxBench") != S_OK) {
            return 10;
        }
        const TestServer &server = synced.Server();
        const std::string account(synced.Account().begin(), synced.Account().end());
        // The mails are created on the server before anything is synced, so both kinds of run
        // start from a filled account.
        server.Control(L"POST", L"/generate", "{\"account\": \"" + account + "\", \"count\": " + std::to_string(mails) + "}");
        IMsgStore *store = synced.InnerStore();
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
        // Named properties get their ids store by store, so the tag is looked up in the store that
        // the messages are written to.
        const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
        // The raw requests' own sign-in.
        const std::string auth =
            server.Request(L"POST", L"/service/soap/AuthRequest",
                           Soap(L"", "<AuthRequest xmlns=\"urn:korvexAccount\"><account by=\"name\">" + account +
                                         "</account><password>secret</password></AuthRequest>"))
                .body;
        const size_t tokenAt = auth.find("<authToken>");
        if (tokenAt == std::string::npos) {
            std::fprintf(stderr, "no sign-in: %.300s\n", auth.c_str());
            return 11;
        }
        // The opening tag is 11 characters long, so the token runs from there to the next angle
        // bracket.
        const std::string narrowToken = auth.substr(tokenAt + 11, auth.find('<', tokenAt + 11) - tokenAt - 11);
        const std::wstring ownToken(narrowToken.begin(), narrowToken.end());
        const wchar_t *token = ownToken.c_str();
        // These stages do nothing, so preferences, white and black lists, personas and the
        // keywords updater add no work to the timed TrySync, and the check always allows the sync.
        // They are set through a static call before the run and put back to defaults at the end of
        // the block.
        Sync::Synchronizer::Stages stages;
        stages.isSyncAllowed = [](Sync::Synchronizer &) { return true; };
        stages.syncPrefs = [](Sync::Synchronizer &) {};
        stages.syncWhiteBlackLists = [](Sync::Synchronizer &) {};
        stages.syncPersonas = [](Sync::Synchronizer &) {};
        stages.startKeywordsUpdater = [] {};
        Sync::Synchronizer::SetTestStages(std::move(stages));
        if (initial) {
            // The order here is part of the measurement: the run comes first, the peak is read
            // before the baselines can raise it, and the local messages are counted before
            // RawWrites adds its own.
            const auto start = Clock::now();
            synced.Synchronizer()->TrySync();
            figures.run = Seconds(start);
            figures.peakMb = PeakPrivateMb();
            figures.local = LocalMessages(store);
            // Asks for the whole mailbox again to get an answer to parse. The request itself is
            // not timed; only its parse and the downloads of the ids it names enter the baseline.
            const std::string answer = server.Request(L"POST", L"/service/soap/SyncRequest", Soap(token, SyncCall(""))).body;
            figures.parse = ParseEmpty(answer);
            int entries = 0;
            figures.zip = ReadZips(server, token, MessageIds(answer), entries);
            figures.writes = RawWrites(store, mails, idTag);
        } else {
            // A store that holds the mailbox already: each server mail mapped to a local one.
            const std::string answer = server.Request(L"POST", L"/service/soap/SyncRequest", Soap(token, SyncCall(""))).body;
            ComPtr<IMAPIFolder> inbox = P::NewFolder(P::Ipm(store).Get(), L"Synced");
            // The folder gets the same id as a property and in the id mapper, as the mails below
            // do.
            SPropValue folderId{idTag, 0, {}};
            folderId.Value.l = 2;
            HrSetOneProp(inbox.Get(), &folderId);
            synced.Context()->GetIdMapper()->Put(2, inbox.Get(), 1);
            std::vector<std::string> ids = MessageIds(answer);
            // Without this check ids.at() further down would throw on an empty list.
            if (ids.empty()) {
                std::fprintf(stderr, "no mail in the answer: %.300s\n", answer.c_str());
                return 12;
            }
            for (const std::string &id : ids) {
                ComPtr<IMessage> m = P::NewMessage(inbox.Get());
                SPropValue v[3] = {};
                v[0].ulPropTag = PR_MESSAGE_CLASS_W;
                v[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
                v[1].ulPropTag = PR_SUBJECT_W;
                v[1].Value.lpszW = const_cast<wchar_t *>(L"synced");
                v[2].ulPropTag = idTag;
                v[2].Value.l = std::stol(id);
                m->SetProps(3, v, nullptr);
                // The message stays open after the save because the id mapper is handed the same
                // object next. It is saved first, as a new message may have no entry id until
                // then.
                m->SaveChanges(KEEP_OPEN_READWRITE);
                synced.Context()->GetIdMapper()->Put(std::stol(id), m.Get(), 1);
            }
            // The token of this full answer marks the state that the local mails were built from.
            // It is stored below as the store's own sync token, so that TrySync has a starting
            // point and asks for a delta, and it is used again for the raw request.
            const size_t at = answer.find("token=\"");
            const std::string from = answer.substr(at + 7, answer.find('"', at + 7) - at - 7);
            SPropValue state[2] = {};
            state[0].ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
            state[0].Value.i = 2;
            state[1].ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
            const std::wstring wideToken(from.begin(), from.end());
            state[1].Value.lpszW = const_cast<wchar_t *>(wideToken.c_str());
            store->SetProps(2, state, nullptr);
            store->SaveChanges(KEEP_OPEN_READWRITE);
            // The change comes after the token was taken, so it falls into the delta. It touches a
            // single mail from the middle of the list: of 1,000 ids, the one at index 500.
            server.Control(L"POST", L"/change", "{\"account\": \"" + account + "\", \"ops\": [{\"op\": \"flags\", \"id\": " +
                                                    ids.at(ids.size() / 2) + ", \"flags\": \"f\"}]}");
            const auto start = Clock::now();
            synced.Synchronizer()->TrySync();
            figures.run = Seconds(start);
            figures.peakMb = PeakPrivateMb();
            figures.local = ids.size();
            // Sends the token from before the change once more, so the server has the same change
            // to report as in the run just timed.
            const auto trip = Clock::now();
            const std::string delta =
                server.Request(L"POST", L"/service/soap/SyncRequest", Soap(token, SyncCall(from))).body;
            figures.zip = Seconds(trip);
            figures.parse = ParseEmpty(delta);
            figures.writes = RawWrites(store, 1, idTag);
        }
        Sync::Synchronizer::SetTestStages(Sync::Synchronizer::Stages());
    }
    CoUninitialize();
    // Reached only when the run went through. The early returns leave no figures file, and their
    // exit codes 10, 11 and 12 tell the parent where it stopped.
    WriteFigures(args.at(3), figures);
    return code;
}

// Runs one size in a child process and reads its figures back. The scratch folder is new for each
// call, so no store is carried over from one size to the next, and it also holds the figures file,
// which is read before the folder goes out of scope.
bool Measure(const wchar_t *kind, int mails, Figures &figures)
{
    TempDir dir;
    const std::wstring file = (dir.Path() / L"figures.txt").wstring();
    // The argument order is the one the sync_run role reads by index.
    const int code = RunChild("sync_run", {kind, std::to_wstring(mails), dir.Path().wstring(), file}, kRunWaitMs);
    if (code != 0 || !ReadFigures(file, figures)) {
        std::printf("the %ls run of %d mails failed (%d)\n", kind, mails, code);
        return false;
    }
    // The parts were timed one after another, so the baseline is their sum. With a parse of 0.5 s,
    // a zip of 1.5 s and writes of 1 s it is 3 s, and a run of 6 s prints as 2.00x.
    const double baseline = figures.parse + figures.zip + figures.writes;
    std::printf("%ls %6d: run %.2f s; baseline %.2f s (parse %.2f, %s %.2f, writes %.2f): %.2fx; peak %.1f MB; %zu local\n",
                kind, mails, figures.run, baseline, figures.parse, std::wcscmp(kind, L"initial") == 0 ? "zip" : "round trip",
                figures.zip, figures.writes, figures.run / baseline, figures.peakMb, figures.local);
    return true;
}

// Best of five parses of the answer with and without its line breaks.
void OneLine(int changes)
{
    std::string lines = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
                        "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>\r\n<SyncResponse "
                        "xmlns=\"urn:korvexMail\" token=\"9000\" md=\"1700000000\">\r\n";
    for (int i = 0; i < changes; ++i) {
        lines += "<m id=\"" + std::to_string(1000 + i) + "\" l=\"2\" f=\"uf\" t=\"\" ms=\"" + std::to_string(5000 + i) +
                 "\" rev=\"" + std::to_string(5000 + i) + "\" md=\"1700000000\" s=\"2048\" d=\"1700000000000\"/>\r\n";
    }
    lines += "</SyncResponse>\r\n</soap:Body></soap:Envelope>\r\n";
    std::string joined;
    // Dropping the line breaks keeps the XML well formed, because attributes are separated by
    // spaces and the breaks stand only between elements.
    for (char c : lines) {
        if (c != '\r' && c != '\n') {
            joined += c;
        }
    }
    // The first index is the layout, 0 with line breaks and 1 on one line; the second is the
    // handler, 0 for the counting pass and 1 for the reader alone. The large start values give way
    // to the first real time.
    double best[2][2] = {{1e9, 1e9}, {1e9, 1e9}};
    int counted[2] = {};
    for (int run = 0; run < 5; ++run) {
        // Both layouts and both handlers take turns within a round, so a busy spell of the machine
        // does not fall on one of them alone.
        for (int v = 0; v < 2; ++v) {
            const std::string &bytes = v ? joined : lines;
            best[v][0] = std::min(best[v][0], ParseCounting(bytes, counted[v]));
            best[v][1] = std::min(best[v][1], ParseEmpty(bytes));
        }
    }
    // These figures are only printed; they have no goal and do not affect the exit code.
    std::printf("delta answer of %d changes: with line breaks %.3f s (reader alone %.3f s), on one line %.3f s "
                "(reader alone %.3f s); counted %d and %d\n",
                changes, best[0][0], best[0][1], best[1][0], best[1][1], counted[0], counted[1]);
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    int exitCode = 0;
    // Must come first: the children are this same program, and without this check a child would
    // start the whole benchmark again instead of its role.
    if (RunChildRoleFromCommandLine(argc, argv, exitCode)) {
        return exitCode;
    }
    // The four sizes are taken together or not at all. With fewer than four arguments all the
    // defaults apply.
    const int initialSmall = argc > 4 ? _wtoi(argv[1]) : 1000;
    const int initialLarge = argc > 4 ? _wtoi(argv[2]) : 10000;
    const int deltaSmall = argc > 4 ? _wtoi(argv[3]) : 1000;
    const int deltaLarge = argc > 4 ? _wtoi(argv[4]) : 100000;
    // COM is needed in this process for the parses of OneLine only; a child sets it up for itself.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    OneLine(10000);
    CoUninitialize();
    Figures a, b, c, d;
    // The sizes run one at a time and the first failure ends the program, since the ratios below
    // need all four sets of figures.
    if (!Measure(L"initial", initialSmall, a) || !Measure(L"initial", initialLarge, b) ||
        !Measure(L"delta", deltaSmall, c) || !Measure(L"delta", deltaLarge, d)) {
        return 1;
    }
    const double initialRatio = b.run / (b.parse + b.zip + b.writes);
    const double initialMemory = b.peakMb / a.peakMb;
    const double deltaScale = d.run / c.run;
    // The worse of the two sizes counts, so both must stay within the goal: 2.1x and 3.2x give
    // 3.2x, which misses 3.0x.
    const double deltaRatio = std::max(c.run / (c.parse + c.zip + c.writes), d.run / (d.parse + d.zip + d.writes));
    const double deltaMemory = d.peakMb / c.peakMb;
    // The initial sync is measured only where the run brought the mailbox into the store.
    const bool initialSynced = b.local >= static_cast<size_t>(initialLarge);
    const bool ok = initialSynced && initialRatio <= kBaselineGoal && initialMemory <= kInitialMemoryGoal &&
                    deltaScale <= kDeltaScaleGoal && deltaRatio <= kBaselineGoal && deltaMemory <= kDeltaMemoryGoal;
    std::printf("initial %d: %.2fx the baseline (goal %.1fx), memory %.2fx of %d (goal %.1fx)%s; delta %d/%d: %.2fx "
                "(goal %.1fx), %.2fx the baseline (goal %.1fx), memory %.2fx (goal %.1fx): %s\n",
                initialLarge, initialRatio, kBaselineGoal, initialMemory, initialSmall, kInitialMemoryGoal,
                initialSynced ? "" : " -- the run left the mails on the server", deltaLarge, deltaSmall, deltaScale,
                kDeltaScaleGoal, deltaRatio, kBaselineGoal, deltaMemory, kDeltaMemoryGoal, ok ? "met" : "NOT MET");
    // 0 when the goals are met and 2 when one is missed or the mails did not arrive; 1 is kept for
    // a run that failed.
    return ok ? 0 : 2;
}

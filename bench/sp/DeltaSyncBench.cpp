// Delta sync runs through the real provider (MAPILogonEx, the default store of a KVMS profile, its
// context's sync run) against the test server, over a generated mailbox already in the store, each
// mailbox size in a process of its own (run through kvx-wine, which starts the server). The store
// is seeded without a download: the folders and tags come with a real initial sync, the mails are
// written into the inner store with their server ids and mapped, and the store takes the server's
// token. Then deltas of K = 10, 100 and 1,000 changes of one kind each: new mail, the same new mail
// again (content not newer than the store's), flag changes, tag changes (odd rounds clear the flag
// or tag the round before set), moves and deletes, each run the best of a few rounds, with the
// server's requests and bytes per delta and a check of every changed mail in the store.
// Goals: a metadata-only delta (flags, tags, moves, deletes) and content not newer download
// nothing; new mail downloads each new mail once; the same delta in the large mailbox within 1.5x
// of the small one.
//   delta_sync_bench.exe [small large [rounds [K,K... [kind,kind...]]]]
//   (default 1000 100000 3 10,100,1000 new,again,flags,tags,move,delete; "again" is the new mail's
//   delta once more from the token before it, deletes remove the new mail)
#include <windows.h>
#include <mapiutil.h>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchAccount.h"
#include "ChildProcess.h"
#include "Context/IStoreContext.h"
#include "IdMap/IdMapper.h"
#include "Mapi/ItemTags.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "StoreHelpers.h"
#include "SyncClient.h"
#include "SyncScenario.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test;
using Clock = std::chrono::steady_clock;
using KvxPlatform::ComPtr;

constexpr wchar_t kSizes[] = L"10,100,1000";
constexpr wchar_t kKinds[] = L"new,again,flags,tags,move,delete";
constexpr double kScaleGoal = 1.5;
constexpr DWORD kRunWaitMs = 4 * 3600000;
// Where the moves go, round by round, and the tag the tag changes set and clear.
constexpr const char *kMoveTargets[] = {"/Archive/2023", "/Inbox/Newsletters"};
constexpr const char *kTag = "Urgent";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<std::string> Split(const std::wstring &list)
{
    std::vector<std::string> out;
    for (size_t from = 0; from < list.size();) {
        const size_t end = std::min(list.find(L',', from), list.size());
        out.emplace_back(list.begin() + static_cast<long>(from), list.begin() + static_cast<long>(end));
        from = end + 1;
    }
    return out;
}

struct ServerMail {
    long id = 0;
    long folder = 0;
    std::string flags;
};

// The server's mails, its folders' ids by path and its token.
bool ReadMailbox(const std::string &dump, std::vector<ServerMail> &mails, std::map<std::string, long> &folders,
                 std::string &token)
{
    Json::Value box;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(dump.data(), dump.data() + dump.size(), &box, &errors)) {
        return false;
    }
    token = box["token"].asString();
    for (const Json::Value &f : box["folders"]) {
        folders[f["path"].asString()] = f["id"].asInt();
    }
    for (const Json::Value &i : box["items"]) {
        if (i["kind"].asString() == "message") {
            mails.push_back({i["id"].asInt(), i["folder"].asInt(), i["flags"].asString()});
        }
    }
    return true;
}

// The mapped local object of a server id, opened from the inner store.
template <class T>
ComPtr<T> Mapped(SyncClient &client, long id)
{
    ULONG type = 0;
    IUnknown *object = nullptr;
    ComPtr<T> out;
    if (client.Context()->GetIdMapper()->Get(id, &type, &object) && object) {
        object->QueryInterface(std::is_same_v<T, IMAPIFolder> ? IID_IMAPIFolder : IID_IMessage,
                               reinterpret_cast<void **>(out.Put()));
        object->Release();
    }
    return out;
}

// Writes the server's mails into the store as an initial sync leaves them (without their
// content): each in its folder's local folder with its server id, read and flag state and subject,
// mapped.
bool SeedStore(SyncClient &client, const std::vector<ServerMail> &mails)
{
    IMsgStore *inner = client.InnerStore();
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
    const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    std::map<long, ComPtr<IMAPIFolder>> local;
    for (const ServerMail &mail : mails) {
        ComPtr<IMAPIFolder> &folder = local[mail.folder];
        if (!folder && !(folder = Mapped<IMAPIFolder>(client, mail.folder))) {
            std::fprintf(stderr, "server folder %ld is not in the store\n", mail.folder);
            return false;
        }
        ComPtr<IMessage> m;
        if (FAILED(folder->CreateMessage(nullptr, 0, m.Put()))) {
            return false;
        }
        const std::wstring subject = L"seeded " + std::to_wstring(mail.id);
        SPropValue v[5] = {};
        v[0].ulPropTag = PR_MESSAGE_CLASS_W;
        v[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
        v[1].ulPropTag = PR_SUBJECT_W;
        v[1].Value.lpszW = const_cast<wchar_t *>(subject.c_str());
        v[2].ulPropTag = idTag;
        v[2].Value.l = mail.id;
        v[3].ulPropTag = PR_MESSAGE_FLAGS;
        v[3].Value.l = mail.flags.find('u') == std::string::npos ? MSGFLAG_READ : 0;
        v[4].ulPropTag = Mapi::kPrFlagStatus;
        v[4].Value.l = mail.flags.find('f') == std::string::npos ? 0 : 2;
        if (FAILED(m->SetProps(5, v, nullptr)) || FAILED(m->SaveChanges(KEEP_OPEN_READWRITE))) {
            return false;
        }
        client.Context()->GetIdMapper()->Put(mail.id, m.Get(), 1);
    }
    return true;
}

bool SetToken(SyncClient &client, const std::string &token)
{
    IMsgStore *inner = client.InnerStore();
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
    const std::wstring wide(token.begin(), token.end());
    SPropValue v{};
    v.ulPropTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    v.Value.lpszW = const_cast<wchar_t *>(wide.c_str());
    return SUCCEEDED(inner->SetProps(1, &v, nullptr)) && SUCCEEDED(inner->SaveChanges(KEEP_OPEN_READWRITE));
}

// One delta of a kind over the mails at [from, from + k) of the mailbox (new mail: k new ones, the
// ones a delete then removes). The ops to send, and the check of the store afterwards.
class Delta {
public:
    Delta(SyncClient &client, BenchAccount &account, std::vector<ServerMail> &mails,
          const std::map<std::string, long> &folders)
        : m_client(client), m_account(account), m_mails(mails), m_folders(folders)
    {
    }

    // Sends the changes to the server; false when it refused them.
    bool Change(const std::string &kind, int k, int round)
    {
        m_kind = kind;
        m_round = round;
        m_ids.clear();
        if (kind == "again") {
            // The new mail's delta once more, from the store's token before it: the store holds
            // each of those mails at the revision the server gives, so nothing is downloaded.
            m_ids = m_added;
            return SetToken(m_client, m_beforeNew);
        }
        std::string ops = "[";
        auto add = [&ops](const std::string &op) { ops += (ops.size() > 1 ? ", " : "") + op; };
        if (kind == "new") {
            const std::wstring token = m_client.Token();
            m_beforeNew.assign(token.begin(), token.end());
            for (int i = 0; i < k; ++i) {
                add("{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"delta " + std::to_string(k) + "-" +
                    std::to_string(round) + "-" + std::to_string(i) + "\", \"body\": \"new mail of a delta\"}");
            }
        } else if (kind == "delete") {
            m_ids = m_added;
            for (long id : m_ids) {
                add("{\"op\": \"delete\", \"id\": " + std::to_string(id) + "}");
            }
        } else {
            // A clearing round clears what the round before it set: each round changes k mails.
            const bool clears = (kind == "flags" || kind == "tags") && !Set();
            const size_t from = (static_cast<size_t>(clears ? round - 1 : round) * k) % m_mails.size();
            for (int i = 0; i < k; ++i) {
                ServerMail &mail = m_mails[(from + i) % m_mails.size()];
                m_ids.push_back(mail.id);
                const std::string id = std::to_string(mail.id);
                if (kind == "flags") {
                    std::string flags = mail.flags;
                    flags.erase(std::remove(flags.begin(), flags.end(), 'f'), flags.end());
                    add("{\"op\": \"flags\", \"id\": " + id + ", \"flags\": \"" + flags + (Set() ? "f" : "") + "\"}");
                } else if (kind == "tags") {
                    add("{\"op\": \"tags\", \"id\": " + id + ", \"tags\": [" + (Set() ? "\"" + std::string(kTag) + "\"" : "") +
                        "]}");
                } else {
                    add("{\"op\": \"move\", \"id\": " + id + ", \"folder\": \"" + kMoveTargets[round % 2] + "\"}");
                    mail.folder = m_folders.at(kMoveTargets[round % 2]);
                }
            }
        }
        ops += "]";
        const std::string answer = m_account.Change(ops);
        if (answer.empty()) {
            return false;
        }
        if (kind == "new") {
            Json::Value made;
            std::string errors;
            std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            if (!reader->parse(answer.data(), answer.data() + answer.size(), &made, &errors)) {
                return false;
            }
            m_added.clear();
            for (const Json::Value &r : made["results"]) {
                m_added.push_back(r["id"].asInt());
            }
            m_ids = m_added;
        }
        return true;
    }

    // The changed mails the store does not show as the server has them.
    int Wrong() const
    {
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_client.InnerStore());
        const ULONG keywordsTag = names->GetPropTag(Mapi::NamedProps::PidNameKeywords, PT_MV_UNICODE);
        int wrong = 0;
        ComPtr<IMAPIFolder> target;
        std::vector<BYTE> targetEid;
        if (m_kind == "move") {
            target = Mapped<IMAPIFolder>(m_client, m_folders.at(kMoveTargets[m_round % 2]));
            targetEid = target ? P::EntryIdOf(target.Get()) : std::vector<BYTE>();
        }
        for (long id : m_ids) {
            ComPtr<IMessage> message = Mapped<IMessage>(m_client, id);
            if (m_kind == "delete") {
                wrong += message || m_client.Context()->GetIdMapper()->Contains(id);
                continue;
            }
            if (!message) {
                ++wrong;
                continue;
            }
            if (m_kind == "flags") {
                wrong += (P::Long(message.Get(), Mapi::kPrFlagStatus) == 2) != Set();
            } else if (m_kind == "tags") {
                LPSPropValue keywords = nullptr;
                bool tagged = false;
                if (SUCCEEDED(HrGetOneProp(message.Get(), keywordsTag, &keywords)) && keywords->ulPropTag == keywordsTag) {
                    for (ULONG i = 0; i < keywords->Value.MVszW.cValues; ++i) {
                        tagged = tagged || std::wstring(keywords->Value.MVszW.lppszW[i]) == L"Urgent";
                    }
                }
                MAPIFreeBuffer(keywords);
                wrong += tagged != Set();
            } else if (m_kind == "move") {
                wrong += P::Binary(message.Get(), PR_PARENT_ENTRYID) != targetEid;
            }
        }
        return wrong;
    }

    size_t Count() const { return m_ids.size(); }
    const std::vector<long> &Ids() const { return m_ids; }

private:
    // Even rounds set the flag or tag, odd rounds clear it.
    bool Set() const { return m_round % 2 == 0; }

    SyncClient &m_client;
    BenchAccount &m_account;
    std::vector<ServerMail> &m_mails;
    const std::map<std::string, long> &m_folders;
    std::string m_kind;
    int m_round = 0;
    std::vector<long> m_ids;
    std::vector<long> m_added;
    std::string m_beforeNew;
};

// Arguments: the mails, the rounds, the figures file, the sizes and the kinds of the deltas.
KVX_CHILD_ROLE(delta_sync)
{
    const int count = _wtoi(args.at(0).c_str());
    const int rounds = std::max(1, _wtoi(args.at(1).c_str()));
    std::map<std::string, double> figures;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        BenchAccount account;
        long first = 0, last = -1;
        if (!account.Error().empty() || !account.Generate(0, 1, first, last)) {
            std::fprintf(stderr, "no account: %s\n", account.Error().c_str());
            return 10;
        }
        // The sample's folders and tags through a real initial sync, then the mails without one.
        SyncClient client;
        PrepareNewStore(client, account.Profile());
        if (!client.Context() || client.Sync() != S_OK) {
            std::fprintf(stderr, "the initial sync of the folders failed\n");
            return 11;
        }
        const auto generating = Clock::now();
        if (!account.Generate(count, 2, first, last)) {
            std::fprintf(stderr, "the server generated no mailbox\n");
            return 11;
        }
        figures["generate_s"] = Seconds(generating);
        std::vector<ServerMail> mails;
        std::map<std::string, long> folders;
        std::string token;
        const auto seeding = Clock::now();
        if (!ReadMailbox(account.Mailbox(), mails, folders, token) || mails.size() != static_cast<size_t>(count) ||
            !SeedStore(client, mails)) {
            std::fprintf(stderr, "the store was not seeded\n");
            return 12;
        }
        client.Context()->GetIdMapper()->Flush();
        if (!SetToken(client, token)) {
            return 13;
        }
        figures["seed_s"] = Seconds(seeding);
        figures["seeded_ws_mb"] = WorkingSetMb();
        Delta delta(client, account, mails, folders);
        long since = account.LastRequest();
        for (const std::string &size : Split(args.at(3))) {
            const int k = std::stoi(size);
            for (int round = 0; round < rounds; ++round) {
                for (const std::string &kind : Split(args.at(4))) {
                    const std::string key = std::to_string(k) + "." + kind;
                    if (!delta.Change(kind, k, round)) {
                        std::fprintf(stderr, "the server refused the %s changes\n", key.c_str());
                        return 14;
                    }
                    const auto start = Clock::now();
                    const HRESULT hr = client.Sync();
                    const double seconds = Seconds(start);
                    const BenchAccount::Requests seen = account.RequestsSince(since);
                    since = seen.last;
                    // No mail fetched twice, whichever way.
                    const int twice = static_cast<int>(std::count_if(seen.fetched.begin(), seen.fetched.end(),
                                                                     [](const auto &one) { return one.second > 1; }));
                    const int downloads = seen.Downloads();
                    const std::wstring token = client.Token();
                    const std::string here(token.begin(), token.end());
                    const std::string there = account.ServerToken();
                    const int wrong = delta.Wrong();
                    for (const auto &list : seen.zipLists) {
                        if (kind != "new") {
                            std::fprintf(stderr, "%s round %d: a zip list of %zu ids, %ld first\n", key.c_str(), round,
                                         list.size(), list.empty() ? 0L : list.front());
                        }
                    }
                    if (wrong || twice || hr != S_OK || here != there) {
                        std::fprintf(stderr, "%s round %d: %08lX, token %s here and %s there, %d of %zu wrong, %d fetched twice\n",
                                     key.c_str(), round, static_cast<unsigned long>(hr), here.c_str(), there.c_str(), wrong,
                                     delta.Count(), twice);
                    }
                    auto best = [&figures](const std::string &name, double value, bool smallest) {
                        auto at = figures.find(name);
                        figures[name] = at == figures.end() ? value : smallest ? std::min(at->second, value) : std::max(at->second, value);
                    };
                    best(key + ".s", seconds, true);
                    for (const auto &[name, n] : seen.byKind) {
                        best(key + ".req." + (name.rfind("fmt=", 0) == 0 ? "download" : name), n, false);
                    }
                    best(key + ".requests", seen.total, false);
                    best(key + ".downloads", downloads, false);
                    best(key + ".bytes", static_cast<double>(seen.bytes), false);
                    best(key + ".wrong", wrong + twice + (hr != S_OK) + (here != there), false);
                    best(key + ".count", static_cast<double>(delta.Count()), false);
                }
            }
        }
        figures["end_ws_mb"] = WorkingSetMb();
        figures["peak_ws_mb"] = PeakWorkingSetMb();
        client.Logoff();
    }
    CoUninitialize();
    WriteFigures(args.at(2), figures);
    return 0;
}

bool Measure(int mails, int rounds, const std::wstring &sizes, const std::wstring &kinds,
             std::map<std::string, double> &figures)
{
    TempDir dir;
    const std::wstring file = (dir.Path() / L"figures.txt").wstring();
    const int code =
        RunChild("delta_sync", {std::to_wstring(mails), std::to_wstring(rounds), file, sizes, kinds}, kRunWaitMs);
    figures = ReadFigures(file);
    if (code != 0 || figures.empty()) {
        std::printf("the deltas over %d mails failed (%d)\n", mails, code);
        return false;
    }
    std::printf("%d mails generated in %.2f s, seeded in %.1f s; working set %.1f MB when seeded, %.1f MB after the "
                "deltas, peak %.1f MB (seeding included)\n",
                mails, figures["generate_s"], figures["seed_s"], figures["seeded_ws_mb"], figures["end_ws_mb"],
                figures["peak_ws_mb"]);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    int exitCode = 0;
    if (RunChildRoleFromCommandLine(argc, argv, exitCode)) {
        return exitCode;
    }
    const int small = argc > 2 ? _wtoi(argv[1]) : 1000;
    const int large = argc > 2 ? _wtoi(argv[2]) : 100000;
    const int rounds = argc > 3 ? _wtoi(argv[3]) : 3;
    const std::wstring sizes = argc > 4 ? argv[4] : kSizes;
    const std::wstring kinds = argc > 5 ? argv[5] : kKinds;
    std::map<std::string, double> a, b;
    if (!Measure(small, rounds, sizes, kinds, a) || !Measure(large, rounds, sizes, kinds, b)) {
        return 1;
    }
    bool ok = true;
    std::printf("%5s %-7s %10s %10s %6s %9s %9s %11s %11s %6s\n", "K", "kind", "s@small", "s@large", "ratio", "requests",
                "downloads", "KB@small", "KB@large", "wrong");
    for (const std::string &size : Split(sizes)) {
        const int k = std::stoi(size);
        for (const std::string &kind : Split(kinds)) {
            const std::string key = size + "." + kind;
            const double ratio = b[key + ".s"] / a[key + ".s"];
            const bool metadata = kind != "new";
            const double downloads = std::max(a[key + ".downloads"], b[key + ".downloads"]);
            const double wrong = a[key + ".wrong"] + b[key + ".wrong"];
            const bool met = ratio <= kScaleGoal && wrong == 0 && (metadata ? downloads == 0 : downloads <= k);
            ok = ok && met;
            std::printf("%5d %-7s %10.3f %10.3f %5.2fx %4.0f/%-4.0f %9.0f %11.1f %11.1f %6.0f%s\n", k, kind.c_str(), a[key + ".s"],
                        b[key + ".s"], ratio, a[key + ".requests"], b[key + ".requests"], downloads,
                        a[key + ".bytes"] / 1024.0, b[key + ".bytes"] / 1024.0, wrong, met ? "" : "  NOT MET");
        }
    }
    // The requests of each delta by kind, from the large mailbox.
    for (const auto &[name, value] : b) {
        if (name.find(".req.") != std::string::npos) {
            std::printf("%s %.0f; ", name.c_str(), value);
        }
    }
    std::printf("\n");
    std::printf("deltas over %d against %d mails: within %.1fx, metadata-only deltas download nothing, every change "
                "in the store: %s\n",
                large, small, kScaleGoal, ok ? "met" : "NOT MET");
    return ok ? 0 : 2;
}

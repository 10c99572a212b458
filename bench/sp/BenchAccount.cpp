/*
 * Gives a bench process its own account on a test server and a MAPI profile for it, made by the
 * constructor and deleted by the destructor. The mailbox is filled, changed and read through the
 * server's control endpoint, with JSON that names the account's address. To see what a run caused,
 * a caller takes LastRequest before it and passes that number to RequestsSince afterwards, which
 * sorts the logged requests by kind and counts the items they fetched. The free functions at the
 * end read this process's memory counters and carry named figures from one process to another in a
 * text file.
 */
#include "BenchAccount.h"

#include <mapix.h>
#include <psapi.h>

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "ProfileSandbox.h"
#include "SyncClient.h"
#include "SyncedStore.h"
#include "common/ComPtr.h"

namespace Korvex::Test {

namespace {

// Widens each char by itself without decoding, so it is right for ASCII text only.
std::wstring WideText(const std::string &s) { return std::wstring(s.begin(), s.end()); }

bool ParseJson(const std::string &text, Json::Value &out)
{
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

// The kind of a recorded request, one word: its SOAP call, "zip", "fmt=<format>" or
// "<method>_<path>".
std::string KindOf(const Json::Value &record)
{
    if (record["call"].isString()) {
        return record["call"].asString();
    }
    const std::string path = record["path"].asString();
    const size_t fmt = path.find("fmt=");
    if (fmt != std::string::npos) {
        // In "/x?fmt=ics&id=5" the format starts at 7 and the next '&' is at 10, which leaves the
        // 3 characters "ics". Without a '&' the length is far too large and substr stops at the
        // end of the path.
        const std::string format = path.substr(fmt + 4, path.find('&', fmt) - fmt - 4);
        return format == "zip" ? "zip" : "fmt=" + format;
    }
    return record["method"].asString() + "_" + path.substr(0, path.find('?'));
}

// The ids of the list parameter in their order, empty without one. An entry may have a prefix that
// ends in a colon: "&list=7,ab:9&x=1" gives 7 and 9.
std::vector<long> ZipList(const std::string &path)
{
    std::vector<long> ids;
    const size_t at = path.find("&list=");
    if (at == std::string::npos) {
        return ids;
    }
    const std::string text = path.substr(at + 6, path.find('&', at + 6) - at - 6);
    for (size_t from = 0; from < text.size();) {
        // The last entry has no comma after it; the minimum ends it at the end of the text, and
        // from then passes the size and stops the loop.
        const size_t end = std::min(text.find(',', from), text.size());
        const std::string one = text.substr(from, end - from);
        const size_t colon = one.find(':');
        ids.push_back(std::atol(one.c_str() + (colon == std::string::npos ? 0 : colon + 1)));
        from = end + 1;
    }
    return ids;
}

}  // namespace

// Counts requests, not items: a zip download of 50 ids adds one.
int BenchAccount::Requests::Downloads() const
{
    int count = 0;
    for (const auto &[kind, n] : byKind) {
        count += kind == "zip" || kind.rfind("fmt=", 0) == 0 ? n : 0;
    }
    return count;
}

// A failed step leaves its reason in m_error and throws nothing. MAPI is initialized only for
// making the profile and released again, so later users start it themselves.
BenchAccount::BenchAccount()
{
    m_address = "bench-" + TestServer::UniqueSuffix() + "@example.test";
    ProfileSandbox::Clean();
    SyncClient::AllowSync();
    if (MAPIInitialize(nullptr) != S_OK) {
        m_error = "MAPIInitialize failed";
        return;
    }
    KvmsAccount account{WideText(m_address), L"Bench Owner", L"secret", GUID{}, 1};
    CoCreateGuid(&account.id);
    HRESULT hr = CreateKvmsProfile(m_server, m_dir.Path().wstring(), m_profile, account);
    if (SUCCEEDED(hr)) {
        // The interface lives in this inner block so that it is released before MAPIUninitialize.
        KvxPlatform::ComPtr<IProfAdmin> admin;
        hr = MAPIAdminProfiles(0, admin.Put());
        if (SUCCEEDED(hr)) {
            // Without MAPI_UNICODE in the flags the name is read as a char string, hence the cast
            // from the narrow text.
            hr = admin->SetDefaultProfile(reinterpret_cast<LPTSTR>(const_cast<char *>(m_profile.c_str())), 0);
        }
    }
    if (FAILED(hr)) {
        m_error = "the profile was not made: " + std::to_string(static_cast<unsigned long>(hr));
    }
    MAPIUninitialize();
}

// Starts MAPI again, since the constructor gave its own start back. The members are destroyed
// after this body, so the profile is deleted before the folder of its store file.
BenchAccount::~BenchAccount()
{
    if (MAPIInitialize(nullptr) == S_OK) {
        {
            KvxPlatform::ComPtr<IProfAdmin> admin;
            if (SUCCEEDED(MAPIAdminProfiles(0, admin.Put()))) {
                admin->DeleteProfile(reinterpret_cast<LPTSTR>(const_cast<char *>(m_profile.c_str())), 0);
            }
        }
        MAPIUninitialize();
    }
    ProfileSandbox::Clean();
}

bool BenchAccount::Generate(int count, int seed, long &first, long &last)
{
    const TestServer::Reply reply =
        m_server.Control(L"POST", L"/generate",
                         "{\"account\": \"" + m_address + "\", \"count\": " + std::to_string(count) +
                             ", \"seed\": " + std::to_string(seed) + "}");
    Json::Value made;
    if (reply.status != 200 || !ParseJson(reply.body, made)) {
        return false;
    }
    // An answer without whole-number ids gives 0 and -1, an empty range for a loop from first to
    // last. On a refusal both stay as the caller set them.
    first = made["first"].isIntegral() ? made["first"].asInt() : 0;
    last = made["last"].isIntegral() ? made["last"].asInt() : -1;
    return true;
}

// The ops go into the request as they are, so they must already be valid JSON.
std::string BenchAccount::Change(const std::string &ops)
{
    const TestServer::Reply reply =
        m_server.Control(L"POST", L"/change", "{\"account\": \"" + m_address + "\", \"ops\": " + ops + "}");
    return reply.status == 200 ? reply.body : std::string();
}

std::string BenchAccount::Mailbox() const
{
    return m_server.Control(L"GET", L"/mailbox?account=" + WideText(m_address)).body;
}

std::string BenchAccount::ServerToken() const
{
    Json::Value box;
    return ParseJson(Mailbox(), box) ? box["token"].asString() : std::string();
}

long BenchAccount::LastRequest() const { return RequestsSince(0).last; }

BenchAccount::Requests BenchAccount::RequestsSince(long request) const
{
    // last starts at the given number, so an unreadable answer or one without records returns zero
    // counts and a number that still serves for the next call.
    Requests out;
    out.last = request;
    Json::Value records;
    // Only this process's requests: other processes may use the same server meanwhile.
    const std::wstring query = L"/requests?since=" + std::to_wstring(request) + L"&agent=" + SyncedStore::AgentQuery();
    if (!ParseJson(m_server.Control(L"GET", query).body, records)) {
        return out;
    }
    for (const Json::Value &record : records["requests"]) {
        const std::string kind = KindOf(record);
        ++out.byKind[kind];
        ++out.total;
        out.last = std::max<long>(out.last, record["seq"].asInt());
        out.bytes += record["answer_size"].asUInt64();
        const std::string path = record["path"].asString();
        if (kind == "zip") {
            out.zipLists.push_back(ZipList(path));
            for (long id : out.zipLists.back()) {
                ++out.fetched[id];
            }
        } else if (kind.rfind("fmt=", 0) == 0 && path.find("&id=") != std::string::npos) {
            const std::string id = path.substr(path.find("&id=") + 4);
            const size_t colon = id.find(':');
            // A colon counts as the end of a prefix only before the next '&': "12:345" gives 345,
            // but "34&t=1:2" gives 34, because its colon belongs to another parameter.
            ++out.fetched[std::atol(id.c_str() + (colon == std::string::npos || colon > id.find('&') ? 0 : colon + 1))];
        }
    }
    return out;
}

double WorkingSetMb()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
}

// The peak covers the whole life of the process and never falls, so a phase measured on its own
// needs a process of its own.
double PeakWorkingSetMb()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

double PeakPrivateMb()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.PeakPagefileUsage) / (1024.0 * 1024.0);
}

// Names must be free of white space, because ReadFigures splits at it. Values keep the stream's
// default six significant digits: 1234567 is written as 1.23457e+06.
void WriteFigures(const std::wstring &file, const std::map<std::string, double> &figures)
{
    std::ofstream out{std::filesystem::path(file)};
    for (const auto &[name, value] : figures) {
        out << name << ' ' << value << '\n';
    }
}

// A missing file gives an empty map, and reading stops at the first pair that does not parse.
std::map<std::string, double> ReadFigures(const std::wstring &file)
{
    std::map<std::string, double> figures;
    std::ifstream in{std::filesystem::path(file)};
    std::string name;
    double value = 0;
    while (in >> name >> value) {
        figures[name] = value;
    }
    return figures;
}

}  // namespace Korvex::Test

// A configuration without UI that moves the local store file: a profile with the account service
// configured against the loopback test server, its store grown to 256 MB, three id-map files beside
// it, then moved back and forth between two folders by PR_KORVEX_KDB_MOVE_TO_PATH and
// ConfigureMsgService(0 values, no UI). Each round also copies the same four files with CopyFileW
// and deletes the originals with DeleteFileW (the raw cost of a move), and runs a configuration
// without a move (the fixed cost: the server logon and the profile writes). Prints the medians and
// the ratio of the move to the raw copy.
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PstProfile.h"
#include "ServiceProps.h"
#include "TestServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kStoreMegabytes = 256;
constexpr size_t kMapBytes = 8u << 20;
const char kProfile[] = "CfgBench";
const wchar_t *const kMaps[] = {L"CfgBench.idmv", L"CfgBench_GAL.idm", L"CfgBench_GAL2.idm"};

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The product's store folder setting, put back when the bench ends.
class StoreFolderSetting {
public:
    explicit StoreFolderSetting(const fs::path &folder)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Korvex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        DWORD size = sizeof m_old;
        m_had = RegQueryValueExW(m_key, L"KorvexKDBFolder", nullptr, nullptr, reinterpret_cast<BYTE *>(m_old), &size) ==
                ERROR_SUCCESS;
        Set(folder.wstring().c_str());
    }
    ~StoreFolderSetting()
    {
        if (m_had) {
            Set(m_old);
        } else {
            RegDeleteValueW(m_key, L"KorvexKDBFolder");
        }
        RegCloseKey(m_key);
    }

private:
    void Set(const wchar_t *text)
    {
        RegSetValueExW(m_key, L"KorvexKDBFolder", 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                       static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    }
    HKEY m_key = nullptr;
    wchar_t m_old[1024] = {};
    bool m_had = false;
};

void DeleteBenchProfile()
{
    LPPROFADMIN admin = nullptr;
    if (SUCCEEDED(MAPIAdminProfiles(0, &admin))) {
        admin->DeleteProfile(reinterpret_cast<LPTSTR>(const_cast<char *>(kProfile)), 0);
        admin->Release();
    }
}

// Grows the store file with a table of its own (a valid store the provider still opens).
bool GrowStore(const fs::path &store)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open16(store.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    std::string sql = "CREATE TABLE bench_fill(b BLOB); BEGIN;";
    for (int i = 0; i < kStoreMegabytes; ++i) {
        sql += "INSERT INTO bench_fill VALUES(randomblob(1048000));";
    }
    sql += "COMMIT;";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

std::vector<fs::path> BenchFiles(const fs::path &folder)
{
    std::vector<fs::path> files{folder / L"CfgBench.kdb"};
    for (const wchar_t *map : kMaps) {
        files.push_back(folder / map);
    }
    return files;
}

// CopyFileW of the four files to another folder and DeleteFileW of the originals, timed; then the
// copies are renamed back (not timed) so that the profile's store is where it was.
bool RawMove(const fs::path &from, const fs::path &to, double &seconds)
{
    const std::vector<fs::path> sources = BenchFiles(from);
    const std::vector<fs::path> targets = BenchFiles(to);
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!CopyFileW(sources[i].c_str(), targets[i].c_str(), FALSE) || !DeleteFileW(sources[i].c_str())) {
            return false;
        }
    }
    seconds = Seconds(start);
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!MoveFileExW(targets[i].c_str(), sources[i].c_str(), 0)) {
            return false;
        }
    }
    return true;
}

bool AllThere(const fs::path &folder)
{
    for (const fs::path &file : BenchFiles(folder)) {
        if (!fs::is_regular_file(file)) {
            return false;
        }
    }
    return true;
}

int Run(const fs::path &scratch)
{
    Korvex::Test::TestServer server;
    Korvex::Test::TestServer::Reply seeded = server.Control(
        L"POST", L"/seed", "{\"accounts\": [{\"name\": \"cfg-bench@example.test\", \"password\": \"bench-secret\"}]}");
    if (seeded.status != 200) {
        std::printf("the test server cannot be seeded\n");
        return 1;
    }
    StoreFolderSetting setting(scratch);
    DeleteBenchProfile();
    KvxPstTest::PstProfile profile{kProfile, "KVMS"};
    if (FAILED(profile.Create())) {
        std::printf("the profile cannot be made\n");
        return 1;
    }
    const std::wstring host = server.Host() + L":" + std::to_wstring(server.Port());
    SPropValue values[5] = {};
    values[0].ulPropTag = PR_KORVEX_SERVER_NAME;
    values[0].Value.lpszW = const_cast<wchar_t *>(host.c_str());
    values[1].ulPropTag = PR_KORVEX_EMAIL_ADDRESS;
    values[1].Value.lpszW = const_cast<wchar_t *>(L"cfg-bench@example.test");
    values[2].ulPropTag = PR_KORVEX_ENCRYPTED_PWD_W;
    values[2].Value.lpszW = const_cast<wchar_t *>(L"bench-secret");
    values[3].ulPropTag = PR_KORVEX_USE_SECURE_CONXN;
    values[3].Value.b = FALSE;
    values[4].ulPropTag = PR_KORVEX_PROXY_OPTION_SELECTION;
    values[4].Value.l = 1;
    HRESULT hr = profile.Configure(5, values);
    const fs::path home = scratch / L"Microsoft" / L"Outlook";
    const fs::path away = scratch / L"moved";
    if (FAILED(hr) || !fs::is_regular_file(home / L"CfgBench.kdb")) {
        std::printf("the account service cannot be configured: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    Clock::time_point start = Clock::now();
    if (!GrowStore(home / L"CfgBench.kdb")) {
        std::printf("the store cannot be grown\n");
        return 1;
    }
    const std::vector<char> map(kMapBytes, 'm');
    for (const wchar_t *name : kMaps) {
        std::ofstream(home / name, std::ios::binary).write(map.data(), static_cast<std::streamsize>(map.size()));
    }
    fs::create_directories(away);
    const auto total = [&] {
        uintmax_t bytes = 0;
        for (const fs::path &file : BenchFiles(home)) {
            bytes += fs::file_size(file);
        }
        return bytes;
    }();
    std::printf("store and maps: %.1f MB (made in %.1f s)\n", total / 1048576.0, Seconds(start));

    std::vector<double> moves, raws, fixed;
    fs::path here = home;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path there = here == home ? away : home;
        double raw = 0;
        if (!RawMove(here, there, raw)) {
            std::printf("the raw copy failed\n");
            return 1;
        }
        raws.push_back(raw);

        start = Clock::now();
        hr = profile.Configure(0, nullptr);
        fixed.push_back(Seconds(start));

        KvxPlatform::ComPtr<IProfSect> section = profile.ProviderSection();
        const std::wstring target = (there / L"CfgBench.kdb").wstring();
        SPropValue move{};
        move.ulPropTag = PR_KORVEX_KDB_MOVE_TO_PATH;
        move.Value.lpszW = const_cast<wchar_t *>(target.c_str());
        if (FAILED(hr) || FAILED(HrSetOneProp(section.Get(), &move))) {
            std::printf("round %d: the move cannot be asked for: 0x%08lx\n", round, static_cast<unsigned long>(hr));
            return 1;
        }
        section = {};
        start = Clock::now();
        hr = profile.Configure(0, nullptr);
        moves.push_back(Seconds(start));
        if (FAILED(hr) || !AllThere(there) || fs::exists(here / L"CfgBench.kdb")) {
            std::printf("round %d: the move failed: 0x%08lx\n", round, static_cast<unsigned long>(hr));
            return 1;
        }
        std::printf("round %d: move %.3f s, raw copy and delete %.3f s, configuration without a move %.3f s\n", round,
                    moves.back(), raw, fixed.back());
        here = there;
    }
    // The fixed cost (the module loads of the call, the server logon, the profile writes) is paid by
    // every configuration; what the move itself adds is printed beside the whole call.
    const double ratio = Median(moves) / Median(raws);
    const double own = (Median(moves) - Median(fixed)) / Median(raws);
    std::printf("median: move %.3f s, raw %.3f s, fixed %.3f s; move / raw = %.2f (goal 1.30): %s; "
                "(move - fixed) / raw = %.2f\n",
                Median(moves), Median(raws), Median(fixed), ratio, ratio <= 1.3 ? "met" : "MISSED", own);
    DeleteBenchProfile();
    return ratio <= 1.3 ? 0 : 2;
}

}  // namespace

int wmain()
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const fs::path scratch = fs::path(temp) / (L"kvx-cfg-bench-" + std::to_wstring(GetCurrentProcessId()));
    std::error_code error;
    fs::remove_all(scratch, error);
    fs::create_directories(scratch);
    if (FAILED(MAPIInitialize(nullptr))) {
        std::printf("MAPIInitialize failed\n");
        return 1;
    }
    const int result = Run(scratch);
    MAPIUninitialize();
    fs::remove_all(scratch, error);
    return result;
}

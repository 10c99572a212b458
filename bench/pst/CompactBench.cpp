// Compaction at full size: a store of 10,000 messages written in one transaction, 5,000 of them
// deleted, then compacted through the service sheet's "Compact Now" control. Prints the times, the
// file sizes, and whether every property of the 5,000 kept messages is the same afterwards (a digest
// of the property rows read with raw SQLite, before and after).
#include "com/CCompactControl.h"
#include "store/PropCodec.h"
#include "store/Store.h"
#include "store/StoreRegistry.h"

#include "db/SqlTransaction.h"

#include <mapitags.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 10000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// FNV-1a over every stored property and large value, in key order.
unsigned long long Digest(const std::filesystem::path &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    unsigned long long h = 1469598103934665603ULL;
    auto mix = [&h](const void *p, int n) {
        for (int i = 0; i < n; ++i) {
            h = (h ^ static_cast<const unsigned char *>(p)[i]) * 1099511628211ULL;
        }
    };
    for (const char *sql : {"SELECT oid, id, type, value FROM props ORDER BY oid, id",
                            "SELECT oid, id, data FROM bigprops ORDER BY oid, id"}) {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                const void *blob = sqlite3_column_blob(s, c);
                mix(blob, sqlite3_column_bytes(s, c));
            }
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return h;
}

}  // namespace

int wmain()
{
    const auto path = std::filesystem::temp_directory_path() / L"kvx-compact-bench.kdb";
    std::filesystem::remove(path);
    auto start = Clock::now();
    {
        auto store = KvxPst::StoreRegistry::Open(path, true, MAPIUID{{9}}, L"Bench");
        const int64_t folder = store->IpmOid();
        std::vector<int64_t> oids(kMessages);
        for (auto &oid : oids) {
            oid = store->ReserveOid();
        }
        const std::wstring body(700, L'x');
        {
            KvxPst::SqlTransaction txn(store->Db());
            for (int i = 0; i < kMessages; ++i) {
                store->InsertObject({oids[i], KvxPst::kNodeMessage, folder, 0, 1});
                store->WriteProp(oids[i], folder, PROP_ID(PR_SUBJECT_W),
                                 KvxPst::PropCodec::Text(L"Message " + std::to_wstring(i)));
                store->WriteProp(oids[i], folder, PROP_ID(PR_BODY_W), KvxPst::PropCodec::Text(body + std::to_wstring(i)));
                store->WriteProp(oids[i], folder, PROP_ID(PR_MESSAGE_FLAGS), KvxPst::PropCodec::Long(i % 3));
            }
            txn.Commit();
        }
        const double written = Seconds(start);
        start = Clock::now();
        {
            KvxPst::SqlTransaction txn(store->Db());
            for (int i = 0; i < kMessages; i += 2) {
                store->DeleteTree(oids[i]);
            }
            txn.Commit();
        }
        std::printf("write %d messages: %.2f s; delete %d: %.2f s\n", kMessages, written, kMessages / 2, Seconds(start));
    }
    const auto before = std::filesystem::file_size(path);
    const auto digestBefore = Digest(path);
    start = Clock::now();
    KvxPlatform::ComPtr<IMAPIControl> control(new KvxPst::CCompactControl(path));
    const HRESULT hr = control->Activate(0, 0);
    const double compacted = Seconds(start);
    const auto after = std::filesystem::file_size(path);
    const bool same = Digest(path) == digestBefore;
    std::printf("compact: %.2f s, hr 0x%08lx; file %llu -> %llu bytes; the kept messages %s\n", compacted,
                static_cast<unsigned long>(hr), static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(after), same ? "are unchanged" : "CHANGED");
    std::filesystem::remove(path);
    return SUCCEEDED(hr) && same && after < before ? 0 : 1;
}

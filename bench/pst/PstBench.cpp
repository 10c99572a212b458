// Creates 10,000 messages of 20 properties through the store provider, reads the whole contents
// table, and finds messages by a named property; then does the same with raw SQLite (one
// transaction per message, the same journal settings) and prints each time and the ratio.
#include "BenchStore.h"

#include <windows.h>
#include <mapiguid.h>
#include <mapispi.h>
#include <mapiutil.h>
#include <mapix.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using KvxPlatform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 10000;
constexpr int kProps = 20;
constexpr int kLookups = 200;
const GUID kOwnSet = {0x20022104, 0x6842, 0x430D, {0x8B, 0x9C, 0x87, 0x39, 0xBF, 0xDB, 0x91, 0x88}};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The 20 values of message i: the named server id, a subject, a class, times, numbers, bytes.
struct MessageValues {
    std::wstring subject, cls, from, to, topic;
    BYTE bytes[16];
    std::vector<SPropValue> values;
    MessageValues(int i, ULONG idTag)
    {
        subject = L"Subject of message " + std::to_wstring(i);
        cls = L"IPM.Note";
        from = L"sender" + std::to_wstring(i % 97) + L"@example.org";
        to = L"Recipient " + std::to_wstring(i % 13);
        topic = L"Topic " + std::to_wstring(i % 500);
        for (int k = 0; k < 16; ++k) {
            bytes[k] = static_cast<BYTE>(i + k);
        }
        auto add = [this](ULONG tag) -> SPropValue & {
            values.push_back(SPropValue{});
            values.back().ulPropTag = tag;
            return values.back();
        };
        add(idTag).Value.l = i;
        add(PR_SUBJECT_W).Value.lpszW = subject.data();
        add(PR_MESSAGE_CLASS_W).Value.lpszW = cls.data();
        add(PR_SENDER_EMAIL_ADDRESS_W).Value.lpszW = from.data();
        add(PR_DISPLAY_NAME_W).Value.lpszW = to.data();
        add(PR_CONVERSATION_TOPIC_W).Value.lpszW = topic.data();
        const ULONGLONG t = 132000000000000000ULL + static_cast<ULONGLONG>(i) * 10000000ULL;
        add(PR_MESSAGE_DELIVERY_TIME).Value.ft = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
        add(PR_CLIENT_SUBMIT_TIME).Value.ft = {static_cast<DWORD>(t - 5), static_cast<DWORD>(t >> 32)};
        add(PR_IMPORTANCE).Value.l = i % 3;
        add(PR_PRIORITY).Value.l = 0;
        add(PR_SENSITIVITY).Value.l = 0;
        add(PROP_TAG(PT_LONG, 0x3FDE)).Value.l = 65001;  // Internet code page
        add(PROP_TAG(PT_LONG, 0x3FFD)).Value.l = 1252;  // message code page
        add(PROP_TAG(PT_LONG, 0x1080)).Value.l = 256;  // icon index
        add(PROP_TAG(PT_LONG, 0x6601)).Value.l = i * 3;
        add(PROP_TAG(PT_LONG, 0x6602)).Value.l = i * 5;
        add(PROP_TAG(PT_BOOLEAN, 0x6603)).Value.b = i % 2;
        add(PROP_TAG(PT_DOUBLE, 0x6604)).Value.dbl = i * 0.5;
        add(PR_SEARCH_KEY).Value.bin = {16, bytes};
        add(PROP_TAG(PT_BINARY, 0x6605)).Value.bin = {16, bytes};
    }
};

struct Times {
    double create = 0, read = 0, find = 0, refind = 0;
};

Times Provider(const std::filesystem::path &path)
{
    Times t;
    KvxPstBench::Logon l = KvxPstBench::Open(path);
    if (!l.store) {
        std::printf("logon failed\n");
        return t;
    }
    IMsgStore *const store = l.store.Get();
    ComPtr<IMAPIFolder> folder = KvxPstBench::OpenFolder(store, PR_IPM_SUBTREE_ENTRYID);
    MAPINAMEID name{const_cast<GUID *>(&kOwnSet), MNID_ID, {0x8100}};
    LPMAPINAMEID names[] = {&name};
    LPSPropTagArray ids = nullptr;
    store->GetIDsFromNames(1, names, MAPI_CREATE, &ids);
    const ULONG idTag = CHANGE_PROP_TYPE(ids->aulPropTag[0], PT_LONG);
    MAPIFreeBuffer(ids);

    auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i) {
        MessageValues v(i, idTag);
        ComPtr<IMessage> m;
        folder->CreateMessage(nullptr, 0, m.Put());
        m->SetProps(kProps, v.values.data(), nullptr);
        if (FAILED(m->SaveChanges(0))) {
            std::printf("save %d failed\n", i);
        }
    }
    t.create = Seconds(start);

    start = Clock::now();
    ComPtr<IMAPITable> table;
    folder->GetContentsTable(MAPI_UNICODE, table.Put());
    SizedSPropTagArray(8, cols) = {8,
                                   {PR_ENTRYID, PR_SUBJECT_W, PR_SENDER_EMAIL_ADDRESS_W, PR_MESSAGE_DELIVERY_TIME,
                                    PR_IMPORTANCE, PR_MESSAGE_FLAGS, PR_MESSAGE_SIZE, idTag}};
    table->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0);
    size_t rows = 0;
    for (;;) {
        LPSRowSet set = nullptr;
        table->QueryRows(500, 0, &set);
        const ULONG n = set ? set->cRows : 0;
        rows += n;
        FreeProws(set);
        if (n == 0) {
            break;
        }
    }
    t.read = Seconds(start);
    if (rows != kMessages) {
        std::printf("read %u rows\n", static_cast<unsigned>(rows));
    }

    start = Clock::now();
    for (int k = 0; k < kLookups; ++k) {
        SPropValue value{};
        value.ulPropTag = idTag;
        value.Value.l = (k * 7919) % kMessages;
        SRestriction res{};
        res.rt = RES_PROPERTY;
        res.res.resProperty = {RELOP_EQ, idTag, &value};
        ComPtr<IMAPITable> lookup;
        folder->GetContentsTable(MAPI_UNICODE, lookup.Put());
        SizedSPropTagArray(1, one) = {1, {PR_ENTRYID}};
        lookup->SetColumns(reinterpret_cast<LPSPropTagArray>(&one), TBL_BATCH);
        lookup->Restrict(&res, 0);
        LPSRowSet set = nullptr;
        lookup->QueryRows(1, 0, &set);
        if (!set || set->cRows != 1) {
            std::printf("lookup %d failed\n", k);
        }
        FreeProws(set);
    }
    t.find = Seconds(start);

    // The same lookups on one table a client keeps open.
    start = Clock::now();
    ComPtr<IMAPITable> kept;
    folder->GetContentsTable(MAPI_UNICODE, kept.Put());
    SizedSPropTagArray(1, one) = {1, {PR_ENTRYID}};
    kept->SetColumns(reinterpret_cast<LPSPropTagArray>(&one), 0);
    for (int k = 0; k < kLookups; ++k) {
        SPropValue value{};
        value.ulPropTag = idTag;
        value.Value.l = (k * 104729) % kMessages;
        SRestriction res{};
        res.rt = RES_PROPERTY;
        res.res.resProperty = {RELOP_EQ, idTag, &value};
        kept->Restrict(&res, 0);
        LPSRowSet set = nullptr;
        kept->QueryRows(1, 0, &set);
        if (!set || set->cRows != 1) {
            std::printf("kept-table lookup %d failed\n", k);
        }
        FreeProws(set);
    }
    t.refind = Seconds(start);
    return t;
}

Times Raw(const std::filesystem::path &path)
{
    Times t;
    sqlite3 *db = nullptr;
    sqlite3_open16(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA encoding='UTF-16le'; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE msg (id INTEGER PRIMARY KEY, folder INTEGER);"
                     "CREATE TABLE prop (msg INTEGER, tag INTEGER, value, PRIMARY KEY (msg, tag)) WITHOUT ROWID;"
                     "CREATE INDEX prop_value ON prop (tag, value);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *msg = nullptr, *prop = nullptr, *read = nullptr, *find = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO msg (id, folder) VALUES (?1, 1)", -1, &msg, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO prop (msg, tag, value) VALUES (?1, ?2, ?3)", -1, &prop, nullptr);
    sqlite3_prepare_v2(db, "SELECT msg, tag, value FROM prop ORDER BY msg", -1, &read, nullptr);
    sqlite3_prepare_v2(db, "SELECT msg FROM prop WHERE tag = ?1 AND value = ?2", -1, &find, nullptr);
    const ULONG idTag = PROP_TAG(PT_LONG, 0x8000);

    auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i) {
        MessageValues v(i, idTag);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_int(msg, 1, i + 1);
        sqlite3_step(msg);
        sqlite3_reset(msg);
        for (const SPropValue &p : v.values) {
            sqlite3_bind_int(prop, 1, i + 1);
            sqlite3_bind_int64(prop, 2, p.ulPropTag);
            switch (PROP_TYPE(p.ulPropTag)) {
            case PT_UNICODE: sqlite3_bind_text16(prop, 3, p.Value.lpszW, -1, SQLITE_TRANSIENT); break;
            case PT_BINARY: sqlite3_bind_blob(prop, 3, p.Value.bin.lpb, p.Value.bin.cb, SQLITE_TRANSIENT); break;
            case PT_SYSTIME: sqlite3_bind_int64(prop, 3, (static_cast<LONGLONG>(p.Value.ft.dwHighDateTime) << 32) | p.Value.ft.dwLowDateTime); break;
            case PT_DOUBLE: sqlite3_bind_double(prop, 3, p.Value.dbl); break;
            case PT_BOOLEAN: sqlite3_bind_int(prop, 3, p.Value.b); break;
            default: sqlite3_bind_int(prop, 3, p.Value.l); break;
            }
            sqlite3_step(prop);
            sqlite3_reset(prop);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    t.create = Seconds(start);

    start = Clock::now();
    size_t values = 0;
    while (sqlite3_step(read) == SQLITE_ROW) {
        values += sqlite3_column_bytes(read, 2) > 0;
    }
    sqlite3_reset(read);
    t.read = Seconds(start);

    start = Clock::now();
    for (int k = 0; k < kLookups; ++k) {
        sqlite3_bind_int64(find, 1, idTag);
        sqlite3_bind_int(find, 2, (k * 7919) % kMessages);
        if (sqlite3_step(find) != SQLITE_ROW) {
            std::printf("raw lookup %d failed\n", k);
        }
        sqlite3_reset(find);
    }
    t.find = Seconds(start);
    t.refind = t.find;
    (void)values;
    for (sqlite3_stmt *s : {msg, prop, read, find}) {
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return t;
}

void Line(const char *what, double ours, double raw)
{
    std::printf("%-44s %9.3f s  raw %9.3f s  ratio %5.2f%s\n", what, ours, raw, raw > 0 ? ours / raw : 0.0,
                raw > 0 && ours / raw <= 3.0 ? "" : "  (above 3x)");
}

}  // namespace

int wmain()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    MAPIInitialize(nullptr);
    Times ours, raw;
    {
        KvxPstBench::Scratch scratch(L"kvx-pst-bench");
        ours = Provider(scratch.Dir() / L"store.kdb");
        raw = Raw(scratch.Dir() / L"raw.db");
    }
    std::printf("%d messages of %d properties, one transaction per message\n", kMessages, kProps);
    Line("create and save (each SaveChanges)", ours.create, raw.create);
    Line("contents table, all rows (8 columns)", ours.read, raw.read);
    std::printf("find by named property, %d lookups:\n", kLookups);
    Line("  new contents table, restrict, first row", ours.find, raw.find);
    Line("  restrict on an open table, first row", ours.refind, raw.refind);
    MAPIUninitialize();
    return 0;
}

// A search folder over 50,000 messages in five folders of the IPM subtree (one of them nested):
// a background, recursive search for a category (a substring of the multi-valued "Keywords"
// property), timed from SetSearchCriteria to fnevSearchComplete; then a raw SQLite query that finds
// the same rows in the same data, and the ratio.
#include "BenchStore.h"

#include "store/EntryId.h"
#include "store/MessageIO.h"
#include "store/PropCodec.h"
#include "store/Store.h"

#include "db/SqlTransaction.h"

#include <windows.h>
#include <mapiguid.h>
#include <mapispi.h>
#include <mapiutil.h>
#include <mapix.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using KvxPlatform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 50000;
constexpr int kFolders = 5;
constexpr int kBatch = 5000;
const GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const wchar_t kPattern[] = L"apollo";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The categories of message i: every tenth carries "Project Apollo" among others.
std::vector<std::wstring> Categories(int i)
{
    std::vector<std::wstring> out{i % 3 ? L"Red" : L"Blue", L"Week " + std::to_wstring(i % 52)};
    if (i % 10 == 0) {
        out.push_back(L"Project Apollo");
    }
    return out;
}

class CompleteSink final : public IMAPIAdviseSink {
public:
    CompleteSink() : m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CompleteSink() { CloseHandle(m_done); }
    HANDLE Done() const { return m_done; }
    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override
    {
        *ppv = riid == IID_IUnknown ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }   // lives on the bench's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION notifications) override
    {
        for (ULONG i = 0; i < count; ++i) {
            if (notifications[i].ulEventType == fnevSearchComplete) {
                SetEvent(m_done);
            }
        }
        return 0;
    }

private:
    HANDLE m_done;
};

ULONG KeywordsTag(IMAPIProp *object)
{
    MAPINAMEID name{const_cast<GUID *>(&kPublicStrings), MNID_STRING, {}};
    name.Kind.lpwstrName = const_cast<wchar_t *>(L"Keywords");
    LPMAPINAMEID names[] = {&name};
    LPSPropTagArray tags = nullptr;
    object->GetIDsFromNames(1, names, MAPI_CREATE, &tags);
    const ULONG tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_MV_UNICODE);
    MAPIFreeBuffer(tags);
    return tag;
}

// The messages written straight into the store file, a few large transactions (how they got
// there does not matter to the search).
void Populate(const std::filesystem::path &path, const MAPIUID &key, const std::vector<int64_t> &folders, ULONG keywords)
{
    using namespace KvxPst;
    auto store = Store::Open(path, false, key, L"");
    for (int first = 0; first < kMessages; first += kBatch) {
        std::vector<std::shared_ptr<MessageState>> batch;
        for (int i = first; i < first + kBatch; ++i) {
            auto m = MessageIO(*store).New(folders[i % folders.size()], kNodeMessage);
            m->props.Set(PROP_ID(PR_SUBJECT_W), PropCodec::Text(L"Message " + std::to_wstring(i)));
            m->props.Set(PROP_ID(PR_MESSAGE_CLASS_W), PropCodec::Text(L"IPM.Note"));
            auto categories = Categories(i);
            std::vector<LPWSTR> values;
            for (auto &c : categories) {
                values.push_back(c.data());
            }
            SPropValue v{};
            v.ulPropTag = keywords;
            v.Value.MVszW = {static_cast<ULONG>(values.size()), values.data()};
            Cell c;
            PropCodec::Encode(v, c);
            m->props.Set(PROP_ID(keywords), std::move(c));
            batch.push_back(m);
        }
        SqlTransaction txn(store->Db());
        for (auto &m : batch) {
            MessageIO(*store).Insert(*m);
        }
        txn.Commit();
    }
}

double Raw(const std::filesystem::path &path, size_t &found)
{
    sqlite3 *db = nullptr;
    sqlite3_open16(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA encoding='UTF-16le'; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE msg (id INTEGER PRIMARY KEY, folder INTEGER);"
                     "CREATE TABLE prop (msg INTEGER, tag INTEGER, value, PRIMARY KEY (msg, tag)) WITHOUT ROWID;"
                     "CREATE INDEX prop_value ON prop (tag, value);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *msg = nullptr, *prop = nullptr, *find = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO msg (id, folder) VALUES (?1, ?2)", -1, &msg, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO prop (msg, tag, value) VALUES (?1, ?2, ?3)", -1, &prop, nullptr);
    // The categories as one text, each on its own line.
    sqlite3_prepare_v2(db, "SELECT msg FROM prop WHERE tag = 1 AND value LIKE '%apollo%'", -1, &find, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kMessages; ++i) {
        sqlite3_bind_int(msg, 1, i + 1);
        sqlite3_bind_int(msg, 2, i % kFolders);
        sqlite3_step(msg);
        sqlite3_reset(msg);
        std::wstring joined;
        for (const auto &c : Categories(i)) {
            joined += c + L"\n";
        }
        sqlite3_bind_int(prop, 1, i + 1);
        sqlite3_bind_int(prop, 2, 1);
        sqlite3_bind_text16(prop, 3, joined.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(prop);
        sqlite3_reset(prop);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // A fresh connection, as the store's own reads the rows another connection wrote.
    for (sqlite3_stmt *s : {msg, prop, find}) {
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    sqlite3_open16(path.c_str(), &db);
    msg = prop = nullptr;
    sqlite3_prepare_v2(db, "SELECT msg FROM prop WHERE tag = 1 AND value LIKE '%apollo%'", -1, &find, nullptr);
    const auto start = Clock::now();
    found = 0;
    while (sqlite3_step(find) == SQLITE_ROW) {
        ++found;
    }
    const double seconds = Seconds(start);
    sqlite3_finalize(find);
    sqlite3_close(db);
    return seconds;
}

}  // namespace

int wmain()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    MAPIInitialize(nullptr);
    KvxPstBench::Scratch scratch(L"kvx-search-bench");
    const auto path = scratch.Dir() / L"store.kdb";
    double ours = 0;
    ULONG matches = 0;
    {
        KvxPstBench::Logon l = KvxPstBench::Open(path);
        if (!l.store) {
            std::printf("logon failed\n");
            return 1;
        }
        ComPtr<IMAPIFolder> ipm = KvxPstBench::OpenFolder(l.store.Get(), PR_IPM_SUBTREE_ENTRYID);
        std::vector<int64_t> folders;
        ComPtr<IMAPIFolder> parent = ipm;
        for (int f = 0; f < kFolders; ++f) {
            ComPtr<IMAPIFolder> folder;
            const std::wstring name = L"Folder " + std::to_wstring(f);
            (f == kFolders - 1 ? parent : ipm)
                ->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name.c_str())), nullptr,
                               nullptr, MAPI_UNICODE, folder.Put());
            LPSPropValue id = nullptr;
            HrGetOneProp(folder.Get(), PR_ENTRYID, &id);
            ULONG nid = 0;
            std::memcpy(&nid, id->Value.bin.lpb + 20, sizeof(nid));
            MAPIFreeBuffer(id);
            folders.push_back(KvxPst::EntryId::OidOf(nid));
            parent = folder;  // the last folder lies below the one before it
        }
        const ULONG keywords = KeywordsTag(ipm.Get());
        LPSPropValue record = nullptr;
        HrGetOneProp(l.store.Get(), PR_STORE_RECORD_KEY, &record);
        MAPIUID key;
        std::memcpy(&key, record->Value.bin.lpb, sizeof(key));
        MAPIFreeBuffer(record);
        Populate(path, key, folders, keywords);

        ComPtr<IMAPIFolder> finder = KvxPstBench::OpenFolder(l.store.Get(), PR_FINDER_ENTRYID);
        ComPtr<IMAPIFolder> search;
        finder->CreateFolder(FOLDER_SEARCH, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Apollo")), nullptr, nullptr,
                             MAPI_UNICODE, search.Put());
        LPSPropValue searchId = nullptr, ipmId = nullptr;
        HrGetOneProp(search.Get(), PR_ENTRYID, &searchId);
        HrGetOneProp(ipm.Get(), PR_ENTRYID, &ipmId);
        CompleteSink sink;
        ULONG connection = 0;
        l.store->Advise(searchId->Value.bin.cb, reinterpret_cast<LPENTRYID>(searchId->Value.bin.lpb), fnevSearchComplete,
                        &sink, &connection);
        SPropValue pattern{};
        pattern.ulPropTag = CHANGE_PROP_TYPE(keywords, PT_UNICODE);
        pattern.Value.lpszW = const_cast<wchar_t *>(kPattern);
        SRestriction res{};
        res.rt = RES_CONTENT;
        res.res.resContent = {FL_SUBSTRING | FL_IGNORECASE, keywords, &pattern};
        ENTRYLIST containers{1, &ipmId->Value.bin};
        const auto start = Clock::now();
        if (FAILED(search->SetSearchCriteria(&res, &containers, RESTART_SEARCH | RECURSIVE_SEARCH | BACKGROUND_SEARCH))) {
            std::printf("SetSearchCriteria failed\n");
        }
        if (WaitForSingleObject(sink.Done(), 600000) != WAIT_OBJECT_0) {
            std::printf("no fnevSearchComplete\n");
        }
        ours = Seconds(start);
        l.store->Unadvise(connection);
        ComPtr<IMAPITable> table;
        search->GetContentsTable(0, table.Put());
        table->GetRowCount(0, &matches);
        MAPIFreeBuffer(searchId);
        MAPIFreeBuffer(ipmId);
    }
    size_t found = 0;
    const double raw = Raw(scratch.Dir() / L"raw.db", found);
    std::printf("%d messages in %d folders, category substring \"%ls\"\n", kMessages, kFolders, kPattern);
    std::printf("%-44s %9.3f s  raw %9.3f s  ratio %5.2f\n", "search folder to fnevSearchComplete", ours, raw,
                raw > 0 ? ours / raw : 0.0);
    std::printf("matches %lu, raw rows %u%s\n", matches, static_cast<unsigned>(found),
                matches == found ? "" : "  (differ)");
    MAPIUninitialize();
    return 0;
}

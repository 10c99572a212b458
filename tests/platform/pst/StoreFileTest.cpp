// The store file itself: what opening refuses, and what survives closing it.
#include "PstFixture.h"

#include "store/Store.h"
#include "store/StoreError.h"

#include "db/SqlDatabase.h"

#include <fstream>

namespace KvxPstTest {
namespace {

// Puts foreign or damaged bytes at the fixture's store path and checks which error comes back,
// then checks that a valid store reads the same after it is reopened. Write replaces the whole
// file, and LogonResult tries to open it through the provider and gives back just the HRESULT.
// Tests that need a real store use the fixture's logon instead, and drop it by assigning an empty
// Logon before they cut or reopen the file.
class StoreFileTest : public PstTest {
protected:
    HRESULT LogonResult()
    {
        Logon l = Provider::Open(StorePath());
        return l.hr;
    }
    void Write(const std::string &bytes)
    {
        std::ofstream out(StorePath(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
};

TEST_F(StoreFileTest, ForeignFilesAreRefused)
{
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {{"empty", ""}, {"text", std::string(5000, 'x')}, {"zeros", std::string(8192, '\0')}};
    for (const auto &c : cases) {
        Write(c.bytes);
        const HRESULT hr = LogonResult();
        EXPECT_TRUE(hr == MAPI_E_CORRUPT_STORE || hr == MAPI_E_NOT_FOUND) << c.what << " " << std::hex << hr;
    }
}

TEST_F(StoreFileTest, AnotherSqliteDatabaseIsNotAStore)
{
    {
        // The inner scope destroys this connection before the logon, so the file is complete and
        // closed when the provider looks at it.
        KvxPst::SqlDatabase db(StorePath(), true);
        db.Exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    }
    EXPECT_EQ(MAPI_E_CORRUPT_STORE, LogonResult());
}

TEST_F(StoreFileTest, ATruncatedStoreIsRefused)
{
    {
        Logon &l = Open();
        ComPtr<IMAPIFolder> ipm = Ipm(l.store.Get());
        // Forty bodies of 20,000 characters make 800,000 characters, well above the 100,000 bytes
        // checked below, so halving the file cuts into stored data.
        const std::wstring body(20000, L'z');
        for (int i = 0; i < 40; ++i) {
            ComPtr<IMessage> m = NewMessage(ipm.Get());
            SPropValue v{};
            v.ulPropTag = PR_BODY_W;
            v.Value.lpszW = const_cast<wchar_t *>(body.c_str());
            Set(m.Get(), v);
            ASSERT_EQ(S_OK, m->SaveChanges(0));
        }
        ULONG flags = 0;
        l.store->StoreLogoff(&flags);
        m_logon = Logon();
    }
    // Fold the journal into the file, then cut the file in half.
    {
        // Opened directly once the logon is gone: rows still in the write-ahead log would
        // otherwise be missing from the file that is measured and cut.
        KvxPst::SqlDatabase db(StorePath(), false);
        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const auto size = std::filesystem::file_size(StorePath());
    ASSERT_GT(size, 100000u);
    std::filesystem::resize_file(StorePath(), size / 2);
    const HRESULT hr = LogonResult();
    EXPECT_TRUE(hr == MAPI_E_CORRUPT_STORE || hr == MAPI_E_NOT_FOUND) << std::hex << hr;
}

TEST_F(StoreFileTest, AMissingFileIsNotFoundWhenNotCreating)
{
    MAPIUID key{};
    try {
        KvxPst::Store::Open(StorePath(), false, key, L"x");
        ADD_FAILURE() << "opened a missing file";
    } catch (const KvxPst::StoreError &e) {
        EXPECT_EQ(MAPI_E_NOT_FOUND, e.Code());
    }
}

TEST_F(StoreFileTest, TheStoreKeepsItsKeyAndFoldersAcrossOpens)
{
    std::vector<BYTE> key, ipm;
    {
        Logon &l = Open();
        // Both values are kept in vectors, so they outlive the logon that is dropped next.
        key = Binary(l.store.Get(), PR_STORE_RECORD_KEY);
        ipm = Binary(l.store.Get(), PR_IPM_SUBTREE_ENTRYID);
        m_logon = Logon();
    }
    Logon &again = Open();
    EXPECT_EQ(key, Binary(again.store.Get(), PR_STORE_RECORD_KEY));
    EXPECT_EQ(ipm, Binary(again.store.Get(), PR_IPM_SUBTREE_ENTRYID));
    // The file keeps its journal in WAL mode.
    KvxPst::SqlDatabase db(StorePath(), false);
    KvxPst::SqlScope mode(db.Prepare("PRAGMA journal_mode"));
    ASSERT_TRUE(mode->Step());
    EXPECT_EQ(L"wal", std::wstring(mode->Text(0)));
}

}  // namespace
}  // namespace KvxPstTest

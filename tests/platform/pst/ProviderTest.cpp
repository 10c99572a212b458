// The provider's entry point, logons, the store object's own properties and the fixed folders.
#include "PstFixture.h"

#include "KvxMapiStoreProvider.h"

#include <mapiguid.h>
#include <mspst.h>

#include <cstring>

namespace KvxPstTest {
namespace {

const MAPIUID kPstUid = {MSPST_UID_PROVIDER};

class ProviderTest : public PstTest {};

TEST_F(ProviderTest, EntryPointGivesAProviderWithTheFastShutdownInterface)
{
    ComPtr<IMSProvider> provider = Provider::Create();
    ASSERT_TRUE(provider);
    ComPtr<IMAPIProviderShutdown> shutdown;
    ASSERT_EQ(S_OK, provider->QueryInterface(IID_IMAPIProviderShutdown, reinterpret_cast<void **>(shutdown.Put())));
    EXPECT_EQ(S_OK, shutdown->QueryFastShutdown());
    EXPECT_EQ(S_OK, shutdown->NotifyProcessShutdown());
    EXPECT_EQ(S_OK, shutdown->DoFastShutdown());
    ULONG flags = 1;
    EXPECT_EQ(S_OK, provider->Shutdown(&flags));

    ULONG version = 0;
    IMSProvider *old = nullptr;
    EXPECT_EQ(MAPI_E_VERSION, Provider::Entry()(nullptr, nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                                0, 0x00010000, &version, &old));
    EXPECT_EQ(nullptr, old);
}

TEST_F(ProviderTest, LogonCreatesTheStoreWithItsFixedFolders)
{
    Logon &l = Open();
    ASSERT_TRUE(l.store && l.logon);
    EXPECT_TRUE(std::filesystem::exists(StorePath()));
    ASSERT_EQ(1u, l.support->ProviderUids().size());
    EXPECT_EQ(0, std::memcmp(&l.support->ProviderUids()[0], Binary(l.store.Get(), PR_STORE_RECORD_KEY).data(), 16));

    ComPtr<IMAPIFolder> ipm = Ipm(l.store.Get());
    EXPECT_EQ(L"Top of Personal Folders", Text(ipm.Get(), PR_DISPLAY_NAME_W));
    ComPtr<IMAPIFolder> trash = OpenFolder(l.store.Get(), Binary(l.store.Get(), PR_IPM_WASTEBASKET_ENTRYID));
    EXPECT_EQ(L"Deleted Items", Text(trash.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(Binary(ipm.Get(), PR_ENTRYID), Binary(trash.Get(), PR_PARENT_ENTRYID));
    ComPtr<IMAPIFolder> finder = OpenFolder(l.store.Get(), Binary(l.store.Get(), PR_FINDER_ENTRYID));
    EXPECT_EQ(L"Finder", Text(finder.Get(), PR_DISPLAY_NAME_W));
    Buffer<SPropValue> hidden;
    ASSERT_EQ(S_OK, HrGetOneProp(finder.Get(), PR_ATTR_HIDDEN, &hidden));
    EXPECT_TRUE(hidden->Value.b);

    ULONG type = 0;
    ComPtr<IMAPIFolder> root;
    ASSERT_EQ(S_OK, l.store->OpenEntry(0, nullptr, nullptr, 0, &type, reinterpret_cast<LPUNKNOWN *>(root.Put())));
    EXPECT_EQ(static_cast<ULONG>(MAPI_FOLDER), type);
    EXPECT_EQ(FOLDER_ROOT, Long(root.Get(), PR_FOLDER_TYPE));
    EXPECT_EQ(Binary(root.Get(), PR_ENTRYID), Binary(ipm.Get(), PR_PARENT_ENTRYID));
    EXPECT_EQ(Binary(root.Get(), PR_ENTRYID), Binary(finder.Get(), PR_PARENT_ENTRYID));
}

TEST_F(ProviderTest, StoreAnswersItsIdentity)
{
    Logon &l = Open();
    IMsgStore *store = l.store.Get();
    const auto key = Binary(store, PR_STORE_RECORD_KEY);
    ASSERT_EQ(16u, key.size());
    EXPECT_EQ(key, Binary(store, PR_RECORD_KEY));
    EXPECT_EQ(key, Binary(store, PR_MAPPING_SIGNATURE));
    EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<const BYTE *>(&kPstUid), reinterpret_cast<const BYTE *>(&kPstUid) + 16),
              Binary(store, PR_MDB_PROVIDER));

    // The entry id as MAPI hands it out: wrapped around provider UID, two bytes, the file's path.
    const auto eid = Binary(store, PR_ENTRYID);
    const auto prefix = SupportDouble::WrapPrefix();
    ASSERT_GT(eid.size(), prefix.size() + 22);
    ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), eid.begin()));
    const BYTE *inner = eid.data() + prefix.size();
    EXPECT_EQ(0, std::memcmp(inner + 4, &kPstUid, 16));
    EXPECT_EQ(StorePath().wstring(), std::wstring(reinterpret_cast<const wchar_t *>(inner + 22)));
    EXPECT_EQ(eid, Binary(store, PR_STORE_ENTRYID));

    const LONG mask = Long(store, PR_STORE_SUPPORT_MASK);
    EXPECT_TRUE(mask & STORE_UNICODE_OK);
    EXPECT_TRUE(mask & STORE_ITEMPROC);
    EXPECT_TRUE(mask & STORE_MODIFY_OK);
    const LONG valid = Long(store, PR_VALID_FOLDER_MASK);
    EXPECT_EQ(FOLDER_IPM_SUBTREE_VALID | FOLDER_IPM_WASTEBASKET_VALID | FOLDER_FINDER_VALID, valid);
    EXPECT_EQ(StorePath().wstring(), Text(store, PROP_TAG(PT_UNICODE, PROP_ID(PR_PST_PATH))));
    Buffer<SPropValue> path;
    ASSERT_EQ(S_OK, HrGetOneProp(store, PR_PST_PATH, &path));
    EXPECT_STREQ(StorePath().string().c_str(), path->Value.lpszA);
    EXPECT_EQ(L"Personal Folders", Text(store, PR_DISPLAY_NAME_W));
    EXPECT_EQ(MAPI_STORE, Long(store, PR_OBJECT_TYPE));
}

// The profile's PR_MDB_PROVIDER (what the system writes for MAPI's stores table) changes neither
// the store's entry ids nor what the store reports: its entry ids carry the provider's own
// identifier, and the path follows the identifier the store reports. Only the system's SetProps
// on the store gives it another one.
TEST_F(ProviderTest, EntryIdsCarryTheProvidersOwnIdentifierWhateverTheProfileSays)
{
    const GUID system = {0xD00FDE68, 0x3E80, 0x4F8C, {0x89, 0x9D, 0xD9, 0xDD, 0x16, 0xBA, 0x7D, 0x1D}};
    ComPtr<IMSProvider> provider = Provider::Create();
    auto *support = new SupportDouble();
    support->SetPath(StorePath().wstring());
    SPropValue mdb{};
    mdb.ulPropTag = PR_MDB_PROVIDER;
    mdb.Value.bin = {sizeof(GUID), reinterpret_cast<LPBYTE>(const_cast<GUID *>(&system))};
    support->SetSectionProp(mdb);
    IMSLogon *logon = nullptr;
    IMsgStore *raw = nullptr;
    ASSERT_EQ(S_OK, provider->Logon(support, 0, nullptr, 0, nullptr, kLogonFlags, nullptr, nullptr, nullptr, nullptr,
                                    &logon, &raw));
    ComPtr<IMSLogon> logonRef(logon);
    ComPtr<IMsgStore> store(raw);
    support->Release();
    const auto uid = Binary(store.Get(), PR_MDB_PROVIDER);
    ASSERT_EQ(16u, uid.size());
    EXPECT_EQ(0, std::memcmp(uid.data(), &kPstUid, 16));
    // The file mapper finds the path two bytes after the reported identifier in the store's id.
    const auto prefix = SupportDouble::WrapPrefix();
    for (ULONG tag : {PR_ENTRYID, PR_STORE_ENTRYID}) {
        const auto eid = Binary(store.Get(), tag);
        ASSERT_GT(eid.size(), prefix.size() + 22);
        EXPECT_EQ(0, std::memcmp(eid.data() + prefix.size() + 4, &kPstUid, 16));
        EXPECT_EQ(eid.end(), std::search(eid.begin(), eid.end(), reinterpret_cast<const BYTE *>(&system),
                                         reinterpret_cast<const BYTE *>(&system) + 16));
        auto at = std::search(eid.begin(), eid.end(), uid.begin(), uid.end());
        ASSERT_NE(eid.end(), at);
        EXPECT_EQ(StorePath().wstring(), std::wstring(reinterpret_cast<const wchar_t *>(&*(at + 18))));
    }

    // The system's own identifier set on the store: effective at once, and kept in the file.
    mdb.Value.bin = {sizeof(GUID), reinterpret_cast<LPBYTE>(const_cast<GUID *>(&system))};
    Set(store.Get(), mdb);
    EXPECT_EQ(0, std::memcmp(Binary(store.Get(), PR_MDB_PROVIDER).data(), &system, 16));
    store = {};
    logonRef = {};
    Logon again = Provider::Open(StorePath());
    EXPECT_EQ(0, std::memcmp(Binary(again.store.Get(), PR_MDB_PROVIDER).data(), &system, 16));
}

TEST_F(ProviderTest, StoreSetPropsAreEffectiveAtOnceAndKept)
{
    {
        Logon &l = Open();
        SPropValue v{};
        v.ulPropTag = PR_DISPLAY_NAME_W;
        v.Value.lpszW = const_cast<wchar_t *>(L"Mailbox - Ann");
        Set(l.store.Get(), v);
        SPropValue info{};
        std::vector<BYTE> olfi(80, 0);
        olfi[0] = 1;
        info.ulPropTag = 0x7C070102;
        info.Value.bin = {80, olfi.data()};
        Set(l.store.Get(), info);
        SizedSPropTagArray(1, gone) = {1, {PR_DISPLAY_NAME_W}};
        EXPECT_EQ(L"Mailbox - Ann", Text(l.store.Get(), PR_DISPLAY_NAME_W));
        LPSPropProblemArray problems = nullptr;
        SizedSPropTagArray(1, computed) = {1, {PR_ENTRYID}};
        ASSERT_EQ(S_OK, l.store->DeleteProps(reinterpret_cast<LPSPropTagArray>(&computed), &problems));
        ASSERT_NE(nullptr, problems);
        EXPECT_EQ(MAPI_E_COMPUTED, problems->aProblem[0].scode);
        MAPIFreeBuffer(problems);
        (void)gone;
        m_logon = Logon();
    }
    Logon &again = Open();
    EXPECT_EQ(L"Mailbox - Ann", Text(again.store.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(80u, Binary(again.store.Get(), 0x7C070102).size());
    SizedSPropTagArray(1, tags) = {1, {0x7C070102}};
    ASSERT_EQ(S_OK, again.store->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(again.store.Get(), 0x7C070102));
}

TEST_F(ProviderTest, SpoolerLogonSharesTheFile)
{
    Logon &l = Open();
    Logon spooler = Provider::Open(StorePath(), kLogonFlags, true);
    ASSERT_EQ(S_OK, spooler.hr);
    EXPECT_EQ(Binary(l.store.Get(), PR_STORE_RECORD_KEY), Binary(spooler.store.Get(), PR_STORE_RECORD_KEY));
    ULONG equal = 0;
    const auto a = Binary(l.store.Get(), PR_ENTRYID);
    const auto b = Binary(spooler.store.Get(), PR_ENTRYID);
    const size_t skip = SupportDouble::WrapPrefix().size();
    ASSERT_EQ(S_OK, l.provider->CompareStoreIDs(static_cast<ULONG>(a.size() - skip), (LPENTRYID)(a.data() + skip),
                                                static_cast<ULONG>(b.size() - skip), (LPENTRYID)(b.data() + skip), 0,
                                                &equal));
    EXPECT_TRUE(equal);
}

TEST_F(ProviderTest, CompareStoreIdsTellsFilesApart)
{
    ComPtr<IMSProvider> provider = Provider::Create();
    auto id = [](const wchar_t *path) {
        std::vector<BYTE> v(22, 0);
        std::memcpy(v.data() + 4, &kPstUid, 16);
        const auto *p = reinterpret_cast<const BYTE *>(path);
        v.insert(v.end(), p, p + (wcslen(path) + 1) * 2);
        return v;
    };
    struct Case {
        const wchar_t *a;
        const wchar_t *b;
        ULONG equal;
    } cases[] = {{L"C:\\a\\x.kdb", L"c:\\A\\X.KDB", 1}, {L"C:\\a\\x.kdb", L"C:\\a\\y.kdb", 0}};
    for (const auto &c : cases) {
        auto a = id(c.a), b = id(c.b);
        ULONG result = 7;
        ASSERT_EQ(S_OK, provider->CompareStoreIDs(static_cast<ULONG>(a.size()), (LPENTRYID)a.data(),
                                                  static_cast<ULONG>(b.size()), (LPENTRYID)b.data(), 0, &result));
        EXPECT_EQ(c.equal, result) << static_cast<const void *>(c.a);
    }
    BYTE junk[6] = {};
    ULONG result = 0;
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, provider->CompareStoreIDs(6, (LPENTRYID)junk, 6, (LPENTRYID)junk, 0, &result));
}

TEST_F(ProviderTest, LogonWithoutAPathIsUnconfigured)
{
    ComPtr<IMSProvider> provider = Provider::Create();
    auto *support = new SupportDouble();
    IMSLogon *logon = nullptr;
    IMsgStore *store = nullptr;
    EXPECT_EQ(MAPI_E_UNCONFIGURED, provider->Logon(support, 0, nullptr, 0, nullptr, kLogonFlags, nullptr, nullptr,
                                                   nullptr, nullptr, &logon, &store));
    EXPECT_EQ(nullptr, logon);
    EXPECT_EQ(nullptr, store);
    support->Release();
}

TEST_F(ProviderTest, LogonWithoutWriteAccessIsReadOnly)
{
    {
        Open();
        m_logon = Logon();
    }
    Logon l = Provider::Open(StorePath(), MDB_NO_DIALOG | MDB_OST_LOGON_UNICODE);
    ASSERT_EQ(S_OK, l.hr);
    ComPtr<IMAPIFolder> ipm;
    ULONG type = 0;
    const auto eid = Binary(l.store.Get(), PR_IPM_SUBTREE_ENTRYID);
    ASSERT_EQ(S_OK, l.store->OpenEntry(static_cast<ULONG>(eid.size()), (LPENTRYID)eid.data(), nullptr, MAPI_BEST_ACCESS,
                                       &type, reinterpret_cast<LPUNKNOWN *>(ipm.Put())));
    ComPtr<IMessage> message;
    EXPECT_EQ(MAPI_E_NO_ACCESS, ipm->CreateMessage(nullptr, 0, message.Put()));
}

TEST_F(ProviderTest, LogoffLeavesTheObjectsUnusable)
{
    Logon &l = Open();
    ComPtr<IMAPIFolder> ipm = Ipm(l.store.Get());
    ULONG flags = 0;
    ASSERT_EQ(S_OK, l.logon->Logoff(&flags));
    Buffer<SPropValue> v;
    EXPECT_EQ(MAPI_E_INVALID_OBJECT, HrGetOneProp(ipm.Get(), PR_DISPLAY_NAME_W, &v));
    LPVOID status = nullptr;
    EXPECT_EQ(MAPI_E_NO_SUPPORT, l.logon->OpenStatusEntry(nullptr, 0, &flags, &status));
}

}  // namespace
}  // namespace KvxPstTest

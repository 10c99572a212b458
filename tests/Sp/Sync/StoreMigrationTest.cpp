// The local store's migration at logon: version tags compared part by part, the steps between the
// tag and the code run in order with the tag written after each, a busy lock, and what the steps
// leave in a store (flags, the forced initial sync, change records written once, completed
// contacts and lists, notes folders ready for upload).
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <stdexcept>
#include <thread>

#include "ChangeStoreFixture.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/MapiUtil.h"
#include "RegistrySandbox.h"
#include "Sync/CheckSetMigrateKDB.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

std::vector<std::wstring> g_ran;
const wchar_t *g_breakAfter = nullptr;

void RecordStep(const wchar_t *version)
{
    g_ran.emplace_back(version);
    if (g_breakAfter && wcscmp(version, g_breakAfter) == 0) {
        g_breakAfter = nullptr;
        // The process ends here; what the steps wrote stays.
        throw std::runtime_error("ended after a step");
    }
}

class StoreMigration : public ChangeStoreTest {
protected:
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        g_ran.clear();
        g_breakAfter = nullptr;
        SetMigrationStepHook(RecordStep);
    }
    void TearDown() override
    {
        SetMigrationStepHook(nullptr);
        ChangeStoreTest::TearDown();
    }
    ULONG VersionTag() const { return Tag(NamedProps::PR_KORVEX_KDB_VERSION, PT_UNICODE); }
    void SetVersion(const wchar_t *version)
    {
        SPropValue v{};
        v.ulPropTag = VersionTag();
        v.Value.lpszW = const_cast<wchar_t *>(version);
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
    }
    std::wstring Version() { return P::Text(StoreP(), VersionTag()); }
    bool StoreFlag(NamedProps::PropIdx index)
    {
        return P::Long(StoreP(), Tag(index, PT_BOOLEAN)) != 0 &&
               P::PropError(StoreP(), Tag(index, PT_BOOLEAN)) == S_OK;
    }
    // A folder of the container class below the IPM subtree.
    ComPtr<IMAPIFolder> ClassFolder(const std::wstring &name, const wchar_t *containerClass, long serverId)
    {
        ComPtr<IMAPIFolder> folder = Folder(m_ipm.Get(), name, serverId);
        P::SetText(folder.Get(), PR_CONTAINER_CLASS_W, containerClass);
        EXPECT_EQ(S_OK, folder->SaveChanges(KEEP_OPEN_READWRITE));
        return folder;
    }
    size_t RecordsOf(const Bytes &object, long op)
    {
        size_t n = 0;
        for (const Stored &s : StoredRecords()) {
            n += s.object == object && s.op == op ? 1 : 0;
        }
        return n;
    }
    std::wstring LockName()
    {
        Bytes key = P::Binary(StoreP(), PR_STORE_RECORD_KEY);
        GUID guid{};
        memcpy(&guid, key.data(), sizeof guid);
        wchar_t text[40] = {};
        StringFromGUID2(guid, text, 40);
        return std::wstring(L"KdbMigrationLock") + text;
    }
};

TEST_F(StoreMigration, VersionTagsAreComparedAsNumbersPartByPart)
{
    struct Case {
        const wchar_t *a;
        const wchar_t *b;
        int order;  // 2: a is no version
    } cases[] = {
        {L"1.7.0.3", L"1.8.0.1", -1}, {L"1.10.0.0", L"1.8.0.1", 1}, {L"1.8", L"1.8.0.0", 0},
        {L"1.8.0.1.5", L"1.8.0.1", 1}, {L"1.8.0.1", L"1.8.0.1", 0}, {L"abc", L"1.8.0.1", 2},
        {L"", L"1.8.0.1", 2},         {L"1..0.0", L"1.8.0.1", 2},  {L"1.8.0.", L"1.8.0.1", 2},
        {L"-1.0.0.0", L"1.8.0.1", 2}, {L"1.8.0.1x", L"1.8.0.1", 2}, {L"99999999999.0", L"1.8.0.1", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.a, c.a + wcslen(c.a)));
        std::vector<unsigned long> a;
        std::vector<unsigned long> b;
        ASSERT_TRUE(ParseKDBVersion(c.b, b));
        if (c.order == 2) {
            EXPECT_FALSE(ParseKDBVersion(c.a, a));
            continue;
        }
        ASSERT_TRUE(ParseKDBVersion(c.a, a));
        const int found = CompareKDBVersions(a, b);
        EXPECT_EQ(c.order, found < 0 ? -1 : found > 0 ? 1 : 0);
    }
    EXPECT_STREQ(L"1.8.0.1", MigrationCodeVersion(true));
    EXPECT_STREQ(L"1.7.0.3", MigrationCodeVersion(false));
}

TEST_F(StoreMigration, TheStepsBetweenTheTagAndTheCodeRunInOrderAndTheCodeIsStamped)
{
    using Steps = std::vector<std::wstring>;
    struct Case {
        const wchar_t *stored;  // null: no tag
        bool kxs8;
        HRESULT result;
        Steps steps;
        const wchar_t *after;
    } cases[] = {
        {L"1.6.0.0", true, S_OK, {L"1.6.1.0", L"1.7.0.0", L"1.7.0.1", L"1.7.0.2", L"1.7.0.3", L"1.8.0.0", L"1.8.0.1"},
         L"1.8.0.1"},
        {L"1.7.0.0", true, S_OK, {L"1.7.0.1", L"1.7.0.2", L"1.7.0.3", L"1.8.0.0", L"1.8.0.1"}, L"1.8.0.1"},
        {L"1.7.0.0", false, S_OK, {L"1.7.0.1", L"1.7.0.2", L"1.7.0.3"}, L"1.7.0.3"},
        {L"1.8.0.1", false, S_OK, {}, L"1.8.0.1"},
        {L"1.7.0.3", false, S_OK, {}, L"1.7.0.3"},
        {L"1.10.0.0", true, S_OK, {}, L"1.10.0.0"},
        {L"1.8", true, S_OK, {L"1.8.0.1"}, L"1.8.0.1"},
        {nullptr, true, E_FAIL, {}, L"1.8.0.1"},
        {L"abc", true, E_FAIL, {}, L"abc"},
        {L"", true, E_FAIL, {}, L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? std::string(c.stored, c.stored + wcslen(c.stored)) : std::string("no tag"));
        g_ran.clear();
        SizedSPropTagArray(1, tag) = {1, {VersionTag()}};
        StoreP()->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tag), nullptr);
        if (c.stored) {
            SetVersion(c.stored);
        }
        EXPECT_EQ(c.result, CheckSetMigrateKDB(StoreP(), c.kxs8));
        EXPECT_EQ(c.steps, g_ran);
        EXPECT_EQ(std::wstring(c.after), Version());
    }
    // A tag of another type is left as it is.
    SPropValue number{};
    number.ulPropTag = PROP_TAG(PT_LONG, PROP_ID(VersionTag()));
    number.Value.l = 17;
    SizedSPropTagArray(1, tag) = {1, {VersionTag()}};
    StoreP()->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tag), nullptr);
    ASSERT_EQ(S_OK, StoreP()->SetProps(1, &number, nullptr));
    g_ran.clear();
    EXPECT_EQ(E_FAIL, CheckSetMigrateKDB(StoreP(), true));
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(17, P::Long(StoreP(), number.ulPropTag));
    EXPECT_EQ(E_INVALIDARG, CheckSetMigrateKDB(nullptr, true));
}

TEST_F(StoreMigration, ABusyLockSkipsTheCheckWithoutStamping)
{
    SetVersion(L"1.7.0.0");
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::wstring name = LockName();
    // Another process's migration of the store holds its lock.
    std::thread other([&] {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
        SetEvent(held);
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    WaitForSingleObject(held, INFINITE);
    EXPECT_EQ(S_FALSE, CheckSetMigrateKDB(StoreP(), true));
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(L"1.7.0.0", Version());
    SetEvent(release);
    other.join();
    CloseHandle(held);
    CloseHandle(release);
    // Once it is free the check runs.
    EXPECT_EQ(S_OK, CheckSetMigrateKDB(StoreP(), false));
    EXPECT_EQ(L"1.7.0.3", Version());
}

TEST_F(StoreMigration, TheFlagStepsAndTheTokenStepPrepareTheNextSyncs)
{
    SPropValue values[2] = {};
    values[0].ulPropTag = Tag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
    values[0].Value.i = 2;
    values[1].ulPropTag = Tag(NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    values[1].Value.lpszW = const_cast<wchar_t *>(L"4711");
    ASSERT_EQ(S_OK, StoreP()->SetProps(2, values, nullptr));
    ASSERT_EQ(S_OK, RunMigrationSteps(StoreP(), L"1.1.0.0", L"1.6.1.0"));
    EXPECT_EQ((std::vector<std::wstring>{L"1.2.0.0", L"1.3.0.0", L"1.5.0.0", L"1.5.0.1", L"1.6.0.0", L"1.6.1.0"}), g_ran);
    EXPECT_TRUE(StoreFlag(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS));
    EXPECT_TRUE(StoreFlag(NamedProps::PR_KORVEX_SYNC_CHAT_FOLDER));
    EXPECT_TRUE(StoreFlag(NamedProps::PR_KORVEX_SYNC_CONTACTS_FOLDER));
    EXPECT_TRUE(StoreFlag(NamedProps::PR_STORE_HAS_BEEN_INITIALISED));
    // The token is kept under the store's own name; the sync state is gone.
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(StoreP(), values[0].ulPropTag));
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(StoreP(), values[1].ulPropTag));
    std::wstring name = L"MigrationLastSyncToken_";
    for (BYTE b : P::Binary(StoreP(), PR_RECORD_KEY)) {
        wchar_t two[3];
        swprintf(two, 3, L"%02X", b);
        name += two;
    }
    wchar_t token[32] = {};
    DWORD size = sizeof token;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, kProductKey, name.c_str(), RRF_RT_REG_SZ, nullptr, token, &size));
    EXPECT_STREQ(L"4711", token);
    EXPECT_EQ(E_INVALIDARG, RunMigrationSteps(StoreP(), nullptr, L"1.8.0.1"));
    EXPECT_EQ(E_INVALIDARG, RunMigrationSteps(StoreP(), L"1.8", nullptr));
}

TEST_F(StoreMigration, TheFirstStepRecordsTasksListsAndBirthdaysOnce)
{
    ComPtr<IMAPIFolder> contacts = ClassFolder(L"People", L"IPF.Contact", 7);
    ComPtr<IMAPIFolder> tasks = ClassFolder(L"Todo", L"IPF.Task", 15);
    ComPtr<IMAPIFolder> deep = Folder(tasks.Get(), L"Deeper", 0);
    const Bytes task = Message(tasks.Get(), L"new task", 0, L"IPM.Task");
    const Bytes oldTask = Message(tasks.Get(), L"known task", 300, L"IPM.Task");
    const Bytes list = Message(contacts.Get(), L"new list", 0, L"IPM.DistList");
    const Bytes birthday = Message(contacts.Get(), L"birthday", 301, L"IPM.Contact");
    const Bytes plain = Message(contacts.Get(), L"plain", 302, L"IPM.Contact");
    const Bytes hidden = Message(deep.Get(), L"in a folder below", 0, L"IPM.Task");
    ComPtr<IMessage> b = P::OpenMessage(StoreP(), birthday);
    SPropValue day{};
    day.ulPropTag = PR_BIRTHDAY;
    day.Value.ft = {0x12345678, 0x01C00000};
    ASSERT_EQ(S_OK, b->SetProps(1, &day, nullptr));
    ASSERT_EQ(S_OK, b->SaveChanges(KEEP_OPEN_READWRITE));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(S_OK, RunMigrationSteps(StoreP(), L"1.0.0.0", L"1.1.0.0"));
        EXPECT_EQ(1u, RecordsOf(task, CO_Create));
        EXPECT_EQ(1u, RecordsOf(list, CO_Create));
        EXPECT_EQ(1u, RecordsOf(hidden, CO_Create));
        EXPECT_EQ(1u, RecordsOf(birthday, CO_Edit));
        EXPECT_EQ(0u, RecordsOf(oldTask, CO_Create) + RecordsOf(plain, CO_Edit) + RecordsOf(plain, CO_Create));
    }
}

TEST_F(StoreMigration, ContactsAndListsOfEveryContactFolderAreCompleted)
{
    ComPtr<IMAPIFolder> first = ClassFolder(L"Address Book A", L"IPF.Contact", 7);
    ComPtr<IMAPIFolder> second = ClassFolder(L"More", L"ipf.contact", 400);
    ComPtr<IMAPIFolder> mail = ClassFolder(L"Mail", L"IPF.Note", 401);
    const Bytes one = Message(first.Get(), L"one", 0, L"IPM.Contact");
    const Bytes two = Message(second.Get(), L"two", 0, L"IPM.Contact");
    const Bytes elsewhere = Message(mail.Get(), L"contact in mail", 0, L"IPM.Contact");
    const Bytes list = Message(second.Get(), L"list", 0, L"IPM.DistList");
    const Bytes empty = Message(second.Get(), L"no members", 0, L"IPM.DistList");
    BYTE m1[] = {1, 2, 3};
    BYTE m2[] = {4, 5, 6, 7};
    SBinary members[] = {{sizeof m1, m1}, {sizeof m2, m2}};
    SPropValue value{};
    value.ulPropTag = Tag(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY);
    value.Value.MVbin = {2, members};
    ComPtr<IMessage> l = P::OpenMessage(StoreP(), list);
    ASSERT_EQ(S_OK, l->SetProps(1, &value, nullptr));
    ASSERT_EQ(S_OK, l->SaveChanges(KEEP_OPEN_READWRITE));
    ASSERT_EQ(S_OK, RunMigrationSteps(StoreP(), L"1.7.0.0", L"1.7.0.2"));
    const ULONG hasEmail = Tag(NamedProps::PidLidAddressBookProviderArrayType, PT_LONG);
    for (const Bytes &contact : {one, two}) {
        ComPtr<IMessage> c = P::OpenMessage(StoreP(), contact);
        EXPECT_EQ(S_OK, P::PropError(c.Get(), hasEmail));
        EXPECT_EQ(0, P::Long(c.Get(), hasEmail));
    }
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(P::OpenMessage(StoreP(), elsewhere).Get(), hasEmail));
    ComPtr<IMessage> done = P::OpenMessage(StoreP(), list);
    const long expected = Mapi::CRC32(Mapi::CRC32(0, m1, sizeof m1), m2, sizeof m2);
    EXPECT_EQ(expected, P::Long(done.Get(), Tag(NamedProps::PidLidDistributionListChecksum, PT_LONG)));
    LPSPropValue oneOffs = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(done.Get(), Tag(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY), &oneOffs));
    ASSERT_EQ(2u, oneOffs->Value.MVbin.cValues);
    EXPECT_EQ(Bytes(m2, m2 + sizeof m2), Bytes(oneOffs->Value.MVbin.lpbin[1].lpb,
                                               oneOffs->Value.MVbin.lpbin[1].lpb + oneOffs->Value.MVbin.lpbin[1].cb));
    MAPIFreeBuffer(oneOffs);
    ComPtr<IMessage> none = P::OpenMessage(StoreP(), empty);
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(none.Get(), Tag(NamedProps::PidLidDistributionListChecksum, PT_LONG)));
}

TEST_F(StoreMigration, NotesFoldersAreReadiedForUploadAndTheirOtherItemsMovedOut)
{
    ComPtr<IMAPIFolder> notes = ClassFolder(L"Jottings", L"IPF.StickyNote", 500);
    ComPtr<IMAPIFolder> wiki = ClassFolder(L"Wiki", L"IPF.StickyNote", 12);
    ComPtr<IMAPIFolder> briefcase = ClassFolder(L"Briefcase", L"IPF.StickyNote", 16);
    const Bytes note = Message(notes.Get(), L"a note", 0, L"IPM.StickyNote");
    const Bytes mail = Message(notes.Get(), L"a mail", 501, L"IPM.Note");
    const Bytes wikiNote = Message(wiki.Get(), L"wiki note", 0, L"IPM.StickyNote");
    const Bytes briefNote = Message(briefcase.Get(), L"briefcase note", 0, L"IPM.StickyNote");
    const Bytes post = Message(m_ipm.Get(), L"a post", 0, L"IPM.Post");
    SetVersion(L"1.7.0.0");
    // The process ends after 1.7.0.2; the next logon goes on with 1.7.0.3.
    g_breakAfter = L"1.7.0.2";
    EXPECT_THROW(CheckSetMigrateKDB(StoreP(), true), std::runtime_error);
    EXPECT_EQ(L"1.7.0.2", Version());
    g_ran.clear();
    EXPECT_EQ(S_OK, CheckSetMigrateKDB(StoreP(), true));
    EXPECT_EQ((std::vector<std::wstring>{L"1.7.0.3", L"1.8.0.0", L"1.8.0.1"}), g_ran);
    EXPECT_EQ(L"1.8.0.1", Version());
    EXPECT_TRUE(StoreFlag(NamedProps::PR_KORVEX_SYNC_BRIEFCASE));

    const Bytes notesEid = P::EntryIdOf(notes.Get());
    EXPECT_EQ(1u, RecordsOf(notesEid, CO_Edit));
    EXPECT_EQ(0u, RecordsOf(P::EntryIdOf(briefcase.Get()), CO_Edit));
    EXPECT_EQ(0u, RecordsOf(P::EntryIdOf(wiki.Get()), CO_Edit) + RecordsOf(wikiNote, CO_Create));
    EXPECT_EQ(1u, RecordsOf(note, CO_Create));
    EXPECT_EQ(1u, RecordsOf(briefNote, CO_Create));
    EXPECT_EQ(1u, RecordsOf(post, CO_Create));
    // The mail is in the moved-items folder, recorded as moved from the notes folder.
    const std::wstring movedName = L"Jottings - " + std::wstring(Util::GetLocalizedString(L"MOVED_NON_NOTES"));
    ComPtr<IMAPIFolder> moved;
    ComPtr<IMAPITable> children;
    m_ipm->GetHierarchyTable(0, children.Put());
    for (const Bytes &eid : P::EntryIds(children.Get())) {
        ComPtr<IMAPIFolder> child = P::OpenFolder(StoreP(), eid);
        if (P::Text(child.Get(), PR_DISPLAY_NAME_W) == movedName) {
            moved = child;
        }
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(1u, RecordsOf(P::EntryIdOf(moved.Get()), CO_Create));
    ComPtr<IMessage> movedMail = P::OpenMessage(StoreP(), mail);
    EXPECT_EQ(P::EntryIdOf(moved.Get()), P::Binary(movedMail.Get(), PR_PARENT_ENTRYID));
    EXPECT_EQ(1u, RecordsOf(mail, CO_Move));

    // The steps run again record nothing twice.
    const size_t before = StoredRecords().size();
    ASSERT_EQ(S_OK, RunMigrationSteps(StoreP(), L"1.7.0.3", L"1.8.0.1"));
    EXPECT_EQ(before, StoredRecords().size());
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

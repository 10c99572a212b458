// The store objects' cases that the client sees, run again through MAPI: one copy of this test,
// named as the client, logs on to a profile of the host fixture for each case and works on the store
// MAPI opened (see ObjectStoreTest); a second copy runs the cases the BES edition changes, and a copy
// named as the BES agent those that reach the server in that edition. The store's attachment and
// advised contents tables and the folder object's cases are among them.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Environment/ProcessIdentity.h"
#include "KillHarness.h"
#include "Objects/KorvexMAPITable.h"
#include "ObjectStoreFixture.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "TableKit.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Test::StoreObjects {
namespace {

constexpr const wchar_t *kClientCases[] = {
    L"KorvexMessageTest.WritingOnlyTheCurrentSubjectWritesAndRecordsNothing",
    L"KorvexMessageTest.ANewAppointmentGetsEqualGlobalIdsFromItsSearchKeyAndAllDayNeedsWholeDays",
    L"KorvexMessageTest.InvalidCategoriesShowOneBoxEachAndTheOthersAreWrittenInTheirOrder",
    L"KorvexMessageCategoriesTest.ANewCategoryGetsATagMessageWhoseCreationIsRecordedBeforeTheItem",
    L"KorvexMessageTest.ABodyWrittenThroughItsStreamMakesTheNextSaveAContentEdit",
    L"KorvexMessageTest.AMeetingCopiedIntoDraftsIsSavedThereWithoutARecord",
    L"KorvexMessageTest.CopyToRepairsABodyOfOneBlankFromTheRtfOnlyOutsideTheNamedHosts",
    L"KorvexMessageTest.TheAttachmentTableIsTheStoresAttachmentTableAndAttachmentsAreContent",
    L"StoreTablesTest.*",
    L"KorvexMAPIFolderTest.ASystemFolderOfThePrimaryStoreKeepsItsNameWithProblemSixAndNoRecord",
    L"KorvexMAPIFolderTest.DeleteFolderRefusesMissingFlagsAndSystemFoldersAndRecordsOneDeletion",
    L"KorvexMAPIFolderTest.SetReadFlagsRecordsOneEditPerMessageWhoseReadStateChanges",
    L"KorvexMAPIFolderTest.APartialSetReadFlagsRecordsOnlyTheMessagesThatChanged",
    L"KorvexMAPIFolderTest.DeleteMessagesRecordsWhatIsGoneAndNothingWhenTheStoreRefuses",
    L"KorvexMAPIFolderTest.OpeningAHeaderOnlyMessageAsksForItsDownload",
    L"FolderCopyTest.CopiesWithinTheStoreAreRecordedAsCreationsOfTheCopiesWithNoMarksLeft",
    L"FolderCopyTest.ACopyOrMoveTheLocalStoreRefusesLeavesNoMarksAndNoRecords",
    // The delegate store is a service of the client's profile.
    L"DelegateStoreTest.*",
    // The second personal-folders file is a service of the client's profile.
    L"FolderCopyTest.AFolderMovedToAnotherPersonalFoldersFileIsRecordedDeletedOnce",
    L"FolderCopyTest.AFolderMoveToAnotherFileThatIsCancelledRecordsExactlyWhatLeft",
    L"MessageDistListsTest.ListsContainingEachOtherAreSavedAsTheirMembersOnceAndNeitherListStays",
    L"MessageDistListsTest.AGroupOfResolvableMembersGetsThreeOneOffsThreeMembersAndTheirChecksum",
    L"MessageDistListsTest.AContactMemberNotYetLocalKeepsTheNodesAndTheResolvedMembersAreWritten",
    // Submissions with the client's add-in, whose explorer count chooses the way.
    L"MessageSubmitTest.*",
    // The store's Outlook account and personas through the host's account manager.
    L"StoreIdentityTest.*",
    // What the logon opens for the client's session.
    L"LogonInClientTest.*",
};
// The named cases, the two of StoreTablesTest, the delegate store's one, the nine submissions, the
// six identity cases and the logon's one.
constexpr size_t kClientCaseCount = 40;
// The cases whose behaviour the BES edition changes.
constexpr const wchar_t *kBesClientCases[] = {
    L"KorvexMessageTest.InvalidCategoriesShowOneBoxEachAndTheOthersAreWrittenInTheirOrder",
    L"KorvexMessageTest.AnAppointmentCopiedIntoAnEmbeddedExceptionLeavesItsSeriesBehindInTheBesEdition",
    L"EmbeddedSequenceInClientTest.*",
    L"LogonInClientTest.*",
};
// The cases of the BES edition's calendar helper, in its copy.
constexpr const wchar_t *kCalHelperCases[] = {
    L"EmbeddedSequenceInClientTest.*",
    L"LogonInClientTest.*",
};
// The cases that talk to the server in the BES edition: the multi-user form signs in on an
// administration connection, so they run in the agent's copy, whose single-user session signs in
// as the client does.
constexpr const wchar_t *kBesAgentCases[] = {
    L"OofRulesTableTest.WithoutATemplateTheFirstGetTableMakesOneWithTheServersTextAndTheSecondFindsIt",
    L"OofRulesTableTest.TheTemplatesBodyReadsAsTheServersReplyAndItsSaveSendsItsText",
    L"OofRulesTableTest.ReplyPreferencesMissingOnTheServerGiveARuleThatIsOffAndAnEmptyTemplate",
    L"OofRulesTableTest.AnUnreadableAnswerToThePreferenceReadFailsGetTableAndMakesNoTemplate",
};

// The random-kill rounds of the message and folder objects, each writer a host of its own that
// works through MAPI; the rounds' counts are the direct forms' variables.
constexpr const wchar_t *kKillCases[] = {
    L"MessageKillThroughMapiTest.*",
    L"FolderKillThroughMapiTest.*",
};

class StoreTablesTest : public ObjectStoreTest {
protected:
    // Runs this thread's messages until done answers true or five seconds passed.
    bool Pump(const std::function<bool()> &done)
    {
        if (m_host) {
            return m_host->PumpUntil(done, 5000);
        }
        for (int i = 0; i < 500 && !done(); ++i) {
            MSG message{};
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            }
            Sleep(10);
        }
        return done();
    }
};

TEST_F(StoreTablesTest, RepeatedContentIdsOfAMessagesAttachmentsAreErrorsInEveryRow)
{
    const struct {
        std::vector<std::wstring> ids;
        bool kept;
    } cases[] = {{{L"cid1", L"cid1", L"cid1"}, false}, {{L"cid1"}, true}};
    for (const auto &c : cases) {
        ComPtr<IMessage> m = Saved(L"IPM.Note", L"attachments");
        ASSERT_EQ(S_OK, AddContentIdAttachments(m.Get(), c.ids));
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        ComPtr<IMAPITable> table;
        ASSERT_EQ(S_OK, m->GetAttachmentTable(0, table.Put()));
        SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, kContentIdTag}};
        ASSERT_EQ(S_OK, table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0));
        SRowSet *rows = nullptr;
        ASSERT_EQ(S_OK, table->QueryRows(100, 0, &rows));
        ASSERT_EQ(c.ids.size(), rows->cRows);
        for (ULONG r = 0; r < rows->cRows; ++r) {
            const SPropValue &v = rows->aRow[r].lpProps[1];
            EXPECT_EQ(c.kept ? kContentIdTag : PROP_TAG(PT_ERROR, PROP_ID(kContentIdTag)), v.ulPropTag) << r;
        }
        FreeProws(rows);
    }
}

TEST_F(StoreTablesTest, RowsOfAnAdvisedContentsTableArriveModifiedWithTheClientsTags)
{
    ComPtr<IMessage> m = Saved(L"IPM.Note", L"watched");
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_folder->GetContentsTable(0, table.Put()));
    SizedSPropTagArray(2, columns) = {2, {PR_SUBJECT_W, PR_LAST_MODIFICATION_TIME}};
    ASSERT_EQ(S_OK, table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0));
    // The inner table reads the system's time tag in the client's place.
    IMAPITable *inner = nullptr;
    ASSERT_EQ(S_OK, table->QueryInterface(Store::IID_IKorvexTable, reinterpret_cast<void **>(&inner)));
    SPropTagArray *innerColumns = nullptr;
    ASSERT_EQ(S_OK, inner->QueryColumns(0, &innerColumns));
    const std::vector<ULONG> innerTags(innerColumns->aulPropTag, innerColumns->aulPropTag + innerColumns->cValues);
    MAPIFreeBuffer(innerColumns);
    inner->Release();
    EXPECT_EQ((std::vector<ULONG>{PR_SUBJECT_W, Named(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME)}),
              innerTags);
    // The rows are read once, so the table has rows to report on.
    ULONG rowCount = 0;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &rowCount));
    RowSink sink;
    ULONG connection = 0;
    ASSERT_EQ(S_OK, table->Advise(fnevTableModified, &sink, &connection));
    P::SetText(m.Get(), PR_SUBJECT_W, L"watched again");
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    ASSERT_TRUE(Pump([&] { return !sink.RowsOf(TABLE_ROW_MODIFIED).empty(); }));
    for (const std::vector<ULONG> &row : sink.RowsOf(TABLE_ROW_MODIFIED)) {
        EXPECT_EQ((std::vector<ULONG>{PR_SUBJECT_W, PR_LAST_MODIFICATION_TIME}), row);
    }
    EXPECT_EQ(S_OK, table->Unadvise(connection));
    table = ComPtr<IMAPITable>();
    EXPECT_EQ(1, sink.refs);
}

// The delegate store of the client's profile, the owner's mailbox reached through the client's
// account: its folders are the provider's delegate folders.
class DelegateStoreTest : public ObjectStoreTest {
protected:
    static constexpr GUID kOwnerGuid = {0xB0B0B0B0, 0x0B0B, 0x4C4C, {0x9A, 0x11, 0xCE, 0x00, 0x00, 0x00, 0x00, 0x02}};

    void BeforeLogon() override
    {
        ASSERT_EQ(S_OK, m_host->AddDelegateStore(*m_server, (m_dir.Path() / L"delegate.kdb").wstring(),
                                                 {L"owner@example.test", L"Store Owner", L"", kOwnerGuid}));
    }
    void TearDown() override
    {
        m_delegateIpm = ComPtr<IMAPIFolder>();
        m_delegateInner = ComPtr<IMsgStore>();
        m_delegate = ComPtr<IMsgStore>();
        ObjectStoreTest::TearDown();
    }
    // The delegate store through the session, and the store behind the provider's object.
    void OpenDelegate()
    {
        ASSERT_EQ(S_OK, m_host->OpenStoreNamed(L"Korvex Shared Mailbox", m_delegate.Put()));
        void *self = nullptr;
        ASSERT_EQ(S_OK, m_delegate->QueryInterface(Store::IID_IKorvexMsgStoreSelf, &self));
        auto *own = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(self));
        m_delegateInner = ComPtr<IMsgStore>::Share(own->GetInnerStore());
        own->Release();
        ASSERT_TRUE(m_delegateInner);
        Mapi::NamedPropsManager::SetNamedProps(m_delegateInner.Get());
        m_delegateIpm = P::Ipm(m_delegateInner.Get());
        ASSERT_TRUE(m_delegateIpm);
    }
    // A folder of the delegate store below its IPM subtree, with a server id.
    Bytes DelegateFolder(const std::wstring &name, long serverId)
    {
        ComPtr<IMAPIFolder> folder = P::NewFolder(m_delegateIpm.Get(), name);
        SPropValue id{};
        id.ulPropTag = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_delegateInner.Get())
                           ->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG);
        id.Value.l = serverId;
        EXPECT_EQ(S_OK, folder->SetProps(1, &id, nullptr));
        EXPECT_EQ(S_OK, folder->SaveChanges(KEEP_OPEN_READWRITE));
        return P::EntryIdOf(folder.Get());
    }
    // The records and pending records of the delegate store.
    int DelegateRecords()
    {
        int n = 0;
        std::function<void(IMAPIFolder *)> walk = [&](IMAPIFolder *folder) {
            for (const Bytes &eid : P::EntryIds(P::Contents(folder, MAPI_ASSOCIATED).Get())) {
                const std::wstring cls = P::Text(P::OpenMessage(m_delegateInner.Get(), eid).Get(), PR_MESSAGE_CLASS_W);
                n += cls == Sync::kChangeRecordClass || cls == Sync::kPendingChangeClass;
            }
            ComPtr<IMAPITable> children;
            folder->GetHierarchyTable(0, children.Put());
            for (const Bytes &child : P::EntryIds(children.Get())) {
                walk(P::OpenFolder(m_delegateInner.Get(), child).Get());
            }
        };
        walk(m_delegateIpm.Get());
        return n;
    }

    ComPtr<IMsgStore> m_delegate;
    ComPtr<IMsgStore> m_delegateInner;
    ComPtr<IMAPIFolder> m_delegateIpm;
};

// A rename as the only value is made locally: one "Unsynchronized" box, no record.
TEST_F(DelegateStoreTest, RenamingASystemFolderAloneIsLocalWithOneUnsynchronizedBoxAndNoRecord)
{
    if (!m_host) {
        GTEST_SKIP() << "runs in the client's copy";
    }
    ASSERT_NO_FATAL_FAILURE(OpenDelegate());
    const Bytes eid = DelegateFolder(L"Server Inbox", 5);
    ComPtr<IMAPIFolder> folder;
    ULONG type = 0;
    ASSERT_EQ(S_OK, m_delegate->OpenEntry(static_cast<ULONG>(eid.size()),
                                          reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(eid.data())), nullptr,
                                          MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(folder.Put())));
    const size_t before = m_host->Ui().Requests().size();
    m_host->Ui().ExpectMessageBox(L"only been renamed in your local data", IDOK);
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_W;
    name.Value.lpszW = const_cast<wchar_t *>(L"Local Post");
    SPropProblemArray *problems = nullptr;
    EXPECT_EQ(S_OK, folder->SetProps(1, &name, &problems));
    EXPECT_EQ(nullptr, problems);
    MAPIFreeBuffer(problems);
    const std::vector<Util::UiRequest> requests = m_host->Ui().Requests();
    ASSERT_EQ(before + 1, requests.size());
    EXPECT_EQ(L"Unsynchronized", requests.back().caption);
    EXPECT_EQ(L"Local Post", P::Text(P::OpenFolder(m_delegateInner.Get(), eid).Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(0, DelegateRecords());
}

// What the session opens without flags through the store's logon: in the BES edition's calendar
// helper it is opened for writing (the logon asks for the best access), everywhere else read-only.
class LogonInClientTest : public ObjectStoreTest {};

TEST_F(LogonInClientTest, AnEntryOpenedWithoutFlagsIsWritableOnlyInTheBesCalendarHelper)
{
    if (!m_host) {
        GTEST_SKIP() << "runs in the client's copies";
    }
    Bytes eid;
    Existing(L"IPM.Note", L"Opened by the session", 931, &eid);
    ComPtr<IMessage> message;
    ULONG type = 0;
    ASSERT_EQ(S_OK, m_host->Session()->OpenEntry(static_cast<ULONG>(eid.size()),
                                                 reinterpret_cast<ENTRYID *>(eid.data()), nullptr, 0, &type,
                                                 reinterpret_cast<IUnknown **>(message.Put())));
    ASSERT_EQ(static_cast<ULONG>(MAPI_MESSAGE), type);
    ASSERT_NE(nullptr, Own(message.Get())) << "the logon wraps what it opens";
    const bool upgraded = InBesClientChild() && Util::GetApplicationType() == Util::AppTypeCalHelper;
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<wchar_t *>(L"Written by the session");
    EXPECT_EQ(upgraded ? S_OK : MAPI_E_NO_ACCESS, message->SetProps(1, &subject, nullptr));
}

// A gtest filter of the names.
template <size_t N>
std::wstring Filter(const wchar_t *const (&names)[N])
{
    std::wstring filter;
    for (const wchar_t *name : names) {
        filter += std::wstring(filter.empty() ? L"" : L":") + name;
    }
    return filter;
}

// Runs the cases in the client's copy ("1", or "bes" for the BES edition; "agent" with the agent's
// copy as program); they must all pass.
void RunInClient(const wchar_t *edition, const std::wstring &filter, size_t expected,
                 const wchar_t *program = L"outlook.exe", unsigned timeoutMs = 300000)
{
    ProfileSandbox profiles;
    SetEnvironmentVariableW(kClientChildVariable, edition);
    ExpectChildCasesPass(BinDir() + L"\\" + program, filter, static_cast<int>(expected), timeoutMs);
    SetEnvironmentVariableW(kClientChildVariable, nullptr);
    RegistrySandbox::Clean();
    // Opening a store in the BES edition switches CDO meeting regeneration off for the machine.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows Messaging Subsystem\\CDO",
                       L"DisableMeetingRegeneration");
}

TEST(ObjectsInClient, TheClientsCasesPassThroughMapiInAProfileOfTheHost)
{
    if (InClientChild()) {
        GTEST_SKIP() << "this is the child";
    }
    RunInClient(L"1", Filter(kClientCases), kClientCaseCount);
}

// Invalid categories show no box; an appointment copied into an embedded exception leaves its series;
// an exception the client saves keeps its own sequence.
TEST(ObjectsInClient, TheBesEditionsCasesPassThroughMapiInTheClient)
{
    if (InClientChild()) {
        GTEST_SKIP() << "this is the child";
    }
    RunInClient(L"bes", Filter(kBesClientCases), std::size(kBesClientCases));
}

// An exception the calendar helper saves takes its main appointment's higher sequence.
TEST(ObjectsInClient, TheCalendarHelpersCasesPassThroughMapiInItsCopy)
{
    if (InClientChild()) {
        GTEST_SKIP() << "this is the child";
    }
    RunInClient(L"bes", Filter(kCalHelperCases), std::size(kCalHelperCases), L"Calhelper.Exe");
}

// The Inbox answers its rules with the server's out-of-office rule and its template message.
TEST(ObjectsInClient, TheBesAgentsCasesPassThroughMapiInTheAgentsCopy)
{
    if (InClientChild()) {
        GTEST_SKIP() << "this is the child";
    }
    RunInClient(L"agent", Filter(kBesAgentCases), std::size(kBesAgentCases), L"blackberryagent.exe");
}

// Every reported save and call of a killed host is recorded once, as a fresh host finds it.
TEST(ObjectsInClient, TheKillRoundsPassWithHostsThatWorkThroughMapi)
{
    if (InClientChild()) {
        GTEST_SKIP() << "this is the child";
    }
    const int rounds =
        RoundsFromEnvironment("KVX_MESSAGE_KILL_ROUNDS", 3) + RoundsFromEnvironment("KVX_FOLDER_KILL_ROUNDS", 3);
    RunInClient(L"1", Filter(kKillCases), std::size(kKillCases), L"outlook.exe",
                120000 + static_cast<unsigned>(rounds) * 20000);
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects

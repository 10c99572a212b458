// One sync run of a store with its stages replaced: the sync switch, the lock, the stage order and
// the request flags each stage clears, the exceptions of a run and their results, the summary log,
// the migration token, and the store's list of shared-folder links with the add-in's call.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/PrimaryStore.h"
#include "RegistrySandbox.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/ServiceException.h"
#include "Rpc/WinHttpException.h"
#include "ScriptedUi.h"
#include "StubAddin.h"
#include "SyncReport.h"
#include "SynchronizerFixture.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

// The code is joined in unescaped, so it must hold no XML markup characters, or the text would not
// parse.
std::wstring FaultEnvelope(const std::wstring &code)
{
    return L"<soap:Envelope xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Body><soap:Fault>"
           L"<soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason><soap:Text>down for a while"
           L"</soap:Text></soap:Reason><soap:Detail><Error xmlns='urn:korvex'><Code>" +
           code + L"</Code></Error></soap:Detail></soap:Fault></soap:Body></soap:Envelope>";
}

// Swaps the synchronizer's stages for recorders, so a test sees which stages TrySync picks, in
// what order, and what it makes of their results. A test sets the store's status and flags, fills
// m_results or m_throws by stage name, runs, then compares m_ran, the captured log and the
// properties left on the store.
class SynchronizerRun : public SynchronizerTest {
protected:
    void SetUp() override
    {
        SynchronizerTest::SetUp();
        // These marks are static, so they outlive a test; without the resets the keyword updater
        // could count as started already and "keywords" would not show in a first run.
        Synchronizer::ResetCalls();
        Synchronizer::ResetProcessStarted();
        m_log = std::make_unique<LogCapture>();
        InstallStages();
    }
    void TearDown() override
    {
        // The stages hold this fixture's address; left in place they would be called on a
        // destroyed fixture by the next test that syncs.
        Synchronizer::SetTestStages(Synchronizer::Stages());
        m_log.reset();
        SynchronizerTest::TearDown();
    }

    // Every stage records its name and answers what the test put in m_results (S_OK otherwise).
    void InstallStages()
    {
        Synchronizer::Stages stages;
        // The gate answers a bool, so any result but S_OK closes it, S_FALSE included, and the
        // code itself does not reach TrySync.
        stages.isSyncAllowed = [this](Synchronizer &) { return Record(L"gate") == S_OK; };
        stages.initialSync = [this](Synchronizer &, int) { return Record(L"initial"); };
        stages.retryInitialSync = [this](Synchronizer &, bool &ok) {
            ok = m_retryOk;
            return Record(L"retry");
        };
        stages.syncChatFolder = [this](Synchronizer &) { return Record(L"chats"); };
        stages.syncContactPhotos = [this](Synchronizer &) { return Record(L"photos"); };
        stages.deltaSync = [this](Synchronizer &, Rpc::KorvexConnection *) { return Record(L"delta"); };
        stages.deltaSyncHelper = [this](Synchronizer &, const wchar_t *token, Rpc::KorvexConnection *) {
            m_migrationToken = token ? token : L"";
            return Record(L"migration");
        };
        // One function does two jobs, told apart by its argument; m_results and m_throws must use
        // these recorded names.
        stages.fixFolderSync = [this](Synchronizer &, int documents) {
            return Record(documents ? L"documents" : L"repair");
        };
        stages.compactKDB = [this](Synchronizer &) { return Record(L"compact"); };
        // This stage and the three after it return nothing, so entries for them in m_results have
        // no effect, while a thrower still fires.
        stages.syncPrefs = [this](Synchronizer &) { Record(L"prefs"); };
        stages.syncWhiteBlackLists = [this](Synchronizer &) { Record(L"lists"); };
        stages.syncPersonas = [this](Synchronizer &) { Record(L"personas"); };
        stages.startKeywordsUpdater = [this] { Record(L"keywords"); };
        Synchronizer::SetTestStages(std::move(stages));
    }
    // The name is recorded first, so a stage that throws still shows in m_ran. A thrower that
    // returns normally, such as an empty lambda, falls through to m_results and, with no entry
    // there, to S_OK.
    HRESULT Record(const std::wstring &stage)
    {
        m_ran.push_back(stage);
        auto thrower = m_throws.find(stage);
        if (thrower != m_throws.end()) {
            thrower->second();
        }
        auto found = m_results.find(stage);
        return found == m_results.end() ? S_OK : found->second;
    }

    // As in any GoogleTest helper, a failed ASSERT leaves this function only; the test is marked
    // as failed but goes on with its next line.
    void SetBool(NamedProps::PropIdx index, bool on)
    {
        SPropValue v{};
        v.ulPropTag = Tag(index, PT_BOOLEAN);
        v.Value.b = on;
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
        ASSERT_EQ(S_OK, StoreP()->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // Status 1 with the kept answer that a resumption needs.
    void SetResumable()
    {
        Util::ScopedInterface<IXMLDOMDocument2> answer(Parse(L"<SyncResponse token='5'/>"));
        ASSERT_TRUE(answer);
        m_sync->SaveInitialSyncResponse(answer.Get());
        ASSERT_TRUE(m_sync->DetectShouldResumeInitialSync());
    }
    // The tests set 2 to make a run take the delta stages; a store whose status was not set runs
    // the initial sync instead.
    void SetStatus(short status)
    {
        SPropValue v{};
        v.ulPropTag = Tag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
        v.Value.i = status;
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
        ASSERT_EQ(S_OK, StoreP()->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // An absent property can come back as a PT_ERROR value under the same id, so the full tag with
    // its type is compared. MAPIFreeBuffer accepts null, so one call serves each outcome.
    bool Has(NamedProps::PropIdx index, ULONG type)
    {
        const ULONG tag = Tag(index, type);
        LPSPropValue value = nullptr;
        const bool found = SUCCEEDED(HrGetOneProp(StoreP(), tag, &value)) && value && value->ulPropTag == tag;
        MAPIFreeBuffer(value);
        return found;
    }
    // An absent property gives false here, which tells a store that was marked and unmarked again
    // from one that no run has touched.
    bool InProgressIsFalse()
    {
        const ULONG tag = Tag(NamedProps::PR_KORVEX_SYNC_INPROGRESS, PT_BOOLEAN);
        LPSPropValue value = nullptr;
        const bool unmarked = HrGetOneProp(StoreP(), tag, &value) == S_OK && value->ulPropTag == tag && !value->Value.b;
        MAPIFreeBuffer(value);
        return unmarked;
    }
    std::wstring Links()
    {
        return P::Text(StoreP(), Tag(NamedProps::PR_KORVEX_LINKS, PT_UNICODE));
    }
    void SetLinks(const std::wstring &text)
    {
        SPropValue v{};
        v.ulPropTag = Tag(NamedProps::PR_KORVEX_LINKS, PT_UNICODE);
        v.Value.lpszW = const_cast<wchar_t *>(text.c_str());
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
    }
    size_t Logged(const std::wstring &fragment) const
    {
        size_t count = 0;
        for (const Util::LogLine &line : m_log->Lines()) {
            count += line.text.find(fragment) != std::wstring::npos ? 1 : 0;
        }
        return count;
    }
    std::vector<std::wstring> SummaryTexts() const
    {
        std::vector<std::wstring> texts;
        for (const Util::LogLine &line : m_log->Lines()) {
            if (line.toSummary && line.text.rfind(L"StoreSync ", 0) == 0) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    std::unique_ptr<LogCapture> m_log;
    std::vector<std::wstring> m_ran;
    std::map<std::wstring, HRESULT> m_results;
    std::map<std::wstring, std::function<void()>> m_throws;
    bool m_retryOk = true;
    std::wstring m_migrationToken;
};

// The switch is read before the gate: not even "gate" is recorded, although the run answers S_OK.
TEST_F(SynchronizerRun, TheSyncSwitchSkipsTheRunWithoutTouchingTheStore)
{
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"syncDisabled", 1);
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_TRUE(m_ran.empty());
    EXPECT_FALSE(Has(NamedProps::PR_KORVEX_SYNC_INPROGRESS, PT_BOOLEAN));
    EXPECT_EQ(1u, Logged(L"SYNC ENABLE - all syncing is disabled due to the registry key set"));
    EXPECT_EQ(4u, Logged(std::wstring(47, L'+')));
    EXPECT_TRUE(SummaryTexts().empty());
}

// With no status on the store the delta stages are left out whatever is requested. The run clears
// the repair request but keeps the one for the chats.
TEST_F(SynchronizerRun, AStoreWithoutAnInitialSyncRunsOnlyTheInitialSync)
{
    SetBool(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS, true);
    SetBool(NamedProps::PR_KORVEX_SYNC_CHAT_FOLDER, true);
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ((std::vector<std::wstring>{L"gate", L"keywords", L"initial"}), m_ran);
    EXPECT_FALSE(m_sync->DetectShouldFixFolderSync());
    EXPECT_TRUE(m_sync->DetectShouldSyncChatFolder());
    EXPECT_TRUE(m_sync->CanSkipPendingDownloadsSearch());
    EXPECT_EQ(1u, Logged(L"Sync Finished"));
    // The run marks the store while it runs and unmarks it after.
    EXPECT_TRUE(InProgressIsFalse());
    // The keyword updater starts once per process.
    m_ran.clear();
    // The replaced initial stage writes no status, so the store still lacks an initial sync and
    // the second run takes the same path.
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ((std::vector<std::wstring>{L"gate", L"initial"}), m_ran);
}

TEST_F(SynchronizerRun, ADeltaRunTakesItsStagesInOrderAndClearsTheRequestsThatSucceeded)
{
    struct Case {
        const wchar_t *name;
        bool chats, photos, repair, documents;
        std::map<std::wstring, HRESULT> results;
        std::vector<std::wstring> ran;
        bool chatsLeft, photosLeft, repairLeft, documentsLeft;
        HRESULT result;
    };
    // What becomes of a request depends on its stage. Failed chats keep their flag; failed photos
    // lose it, but keep it on E_NOTIMPL; neither changes the run's S_OK. A failed repair keeps its
    // flag and sets the result, yet prefs, lists and personas still follow. A failed delta sync
    // ends the run, so the repair asked for stays asked for.
    const Case cases[] = {
        {L"nothing requested", false, false, false, false, {},
         {L"delta", L"prefs", L"lists", L"personas"}, false, false, false, false, S_OK},
        // The repair covers the document folders too.
        {L"every request", true, true, true, true, {},
         {L"chats", L"photos", L"delta", L"repair", L"prefs", L"lists", L"personas"}, false, false, false, false, S_OK},
        {L"documents only", false, false, false, true, {},
         {L"delta", L"documents", L"prefs", L"lists", L"personas"}, false, false, false, false, S_OK},
        {L"failed chats and photos", true, true, false, false, {{L"chats", E_FAIL}, {L"photos", E_FAIL}},
         {L"chats", L"photos", L"delta", L"prefs", L"lists", L"personas"}, true, false, false, false, S_OK},
        {L"photos not done", false, true, false, false, {{L"photos", E_NOTIMPL}},
         {L"photos", L"delta", L"prefs", L"lists", L"personas"}, false, true, false, false, S_OK},
        {L"failed repair", false, false, true, false, {{L"repair", MAPI_E_CALL_FAILED}},
         {L"delta", L"repair", L"prefs", L"lists", L"personas"}, false, false, true, false, MAPI_E_CALL_FAILED},
        {L"failed delta", true, false, true, false, {{L"delta", MAPI_E_NETWORK_ERROR}},
         {L"chats", L"delta"}, false, false, true, false, MAPI_E_NETWORK_ERROR},
        {L"aborted delta", false, false, false, false, {{L"delta", Rpc::E_SYNC_ABORTED}},
         {L"delta"}, false, false, false, false, Rpc::E_SYNC_ABORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All flags and the status are written anew, because a case such as the failed chats
        // leaves a flag set that would alter the next one.
        SetStatus(2);
        SetBool(NamedProps::PR_KORVEX_SYNC_CHAT_FOLDER, c.chats);
        SetBool(NamedProps::PR_KORVEX_SYNC_CONTACTS_FOLDER, c.photos);
        SetBool(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS, c.repair);
        SetBool(NamedProps::PR_KORVEX_SYNC_BRIEFCASE, c.documents);
        m_results = c.results;
        m_results[L"gate"] = S_OK;
        m_ran.clear();
        m_log->Clear();
        Synchronizer::ResetProcessStarted();
        EXPECT_EQ(c.result, m_sync->TrySync());
        std::vector<std::wstring> ran;
        for (const std::wstring &stage : m_ran) {
            if (stage != L"gate" && stage != L"keywords") {
                ran.push_back(stage);
            }
        }
        EXPECT_EQ(c.ran, ran);
        EXPECT_EQ(c.chatsLeft, m_sync->DetectShouldSyncChatFolder());
        EXPECT_EQ(c.photosLeft, m_sync->DetectShouldSyncContactPhotos());
        EXPECT_EQ(c.repairLeft, m_sync->DetectShouldFixFolderSync());
        EXPECT_EQ(c.documentsLeft, m_sync->DetectShouldSyncBriefcase());
        // A failed repair returns an error too, but its last stage is personas, so the finish line
        // is still due; only a failure in the delta sync suppresses it.
        EXPECT_EQ(FAILED(c.result) && ran.back() == L"delta" ? 0u : 1u, Logged(L"Sync Finished"));
    }
}

// The retry answers S_OK with its flag false, so the same run goes on to the initial stage, and
// the store is no longer resumable after it.
TEST_F(SynchronizerRun, AFailedResumptionStartsAFreshInitialSyncInTheSameRun)
{
    SetResumable();
    m_retryOk = false;
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ((std::vector<std::wstring>{L"gate", L"keywords", L"retry", L"initial"}), m_ran);
    EXPECT_FALSE(m_sync->DetectShouldResumeInitialSync());

    // An aborted resumption ends the run at once.
    SetResumable();
    // The flag is true this time, so the abort code alone ends the run. "keywords" is not expected
    // again, as the first run has started the updater.
    m_retryOk = true;
    m_results[L"retry"] = Rpc::E_SYNC_ABORTED;
    m_ran.clear();
    m_log->Clear();
    EXPECT_EQ(Rpc::E_SYNC_ABORTED, m_sync->TrySync());
    EXPECT_EQ((std::vector<std::wstring>{L"gate", L"retry"}), m_ran);
    EXPECT_EQ(1u, Logged(L"Sync was aborted!"));
    EXPECT_EQ(0u, Logged(L"Sync Finished"));
}

TEST_F(SynchronizerRun, TheSummaryLogHasOneStartAndOneEndLinePerRun)
{
    SetStatus(2);
    struct Case {
        std::function<void()> delta;
        HRESULT result;
        const wchar_t *end;
    };
    // The first thrower does nothing, so the delta stage answers S_OK. Error 12017 becomes an
    // abort, while 12030 and std::bad_alloc both leave TrySync as E_FAIL, which the end line gives
    // in hex as 80004005.
    const Case cases[] = {
        {[] {}, S_OK, L"StoreSync Success 'change.owner@example.test' ["},
        {[] { throw Rpc::WinHttpException(12017, FALSE); }, Rpc::E_SYNC_ABORTED,
         L"StoreSync Abort 'change.owner@example.test' ["},
        {[] { throw Rpc::WinHttpException(12030, FALSE); }, E_FAIL, L"StoreSync Fail 'change.owner@example.test' ["},
        {[] { throw std::bad_alloc(); }, E_FAIL, L"StoreSync Fail 'change.owner@example.test' ["},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.end);
        m_throws[L"delta"] = c.delta;
        m_log->Clear();
        EXPECT_EQ(c.result, m_sync->TrySync());
        const std::vector<std::wstring> lines = SummaryTexts();
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(L"StoreSync Start 'change.owner@example.test'", lines[0]);
        EXPECT_EQ(0u, lines[1].rfind(c.end, 0)) << lines[1];
        if (FAILED(c.result) && c.result != Rpc::E_SYNC_ABORTED) {
            EXPECT_NE(std::wstring::npos, lines[1].find(L"] 80004005")) << lines[1];
        }
    }
}

// The store's report of its last run (SyncReport.h): its result, and whether it ended at or after
// the time.
struct RunReport {
    // result holds S_OK by default, so it says something only when this is true.
    bool present = false;
    HRESULT result = S_OK;
    FILETIME end{};
};

// Looks the names up without MAPI_CREATE, so reading does not register them. When the store does
// not know a name, GetIDsFromNames answers with a warning instead of S_OK and the report stays
// absent.
RunReport ReadRunReport(IMsgStore *store)
{
    GUID set = SyncReport::kPropertySet;
    MAPINAMEID names[2] = {};
    names[0].lpguid = names[1].lpguid = &set;
    names[0].ulKind = names[1].ulKind = MNID_STRING;
    names[0].Kind.lpwstrName = const_cast<LPWSTR>(SyncReport::kResultName);
    names[1].Kind.lpwstrName = const_cast<LPWSTR>(SyncReport::kEndName);
    LPMAPINAMEID list[2] = {&names[0], &names[1]};
    LPSPropTagArray tags = nullptr;
    RunReport report;
    if (store->GetIDsFromNames(2, list, 0, &tags) == S_OK) {
        SizedSPropTagArray(2, wanted) = {2, {PROP_TAG(PT_LONG, PROP_ID(tags->aulPropTag[0])),
                                             PROP_TAG(PT_SYSTIME, PROP_ID(tags->aulPropTag[1]))}};
        ULONG count = 0;
        LPSPropValue values = nullptr;
        // GetProps also succeeds with a warning when a value is absent and puts PT_ERROR in its
        // place, so both tags are compared before the union is read.
        if (SUCCEEDED(store->GetProps(reinterpret_cast<LPSPropTagArray>(&wanted), 0, &count, &values)) &&
            count == 2 && values[0].ulPropTag == wanted.aulPropTag[0] && values[1].ulPropTag == wanted.aulPropTag[1]) {
            report = {true, values[0].Value.l, values[1].Value.ft};
        }
        MAPIFreeBuffer(values);
    }
    MAPIFreeBuffer(tags);
    return report;
}

// The report is finer than TrySync's result: for 12030 the call returns E_FAIL but the store holds
// MAPI_E_NETWORK_ERROR, and 12029 is kept as the Win32 HRESULT 0x80072EFD.
TEST_F(SynchronizerRun, TheStoreReportsEachRunsResultAndEnd)
{
    SetStatus(2);
    EXPECT_FALSE(ReadRunReport(StoreP()).present);
    struct Case {
        const char *name;
        std::function<void()> delta;
        HRESULT reported;
    };
    const Case cases[] = {
        {"a good run", [] {}, S_OK},
        {"a cancelled request", [] { throw Rpc::WinHttpException(12017, FALSE); }, Rpc::E_SYNC_ABORTED},
        {"a server that refuses the connection", [] { throw Rpc::WinHttpException(12029, FALSE); },
         HRESULT_FROM_WIN32(12029)},
        {"a broken connection", [] { throw Rpc::WinHttpException(12030, FALSE); }, MAPI_E_NETWORK_ERROR},
        {"no memory", [] { throw std::bad_alloc(); }, E_FAIL},
    };
    for (const Case &c : cases) {
        m_throws[L"delta"] = c.delta;
        FILETIME before{};
        GetSystemTimeAsFileTime(&before);
        m_sync->TrySync();
        const RunReport report = ReadRunReport(StoreP());
        ASSERT_TRUE(report.present) << c.name;
        EXPECT_EQ(c.reported, report.result) << c.name;
        EXPECT_GE(CompareFileTime(&report.end, &before), 0) << c.name;
        EXPECT_TRUE(InProgressIsFalse()) << c.name;
    }
    // A run the gate refuses reports that too.
    m_throws.clear();
    m_results[L"gate"] = E_FAIL;
    m_sync->TrySync();
    // The reader's default is S_OK, so an absent report cannot pass for this one.
    EXPECT_EQ(E_FAIL, ReadRunReport(StoreP()).result);
}

TEST_F(SynchronizerRun, ACrashInAStageFailsTheRunWithoutEndingTheProcess)
{
    SetStatus(2);
    // The write through null raises an access violation, a structured exception rather than a C++
    // throw. volatile keeps the compiler from dropping it.
    m_throws[L"delta"] = [] {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    };
    EXPECT_EQ(E_FAIL, m_sync->TrySync());
    EXPECT_EQ(1u, Logged(L"Got unexpected exception: c0000005"));
    // The store is unmarked on that path too.
    EXPECT_TRUE(InProgressIsFalse());
}

// The first refused run shows the box, the second shows none while the context is in maintenance
// mode, and the run that succeeds ends that mode.
TEST_F(SynchronizerRun, MaintenanceShowsOneBoxPerEpisodeAndTheNextGoodRunEndsIt)
{
    SetStatus(2);
    Util::ScopedInterface<IXMLDOMDocument2> fault(Parse(FaultEnvelope(L"account.MAINTENANCE_MODE")));
    ASSERT_TRUE(fault);
    // The thrower holds a plain pointer without a reference, so fault must outlive the runs that
    // throw; m_throws is cleared before the last one.
    IXMLDOMDocument2 *document = fault.Get();
    m_throws[L"delta"] = [document] { throw Rpc::AccountServiceException_MAINTENANCE_MODE(document); };
    ScriptedUi ui;
    ui.ExpectMessageBox(L"The server is temporarily unable to sync '", IDOK);
    EXPECT_EQ(E_FAIL, m_sync->TrySync());
    EXPECT_EQ(E_FAIL, m_sync->TrySync());
    const std::vector<Util::UiRequest> boxes = ui.Requests();
    ASSERT_EQ(1u, boxes.size());
    const wchar_t *name = m_context->GetStoreDisplayName();
    EXPECT_EQ(std::wstring(L"The server is temporarily unable to sync '") + (name ? name : L"") +
                  L"' due to maintenance downtime.",
              boxes[0].text);
    EXPECT_EQ(L"Out of service", boxes[0].caption);
    EXPECT_EQ(30000u, boxes[0].timeoutMs);
    EXPECT_TRUE(m_context->GetMaintenanceMode());
    EXPECT_EQ(0u, Logged(L"Sync Finished"));
    m_throws.clear();
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_FALSE(m_context->GetMaintenanceMode());
}

// The lock is tried after the gate and before the other stages. A skipped run answers S_OK and
// writes no summary line, so it looks like neither a failure nor a sync.
TEST_F(SynchronizerRun, ABusyLockSkipsTheRunQuietly)
{
    SetStatus(2);
    ASSERT_FALSE(m_sync->GetSyncLockName().empty());
    EXPECT_EQ(0u, m_sync->GetSyncLockName().rfind(std::wstring(L"KORVEX_SYNC_LOCK_") + kProfile, 0));
    // Both events are manual-reset, so it does not matter which side reaches its wait first.
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::wstring name = m_sync->GetSyncLockName();
    // Another holder of the same named lock, as a run of another process would be.
    std::thread holder([&] {
        Util::CrossProcessLock other(L"other", 3000, 0);
        other.Init(name.c_str());
        // taken is set once the lock is held, so the run below meets it busy; the holder gives up
        // by itself after 20 s.
        if (other.GetCrossProcessLockEx(0)) {
            SetEvent(taken);
            WaitForSingleObject(release, 20000);
            other.ReleaseCrossProcessLock();
        }
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken, 20000));
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ((std::vector<std::wstring>{L"gate"}), m_ran);
    EXPECT_EQ(1u, Logged(L"could not get sync lock...some other thread/process is syncing"));
    EXPECT_TRUE(SummaryTexts().empty());
    SetEvent(release);
    holder.join();
    CloseHandle(taken);
    CloseHandle(release);
    EXPECT_EQ(S_OK, m_sync->TrySync());
    // m_ran was not cleared: entry 0 is the skipped run's gate, 1 and 2 are this run's gate and
    // keywords, so index 3 is its first stage after them.
    EXPECT_EQ(L"delta", m_ran.at(3));
}

TEST_F(SynchronizerRun, AClosedGateFailsTheRun)
{
    // The stage passes on a bool, so the E_FAIL returned and the 80004005 logged are TrySync's
    // own, not this value.
    m_results[L"gate"] = E_FAIL;
    EXPECT_EQ(E_FAIL, m_sync->TrySync());
    EXPECT_EQ((std::vector<std::wstring>{L"gate"}), m_ran);
    EXPECT_EQ(1u, Logged(L"Syncing is not allowed: 80004005"));
}

// A token can wait in the user's registry key under two names. A run hands it to the migration
// stage ahead of the initial sync and deletes the value it used, so it is pulled once.
TEST_F(SynchronizerRun, TheMigrationTokenIsPulledOnceBeforeTheInitialSync)
{
    // The store's own name is made of its record key.
    const Bytes record = P::Binary(StoreP(), PR_RECORD_KEY);
    ASSERT_FALSE(record.empty());
    std::wstring keyed = L"MigrationLastSyncToken_";
    for (BYTE b : record) {
        wchar_t hex[3];
        swprintf(hex, 3, L"%02X", b);
        keyed += hex;
    }
    struct Case {
        const wchar_t *name;
        bool keyedValue, oldValue;
        const wchar_t *pulled;
        bool oldLeft;
    };
    const Case cases[] = {
        {L"keyed", true, false, L"4711", false},
        {L"old name, primary store", false, true, L"815", false},
        {L"both: the keyed one wins, the old one stays", true, true, L"4711", true},
        {L"none", false, false, L"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case with both values leaves the old one behind, so it is removed here; a keyed
        // value is used up by the run itself.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"MigrationLastSyncToken");
        if (c.keyedValue) {
            RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, keyed, L"4711");
        }
        if (c.oldValue) {
            RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"MigrationLastSyncToken", L"815");
        }
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"Unrelated", 1);
        m_ran.clear();
        m_migrationToken.clear();
        m_sync->ResetInitialSyncState();
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(c.pulled, m_migrationToken);
        const bool pulled = *c.pulled != L'\0';
        // Only the tail is compared, two entries with a token and one without, so the gate's and
        // the updater's entries do not matter.
        EXPECT_EQ(pulled ? (std::vector<std::wstring>{L"migration", L"initial"})
                         : (std::vector<std::wstring>{L"initial"}),
                  std::vector<std::wstring>(m_ran.end() - (pulled ? 2 : 1), m_ran.end()));
        DWORD size = 0;
        EXPECT_NE(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, kProductKey, keyed.c_str(), RRF_RT_ANY, nullptr,
                                              nullptr, &size));
        EXPECT_EQ(c.oldLeft, RegGetValueW(HKEY_CURRENT_USER, kProductKey, L"MigrationLastSyncToken", RRF_RT_ANY,
                                          nullptr, nullptr, &size) == ERROR_SUCCESS);
    }
    // A value of another type is no token: it is dropped and nothing is pulled.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, keyed, 4711);
    // The stage would overwrite this marker even with an empty token, so finding it unchanged
    // shows that the stage was not called.
    m_migrationToken = L"untouched";
    m_sync->ResetInitialSyncState();
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(L"untouched", m_migrationToken);
}

// The list is one text with a semicolon after each name. Merging appends unknown names in their
// order, with case counting; replacing drops the old list, so "a;b;" with {"c"} gives "c;". The
// add-in is called once when the list changes and not when it stays the same.
TEST_F(SynchronizerRun, TheShareLinkListTakesNewNamesAndTellsTheAddin)
{
    LoadedStubAddin addin;
    ASSERT_TRUE(addin.Loaded());
    struct Case {
        const wchar_t *name;
        const wchar_t *before;  // null: no list
        std::vector<std::wstring> names;
        int replace;
        const wchar_t *after;  // null: no list
        long flashes;
    };
    const std::wstring longName(600, L'n');
    const Case cases[] = {
        {L"merge new names", L"a;b;", {L"b", L"c"}, 0, L"a;b;c;", 1},
        {L"only known names", L"a;b;", {L"a"}, 0, L"a;b;", 0},
        {L"names differ in case", L"a;", {L"A"}, 0, L"a;A;", 1},
        {L"no list yet", nullptr, {L"x", L"y"}, 0, L"x;y;", 1},
        {L"empty list", L"", {L"x"}, 0, L"x;", 1},
        {L"replace", L"a;b;", {L"c"}, 1, L"c;", 1},
        {L"nothing to add", L"a;", {}, 0, L"a;", 0},
        {L"a long name", L"a;", {longName}, 0, nullptr, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG tag = Tag(NamedProps::PR_KORVEX_LINKS, PT_UNICODE);
        SPropTagArray tags{1, {tag}};
        StoreP()->DeleteProps(&tags, nullptr);
        if (c.before) {
            SetLinks(c.before);
        }
        const long flashes = addin.FlashLinkStatusCalls();
        m_sync->UpdateShareLinkList(c.names, c.replace);
        // The long name's null stands for "a;", 600 characters and a semicolon, built here; it
        // shows that the list is not cut.
        EXPECT_EQ(c.after ? std::wstring(c.after) : L"a;" + longName + L";", Links());
        EXPECT_EQ(c.flashes, addin.FlashLinkStatusCalls() - flashes);
    }
}

TEST_F(SynchronizerRun, ThePrimaryStoreRunCallsTheAddinsUpdateCheck)
{
    SetStatus(2);
    {
        // The block ends the stub's lifetime, so the last run finds no add-in.
        LoadedStubAddin addin;
        ASSERT_TRUE(addin.Loaded());
        ASSERT_NE(nullptr, GetModuleHandleW(Mapi::GetKVXAddinPath())) << Mapi::GetKVXAddinPath();
        const long before = addin.DoAutoUpdateCalls();
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(1, addin.DoAutoUpdateCalls() - before);
    }
    // Without the add-in loaded the run goes on all the same.
    EXPECT_EQ(S_OK, m_sync->TrySync());
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

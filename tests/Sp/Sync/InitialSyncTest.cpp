// The initial sync of a store against the test server: the answer kept in the store before it is
// applied, the resumption of a kept answer (as received, or as an older release kept it), a kept
// answer that no longer parses, the delta thread beside the populate pass, and the stages a store
// asks for once (the chat folder, the folder repair, the single-message download).
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../Provider/GalBesEdition.h"
#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "DeltaSyncFixture.h"
#include "SaxHandlers/InitialSyncSAXHandler.h"
#include "Sync/CSynchronizedDownloadCoordinator.h"
#include "Sync/SyncAnswer.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

// Cases that run the synchronizer judge it by three things: the status, kept answer and token in
// the store, the requests the server script recorded, and the log. A SyncRequest without a token
// marks an initial sync, one with a token a delta sync, so the counts tell the two apart. The
// loops over kept answers replace m_script and clear m_log for each row, so that requests and log
// lines of one row do not count for the next.
class InitialSync : public DeltaSyncTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first: StoreP() and Tag() below work on the store it
        // prepares.
        DeltaSyncTest::SetUp();
        // The fixture's store counts as synced; these cases start from a store that never was.
        SizedSPropTagArray(2, tags) = {2, {StatusTag(), Tag(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY)}};
        // The sized array has the layout of an SPropTagArray, hence the cast. With null for the
        // problem array, a tag that could not be deleted goes unreported, so the first test checks
        // for itself that the status is gone.
        ASSERT_EQ(S_OK, StoreP()->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr));
        ASSERT_EQ(S_OK, StoreP()->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // The status is a 16-bit property. Code that writes it fills Value.i, and Status() masks the
    // long it reads with 0xFFFF because the upper half of the value union does not belong to a
    // PT_I2.
    ULONG StatusTag() const { return Tag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2); }
    ULONG KeptTag() const { return Tag(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY); }
    // -1 when the store has no status.
    int Status() { return P::PropError(StoreP(), StatusTag()) == S_OK ? P::Long(StoreP(), StatusTag()) & 0xFFFF : -1; }
    // Counts the requests that ask for the whole mailbox. A resumed answer must leave this at 0
    // and a fresh initial sync makes it 1; the folder repair is counted here too, as it also asks
    // without a token.
    size_t TokenlessSyncs() const
    {
        size_t n = 0;
        for (const Json::Value &r : Calls("SyncRequest")) {
            n += TokenOf(r).empty() ? 1 : 0;
        }
        return n;
    }
    // Counts the delta requests that start from exactly this token, which shows where a delta
    // picked up and not merely that one took place.
    size_t SyncsWithToken(const std::string &token) const
    {
        size_t n = 0;
        for (const Json::Value &r : Calls("SyncRequest")) {
            n += TokenOf(r) == token ? 1 : 0;
        }
        return n;
    }
    // Keeps the bytes as the store's initial answer, with the status of a sync under way.
    void KeepAnswer(const std::string &bytes)
    {
        // The answer is written through a stream as raw bytes, so a case can keep text that is
        // truncated, of another encoding or no XML at all. An ASSERT in this helper ends the
        // helper alone; the calling test runs on.
        ComPtr<IStream> stream;
        ASSERT_EQ(S_OK, StoreP()->OpenProperty(KeptTag(), &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                                               reinterpret_cast<LPUNKNOWN *>(stream.Put())));
        ULONG written = 0;
        // An empty answer skips the write but still creates the property, which gives a kept
        // answer of zero length and not a missing one.
        if (!bytes.empty()) {
            ASSERT_EQ(S_OK, stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
        }
        ASSERT_EQ(S_OK, stream->Commit(STGC_DEFAULT));
        // Lets go of the stream before the store is changed further and saved, so that no open
        // stream is left on the property.
        stream = ComPtr<IStream>();
        SPropValue state{};
        state.ulPropTag = StatusTag();
        // 1 is the status a run shows while its answer is kept and not yet applied; a finished run
        // leaves 2. Without it the kept bytes would not look like an interrupted sync.
        state.Value.i = 1;
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &state, nullptr));
        ASSERT_EQ(S_OK, StoreP()->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // An answer of the server's shape with its token and the mailbox root.
    static std::string AnswerText(const std::string &token)
    {
        // The token goes into the attribute unescaped, so it must hold no quote or markup
        // characters. The answer names two folders and no messages: folder 11 is its own parent
        // and encloses USER_ROOT with id 1. Applying it therefore mainly moves the store's status
        // and token, which is what the cases check.
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
               "<soap:Header/><soap:Body><SyncResponse xmlns=\"urn:korvexMail\" token=\"" +
               token +
               "\"><folder id=\"11\" name=\"\" l=\"11\"><folder id=\"1\" name=\"USER_ROOT\" l=\"11\"/></folder>"
               "</SyncResponse></soap:Body></soap:Envelope>";
    }
    // Matches a fragment anywhere in a line, over the lines gathered since the log was last
    // cleared.
    bool Logged(const std::wstring &fragment) const
    {
        for (const Util::LogLine &line : m_log->Lines()) {
            if (line.text.find(fragment) != std::wstring::npos) {
                return true;
            }
        }
        return false;
    }
    // A run of the synchronizer on a thread of its own.
    std::thread RunOnAThread(HRESULT &result)
    {
        // The result is captured by reference: the caller's variable must outlive the thread, and
        // its value may be read after join() and not before.
        return std::thread([this, &result] {
            // COM is set up per thread, so the new thread needs its own initialization before
            // TrySync() and a matching CoUninitialize() after it.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            result = m_sync->TrySync();
            CoUninitialize();
        });
    }
    // Waits for the condition for at most 30 s.
    template <class Condition>
    static bool WaitFor(Condition condition)
    {
        // 600 rounds of 50 ms make the 30 s. The condition runs on the calling thread, and it is
        // asked once more after the last sleep so that a change during that sleep still counts.
        for (int i = 0; i < 600; ++i) {
            if (condition()) {
                return true;
            }
            Sleep(50);
        }
        return condition();
    }
};

TEST_F(InitialSync, TheAnswerIsKeptBeforeItIsAppliedAndTheRunEndsWithADeltaFromItsToken)
{
    EXPECT_EQ(-1, Status());
    // Taken before the run. Nothing changes on the server in this test, so the initial answer
    // carries this same token and the delta after it must ask from it.
    const std::string token = ServerToken();
    // The apply lock held here stops the run at its first write.
    Util::CriticalSection &apply = m_sync->GetApplyLock();
    // The lock is entered before the thread starts; entered later, the run could already have
    // applied the answer and removed it again.
    apply.Enter();
    HRESULT result = E_FAIL;
    std::thread run = RunOnAThread(result);
    const bool kept = WaitFor([&] { return Status() == 1; });
    // An EXPECT and not an ASSERT: returning here would keep the lock held and destroy a thread
    // that was never joined, which ends the whole process.
    EXPECT_TRUE(kept);
    EXPECT_EQ(S_OK, P::PropError(StoreP(), KeptTag()));
    // With the lock still held, status 1 and the kept answer were both in the store, so they were
    // written before the apply. From here on the run may finish.
    apply.Leave();
    run.join();
    EXPECT_EQ(S_OK, result);
    EXPECT_EQ(2, Status());
    // A finished run removes the kept answer, so a later start finds nothing to resume.
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(StoreP(), KeptTag()));
    EXPECT_EQ(1u, TokenlessSyncs());
    // The delta sync after it asks from the answer's token.
    EXPECT_GE(SyncsWithToken(token), 1u);
    EXPECT_EQ(ServerToken(), Narrow(StoreToken()));
}

TEST_F(InitialSync, AKeptAnswerIsResumedWithoutAskingTheServerAgain)
{
    // The kept answer gets the server's current token. The delta after the resumed answer then
    // finds nothing new, and the store's token can be compared with this one at the end.
    const std::string token = ServerToken();
    const std::string text = AnswerText(token);
    struct Case {
        const char *name;
        bool wide;
    } cases[] = {{"as received", false}, {"as an older release kept it", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_script = std::make_unique<ServerScript>();
        m_log->Clear();
        if (c.wide) {
            // Widening character by character is enough because the answer is plain ASCII.
            Util::ScopedInterface<IXMLDOMDocument2> document(Parse(std::wstring(text.begin(), text.end())));
            ASSERT_TRUE(document);
            // This branch sets no status of its own, so the check below also shows that
            // SaveInitialSyncResponse() by itself leaves a store that counts as resumable.
            m_sync->SaveInitialSyncResponse(document.Get());
        } else {
            KeepAnswer(text);
        }
        ASSERT_TRUE(m_sync->DetectShouldResumeInitialSync());
        EXPECT_EQ(S_OK, m_sync->TrySync());
        // The absence of this line separates a real resume from a failed one that was quietly
        // followed by a fresh sync; the final status is 2 in both.
        EXPECT_FALSE(Logged(L"RetryInitialSync failed"));
        EXPECT_EQ(2, Status());
        EXPECT_EQ(0u, TokenlessSyncs());
        EXPECT_EQ(token, Narrow(StoreToken()));
        SizedSPropTagArray(1, tags) = {1, {StatusTag()}};
        // Takes the finished status away so that the next row does not start from a store that
        // counts as synced.
        StoreP()->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr);
    }
}

TEST_F(InitialSync, AKeptAnswerThatCannotBeResumedStartsAFreshInitialSync)
{
    // Half of this text lacks the closing tags, so the truncated row can never be well-formed.
    const std::string good = AnswerText("1");
    // These 8 bytes are "<a/>" in UTF-16, well-formed but without the two zero bytes at the end.
    // The row passes sizeof as the length, since a plain C string would stop at the first zero.
    const char wideNoTerminator[] = {'<', 0, 'a', 0, '/', 0, '>', 0};
    struct Case {
        const char *name;
        std::string bytes;
        // Whether the log must tell of a failed resume. The first two rows are tried and fail; the
        // unterminated UTF-16 and the empty answer must bring no such line. All four rows then end
        // alike, with one request without a token, status 2 and no kept answer.
        bool retried;
    } cases[] = {
        {"not XML", "this is no answer at all", true},
        {"truncated", good.substr(0, good.size() / 2), true},
        {"UTF-16 without terminator", std::string(wideNoTerminator, sizeof wideNoTerminator), false},
        {"empty", std::string(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_script = std::make_unique<ServerScript>();
        m_log->Clear();
        KeepAnswer(c.bytes);
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_EQ(c.retried, Logged(L"RetryInitialSync failed"));
        EXPECT_EQ(1u, TokenlessSyncs());
        EXPECT_EQ(2, Status());
        EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(StoreP(), KeptTag()));
        SizedSPropTagArray(1, tags) = {1, {StatusTag()}};
        StoreP()->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr);
    }
}

TEST_F(InitialSync, AChangeMadeWhileTheAnswerIsAppliedIsPulledAndTheTokenNeverGoesBack)
{
    // The token before the change. The initial answer is fetched before the change is made, so
    // this is the token it carries.
    const std::string token = ServerToken();
    Util::CriticalSection &apply = m_sync->GetApplyLock();
    apply.Enter();
    HRESULT result = E_FAIL;
    std::thread run = RunOnAThread(result);
    // The answer is kept and its passes wait: the server changes meanwhile.
    ASSERT_TRUE(WaitFor([&] { return Status() == 1; }));
    // Status 1 means the answer has already been received, so the new tag cannot be in it. It can
    // reach the store by a delta alone.
    Change("[{\"op\": \"add_tag\", \"name\": \"Meanwhile\"}]");
    apply.Leave();
    run.join();
    EXPECT_EQ(S_OK, result);
    // The lock is held long enough for the change to fall into the time of applying, so the run
    // must have started its delta thread beside the populate pass.
    EXPECT_TRUE(Logged(L"About to create special delta sync thread to pull server changes while initial syncing"));
    EXPECT_EQ(2, Status());
    EXPECT_EQ(1u, TokenlessSyncs());
    // The change's token, whether the delta thread or the delta after the pass took it: the
    // populate pass's older token does not replace it.
    EXPECT_NE(token, ServerToken());
    EXPECT_EQ(ServerToken(), Narrow(StoreToken()));
    EXPECT_GE(SyncsWithToken(token), 1u);
}

TEST_F(InitialSync, ThePopulatePassWritesItsTokenOnlyPastTheStoredOne)
{
    // The rows cover no token, an older, a newer and an equal one, and a text that is no number.
    // The last shows that the comparison is not one of plain text: "junk" sorts after "40" and
    // would stay, yet 40 must replace it.
    struct Case {
        const wchar_t *stored;  // null: none
        const wchar_t *after;
    } cases[] = {{nullptr, L"40"}, {L"30", L"40"}, {L"50", L"50"}, {L"40", L"40"}, {L"junk", L"40"}};
    const std::string text = AnswerText("40");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        const ULONG tokenTag = Tag(NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
        SizedSPropTagArray(1, tags) = {1, {tokenTag}};
        StoreP()->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr);
        // The property was deleted just above, so a row with null really starts without a token.
        if (c.stored) {
            P::SetText(StoreP(), tokenTag, c.stored);
        }
        // The answer is fed to the handler straight from memory. No synchronizer and no server
        // take part, so the token found afterwards is the handler's own doing.
        SyncAnswer answer;
        ASSERT_EQ(S_OK, answer.Append(text.data(), static_cast<ULONG>(text.size())));
        // The handler is reference counted: AddRef() takes the test's reference, which keeps it
        // alive through the parse, and Release() gives it up. It is not deleted directly.
        auto *handler = new SaxHandlers::InitialSyncSAXHandler(StoreP(), nullptr, 0, 0, 1, nullptr, 0);
        handler->AddRef();
        ASSERT_EQ(S_OK, handler->Initialize());
        EXPECT_EQ(S_OK, answer.Parse(handler, {}));
        handler->Release();
        EXPECT_EQ(std::wstring(c.after), StoreToken());
    }
}

TEST_F(InitialSync, TheChatStageMakesTheChatFolderAnewFromItsOwnAnswer)
{
    // The store's initial sync makes the chat folder first.
    ASSERT_EQ(S_OK, m_sync->TrySync());
    // Gives the entry id mapped to server id 14, the chat folder, or empty bytes when there is
    // none. The mapper hands out a buffer, which is copied and then freed here.
    auto mapped = [this] {
        ULONG cb = 0;
        BYTE *eid = nullptr;
        Bytes out;
        if (m_context->GetIdMapper()->Get(14, &cb, &eid) && eid) {
            out.assign(eid, eid + cb);
        }
        Mapi::Memory::FreeBuffer(eid);
        return out;
    };
    const Bytes before = mapped();
    // An empty id must stop the test: OpenEntry() with no id opens the store's root, and the check
    // for the vanished folder would fail for the wrong reason.
    ASSERT_FALSE(before.empty());
    // A new script forgets the first run's requests, so the search further down sees those of the
    // chat stage's run.
    m_script = std::make_unique<ServerScript>();
    SPropValue request{};
    request.ulPropTag = Tag(NamedProps::PR_KORVEX_SYNC_CHAT_FOLDER, PT_BOOLEAN);
    request.Value.b = TRUE;
    ASSERT_EQ(S_OK, StoreP()->SetProps(1, &request, nullptr));
    ASSERT_EQ(S_OK, m_sync->TrySync());
    // The old folder is gone and a new one stands for the server's chat folder.
    ULONG type = 0;
    ComPtr<IUnknown> gone;
    // The old id has to fail to open. A changed mapping alone would not show that the old folder
    // was removed.
    EXPECT_TRUE(FAILED(StoreP()->OpenEntry(static_cast<ULONG>(before.size()),
                                           reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(before.data())), nullptr,
                                           0, &type, gone.Put())));
    const Bytes after = mapped();
    EXPECT_FALSE(after.empty());
    EXPECT_NE(before, after);
    bool asked = false;
    for (const Json::Value &r : Calls("SyncRequest")) {
        // The request must name folder 14, which shows that the chat folder was fetched by itself
        // and not taken from a sync of the whole mailbox.
        asked = asked || r["body"].asString().find("l=\"14\"") != std::string::npos;
    }
    EXPECT_TRUE(asked);
    // The request property is used up by the successful run, so the stage does not repeat on the
    // next one.
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(StoreP(), request.ulPropTag));
}

TEST_F(InitialSync, TheServersInboxIsTheStoresOwnInboxWithItsMessagesAndSubFolders)
{
    // The message and the subfolder exist on the server before the first sync, so both arrive with
    // the initial answer and not by a delta.
    ChangeIds("[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"Into the Inbox\"},"
              " {\"op\": \"add_folder\", \"path\": \"/Inbox/Projects\"}]");
    ASSERT_EQ(S_OK, m_sync->TrySync());
    // The store's Inbox is its receive folder of mail; its root answers for classes without one.
    ULONG cb = 0;
    KvxPstTest::Buffer<ENTRYID> inboxEid;
    // Flags of 0 mean an ANSI message class, hence the char text cast to LPTSTR.
    ASSERT_EQ(S_OK, StoreP()->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<char *>("IPM.Note")), 0, &cb,
                                               &inboxEid, nullptr));
    const Bytes inbox(reinterpret_cast<BYTE *>(inboxEid.p), reinterpret_cast<BYTE *>(inboxEid.p) + cb);
    ComPtr<IMAPIFolder> root = P::OpenFolder(StoreP(), Bytes());
    ASSERT_TRUE(root);
    ASSERT_NE(P::EntryIdOf(root.Get()), inbox) << "the store has no Inbox of its own";

    ULONG mappedSize = 0;
    BYTE *mappedEid = nullptr;
    ASSERT_TRUE(m_context->GetIdMapper()->Get(2, &mappedSize, &mappedEid) && mappedEid);
    const Bytes mapped(mappedEid, mappedEid + mappedSize);
    Mapi::Memory::FreeBuffer(mappedEid);
    ULONG same = 0;
    // Two entry ids can differ in their bytes and still name one folder, so the store is asked to
    // compare them.
    ASSERT_EQ(S_OK, StoreP()->CompareEntryIDs(static_cast<ULONG>(mapped.size()),
                                              reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(mapped.data())), cb,
                                              inboxEid.p, 0, &same));
    EXPECT_TRUE(same) << "server id 2 maps to another folder than the store's Inbox";

    ComPtr<IMAPIFolder> folder = P::OpenFolder(StoreP(), inbox);
    ASSERT_TRUE(folder);
    std::vector<std::wstring> subjects;
    for (const Bytes &eid : P::EntryIds(P::Contents(folder.Get(), 0).Get())) {
        subjects.push_back(P::Text(P::OpenMessage(StoreP(), eid).Get(), PR_SUBJECT_W));
    }
    EXPECT_NE(subjects.end(), std::find(subjects.begin(), subjects.end(), L"Into the Inbox"));
    ComPtr<IMAPITable> children;
    // Flags of 0 list the direct children, so Projects must lie right below the Inbox.
    ASSERT_EQ(S_OK, folder->GetHierarchyTable(0, children.Put()));
    std::vector<std::wstring> names;
    for (const Bytes &eid : P::EntryIds(children.Get())) {
        names.push_back(P::Text(P::OpenFolder(StoreP(), eid).Get(), PR_DISPLAY_NAME_W));
    }
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), L"Projects"));
    // Nothing of the Inbox went into the store's root.
    EXPECT_TRUE(P::EntryIds(P::Contents(root.Get(), 0).Get()).empty());
}

TEST_F(InitialSync, AFolderRepairKeepsItsRequestUntilItSucceeds)
{
    SPropValue values[2] = {};
    values[0].ulPropTag = StatusTag();
    // Status 2 keeps the runs from doing an initial sync, whose own request without a token would
    // spoil the counts.
    values[0].Value.i = 2;
    values[1].ulPropTag = Tag(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS, PT_BOOLEAN);
    values[1].Value.b = TRUE;
    ASSERT_EQ(S_OK, StoreP()->SetProps(2, values, nullptr));
    // Only the repair asks the server in these runs.
    Sync::Synchronizer::Stages stages;
    // Each of these stages is replaced by one that succeeds without doing anything. The folder
    // repair is not among them and runs its real code.
    stages.isSyncAllowed = [](Sync::Synchronizer &) { return true; };
    stages.deltaSync = [](Sync::Synchronizer &, Rpc::KorvexConnection *) { return S_OK; };
    stages.syncPrefs = [](Sync::Synchronizer &) {};
    stages.syncWhiteBlackLists = [](Sync::Synchronizer &) {};
    stages.syncPersonas = [](Sync::Synchronizer &) {};
    stages.startKeywordsUpdater = [] {};
    Sync::Synchronizer::SetTestStages(std::move(stages));
    // The fault meets the first repair; the second run gets through without the test having to
    // remove it.
    Inject("\"call\": \"SyncRequest\", \"fault\": \"service.FAILURE\", \"reason\": \"repair refused\"");
    m_sync->TrySync();
    EXPECT_EQ(1u, TokenlessSyncs());
    // The refused repair leaves its request in the store, which is what makes the next TrySync()
    // try again.
    EXPECT_EQ(S_OK, P::PropError(StoreP(), values[1].ulPropTag));
    ASSERT_EQ(S_OK, m_sync->TrySync());
    // The script was not replaced between the runs, so this is the sum: one refused request and
    // one answered.
    EXPECT_EQ(2u, TokenlessSyncs());
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(StoreP(), values[1].ulPropTag));
}

TEST_F(InitialSync, ADownloadWithoutAServerIdIsAnsweredAtOnceWithoutAServerCall)
{
    CSynchronizedDownloadCoordinator *coordinator = m_context->GetSynchronizedDownloadCoordinator();
    ASSERT_TRUE(coordinator);
    for (LONG id : {-1L, 0L}) {
        SCOPED_TRACE(id);
        // The id has to be in place before the request event is set, because the waiting side may
        // read it at once.
        coordinator->SetRequestedItemId(id);
        // Clears a signal left by the row before; otherwise the wait could end before this request
        // was handled.
        ResetEvent(coordinator->GetDoneEvent());
        SetEvent(coordinator->GetRequestEvent());
        // The wait is bounded, so a request that is never answered fails the test after 5 s and
        // does not hang it.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(coordinator->GetDoneEvent(), 5000));
        EXPECT_TRUE(m_script->Requests().empty());
    }
    EXPECT_TRUE(Logged(L"Got empty Sync single message event"));
}

// The BES agent's store, in the agent's copy (GalBesEditionRun.TheAgentsCasesPassInItsCopy): the
// Inbox's messages, put aside while the folders fill, are fetched at the end of the populate pass
// into the store's receive folder; a user folder keeps none.
class InitialSyncBes : public InAgentChildOf<InitialSync> {};

TEST_F(InitialSyncBes, TheInboxMessagesPutAsideArriveAtTheEndAndAUserFolderKeepsNone)
{
    // Both messages are on the server before the sync, so the one missing from the store at the
    // end was left out and not just late.
    ChangeIds("[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"For the agent\"},"
              " {\"op\": \"add_folder\", \"path\": \"/Projects\"},"
              " {\"op\": \"add_message\", \"folder\": \"Projects\", \"subject\": \"Not for the agent\"}]");
    ASSERT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(2, Status());
    EXPECT_FALSE(Logged(L"there were problems post processing inbox messages."));
    // Shows that the message went the way of being put aside. Its arrival in the Inbox alone would
    // not tell that from a direct download.
    EXPECT_TRUE(Logged(L"adding inbox message to vector: "));
    ComPtr<IMAPIFolder> inbox(
        m_context->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::Inbox, nullptr, nullptr));
    ASSERT_TRUE(inbox);
    std::vector<std::wstring> subjects;
    for (const Bytes &eid : P::EntryIds(P::Contents(inbox.Get(), 0).Get())) {
        subjects.push_back(P::Text(P::OpenMessage(StoreP(), eid).Get(), PR_SUBJECT_W));
    }
    // Compares the whole list, so a duplicate or a stray message in the Inbox fails as well.
    EXPECT_EQ(std::vector<std::wstring>{L"For the agent"}, subjects);
    const std::vector<Json::Value> projects = ServerItems("Not for the agent");
    // Without exactly one hit the next line would have no id to look up. The message does exist on
    // the server, so its absence from the mapper means that the store left it out.
    ASSERT_EQ(1u, projects.size());
    EXPECT_FALSE(m_context->GetIdMapper()->Contains(static_cast<long>(projects[0]["id"].asInt64())));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

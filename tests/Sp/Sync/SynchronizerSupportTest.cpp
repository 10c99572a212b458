// The synchronizer's support operations: the gate before a sync against the test server (an old
// server, maintenance), the user count, the delta-sync thread of a long initial sync, the banner,
// the time test of the push, and the local Sync Issues tree with the entry ids Outlook finds it by.
#include <gtest/gtest.h>

#include <array>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>

#include "../Provider/GalBesEdition.h"
#include "Context/FolderEntryIdTags.h"
#include "Context/MapiStoreFolders.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "RegistrySandbox.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ObjectManager.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/UserSession.h"
#include "Sync/ChangeRecord.h"
#include "Sync/ItemChangeRecords.h"
#include "ScriptedUi.h"
#include "Sync/CSyncDSDI.h"
#include "SynchronizerFixture.h"
#include "TestServer.h"
#include "Threading/CrossProcessLock.h"
#include "Ui/Progress/ProgressMonitorDlg.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;
using Store::MapiSpecialFolders;

class SynchronizerSupport : public SynchronizerTest {};

// No other user is counted here, so two users need two shutdown requests; the first leaves the
// thread and the sync alone, the second raises the abort and ends the single-message thread.
TEST_F(SynchronizerSupport, TheLastUserAbortsTheSync)
{
    // The single-message thread lives as long as the synchronizer has users.
    EXPECT_TRUE(m_sync->HasSingleMessageThread());
    m_sync->AddUser();
    m_sync->AddUser();
    m_sync->RequestShutdown();
    EXPECT_FALSE(m_sync->IsAbortRequested());
    EXPECT_TRUE(m_sync->HasSingleMessageThread());
    m_sync->RequestShutdown();
    EXPECT_TRUE(m_sync->IsAbortRequested());
    EXPECT_FALSE(m_sync->HasSingleMessageThread());
    EXPECT_TRUE(m_sync->IsAbortRequested());
    EXPECT_TRUE(LogHas(L"Synchronizer has been requested to stop"));
    m_sync->SetReloadAccountInfo(true);
    EXPECT_TRUE(m_sync->ShouldReloadAccountInfo());
    m_sync->SetReloadAccountInfo(false);
    EXPECT_FALSE(m_sync->ShouldReloadAccountInfo());
}

// The maximum ages of an initial sync in days, as a new synchronizer reads them; a value of
// another type reads as none.
struct AgeCase {
    // The name is also read by SetAge, which picks the text case by it, so a renamed row would
    // change what is written.
    const wchar_t *name;
    bool dword;
    DWORD days;
    DWORD read;
};
const AgeCase kAgeCases[] = {
    {L"thirty days", true, 30, 30},
    {L"a text", false, 0, 0},
    {L"none", false, 0, 0},
};

// Writes a DWORD, or the text "30" for the row named so, and nothing for the last row; callers
// have to delete the old value first, or the row before would show through.
void SetAge(HKEY root, const wchar_t *name, const AgeCase &c)
{
    if (c.dword) {
        RegistrySandbox::SetDword(root, kProductKey, name, c.days);
    } else if (std::wstring(c.name) == L"a text") {
        RegistrySandbox::SetString(root, kProductKey, name, L"30");
    }
}

TEST_F(SynchronizerSupport, TheDelegateCalendarsAgeIsTheUsersDwordOrNone)
{
    for (const AgeCase &c : kAgeCases) {
        SCOPED_TRACE(c.name);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"MaxInitialDCalAge");
        SetAge(HKEY_CURRENT_USER, L"MaxInitialDCalAge", c);
        // The machine's values are the agent's, not read here.
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"MaxInitialAge", 5);
        // The ages are read when a synchronizer is made, so each case needs a new one after the
        // registry is set.
        NewSynchronizer();
        EXPECT_EQ(c.read, m_sync->GetMaxInitialCalAge());
        EXPECT_EQ(0u, m_sync->GetMaxInitialAge());
        EXPECT_TRUE(LogHas(L"Delegate Calendar Maximum Initial age is " + std::to_wstring(c.read) + L" days"));
    }
}

TEST_F(SynchronizerSupport, IsWithinMinutesComparesWithNow)
{
    // The cases keep a minute or more away from the limit, so the time the test itself takes
    // cannot tip them. A time in the future, three minutes ahead, counts as within, and a limit of
    // 0 refuses one minute ago.
    struct Case {
        LONGLONG minutesAgo;
        ULONG limit;
        bool within;
    } cases[] = {{4, 5, true}, {6, 5, false}, {0, 5, true}, {-3, 5, true}, {60 * 24 * 365, 5, false}, {1, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minutesAgo);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        // FILETIME counts units of 100 ns, 600000000 to a minute: for 4 minutes 2400000000 units
        // are taken off. The two halves have to be joined before the subtraction so that a borrow
        // crosses them.
        const LONGLONG units = static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) |
                                                     now.dwLowDateTime) -
                               c.minutesAgo * 600000000LL;
        FILETIME then{static_cast<DWORD>(units), static_cast<DWORD>(static_cast<ULONGLONG>(units) >> 32)};
        SYSTEMTIME time{};
        ASSERT_TRUE(FileTimeToSystemTime(&then, &time));
        EXPECT_EQ(c.within, IsWithinMinutes(time, c.limit));
    }
}

// GetCreatedItemId looks for the answer that belongs to the record's own item type, not for any id
// in the document. A contact record with the answer to a message gives MAPI_E_NOT_FOUND.
// Appointments and tasks have their id in apptId on the response element, the others in the id of
// a child element.
TEST_F(SynchronizerSupport, TheCreatedItemsIdComesFromTheAnswerOfItsKind)
{
    auto envelope = [](const std::wstring &body) {
        return L"<soap:Envelope xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Header>"
               L"<context xmlns='urn:korvex'/></soap:Header><soap:Body>" +
               body + L"</soap:Body></soap:Envelope>";
    };
    const std::wstring fault =
        L"<soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason><soap:Text>"
        L"tag exists</soap:Text></soap:Reason><soap:Detail><Error xmlns='urn:korvex'><Code>mail.ALREADY_EXISTS</Code>"
        L"</Error></soap:Detail></soap:Fault>";
    struct Case {
        const char *name;
        Mail::MailItemType type;
        _ChangeOp op;
        std::wstring body;
        HRESULT hr;
        long id;
        // True for one row: a fault with mail.ALREADY_EXISTS against the creation of a tag. The
        // same fault for an edited tag or a created folder is no such conflict.
        bool tagConflict;
    } cases[] = {
        {"folder", Mail::Item_Folder, CO_Create, L"<CreateFolderResponse xmlns='urn:korvexMail'><folder id='301'/></CreateFolderResponse>", S_OK, 301, false},
        {"message", Mail::Item_Message, CO_Create, L"<AddMsgResponse xmlns='urn:korvexMail'><m id='302'/></AddMsgResponse>", S_OK, 302, false},
        {"contact", Mail::Item_Contact, CO_Create, L"<CreateContactResponse xmlns='urn:korvexMail'><cn id='303'/></CreateContactResponse>", S_OK, 303, false},
        {"tag", Mail::Item_Tag, CO_Create, L"<CreateTagResponse xmlns='urn:korvexMail'><tag id='304'/></CreateTagResponse>", S_OK, 304, false},
        {"appointment", Mail::Item_Appointment, CO_Create, L"<SetAppointmentResponse xmlns='urn:korvexMail' apptId='305'/>", S_OK, 305, false},
        {"task", Mail::Item_Task, CO_Create, L"<SetAppointmentResponse xmlns='urn:korvexMail' apptId='306'/>", S_OK, 306, false},
        {"note", Mail::Item_StickyNote, CO_Create, L"<SaveDocumentResponse xmlns='urn:korvexMail'><doc id='307' ver='1'/></SaveDocumentResponse>", S_OK, 307, false},
        {"answer of another kind", Mail::Item_Contact, CO_Create, L"<AddMsgResponse xmlns='urn:korvexMail'><m id='308'/></AddMsgResponse>", MAPI_E_NOT_FOUND, -1, false},
        {"unknown kind", Mail::Item_Unknown, CO_Create, L"<AddMsgResponse xmlns='urn:korvexMail'><m id='309'/></AddMsgResponse>", MAPI_E_NOT_FOUND, -1, false},
        {"a tag that exists", Mail::Item_Tag, CO_Create, fault, MAPI_E_NOT_FOUND, -1, true},
        {"a tag edit that exists", Mail::Item_Tag, CO_Edit, fault, MAPI_E_NOT_FOUND, -1, false},
        {"a folder that exists", Mail::Item_Folder, CO_Create, fault, MAPI_E_NOT_FOUND, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Util::ScopedInterface<IXMLDOMDocument2> document(Parse(envelope(c.body)));
        ASSERT_TRUE(document);
        // Responses are made by the manager and go back to it at the end of the loop body, not to
        // delete.
        Rpc::Response *response = Rpc::Response::Manager::NewResponse(document.Get());
        ASSERT_TRUE(response);
        BYTE eid[24] = {1};
        SBinary object{sizeof(eid), eid};
        std::unique_ptr<ChangeRecord> record;
        // The tag-conflict test reads the operation from the record, so the edit row needs a
        // record of the edit kind.
        if (c.op == CO_Create) {
            record = std::make_unique<CreateItemChangeRecord>(StoreP(), c.type, &object, 0, nullptr);
        } else {
            record = std::make_unique<EditItemChangeRecord>(StoreP(), &object, c.type, FALSE, FALSE, 5, nullptr, TRUE,
                                                            FALSE);
        }
        long id = -1;
        EXPECT_EQ(c.hr, GetCreatedItemId(record.get(), response, id));
        EXPECT_EQ(c.id, id);
        EXPECT_EQ(c.tagConflict, IsTagAlreadyExistsConflict(response, record.get()));
        Rpc::Response::Manager::DeleteResponse(response);
    }
    EXPECT_TRUE(LogHas(L"Tag already exists ... ignoring conflict.  Error text: tag exists"));
}

TEST_F(SynchronizerSupport, TheBannerNamesTheStore)
{
    m_sync->DumpTargetSyncStoreInformation(true);
    m_sync->DumpTargetSyncStoreInformation(false);
    // The titled line is 67 + 15 + 67 = 149 characters wide, " SYNC STARTING " and " SYNC FINISHED
    // " both having 15, which is the width of the plain line checked last.
    const std::wstring plus67(67, L'+');
    EXPECT_TRUE(LogHas(plus67 + L" SYNC STARTING " + plus67));
    EXPECT_TRUE(LogHas(plus67 + L" SYNC FINISHED " + plus67));
    EXPECT_TRUE(LogHas(std::wstring(53, L' ') + L"Syncing primary store '"));
    EXPECT_TRUE(LogHas(std::wstring(53, L' ') + L"Done syncing primary store '"));
    EXPECT_TRUE(LogHas(std::wstring(149, L'+')));
}

TEST_F(SynchronizerSupport, TheDeltaSyncThreadRunsWhenWokenAndEndsWithTheInitialSyncOrTheAbort)
{
    // Nothing to wake before it exists.
    m_sync->InitiateDeltaSyncDuringInitialSync();
    EXPECT_EQ(nullptr, m_sync->GetDSDIThread());

    // An auto-reset event: each successful wait takes one run of the callback back, so the loop
    // proves two separate runs and not the same one twice.
    HANDLE ran = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CSyncDSDI *thread = m_sync->StartDSDIThread(L"initial sync", [ran] { return SetEvent(ran) != FALSE; });
    ASSERT_TRUE(thread);
    EXPECT_EQ(L"SyncDSDIThread", thread->ThreadName());
    for (int i = 0; i < 2; ++i) {
        // Waking is repeated only after the run before it was seen, so two wakes cannot merge into
        // one.
        m_sync->InitiateDeltaSyncDuringInitialSync();
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ran, 30000));
    }
    EXPECT_TRUE(LogHas(L"Initial sync still not complete. Continuing DSDI sync"));
    // The stop comes before ran is closed, as the callback sets that event.
    m_sync->StopDSDIThread();
    EXPECT_EQ(nullptr, m_sync->GetDSDIThread());
    EXPECT_TRUE(LogHas(L"Initial sync is now complete. Exiting DSDI thread"));

    // The abort ends it too.
    CSyncDSDI *second = m_sync->StartDSDIThread(L"initial sync", [] { return true; });
    ASSERT_TRUE(second);
    m_sync->AbortSync();
    // Polled for up to 300 x 10 ms = 3 s, since the thread needs a moment to see the abort.
    for (int i = 0; i < 300 && second->IsRunning(); ++i) {
        Sleep(10);
    }
    EXPECT_FALSE(second->IsRunning());
    EXPECT_TRUE(LogHas(L"Stop event was signalled. Exiting DSDI thread"));
    // second is asked for its state above, so the thread object is given up only now.
    m_sync->StopDSDIThread();
    CloseHandle(ran);
}

// Without an abort event (none, or the invalid handle) a wake still ends the wait and is taken.
TEST_F(SynchronizerSupport, AWaitWithoutAnAbortEventTakesTheWake)
{
    // The test thread does the waiting itself, on an object made without a synchronizer.
    CSyncDSDI dsdi(nullptr, L"no abort", [] { return true; });
    for (HANDLE abort : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        // The wake comes first, so the wait finds it at once and the test cannot hang on the
        // absent abort event.
        dsdi.Wake();
        EXPECT_FALSE(dsdi.WaitForNextDeltaSync(abort));
        // A zero wait that times out shows that the event was reset: the wait has used up the
        // wake.
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(dsdi.WakeEvent(), 0)) << abort;
    }
}

// The five entry ids of a folder's PR_ADDITIONAL_REN_ENTRYIDS.
std::vector<Bytes> RenEntryIds(IMAPIFolder *folder)
{
    // Stays empty when the property is absent or an error; the bytes are copied so that the MAPI
    // buffer can be freed.
    std::vector<Bytes> out;
    LPSPropValue value = nullptr;
    if (SUCCEEDED(HrGetOneProp(folder, Store::FolderTags::kTagAdditionalRenEids, &value)) && value &&
        value->ulPropTag == Store::FolderTags::kTagAdditionalRenEids) {
        for (ULONG i = 0; i < value->Value.MVbin.cValues; ++i) {
            const SBinary &b = value->Value.MVbin.lpbin[i];
            out.emplace_back(b.lpb, b.lpb + b.cb);
        }
    }
    MAPIFreeBuffer(value);
    return out;
}

TEST_F(SynchronizerSupport, TheRenEntryIdsKeepFurtherEntriesAndStartFromFiveEmptyOnes)
{
    ComPtr<IMAPIFolder> folder = Folder(m_ipm.Get(), L"Holder", 0);
    const Bytes a{1, 2}, b{3}, c{4, 5, 6}, d{7}, e{8, 9};
    // The position in the property is the order of the arguments, and the five ids differ so that
    // a swap would show.
    ASSERT_EQ(S_OK, Synchronizer::SetOutlook2003EntryIds(folder.Get(), Bin(a), Bin(b), Bin(c), Bin(d), Bin(e)));
    EXPECT_EQ((std::vector<Bytes>{a, b, c, d, e}), RenEntryIds(folder.Get()));
    // Seven entries: the two beyond the five stay.
    SBinary seven[7] = {Bin(a), Bin(a), Bin(a), Bin(a), Bin(a), Bin(b), Bin(c)};
    // Written past SetOutlook2003EntryIds, to start from a length other than five. The setter then
    // replaces the first five: {a,a,a,a,a,b,c} becomes {e,d,c,b,a,b,c}.
    SPropValue value{};
    value.ulPropTag = Store::FolderTags::kTagAdditionalRenEids;
    value.Value.MVbin.cValues = 7;
    value.Value.MVbin.lpbin = seven;
    ASSERT_EQ(S_OK, folder->SetProps(1, &value, nullptr));
    ASSERT_EQ(S_OK, Synchronizer::SetOutlook2003EntryIds(folder.Get(), Bin(e), Bin(d), Bin(c), Bin(b), Bin(a)));
    EXPECT_EQ((std::vector<Bytes>{e, d, c, b, a, b, c}), RenEntryIds(folder.Get()));
    // Each entry comes back in a MAPI buffer of its own, which the caller frees one by one.
    SBinary out[5] = {};
    ASSERT_EQ(S_OK, Synchronizer::GetOutlook2003EntryIds(folder.Get(), &out[0], &out[1], &out[2], &out[3], &out[4]));
    EXPECT_EQ(e, Bytes(out[0].lpb, out[0].lpb + out[0].cb));
    EXPECT_EQ(a, Bytes(out[4].lpb, out[4].lpb + out[4].cb));
    for (SBinary &entry : out) {
        MAPIFreeBuffer(entry.lpb);
    }
    // Three entries are extended to five.
    value.Value.MVbin.cValues = 3;
    ASSERT_EQ(S_OK, folder->SetProps(1, &value, nullptr));
    ASSERT_EQ(S_OK, Synchronizer::SetOutlook2003EntryIds(folder.Get(), Bin(a), Bin(b), Bin(c), Bin(d), Bin(e)));
    EXPECT_EQ(5u, RenEntryIds(folder.Get()).size());
    ComPtr<IMAPIFolder> bare = Folder(m_ipm.Get(), L"Bare", 0);
    EXPECT_EQ(MAPI_E_NOT_FOUND,
              Synchronizer::GetOutlook2003EntryIds(bare.Get(), &out[0], &out[1], &out[2], &out[3], &out[4]));
    // cb still held 2 from the earlier call, so the failing call has cleared it.
    EXPECT_EQ(0u, out[0].cb);
}

// Helpers to look at the tree by entry id: the five ids kept on the Inbox are the way to the
// folders, so a test can follow a folder after it was renamed.
class SyncIssuesTree : public SynchronizerTest {
protected:
    // Goes through the context's table of special folders rather than the store, so it shows
    // whether that cache was brought up to date.
    ComPtr<IMAPIFolder> Special(ULONG id)
    {
        return ComPtr<IMAPIFolder>(m_context->GetSpecialFolders().GetSpecialFolder(id, nullptr, nullptr));
    }
    ComPtr<IMAPIFolder> Inbox()
    {
        return ComPtr<IMAPIFolder>(m_context->GetSpecialFolders().GetSpecialFolder(MapiSpecialFolders::Inbox, L"Inbox", nullptr));
    }
    std::wstring NameOf(const Bytes &eid) { return P::Text(P::OpenFolder(StoreP(), eid).Get(), PR_DISPLAY_NAME_W); }
    Bytes ParentOf(const Bytes &eid) { return P::Binary(P::OpenFolder(StoreP(), eid).Get(), PR_PARENT_ENTRYID); }
    bool IsLocal(const Bytes &eid)
    {
        return Mapi::Folder(P::OpenFolder(StoreP(), eid).Get(), StoreP()).IsLocalFolder() != FALSE;
    }
};

TEST_F(SyncIssuesTree, ANewStoreGetsTheLocalTreeNamedWhereOutlookLooks)
{
    m_sync->CreateJunkAndSIFolderHierarchy(StoreP());
    const std::vector<Bytes> inbox = RenEntryIds(Inbox().Get());
    ASSERT_EQ(5u, inbox.size());
    ComPtr<IMAPIFolder> root(Mapi::GetRootFolder(StoreP()));
    EXPECT_EQ(inbox, RenEntryIds(root.Get()));
    const Bytes ipm = P::EntryIdOf(m_ipm.Get());
    // Conflicts, Sync Issues, Local Failures, Server Failures, Junk E-mail.
    const wchar_t *names[] = {L"Conflicts", L"Sync Issues", L"Local Failures", L"Server Failures", L"Junk"};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(names[i], NameOf(inbox[i]));
        // Sync Issues at index 1 and Junk at 4 hang below the IPM subtree, the other three below
        // Sync Issues, whose id is inbox[1].
        EXPECT_EQ(i == 1 || i == 4 ? ipm : inbox[1], ParentOf(inbox[i]));
        EXPECT_EQ((Bytes{1, 4, 8, 0, 0, 0}), P::Binary(P::OpenFolder(StoreP(), inbox[i]).Get(), PROP_TAG(PT_BINARY, 0x36DA)));
        // Junk is the one folder of the five that is not local.
        EXPECT_EQ(i != 4, IsLocal(inbox[i]));
    }
    // The cache follows: the special folders open by their ids.
    EXPECT_EQ(inbox[1], P::EntryIdOf(Special(MapiSpecialFolders::SyncIssues).Get()));
    EXPECT_EQ(inbox[0], P::EntryIdOf(Special(MapiSpecialFolders::Conflicts).Get()));
    // No stored change record may name one of the five folders, so making them leaves no change
    // behind. Junk is included although it is not local.
    for (const Stored &record : StoredRecords()) {
        for (const Bytes &eid : inbox) {
            EXPECT_NE(eid, record.object);
        }
    }
    // A second run finds them all and changes nothing.
    m_sync->CreateJunkAndSIFolderHierarchy(StoreP());
    EXPECT_TRUE(LogHas(L"sync issues folders already exist"));
    EXPECT_EQ(inbox, RenEntryIds(Inbox().Get()));
}

TEST_F(SyncIssuesTree, TheWrappedStoreMakesTheTreeThroughItsFolderObject)
{
    IMsgStore *inner = StoreP();
    // The store is used again after the wrapper is released, so it gets a reference more before it
    // is wrapped.
    inner->AddRef();
    IUnknown *wrapped = nullptr;
    ASSERT_EQ(S_OK, Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &wrapped, nullptr, false));
    ASSERT_TRUE(wrapped);
    m_sync->CreateJunkAndSIFolderHierarchy(static_cast<IMsgStore *>(wrapped));
    wrapped->Release();
    // Read through the unwrapped store, so the folders made by way of the wrapper are seen where
    // they ended up.
    const std::vector<Bytes> inbox = RenEntryIds(Inbox().Get());
    ASSERT_EQ(5u, inbox.size());
    const wchar_t *names[] = {L"Conflicts", L"Sync Issues", L"Local Failures", L"Server Failures", L"Junk"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(names[i], NameOf(inbox[i])) << i;
        EXPECT_EQ(i != 4, IsLocal(inbox[i])) << i;
    }
    EXPECT_EQ(inbox[1], ParentOf(inbox[0]));
    for (const Stored &record : StoredRecords()) {
        for (const Bytes &eid : inbox) {
            EXPECT_NE(eid, record.object);
        }
    }
}

TEST_F(SyncIssuesTree, ARunAfterTheUserRenamedAndDeletedKeepsTheNamesAndRecreatesWhatIsGone)
{
    m_sync->CreateJunkAndSIFolderHierarchy(StoreP());
    const std::vector<Bytes> first = RenEntryIds(Inbox().Get());
    ASSERT_EQ(5u, first.size());
    // A folder is known by its entry id: the renamed one is found again and keeps its new name,
    // whereas for the deleted one the id leads nowhere and a folder with a new id takes slot 0.
    P::SetText(P::OpenFolder(StoreP(), first[1]).Get(), PR_DISPLAY_NAME_W, L"My Problems");
    ComPtr<IMAPIFolder> syncIssues = P::OpenFolder(StoreP(), first[1]);
    ASSERT_EQ(S_OK, syncIssues->DeleteFolder(static_cast<ULONG>(first[0].size()),
                                             reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(first[0].data())), 0,
                                             nullptr, DEL_FOLDERS | DEL_MESSAGES));
    m_sync->CreateJunkAndSIFolderHierarchy(StoreP());
    const std::vector<Bytes> second = RenEntryIds(Inbox().Get());
    ASSERT_EQ(5u, second.size());
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(L"Conflicts", NameOf(second[0]));
    // The new Conflicts folder hangs below the renamed Sync Issues folder, which shows that the
    // parent is not looked up by name.
    EXPECT_EQ(first[1], ParentOf(second[0]));
    EXPECT_EQ(first[1], second[1]);
    EXPECT_EQ(L"My Problems", NameOf(second[1]));
    for (size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(first[i], second[i]) << i;
    }
    EXPECT_TRUE(IsLocal(second[0]));
}

TEST_F(SyncIssuesTree, AKnownSyncIssuesFolderThatIsNotLocalIsMadeLocal)
{
    m_sync->CreateJunkAndSIFolderHierarchy(StoreP());
    const std::vector<Bytes> ids = RenEntryIds(Inbox().Get());
    ASSERT_EQ(5u, ids.size());
    // The flag is taken off a folder that is otherwise complete, and the check after it makes sure
    // that the second run has something to do.
    Mapi::Folder(P::OpenFolder(StoreP(), ids[1]).Get(), StoreP()).SetLocalFolder(FALSE, TRUE);
    ASSERT_FALSE(IsLocal(ids[1]));
    m_sync->CreateJunkAndSIFolderHierarchy(StoreP());
    EXPECT_TRUE(IsLocal(ids[1]));
    EXPECT_TRUE(IsLocal(ids[0]));
    // Same ids as before: the folder was changed in place and not made again.
    EXPECT_EQ(ids, RenEntryIds(Inbox().Get()));
}

TEST_F(SyncIssuesTree, TheEmailedContactsFolderIsMadeOnceAndRegistered)
{
    m_sync->CreateEmailedContactsSpecialFolder(StoreP());
    ComPtr<IMAPIFolder> suggested = Special(MapiSpecialFolders::SuggestedContacts);
    ASSERT_TRUE(suggested);
    EXPECT_EQ(L"Emailed Contacts", P::Text(suggested.Get(), PR_DISPLAY_NAME_W));
    // The second call must find the first folder: the id stays the same, no second one is
    // registered in its place.
    const Bytes first = P::EntryIdOf(suggested.Get());
    m_sync->CreateEmailedContactsSpecialFolder(StoreP());
    EXPECT_EQ(first, P::EntryIdOf(Special(MapiSpecialFolders::SuggestedContacts).Get()));
    EXPECT_FALSE(LogHas(L"could not get/create the suggested contacts folder"));
}

// The first call waits for the store's sync lock, which a run of another thread or process holds,
// before it makes the special folders; past the wait it leaves them to the next call, which waits
// again. The wait is shortened from its 30 s.
TEST_F(SyncIssuesTree, TheFirstCallWaitsForTheSyncLockAndPastItLeavesTheFoldersToTheNext)
{
    // The destructor hands back 0 even when an ASSERT leaves the test early, so the short wait
    // does not carry over to later tests.
    struct Wait {
        Wait() { Sync::Synchronizer::SetSpecialFoldersLockWaitForTesting(1500); }
        ~Wait() { Sync::Synchronizer::SetSpecialFoldersLockWaitForTesting(0); }
    } wait;
    const std::wstring name = m_sync->GetSyncLockName();
    ASSERT_FALSE(name.empty());
    // Holds the lock until the time has passed.
    auto hold = [&name](DWORD heldMs, HANDLE taken) {
        // The thread holds name by reference, so it must be joined before the test's variables go.
        return std::thread([&name, heldMs, taken] {
            Util::CrossProcessLock other(L"other", 3000, 0);
            other.Init(name.c_str());
            if (other.GetCrossProcessLockEx(0)) {
                SetEvent(taken);
                Sleep(heldMs);
                other.ReleaseCrossProcessLock();
            }
        });
    };
    // An empty entry id in the context means that the folder was not made or registered yet.
    auto made = [&] { return m_context->GetSpecialFolders().GetSpecialFolderEid(MapiSpecialFolders::SuggestedContacts).cb != 0; };
    // Adds up over the whole test, since the log is not cleared; that is why the count is still 1
    // after the second call.
    auto leftForLater = [&] {
        size_t n = 0;
        for (const std::wstring &text : MainTexts()) {
            n += text.find(L"the store is syncing elsewhere; its special folders are made later") != std::wstring::npos;
        }
        return n;
    };
    HANDLE taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The holder keeps the lock for 2500 ms, longer than the wait of 1500, so this call gives up.
    std::thread holder = hold(2500, taken);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken, 20000));
    ULONGLONG start = GetTickCount64();
    m_sync->CreateSpecialFolders(StoreP());
    // 100 ms of slack below the 1500, as the tick count moves in coarse steps.
    EXPECT_GE(GetTickCount64() - start, 1400u);
    EXPECT_EQ(1u, leftForLater());
    EXPECT_FALSE(made());
    // Joined before the next assignment, because assigning to a std::thread that is still joinable
    // ends the process.
    holder.join();
    // The next call is a first one again: it waits for a holder that lets go within the wait.
    holder = hold(700, taken);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken, 20000));
    start = GetTickCount64();
    m_sync->CreateSpecialFolders(StoreP());
    // Held for 700 ms, less than the wait: the call must wait most of that time, then get the lock
    // and make the folders.
    EXPECT_GE(GetTickCount64() - start, 600u);
    holder.join();
    EXPECT_EQ(1u, leftForLater());
    EXPECT_TRUE(made());
    CloseHandle(taken);
}

// The gate before a sync against the test server.
class SyncGate : public SynchronizerTest {
protected:
    void SetUp() override
    {
        SynchronizerTest::SetUp();
        ASSERT_EQ(200u, m_server
                            .Control(L"POST", L"/seed",
                                     "{\"accounts\": [{\"name\": \"gate@korvex.test\", \"password\": \"gate-secret\"}]}")
                            .status);
        Mapi::ProfileParams params;
        params.bPrimaryStore = TRUE;
        params.wsProfileName = kProfile;
        params.wsServerName = m_server.Host().c_str();
        params.nServerPort = m_server.Port();
        params.wsDisplayName = L"Gate Keeper";
        // A synchronizer with profile parameters replaces the one of the base fixture, so that it
        // has a connection to the test server.
        NewSynchronizer(&params);
        m_uiFlag = Rpc::UserSession::GetUIFlag();
        Rpc::UserSession::SetUIFlag(1);
    }
    // The profile's session, made once the account is as the case needs it.
    void SignIn(const char *account)
    {
        ASSERT_EQ(200u, m_server.Control(L"POST", L"/account", account).status);
        ASSERT_TRUE(Rpc::UserSession::CreateInstance(kProfile, L"gate@korvex.test", L"gate-secret",
                                                     m_server.Host().c_str(), m_server.Port(), FALSE, 1, nullptr, false,
                                                     0, FALSE));
    }
    void TearDown() override
    {
        // The shared session is kept by profile name and not by the fixture, so it has to be
        // released here.
        Rpc::UserSession::ReleaseSharedSession(kProfile);
        Rpc::UserSession::SetUIFlag(m_uiFlag);
        // Undoes what SignIn set: the account is active again and has no version of its own.
        m_server.Control(L"POST", L"/account", "{\"account\": \"gate@korvex.test\", \"status\": \"active\", \"version\": null}");
        if (Util::ProgressMonitorDlg *monitor = Util::ProgressMonitorDlg::GetInstance(false)) {
            monitor->ShutDown();
        }
        SynchronizerTest::TearDown();
    }
    // The failed entries are counted by a line of the log, over the whole test, so a test compares
    // totals.
    size_t FailedTasks() const
    {
        size_t count = 0;
        for (const std::wstring &t : MainTexts()) {
            count += t.find(L"Releasing _pProgressTask") != std::wstring::npos ? 1 : 0;
        }
        return count;
    }
    TestServer m_server;
    int m_uiFlag = 0;
};

TEST_F(SyncGate, ASupportedServerAllowsTheSync)
{
    SignIn("{\"account\": \"gate@korvex.test\", \"status\": \"active\"}");
    ScriptedUi ui;
    EXPECT_TRUE(m_sync->IsSyncAllowed());
    EXPECT_TRUE(ui.Requests().empty());
}

TEST_F(SyncGate, AServerOfMajorVersionFourIsRefusedWithOneBoxPerProcess)
{
    SignIn("{\"account\": \"gate@korvex.test\", \"version\": \"4.5.8_GA_1\"}");
    ScriptedUi ui;
    ui.ExpectMessageBox(L"Unsupported Server version.  Communication with the server is disabled.", IDOK);
    EXPECT_FALSE(m_sync->IsSyncAllowed());
    EXPECT_FALSE(m_sync->IsSyncAllowed());
    // The box is not repeated for a new synchronizer either, so the mark for it is not kept in the
    // object.
    NewSynchronizer();
    EXPECT_FALSE(m_sync->IsSyncAllowed());
    const std::vector<Util::UiRequest> asked = ui.Requests();
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(L"Invalid Server Version", asked[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), asked[0].type & MB_ICONMASK);
    EXPECT_TRUE(LogHas(L"SERVER VERSION IS TOO OLD, EXITTING"));
}

// The session's sign-in reports an account in maintenance as a failed request: each attempt is
// refused with a failed entry in the progress window, and no box waits for the user.
TEST_F(SyncGate, AnAccountInMaintenanceIsRefusedWithAFailedTaskEachTime)
{
    SignIn("{\"account\": \"gate@korvex.test\", \"status\": \"maintenance\"}");
    ScriptedUi ui;
    EXPECT_FALSE(m_sync->IsSyncAllowed());
    EXPECT_FALSE(m_sync->IsSyncAllowed());
    EXPECT_TRUE(ui.Requests().empty());
    EXPECT_EQ(2u, FailedTasks());
    // Without a connection there is nothing to show the entry in.
    NewSynchronizer();
    EXPECT_FALSE(m_sync->IsSyncAllowed());
    // The count stays at 2: without profile parameters the synchronizer refuses but adds no entry.
    EXPECT_EQ(2u, FailedTasks());
}

TEST_F(SyncGate, AServerThatCannotBeReachedAddsAFailedTaskPerAttempt)
{
    // Nothing listens on port 1.
    ASSERT_TRUE(Rpc::UserSession::CreateInstance(kProfile, L"gate@korvex.test", L"gate-secret", L"127.0.0.1", 1, FALSE,
                                                 1, nullptr, false, 0, FALSE));
    ScriptedUi ui;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_FALSE(m_sync->IsSyncAllowed());
        EXPECT_EQ(static_cast<size_t>(attempt), FailedTasks());
    }
    EXPECT_TRUE(ui.Requests().empty());
}

TEST_F(SyncGate, AClonedConnectionTakesTheCallersLabel)
{
    // The clone is a connection of its own with the same server, and the caller deletes it.
    Rpc::KorvexConnection *clone = m_sync->CloneConnection(L"PrefsSync");
    ASSERT_TRUE(clone);
    EXPECT_NE(clone, m_sync->GetConnection());
    EXPECT_NE(nullptr, std::wcsstr(clone->GetIdText(), L"'PrefsSync' cloned from"));
    EXPECT_STREQ(m_sync->GetConnection()->GetServer(), clone->GetServer());
    delete clone;
    m_sync->CloseConnections();
    NewSynchronizer();
    // A synchronizer made without profile parameters has nothing to clone, and the answer is null.
    EXPECT_EQ(nullptr, m_sync->CloneConnection(L"InitSyncDeleHier"));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

namespace Korvex::Test::ChangeTracking {
namespace {

// The BES edition, in the child of GalBesEditionRun.AllCasesPass: no box waits for a user and the
// sync answer gets no pending downloads.
class SynchronizerBes : public InBesChildOf<SyncGate> {};

TEST_F(SynchronizerBes, AnOldServerIsRefusedWithoutABoxAndNothingIsInserted)
{
    SignIn("{\"account\": \"gate@korvex.test\", \"version\": \"4.0.0_GA_1\"}");
    ScriptedUi ui;
    EXPECT_FALSE(m_sync->IsSyncAllowed());
    EXPECT_TRUE(ui.Requests().empty());
    Util::ScopedInterface<IXMLDOMDocument2> answer(
        Parse(L"<SyncResponse xmlns='urn:korvexMail'><m id='7'/></SyncResponse>"));
    ASSERT_TRUE(answer);
    // In this edition the call answers S_OK and leaves the document alone, so the id list is
    // dropped and only the m element with id 7 remains.
    EXPECT_EQ(S_OK, m_sync->InsertPendingMessagesToSyncResponse(answer.Get(), {201, 202}));
    EXPECT_EQ(1u, Attributes(answer.Get(), L"//mail:m", L"id").size());
}

TEST_F(SynchronizerBes, TheAgentsAgesAreTheMachinesDwordsOrNone)
{
    for (const AgeCase &c : kAgeCases) {
        SCOPED_TRACE(c.name);
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, L"MaxInitialAge");
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, L"MaxInitialCalAge");
        SetAge(HKEY_LOCAL_MACHINE, L"MaxInitialAge", c);
        // The calendar age is one more than the message age, 31 against 30, so a mix-up of the two
        // would show; the expected 0 of the other rows stays 0.
        SetAge(HKEY_LOCAL_MACHINE, L"MaxInitialCalAge", {c.name, c.dword, c.days + 1, c.read ? c.read + 1 : 0});
        // A user's value that must not be read, as the 9 would show up in the calendar age.
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"MaxInitialDCalAge", 9);
        NewSynchronizer();
        EXPECT_EQ(c.read, m_sync->GetMaxInitialAge());
        EXPECT_EQ(c.read ? c.read + 1 : 0, m_sync->GetMaxInitialCalAge());
        EXPECT_TRUE(LogHas(L"Message Maximum Initial age is " + std::to_wstring(c.read) + L" days"));
    }
}

TEST_F(SyncIssuesTree, AJunkFolderThatAlreadyExistsKeepsTheUsersRecords)
{
    // The folder exists before the tree is made, with a change record of the user's. The run must
    // take it over for slot 4 and leave the record alone, unlike for folders it makes itself,
    // which end up with none.
    const Bytes junk = P::EntryIdOf(Folder(m_ipm.Get(), L"Junk", 700).Get());
    SBinary eid = Bin(junk);
    ChangeManager(StoreP()).EditMetaData(&eid, FALSE);
    ASSERT_EQ(std::vector<long>{CO_Edit}, OpsOf(junk));
    m_sync->CreateJunkAndSIFolderHierarchy(StoreP());
    const std::vector<Bytes> inbox = RenEntryIds(Inbox().Get());
    ASSERT_EQ(5u, inbox.size());
    EXPECT_EQ(junk, inbox[4]);
    EXPECT_EQ(std::vector<long>{CO_Edit}, OpsOf(junk));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

// The folders and messages of a delegate's store over the personal-folders stand-in: what the store
// owner's rights on a folder let through, what is refused (E_ACCESSDENIED, nothing written or
// recorded), the second confirmation before a shared folder is deleted or moved away, and the
// rights' fall-back when none are stored.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Provider/GalBesEdition.h"
#include "LogCapture.h"
#include "MessageForwarder.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "ObjectStoreFixture.h"
#include "RegistrySandbox.h"
#include "Rpc/UserSession.h"
#include "ServerScript.h"
#include "Sync/Synchronizer.h"
#include "Context/StoreContext.h"
#include "Mapi/ProfileParams.h"
#include "Objects/KorvexMAPIFolder.h"
#include "Objects/KorvexMessage.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ObjectManager.h"
#include "ScriptedUi.h"
#include "TestServer.h"

namespace Korvex::Test::StoreObjects::DelegateCases {
namespace {

using ChangeTracking::Bytes;
using ChangeTracking::P;
using KvxPstTest::ComPtr;
using Mapi::NamedProps;

// A sentinel for Shared, outside the bit mask: it is compared before the cast to ULONG, since cast
// it would become 0xFFFFFFFF and store every right instead of none.
constexpr LONG kNoRights = -1;  // no rights stored with the folder
// The masks below are bits of one stored value and are combined with |, so read plus insert is 0x1
// | 0x4 = 0x5. The targets of moves and copies use 0xFF, which has all of these bits set.
constexpr ULONG kRead = 0x1;
constexpr ULONG kWrite = 0x2;
constexpr ULONG kInsert = 0x4;
constexpr ULONG kDelete = 0x8;
// Besides renames, this bit decides whether meeting workflow is allowed: the appointment tests
// grant it where workflow must pass and leave it out where it must be refused.
constexpr ULONG kAdminister = 0x20;
constexpr ULONG kSubFolders = 0x40;
constexpr ULONG kPrivate = 0x80;

// MAPI takes entry ids as non-const pointers, hence the casts. The pointer refers to the vector's
// own bytes, so the Bytes object must outlive the call it is passed to. Pair it with Cb of the
// same object.
LPENTRYID Eid(const Bytes &eid) { return reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())); }
ULONG Cb(const Bytes &eid) { return static_cast<ULONG>(eid.size()); }

// A delegate's store: its IPM subtree has a server id, so its top-level folders are the owner's.
class DelegateObjectsTest : public ChangeTracking::ChangeStoreTest {
protected:
    // Replaces the base fixture's store with one opened from a file of its own, gives its IPM
    // subtree a server id and then wraps it. From here on StoreP() is the bare local store, used
    // to prepare and check state, and m_store is the wrapper under test.
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        CloseStore();
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_dir.Path() / L"delegate.kdb", m_pst, m_context, m_ipm, false));
        SetLong(m_ipm.Get(), NamedProps::PR_KORVEX_ID, 1);
        IMsgStore *inner = StoreP();
        // The wrapper gets a reference of its own. Nothing in this fixture gives this one back
        // directly: TearDown releases only the wrapper.
        inner->AddRef();
        IUnknown *out = nullptr;
        ASSERT_EQ(S_OK, Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false));
        // The downcast goes through IMsgStore because out is only an IUnknown. Both steps are
        // unchecked, so they hold only as long as the wrapper returned really is a KorvexMsgStore.
        m_store = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(out));
        // Moves in a delegate's store open the destination's store through the profile's support object.
        if (!Rpc::UserSession::GetSupportObject(ChangeTracking::kProfile)) {
            Rpc::UserSession::SetSupportObject(ChangeTracking::kProfile, m_pst.support);
        }
        // Whatever entry id is asked for, the answer is the bare store, with one reference added
        // for the caller as OpenEntry requires. The lambda keeps a plain pointer without a
        // reference, so it must be gone before the store closes; TearDown clears it first.
        m_pst.support->openEntry = [inner](ULONG, LPENTRYID, LPCIID, ULONG, ULONG *type, LPUNKNOWN *object) {
            inner->AddRef();
            *type = MAPI_STORE;
            *object = inner;
            return S_OK;
        };
    }
    void TearDown() override
    {
        // The order matters: first the hook that holds a plain pointer to the inner store, then
        // the wrapper, then the base class with the stores themselves. Both checks also cover a
        // SetUp that stopped at a failed ASSERT, when either member may still be null.
        if (m_pst.support) {
            m_pst.support->openEntry = nullptr;
        }
        if (m_store) {
            m_store->Release();
        }
        ChangeStoreTest::TearDown();
    }

    // A folder of the local store below parent (the IPM subtree when null) with a server id (0: none)
    // and the owner's rights (kNoRights: none stored).
    Bytes Shared(const std::wstring &name, long serverId, LONG rights, IMAPIFolder *parent = nullptr)
    {
        // Folder and rights are written through the bare store, so the rights under test cannot
        // get in the way of preparing them. Rights are stored after the folder exists, and only
        // the entry id is returned; tests then open the folder afresh, wrapped or bare.
        ComPtr<IMAPIFolder> folder = Folder(parent ? parent : m_ipm.Get(), name, serverId);
        if (rights != kNoRights) {
            Mapi::Folder(folder.Get(), StoreP()).Ace(static_cast<ULONG>(rights));
        }
        return P::EntryIdOf(folder.Get());
    }
    // Opens an object through the wrapping store, for modification. The result code is dropped: on
    // failure the pointer returned is empty, so a test that depends on it should assert it. No
    // interface is asked for and the type is not compared, so T must match what the entry id
    // names: IMAPIFolder for a folder, IMessage for a message.
    template <class T>
    ComPtr<T> Wrapped(const Bytes &eid)
    {
        ComPtr<T> object;
        ULONG type = 0;
        m_store->OpenEntry(Cb(eid), Eid(eid), nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(object.Put()));
        return object;
    }
    // Counts change records and pending changes together. Tests take the number before and after a
    // refused call; an equal count shows that nothing was queued for the server. The absolute
    // number means little, as preparing the folders may add records too.
    int Records()
    {
        int n = 0;
        for (const ChangeTracking::Stored &s : StoredRecords()) {
            n += s.messageClass == Sync::kChangeRecordClass || s.messageClass == Sync::kPendingChangeClass;
        }
        return n;
    }
    // Counts sub-folders through the bare store and a newly opened folder, so the result shows
    // what is stored rather than what a wrapper reports.
    int Children(const Bytes &folder)
    {
        ComPtr<IMAPITable> table;
        P::OpenFolder(StoreP(), folder)->GetHierarchyTable(0, table.Put());
        return static_cast<int>(P::EntryIds(table.Get()).size());
    }
    int Messages(const Bytes &folder)
    {
        return static_cast<int>(P::EntryIds(P::Contents(P::OpenFolder(StoreP(), folder).Get(), 0).Get()).size());
    }
    // True only if the open succeeds and yields an object. It looks up the entry id, not a place
    // in the hierarchy, so a folder moved elsewhere in the same store still exists by this test.
    bool Exists(const Bytes &eid)
    {
        ULONG type = 0;
        ComPtr<IUnknown> object;
        return SUCCEEDED(StoreP()->OpenEntry(Cb(eid), Eid(eid), nullptr, 0, &type, object.Put())) && object;
    }
    bool IsRead(const Bytes &eid) { return (P::Long(P::OpenMessage(StoreP(), eid).Get(), PR_MESSAGE_FLAGS) & MSGFLAG_READ) != 0; }
    // Written and saved through the bare store, so that a folder without write rights can still be
    // given a private item. A failed ASSERT in here leaves only this helper; the calling test goes
    // on and fails at its own checks.
    void SetSensitivity(const Bytes &eid, LONG sensitivity)
    {
        ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
        SPropValue v{};
        v.ulPropTag = PR_SENSITIVITY;
        v.Value.l = sensitivity;
        ASSERT_EQ(S_OK, m->SetProps(1, &v, nullptr));
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    }

    // The wrapper, owned through the reference WrapStoreObject handed out. It stays null until
    // SetUp has got that far.
    Store::KorvexMsgStore *m_store = nullptr;
};

// --- the folder -----------------------------------------------------------------------------------

// CreateMessage, DeleteMessages, SetReadFlags and CreateFolder in folders with and without the
// rights they need: a refusal writes and records nothing; folders without a server id, the IPM
// subtree's parent and folders whose rights were never stored (or are of another type) are not held.
TEST_F(DelegateObjectsTest, FolderOperationsNeedTheirRightsInTheOwnersFolders)
{
    enum Op { Create, Delete, ReadFlags, SubFolder };
    struct Case {
        const char *what;
        long serverId;
        LONG rights;
        Op op;
        bool allowed;
    } cases[] = {
        {"create, read only", 701, kRead, Create, false},
        {"delete, read only", 702, kRead, Delete, false},
        {"read flags, read only", 703, kRead, ReadFlags, false},
        {"sub-folder, read only", 704, kRead, SubFolder, false},
        {"sub-folder, insert only", 705, kRead | kInsert, SubFolder, false},
        {"sub-folder, create sub-folders only", 706, kRead | kSubFolders, SubFolder, false},
        {"create, insert", 707, kRead | kInsert, Create, true},
        {"delete, delete", 708, kRead | kDelete, Delete, true},
        {"read flags, write", 709, kRead | kWrite, ReadFlags, true},
        {"sub-folder, insert and create sub-folders", 710, kRead | kInsert | kSubFolders, SubFolder, true},
        {"no server id, read only", 0, kRead, Delete, true},
        {"rights never stored", 711, kNoRights, Delete, true},
        {"rights never stored, sub-folder", 712, kNoRights, SubFolder, true},
    };
    // Each case builds its own folder holding one unread message, runs a single operation through
    // the wrapper and then reads the outcome through the bare store.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Server id and operation number together keep the names apart, for example "Shared 701 0"
        // for the first case, as all these folders lie side by side in the IPM subtree.
        const Bytes eid = Shared(L"Shared " + std::to_wstring(c.serverId) + L" " + std::to_wstring(c.op), c.serverId, c.rights);
        ComPtr<IMAPIFolder> inner = P::OpenFolder(StoreP(), eid);
        // The message's server id follows from the folder's, so 701 gives 5701. A folder without a
        // server id gets a message without one as well, since 0 stays 0.
        std::vector<Bytes> ids = {Message(inner.Get(), L"kept", c.serverId ? c.serverId + 5000 : 0)};
        {
            // The message must start out unread; otherwise the read-flag cases could not tell a
            // refused call from one that worked.
            ComPtr<IMessage> m = P::OpenMessage(StoreP(), ids[0]);
            ASSERT_EQ(S_OK, m->SetReadFlag(CLEAR_READ_FLAG));
        }
        ComPtr<IMAPIFolder> folder = Wrapped<IMAPIFolder>(eid);
        // The unguarded folders are wrapped in the same class as the guarded ones. Whether an
        // operation is let through is thus decided by server id and rights, not by the kind of
        // object opened.
        ASSERT_TRUE(dynamic_cast<Store::KorvexMAPIDelegateFolder *>(static_cast<IMAPIFolder *>(folder.Get())));
        // Taken after all preparation, so that records caused by creating the folder and its
        // message do not count against the operation.
        const int recordsBefore = Records();
        List list(ids);
        HRESULT hr = E_FAIL;
        ComPtr<IMessage> created;
        ComPtr<IMAPIFolder> child;
        switch (c.op) {
            case Create:
                hr = folder->CreateMessage(nullptr, 0, created.Put());
                break;
            case Delete:
                hr = folder->DeleteMessages(&list.list, 0, nullptr, 0);
                break;
            case ReadFlags:
                hr = folder->SetReadFlags(&list.list, 0, nullptr, SUPPRESS_RECEIPT);
                break;
            case SubFolder:
                hr = folder->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Sub")),
                                          nullptr, nullptr, MAPI_UNICODE, child.Put());
                break;
        }
        // A refusal is checked against every kind of trace, whichever operation was tried: no
        // object handed out, no sub-folder, the message still there and still unread, and no new
        // record. A check that came after part of the work would show up here.
        if (!c.allowed) {
            EXPECT_EQ(E_ACCESSDENIED, hr);
            EXPECT_FALSE(created);
            EXPECT_FALSE(child);
            EXPECT_EQ(0, Children(eid));
            EXPECT_EQ(1, Messages(eid));
            EXPECT_FALSE(IsRead(ids[0]));
            EXPECT_EQ(recordsBefore, Records());
            continue;
        }
        EXPECT_EQ(S_OK, hr);
        switch (c.op) {
            case Create:
                EXPECT_TRUE(created);
                break;
            case Delete:
                EXPECT_EQ(0, Messages(eid));
                break;
            case ReadFlags:
                EXPECT_TRUE(IsRead(ids[0]));
                break;
            case SubFolder:
                EXPECT_EQ(1, Children(eid));
                break;
        }
    }
}

// The folder has a server id, so its rights would be enforced if they could be read. Here the
// rights property holds text instead of a number. Were that taken as a rights value of 0, both
// creations below would be refused; instead the folder behaves like one whose rights were never
// stored.
TEST_F(DelegateObjectsTest, RightsOfAnotherTypeCountAsNoneStored)
{
    const Bytes eid = Shared(L"Typed", 720, kNoRights);
    {
        ComPtr<IMAPIFolder> inner = P::OpenFolder(StoreP(), eid);
        // PROP_TAG keeps the property's id and swaps the type, so the text sits exactly where the
        // numeric rights are looked up.
        P::SetText(inner.Get(), PROP_TAG(PT_UNICODE, PROP_ID(Tag(NamedProps::PR_KORVEX_FOLDER_ACE, PT_LONG))), L"r");
        ASSERT_EQ(S_OK, inner->SaveChanges(KEEP_OPEN_READWRITE));
    }
    ComPtr<IMAPIFolder> folder = Wrapped<IMAPIFolder>(eid);
    ComPtr<IMessage> created;
    EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, created.Put()));
    ComPtr<IMAPIFolder> child;
    EXPECT_EQ(S_OK, folder->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"Sub")),
                                         nullptr, nullptr, MAPI_UNICODE, child.Put()));
}

// Renames of the owner's folders need administer (the refusal names the value in the problems); the
// owner's built-in folders (the Inbox, ...) are left to the folder object's own rules; the server id
// is never written.
TEST_F(DelegateObjectsTest, RenamesNeedAdministerAndTheServerIdIsNeverWritten)
{
    // The rows vary one thing at a time: administer missing or present, the problem array asked
    // for or not, and two folders that are exempt although they hold read rights only: one with
    // the Inbox's server id 2 and one with no server id.
    struct Case {
        const char *what;
        long serverId;
        LONG rights;
        bool withProblems;
        bool renamed;
    } cases[] = {
        {"without administer", 730, kRead | kWrite, true, false},
        {"without administer, no problems asked", 731, kRead, false, false},
        {"with administer", 732, kRead | kAdminister, true, true},
        {"the owner's Inbox", 2, kRead, true, true},
        {"no server id", 0, kRead, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The range takes the first three letters of the description, so the first case is called
        // "Old 730wit". The new name puts "New " in front of that.
        const std::wstring oldName = L"Old " + std::to_wstring(c.serverId) + std::wstring(c.what, c.what + 3);
        const Bytes eid = Shared(oldName, c.serverId, c.rights);
        ComPtr<IMAPIFolder> folder = Wrapped<IMAPIFolder>(eid);
        // The comment comes first and the name second. The comment alone would be accepted with
        // read rights, as the end of this test shows, so finding it missing after a refusal proves
        // that the call is refused as a whole before anything is written. It also makes the
        // expected problem index 1 rather than 0.
        SPropValue values[2]{};
        values[0].ulPropTag = PR_COMMENT_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"comment");
        values[1].ulPropTag = PR_DISPLAY_NAME_W;
        const std::wstring newName = L"New " + oldName;
        values[1].Value.lpszW = const_cast<wchar_t *>(newName.c_str());
        // A value that is neither null nor a real array. On a refusal the call must replace it
        // with an array of its own, which the test reads and then frees. In the cases that succeed
        // it is not touched again.
        SPropProblemArray *problems = reinterpret_cast<SPropProblemArray *>(0x1);  // not the caller's array to free
        ScriptedUi ui;
        const HRESULT hr = folder->SetProps(2, values, c.withProblems ? &problems : nullptr);
        const std::wstring now = P::Text(P::OpenFolder(StoreP(), eid).Get(), PR_DISPLAY_NAME_W);
        if (c.renamed) {
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(newName, now);
            continue;
        }
        EXPECT_EQ(E_ACCESSDENIED, hr);
        EXPECT_EQ(oldName, now);
        EXPECT_EQ(L"<missing>", P::Text(P::OpenFolder(StoreP(), eid).Get(), PR_COMMENT_W)) << "nothing is written";
        if (c.withProblems) {
            ASSERT_NE(nullptr, problems);
            ASSERT_EQ(1u, problems->cProblem);
            EXPECT_EQ(1u, problems->aProblem[0].ulIndex);
            EXPECT_EQ(PR_DISPLAY_NAME_W, problems->aProblem[0].ulPropTag);
            EXPECT_EQ(E_ACCESSDENIED, problems->aProblem[0].scode);
            Mapi::Memory::FreeBuffer(problems);
        }
    }

    // The second half sends the server id twice, once as a number and once as text under the same
    // property id, with an ordinary value between them. Both ids must be dropped and the comment
    // still written, so dropping a value must not end the call or shift the others.
    const Bytes eid = Shared(L"Numbered", 740, kRead);
    ComPtr<IMAPIFolder> folder = Wrapped<IMAPIFolder>(eid);
    const ULONG idTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
    SPropValue values[3]{};
    values[0].ulPropTag = idTag;
    values[0].Value.l = 999;
    values[1].ulPropTag = PR_COMMENT_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(L"kept");
    values[2].ulPropTag = PROP_TAG(PT_UNICODE, PROP_ID(idTag));
    values[2].Value.lpszW = const_cast<wchar_t *>(L"998");
    // Only success is asked for, not S_OK, so a warning would pass as well. What counts is the
    // stored state checked below.
    EXPECT_TRUE(SUCCEEDED(folder->SetProps(3, values, nullptr)));
    ComPtr<IMAPIFolder> inner = P::OpenFolder(StoreP(), eid);
    EXPECT_EQ(740, P::Long(inner.Get(), idTag));
    EXPECT_EQ(L"kept", P::Text(inner.Get(), PR_COMMENT_W));
    // Leaving out the ids must not be done by altering the array passed in: the caller owns it and
    // may use it again.
    EXPECT_EQ(idTag, values[0].ulPropTag) << "the caller's values stay as they were";
    EXPECT_TRUE(LogHas(L"Skipped attempt to set PR_KORVEX_ID to 999"));
}

// Deleting a sub-folder of a top-level folder checks the top-level folder's delete right; a
// top-level folder's deletion checks its own. With the right, the "Folder deletion" box asks once
// more: declined, MAPI_E_CANCEL and the folder stays.
TEST_F(DelegateObjectsTest, DeletionsCheckTheRightFolderAndAskOnceMore)
{
    // Parent and child hold opposite rights in the sub-folder rows, so checking the wrong folder
    // gives the wrong result. In the first row the child has delete and the parent has not, which
    // must be refused; in the next two it is the other way round and the deletion goes on to the
    // question.
    struct Case {
        const char *what;
        bool topLevel;
        LONG parentRights;  // the top-level folder's
        LONG childRights;   // the deleted sub-folder's
        int answer;         // 0: no box expected
        HRESULT expected;
    } cases[] = {
        {"sub-folder, parent without delete", false, kRead, kRead | kDelete, 0, E_ACCESSDENIED},
        {"sub-folder, parent with delete, declined", false, kRead | kDelete, kRead, IDNO, MAPI_E_CANCEL},
        {"sub-folder, parent with delete, yes", false, kRead | kDelete, kRead, IDYES, S_OK},
        {"top level without delete", true, kRead, kRead, 0, E_ACCESSDENIED},
        {"top level with delete, declined", true, kRead | kDelete, kRead, IDNO, MAPI_E_CANCEL},
        {"top level with delete, yes", true, kRead | kDelete, kRead, IDYES, S_OK},
    };
    // Server ids are derived from the case number: case 1 uses 801 for the top-level folder and
    // 901 for its child. Each case gets a new pair, so a folder left behind by a declined deletion
    // does not disturb the next one.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const Bytes top = Shared(L"Top " + std::to_wstring(n), 800 + n, c.parentRights);
        ComPtr<IMAPIFolder> topInner = P::OpenFolder(StoreP(), top);
        const Bytes child = Shared(L"Child", 900 + n, c.childRights, topInner.Get());
        const Bytes &doomed = c.topLevel ? top : child;
        // A top-level folder is deleted through the IPM subtree that contains it, a sub-folder
        // through the top-level folder. DeleteFolder is called on the parent, so this choice is
        // what leads to the two different checks.
        ComPtr<IMAPIFolder> parent = c.topLevel ? Wrapped<IMAPIFolder>(P::EntryIdOf(m_ipm.Get())) : Wrapped<IMAPIFolder>(top);
        ASSERT_TRUE(parent);
        const int recordsBefore = Records();
        ScriptedUi ui;
        if (c.answer) {
            ui.ExpectMessageBox(L"delete the owner's copy of this shared folder", c.answer);
        }
        EXPECT_EQ(c.expected, parent->DeleteFolder(Cb(doomed), Eid(doomed), 0, nullptr, DEL_FOLDERS | DEL_MESSAGES));
        // No request at all in the refused cases shows that the right is checked before the user
        // is asked. Where an answer is scripted, exactly one box may appear.
        EXPECT_EQ(c.answer ? 1u : 0u, ui.Requests().size());
        if (c.answer) {
            EXPECT_EQ(L"Folder deletion", ui.Requests()[0].caption);
        }
        EXPECT_EQ(c.expected != S_OK, Exists(doomed));
        if (c.expected != S_OK) {
            EXPECT_EQ(recordsBefore, Records());
        }
    }
}

// Moving a folder out of an owner's folder needs delete there; a move into another store asks once,
// and the deletion of the source that completes it does not ask again.
TEST_F(DelegateObjectsTest, FolderMovesNeedDeleteAndAMoveToAnotherStoreAsksOnce)
{
    // A second store in a file of its own, opened with the last argument true where the delegate's
    // store passes false. Its folders are used unwrapped, as the destination of moves out of the
    // delegate's store.
    KvxPstTest::Logon ownStore;
    Store::IStoreContext *ownContext = nullptr;
    ComPtr<IMAPIFolder> ownIpm;
    ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_dir.Path() / L"own.kdb", ownStore, ownContext, ownIpm, true));
    // The order of the rows matters, as the count of folders that arrived in the own store is tied
    // to the case number: only the fourth row moves a folder there.
    struct Case {
        const char *what;
        LONG topRights;
        bool toOwnStore;
        int answer;  // 0: no box expected
        HRESULT expected;
        bool moved;
    } cases[] = {
        {"within the store, without delete", kRead | kInsert, false, 0, E_ACCESSDENIED, false},
        {"to the own store, without delete", kRead, true, 0, E_ACCESSDENIED, false},
        {"to the own store, declined", kRead | kDelete, true, IDNO, MAPI_E_CANCEL, false},
        {"to the own store, confirmed", kRead | kDelete, true, IDYES, S_OK, true},
        {"within the store, with delete", kRead | kDelete, false, 0, S_OK, true},
    };
    // The destination inside the delegate's store has all rights, so a refusal can only come from
    // the folder being moved out of.
    const Bytes inside = Shared(L"Inside", 850, 0xFF);
    ComPtr<IMAPIFolder> ownTarget = P::NewFolder(ownIpm.Get(), L"Mine");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const Bytes top = Shared(L"Owner top " + std::to_wstring(n), 860 + n, c.topRights);
        const std::wstring name = L"Moving " + std::to_wstring(n);
        const Bytes moving = Shared(name, 870 + n, kRead, P::OpenFolder(StoreP(), top).Get());
        ComPtr<IMAPIFolder> source = Wrapped<IMAPIFolder>(top);
        ComPtr<IMAPIFolder> destination = c.toOwnStore ? ownTarget : Wrapped<IMAPIFolder>(inside);
        ScriptedUi ui;
        if (c.answer) {
            ui.ExpectMessageBox(L"delete the owner's copy of this shared folder", c.answer);
        }
        // Across stores a move is a copy followed by deleting the source. The confirmed case
        // expects a single box for both steps, and a declined one must leave the source where it
        // was.
        EXPECT_EQ(c.expected, source->CopyFolder(Cb(moving), Eid(moving), nullptr, destination.Get(), nullptr, 0,
                                                 nullptr, FOLDER_MOVE));
        EXPECT_EQ(c.answer ? 1u : 0u, ui.Requests().size());
        // A move within the store keeps the folder's entry id.
        EXPECT_EQ(c.moved ? 0 : 1, Children(top));
        // The entry id stops resolving only when the folder went to the other store. After the
        // move within the store in the last row it still opens, although the old parent has no
        // child any more.
        EXPECT_EQ(!(c.moved && c.toOwnStore), Exists(moving));
        auto *own = dynamic_cast<Store::KorvexMAPIDelegateFolder *>(static_cast<IMAPIFolder *>(source.Get()));
        ASSERT_NE(nullptr, own);
        // The confirmation holds for one move. It must be cleared after every outcome, whether
        // refused, declined or done, so that no later deletion through the same folder object can
        // go by it.
        EXPECT_FALSE(own->MoveConfirmed());
        ComPtr<IMAPITable> arrived;
        ASSERT_EQ(S_OK, P::OpenFolder(ownStore.store.Get(), P::EntryIdOf(ownTarget.Get()))->GetHierarchyTable(0, arrived.Put()));
        // Cases 1 to 3 leave the target empty, case 4 brings one folder, and case 5 moves within
        // the delegate's store, so the count stays at 1.
        EXPECT_EQ(n >= 4 ? 1u : 0u, P::EntryIds(arrived.Get()).size());
    }
    // The folder belongs to the second store, so its reference is dropped before that store is
    // closed.
    ownTarget = ComPtr<IMAPIFolder>();
    ChangeTracking::CloseChangeStore(ownStore, ownContext, ownIpm);
}

// Copying a private item out needs the private right even outside the owner's folders; moving out
// of an owner's folder needs delete.
TEST_F(DelegateObjectsTest, PrivateItemsAndMovesOutNeedTheirRights)
{
    // Each row isolates one right. The second shows that a private item is guarded even in a
    // folder without a server id, while the fifth has the private right but not delete and is
    // refused because it is a move.
    struct Case {
        const char *what;
        long serverId;
        LONG rights;
        LONG sensitivity;
        ULONG flags;
        bool allowed;
    } cases[] = {
        {"private copy without the private right", 750, kRead, SENSITIVITY_PRIVATE, 0, false},
        {"private copy, unguarded folder", 0, kRead, SENSITIVITY_PRIVATE, 0, false},
        {"private copy with the private right", 751, kRead | kPrivate, SENSITIVITY_PRIVATE, 0, true},
        {"plain copy, read only", 752, kRead, SENSITIVITY_NONE, 0, true},
        {"move without delete", 753, kRead | kPrivate, SENSITIVITY_NONE, MESSAGE_MOVE, false},
        {"move with delete", 754, kRead | kDelete, SENSITIVITY_NONE, MESSAGE_MOVE, true},
    };
    // One target with all rights serves all cases, so its message count is a running total. With
    // rows three, four and six allowed, the expected counts are 0, 0, 1, 2, 2 and 3.
    const Bytes target = Shared(L"Target", 760, 0xFF);
    ComPtr<IMAPIFolder> destination = Wrapped<IMAPIFolder>(target);
    int copies = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes eid = Shared(std::wstring(c.what, c.what + std::strlen(c.what)), c.serverId, c.rights);
        ComPtr<IMAPIFolder> inner = P::OpenFolder(StoreP(), eid);
        std::vector<Bytes> ids = {Message(inner.Get(), L"item", c.serverId ? c.serverId + 5000 : 0)};
        SetSensitivity(ids[0], c.sensitivity);
        ComPtr<IMAPIFolder> folder = Wrapped<IMAPIFolder>(eid);
        List list(ids);
        const HRESULT hr = folder->CopyMessages(&list.list, nullptr, destination.Get(), 0, nullptr, c.flags);
        copies += c.allowed;
        // An allowed copy may return a warning, but a refused one must return exactly
        // E_ACCESSDENIED.
        EXPECT_EQ(c.allowed, SUCCEEDED(hr)) << std::hex << hr;
        if (!c.allowed) {
            EXPECT_EQ(E_ACCESSDENIED, hr);
        }
        EXPECT_EQ(copies, Messages(target));
        // Flags are nonzero only in the move rows, so the source is empty only after a move that
        // was allowed. A copy and any refusal leave its one message in place.
        EXPECT_EQ(c.allowed && c.flags ? 0 : 1, Messages(eid));
    }
}

// --- the message ----------------------------------------------------------------------------------

// With insert rights only, a new message saves; a later edit of it is refused, and once the server
// knows it (a server id) so is its save; the message reads as read-only.
TEST_F(DelegateObjectsTest, WithInsertOnlyANewMessageSavesAndALaterEditIsRefused)
{
    const Bytes eid = Shared(L"Drop box", 770, kRead | kInsert);
    ComPtr<IMAPIFolder> folder = Wrapped<IMAPIFolder>(eid);
    ComPtr<IMessage> created;
    ASSERT_EQ(S_OK, folder->CreateMessage(nullptr, 0, created.Put()));
    P::SetText(created.Get(), PR_SUBJECT_W, L"dropped");
    ASSERT_EQ(S_OK, created->SaveChanges(KEEP_OPEN_READWRITE));
    const Bytes message = P::EntryIdOf(created.Get());
    // The first object is let go so that what follows works on a newly opened message, not on the
    // one that was created and could still be written.
    created = ComPtr<IMessage>();
    ASSERT_EQ(1, Messages(eid));

    ComPtr<IMessage> again = Wrapped<IMessage>(message);
    ASSERT_TRUE(again);
    auto *own = dynamic_cast<Store::KorvexDelegateMessage *>(static_cast<IMessage *>(again.Get()));
    ASSERT_NE(nullptr, own);
    EXPECT_FALSE(own->CanWrite());
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<wchar_t *>(L"edited");
    EXPECT_EQ(E_ACCESSDENIED, again->SetProps(1, &subject, nullptr));
    EXPECT_EQ(L"dropped", P::Text(P::OpenMessage(StoreP(), message).Get(), PR_SUBJECT_W));

    // SizedSPropTagArray has the same layout as SPropTagArray with room for two tags, which is why
    // it can be cast for GetProps.
    SizedSPropTagArray(2, access) = {2, {PR_ACCESS, PR_ACCESS_LEVEL}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    ASSERT_TRUE(SUCCEEDED(again->GetProps(reinterpret_cast<SPropTagArray *>(&access), 0, &count, &values)));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(PR_ACCESS, values[0].ulPropTag);
    // The access value must be the read bit and nothing else, and the level 0, which is read-only,
    // so that a client can see beforehand that editing is refused.
    EXPECT_EQ(static_cast<LONG>(MAPI_ACCESS_READ), values[0].Value.l);
    EXPECT_EQ(PR_ACCESS_LEVEL, values[1].ulPropTag);
    EXPECT_EQ(0, values[1].Value.l);
    Mapi::Memory::FreeBuffer(values);

    // Known to the server: the save of an edit made behind the object's back is refused too.
    SetLong(P::OpenMessage(StoreP(), message).Get(), NamedProps::PR_KORVEX_ID, 7701);
    // Opened again after the id was written to the stored message, so that the wrapper sees the
    // message as one the server knows.
    again = Wrapped<IMessage>(message);
    const int recordsBefore = Records();
    EXPECT_EQ(E_ACCESSDENIED, again->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(recordsBefore, Records());
}

// One message object is used throughout. Its first attempt is refused with read rights, and the
// second passes once the folder's rights change, without the message being reopened. Rights
// remembered from the time of opening would make the second attempt fail.
TEST_F(DelegateObjectsTest, MarkingReadNeedsTheWriteRightTheFolderHasNow)
{
    const Bytes eid = Shared(L"Read state", 780, kRead);
    ComPtr<IMAPIFolder> inner = P::OpenFolder(StoreP(), eid);
    const Bytes message = Message(inner.Get(), L"unread", 7801);
    ASSERT_EQ(S_OK, P::OpenMessage(StoreP(), message)->SetReadFlag(CLEAR_READ_FLAG));
    ComPtr<IMessage> wrapped = Wrapped<IMessage>(message);
    EXPECT_EQ(E_ACCESSDENIED, wrapped->SetReadFlag(SUPPRESS_RECEIPT));
    EXPECT_FALSE(IsRead(message));
    // The folder's rights are read at the call: granted since the object was built.
    Mapi::Folder(inner.Get(), StoreP()).Ace(kRead | kWrite);
    EXPECT_EQ(S_OK, wrapped->SetReadFlag(SUPPRESS_RECEIPT));
    EXPECT_TRUE(IsRead(message));
}

// Without the right to act on meeting workflow an appointment's meeting properties are refused,
// unless its state flags say it is a plain appointment; values of another type are no workflow.
TEST_F(DelegateObjectsTest, MeetingWorkflowNeedsItsRightUnlessTheAppointmentStaysPlain)
{
    // These are named properties, so their ids are resolved at run time and the cases below cannot
    // use constant tags.
    const ULONG to = Tag(NamedProps::PidLidToAttendeesString, PT_UNICODE);
    const ULONG invited = Tag(NamedProps::PidLidFInvited, PT_BOOLEAN);
    const ULONG sequence = Tag(NamedProps::PidLidAppointmentSequence, PT_LONG);
    const ULONG response = Tag(NamedProps::PidLidResponseStatus, PT_LONG);
    const ULONG state = Tag(NamedProps::PidLidAppointmentStateFlags, PT_LONG);
    // The helpers build property values by type. The text is a literal, so the pointer stays valid
    // when the values are copied into the vectors of the case table.
    auto text = [](ULONG tag) {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.lpszW = const_cast<wchar_t *>(L"ann@example.test");
        return v;
    };
    auto number = [](ULONG tag, LONG value) {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.l = value;
        return v;
    };
    auto flag = [](ULONG tag, bool value) {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.b = value;
        return v;
    };
    // The rows cover the scan of the values passed in. State flags of 0 lift a refusal whether
    // they come before or after the attendees; state flags of 1 do not. Sequence 0 and response 1
    // are harmless, sequence 2 and response 3 are workflow. In the last row six sequence values
    // use up the scan, so the attendees in seventh place are not reached and the call passes.
    struct Case {
        const char *what;
        std::vector<SPropValue> values;
        bool allowed;
    } cases[] = {
        {"attendees alone", {text(to)}, false},
        {"plain state flags end the scan", {number(state, 0), text(to)}, true},
        {"attendees then plain state flags", {text(to), number(state, 0)}, true},
        {"attendees then meeting state flags", {text(to), number(state, 1)}, false},
        {"invitations not sent", {flag(invited, false)}, true},
        {"invitations sent", {flag(invited, true)}, false},
        {"sequence 0", {number(sequence, 0)}, true},
        {"sequence 2", {number(sequence, 2)}, false},
        {"response status 1", {number(response, 1)}, true},
        {"response status 3", {number(response, 3)}, false},
        {"sequence of another type", {text(PROP_TAG(PT_UNICODE, PROP_ID(sequence)))}, true},
        {"attendees of another type", {number(PROP_TAG(PT_LONG, PROP_ID(to)), 5)}, true},
        {"state flags of another type lift nothing",
         {text(to), text(PROP_TAG(PT_UNICODE, PROP_ID(state)))}, false},
        {"six workflow values end the scan",
         {number(sequence, 0), number(sequence, 0), number(sequence, 0), number(sequence, 0), number(sequence, 0),
          number(sequence, 0), text(to)},
         true},
    };
    // Write is granted but administer is not, so ordinary edits would pass and a refusal here
    // comes from the workflow check alone.
    const Bytes eid = Shared(L"Calendar of the owner", 790, kRead | kWrite | kInsert);
    ComPtr<IMAPIFolder> inner = P::OpenFolder(StoreP(), eid);
    const Bytes appointment = Message(inner.Get(), L"standup", 7901, L"IPM.Appointment");
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one stored appointment, but each opens it anew and none saves it, so
        // values set by an allowed case do not carry over to the next.
        ComPtr<IMessage> wrapped = Wrapped<IMessage>(appointment);
        ASSERT_TRUE(wrapped);
        EXPECT_EQ(c.allowed ? S_OK : E_ACCESSDENIED,
                  wrapped->SetProps(static_cast<ULONG>(c.values.size()), c.values.data(), nullptr));
    }
    // With the right everything passes.
    Mapi::Folder(inner.Get(), StoreP()).Ace(kRead | kWrite | kAdminister);
    // The same value that was refused above as "invitations sent" is now accepted, the only change
    // being the administer right.
    ComPtr<IMessage> wrapped = Wrapped<IMessage>(appointment);
    SPropValue invitation = flag(invited, true);
    EXPECT_EQ(S_OK, wrapped->SetProps(1, &invitation, nullptr));
}

// A private appointment in a folder without the private right reads and saves as refused; copies
// of an appointment made without the workflow right carry the delegate mark.
TEST_F(DelegateObjectsTest, PrivateAppointmentsAreRefusedAndWorkflowlessCopiesAreMarked)
{
    const ULONG mark = Tag(NamedProps::PR_KORVEX_PROP_8013, PT_BOOLEAN);
    // The first three rows hold administer, so the mark must stay away there; the last lacks it
    // and expects the mark. The private right matters only by sensitivity: private blocks reading
    // and saving, confidential blocks saving alone.
    struct Case {
        const char *what;
        LONG rights;
        LONG sensitivity;
        bool refused;
        bool marked;
    } cases[] = {
        {"private without the private right", kRead | kWrite | kAdminister, SENSITIVITY_PRIVATE, true, false},
        {"confidential without the private right", kRead | kWrite | kAdminister, SENSITIVITY_COMPANY_CONFIDENTIAL,
         false, false},
        {"private with the private right", kRead | kWrite | kAdminister | kPrivate, SENSITIVITY_PRIVATE, false, false},
        {"plain without the workflow right", kRead | kWrite, SENSITIVITY_NONE, false, true},
    };
    // The target has neither a server id nor stored rights, so it puts no condition of its own on
    // the copies.
    const Bytes target = Shared(L"Copies", 0, kNoRights);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const Bytes eid = Shared(L"Private " + std::to_wstring(n), 810 + n, c.rights);
        const Bytes appointment = Message(P::OpenFolder(StoreP(), eid).Get(), L"dentist", 8101 + n, L"IPM.Appointment");
        SetSensitivity(appointment, c.sensitivity);
        ComPtr<IMessage> wrapped = Wrapped<IMessage>(appointment);
        ASSERT_TRUE(wrapped);
        SPropTagArray subject{1, {PR_SUBJECT_W}};
        ULONG count = 0;
        SPropValue *values = nullptr;
        const HRESULT read = wrapped->GetProps(&subject, 0, &count, &values);
        Mapi::Memory::FreeBuffer(values);
        EXPECT_EQ(c.refused ? E_ACCESSDENIED : S_OK, read);
        // Confidential items need the private right to be saved, not to be read.
        const bool saveRefused = c.refused || c.sensitivity == SENSITIVITY_COMPANY_CONFIDENTIAL;
        EXPECT_EQ(saveRefused ? E_ACCESSDENIED : S_OK, wrapped->SaveChanges(KEEP_OPEN_READWRITE));
        // A message that cannot be read has nothing to copy, so the mark is checked only for the
        // rows that could be read.
        if (c.refused) {
            continue;
        }
        ComPtr<IMessage> copy = P::NewMessage(P::OpenFolder(StoreP(), target).Get());
        ASSERT_TRUE(SUCCEEDED(wrapped->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr)));
        KvxPstTest::Buffer<SPropValue> value;
        // A copy on which the property is missing and one on which it is false both count as
        // unmarked. The copy is read without being saved first.
        const bool carries = SUCCEEDED(HrGetOneProp(copy.Get(), mark, &value)) && value && value->Value.b;
        EXPECT_EQ(c.marked, carries);
    }
}

// Outlook's rules code (its thread named "RULESACT") may copy a message only with the write right.
TEST_F(DelegateObjectsTest, RulesCopyOnlyWithTheWriteRight)
{
    // Administer is present in every row, so the results differ only by the write right and by the
    // name of the thread. The first and third rows have the same rights and opposite results.
    struct Case {
        const char *what;
        LONG rights;
        bool rulesThread;
        HRESULT expected;
    } cases[] = {
        {"rules without write", kRead | kAdminister, true, E_ACCESSDENIED},
        {"rules with write", kRead | kWrite | kAdminister, true, S_OK},
        {"another thread without write", kRead | kAdminister, false, S_OK},
    };
    const Bytes target = Shared(L"Rule copies", 0, kNoRights);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const Bytes eid = Shared(L"Ruled " + std::to_wstring(n), 950 + n, c.rights);
        const Bytes message = Message(P::OpenFolder(StoreP(), eid).Get(), L"ruled", 9501 + n);
        ComPtr<IMessage> wrapped = Wrapped<IMessage>(message);
        ComPtr<IMessage> copy = P::NewMessage(P::OpenFolder(StoreP(), target).Get());
        // The name lasts for this pass of the loop and is taken back at its end, so the next case
        // starts under the thread's own name. With 0 as the first argument the copy runs as on any
        // other thread.
        CLoggingTempThreadName rules(c.rulesThread ? 1 : 0, L"RULESACT", 0);
        EXPECT_EQ(c.expected, wrapped->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.Get(), 0, nullptr));
    }
}

// The BES edition (read once per process) in the child of GalBesEditionRun.AllCasesPass: deleting
// the handheld configuration folder beside the IPM subtree removes the store's user (without a
// session no server takes an empty configuration first); other folders only go.
class DelegateObjectsBes : public InBesChildOf<DelegateObjectsTest> {
protected:
    // Both figures are counts of log lines, not of calls. If the wording of either message changes
    // in the code that writes it, they drop to 0 although nothing else has changed.
    struct Deletion {
        size_t uploads;   // empty configurations the manager was asked to send
        size_t removals;  // the store's user removed
    };
    // A folder of that name beside the IPM subtree, deleted through the store's root folder.
    Deletion DeleteRootFolder(const wchar_t *name)
    {
        // A null entry id of length 0 opens the root of the store. The folder is created there
        // through the bare store and deleted through the wrapped root, so only the deletion passes
        // through the code under test.
        ULONG type = 0;
        ComPtr<IMAPIFolder> innerRoot;
        EXPECT_EQ(S_OK, StoreP()->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                            reinterpret_cast<LPUNKNOWN *>(innerRoot.Put())));
        const Bytes doomed = P::EntryIdOf(P::NewFolder(innerRoot.Get(), name).Get());
        ComPtr<IMAPIFolder> root;
        EXPECT_EQ(S_OK, m_store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                           reinterpret_cast<LPUNKNOWN *>(root.Put())));
        // Capture starts after the folder exists, so that only lines written by the deletion are
        // counted.
        LogCapture log;
        EXPECT_EQ(S_OK, root->DeleteFolder(Cb(doomed), Eid(doomed), 0, nullptr, DEL_FOLDERS | DEL_MESSAGES));
        EXPECT_FALSE(Exists(doomed));
        return {log.Count(Util::LogBits::General, L"Updating acount: "),
                log.Count(Util::LogBits::General, L" trying to get the sync lock...")};
    }
};

// No session exists here, so no upload is expected in any row. The second row shows that the
// folder's name is compared without regard to case.
TEST_F(DelegateObjectsBes, DeletingTheHandheldConfigurationFolderEndsTheUsersConfiguration)
{
    struct Case {
        const char *what;
        const wchar_t *folder;
        size_t removals;
    } cases[] = {
        {"the configuration folder", L"BlackBerryHandheldInfo", 1},
        {"its name in another case", L"blackberryhandheldinfo", 1},
        {"another folder", L"Tracked Mail Processing", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Deletion deletion = DeleteRootFolder(c.folder);
        EXPECT_EQ(0, deletion.uploads);
        EXPECT_EQ(c.removals, deletion.removals);
    }
}

// With the agent's administration session on a server that takes BES configurations, the user's
// configuration is emptied on the server before the user goes.
TEST_F(DelegateObjectsBes, WithAServerThatTakesConfigurationsAnEmptyOneGoesFirst)
{
    // The administration connection is a secure one.
    TestServer server(TestServer::Transport::Tls);
    // The account must be an administrator's and must exist before the session below signs in with
    // it.
    ASSERT_EQ(200u, server.Control(L"POST", L"/seed",
                                   "{\"accounts\": [{\"name\": \"kvxadmin@example.test\", \"password\": "
                                   "\"admin-secret\", \"admin\": true}]}")
                        .status);
    // The sign-in's answers are read with MSXML.
    struct Sessions {
        // COM is tied to a scope so that it ends properly when an ASSERT leaves the test early.
        // The shared sessions go first, as they must not outlive COM, and since this object is
        // declared after the server, it is destroyed while the server is still there.
        Sessions() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
        ~Sessions()
        {
            Rpc::UserSession::ReleaseSharedSessions();
            CoUninitialize();
        }
    } sessions;
    ASSERT_TRUE(Rpc::UserSession::CreateInstance(ChangeTracking::kProfile, L"kvxadmin@example.test", L"admin-secret",
                                                 server.Host().c_str(), server.Port(), TRUE, 1, nullptr, false,
                                                 server.Port(), FALSE));
    // A precondition rather than the subject of the test: without it the deletion would skip the
    // upload, and the counts below would fail for a misleading reason.
    ASSERT_TRUE(Rpc::UserSession::IsBESConfigUpdateSupported());
    // The store's synchronizer, whose connection the upload copies, goes to the server.
    ServerScript script(TestServer::Transport::Tls);
    Mapi::ProfileParams params;
    params.wsProfileName = ChangeTracking::kProfile;
    params.wsServerName = server.Host().c_str();
    params.nServerPort = server.Port();
    params.bUseSecureConnection = TRUE;
    params.nProxySelection = 1;
    params.wsEmailAddress = L"kvxadmin@example.test";
    auto *synchronizer = new Sync::Synchronizer(StoreP());
    // The test holds its own reference, so the synchronizer lives through the deletion however the
    // context treats the pointer lent to it.
    synchronizer->AddRef();
    synchronizer->InitSynchronizer(params);
    auto *context = dynamic_cast<Store::StoreContext *>(m_context);
    ASSERT_TRUE(context);
    context->LendSynchronizer(synchronizer);
    const Deletion deletion = DeleteRootFolder(L"BlackBerryHandheldInfo");
    // Taken back before the release below, so that the context is not left with a pointer to an
    // object that is gone.
    context->LendSynchronizer(nullptr);
    synchronizer->Release();
    EXPECT_EQ(1u, deletion.uploads);
    EXPECT_EQ(1u, deletion.removals);
    // What went is the configuration's section with no pair in it.
    std::vector<std::string> sent;
    // The server sees other requests too, such as those of the sign-in; only the metadata writes
    // matter here, and there must be exactly one.
    for (const Json::Value &record : script.Requests()) {
        if (record["call"].asString() == "SetMailboxMetadataRequest") {
            sent.push_back(record["body"].asString());
        }
    }
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find("section=\"kwc:besconfig\"")) << sent[0];
    // A pair would appear as an <a element, so its absence shows that the section was sent empty
    // and thereby clears what the server had.
    EXPECT_EQ(std::string::npos, sent[0].find("<a ")) << sent[0];
}

// A message whose local store cannot give its recurrence blob in one GetProps, as a store does for
// a value too large for it.
class LargeRecurrenceMessage final : public MessageForwarder<LargeRecurrenceMessage> {
public:
    // The full tag is kept, type included, because GetProps compares it with the tags that come
    // back.
    LargeRecurrenceMessage(IMessage *inner, ULONG recurrence) : MessageForwarder(inner), m_recurrence(recurrence) {}
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *values) override
    {
        // The real message answers first, and only the recurrence's entry is then turned into an
        // error with the same property id. MAPI_W_ERRORS_RETURNED is a success code, so the loop
        // goes on, and the caller still receives and frees the whole array.
        HRESULT hr = Message()->GetProps(tags, flags, count, values);
        for (ULONG i = 0; SUCCEEDED(hr) && *values && i < *count; ++i) {
            if ((*values)[i].ulPropTag == m_recurrence) {
                (*values)[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(m_recurrence));
                (*values)[i].Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
                hr = MAPI_W_ERRORS_RETURNED;
            }
        }
        return hr;
    }

private:
    ULONG m_recurrence;
};

// The blob is stored normally, then the message is opened behind a forwarder that withholds it
// from GetProps. The delegate message must notice the error entry and fetch the value another way,
// so that its caller gets the complete bytes as if nothing had happened.
TEST_F(DelegateObjectsBes, ARecurrenceTooLargeForOneGetPropsIsReadThroughItsStream)
{
    const ULONG recurrence = Tag(NamedProps::PidLidAppointmentRecur, PT_BINARY);
    const Bytes folder = Shared(L"Shared calendar", 996, kRead | kWrite);
    // 70000 bytes is more than a 16-bit length can count. The pattern makes lost or misplaced
    // bytes visible: index 36 gives 252, and index 37 gives 259, which is stored as 3.
    Bytes blob(70000);
    for (size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<BYTE>(i * 7);
    }
    ComPtr<IMessage> item = P::NewMessage(P::OpenFolder(StoreP(), folder).Get());
    P::SetText(item.Get(), PR_MESSAGE_CLASS_W, L"IPM.Appointment");
    SPropValue value{};
    value.ulPropTag = recurrence;
    value.Value.bin = ChangeTracking::Bin(blob);
    ASSERT_EQ(S_OK, item->SetProps(1, &value, nullptr));
    ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
    ComPtr<IMessage> inner = P::OpenMessage(StoreP(), P::EntryIdOf(item.Get()));
    // As the store wraps what it opens: the wrapper takes over the inner reference and starts at none.
    auto *message = new Store::KorvexDelegateMessage(new LargeRecurrenceMessage(inner.Detach(), recurrence), m_store);
    message->AddRef();
    ComPtr<IMessage> held(message);
    // The object is built by hand here, so it has to be initialized by hand as well before its
    // first use.
    ASSERT_TRUE(SUCCEEDED(message->Initialize()));
    // The subject was not set on the item and serves as a control: its error entry must remain
    // while the one for the recurrence is replaced.
    SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_W, recurrence}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    const HRESULT hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
    ASSERT_TRUE(values);
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, hr);  // the subject is missing
    ASSERT_EQ(2u, count);
    // The tag must be the binary one again. Had the error entry been passed on, its type would be
    // PT_ERROR and the bytes compared below would not be there.
    ASSERT_EQ(recurrence, values[1].ulPropTag);
    EXPECT_EQ(blob, Bytes(values[1].Value.bin.lpb, values[1].Value.bin.lpb + values[1].Value.bin.cb));
    MAPIFreeBuffer(values);
}

// Runs in the BES child process with a folder that has a server id and read rights only. Creating
// a message and marking one read are both refused under such rights in the tests above; here both
// must succeed, so the local check is not applied in this edition.
TEST_F(DelegateObjectsBes, TheRightsAreLeftToTheServer)
{
    const Bytes eid = Shared(L"Read only", 990, kRead);
    const Bytes message = Message(P::OpenFolder(StoreP(), eid).Get(), L"unread", 9901);
    ASSERT_EQ(S_OK, P::OpenMessage(StoreP(), message)->SetReadFlag(CLEAR_READ_FLAG));
    ComPtr<IMAPIFolder> folder = Wrapped<IMAPIFolder>(eid);
    ComPtr<IMessage> created;
    EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, created.Put()));
    ComPtr<IMessage> wrapped = Wrapped<IMessage>(message);
    EXPECT_EQ(S_OK, wrapped->SetReadFlag(SUPPRESS_RECEIPT));
    EXPECT_TRUE(IsRead(message));
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects::DelegateCases

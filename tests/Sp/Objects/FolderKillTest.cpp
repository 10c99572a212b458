// Folder operations through the store's folder object killed at random points: a child deletes,
// marks read or unread, moves and copies messages, renames, empties, moves, deletes and creates
// folders, and reports each call that returned; after each kill this process opens the store afresh
// and checks that every returned call left its record, that the call in flight left at most its own
// (a deletion only when the object is gone, a new folder always once it exists), that nothing is
// recorded twice and that no pending record is left. Kills at chosen instants (inside the local
// store's copy or move, through its progress object) check what the next reader recovers.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <map>
#include <random>
#include <set>

#include "KillHarness.h"
#include "Mapi/Folder.h"
#include "KillRounds.h"
#include "ObjectStoreFixture.h"
#include "ProgressDouble.h"
#include "Rpc/UserSession.h"
#include "Sync/CLocalChangesMap.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeRecord.h"
#include "TestSeed.h"

namespace Korvex::Test::StoreObjects {
namespace {

using ChangeTracking::Stored;

ComPtr<IMAPIFolder> Child(IMsgStore *store, IMAPIFolder *parent, const std::wstring &name)
{
    ComPtr<IMAPITable> children;
    parent->GetHierarchyTable(0, children.Put());
    for (const Bytes &eid : P::EntryIds(children.Get())) {
        ComPtr<IMAPIFolder> f = P::OpenFolder(store, eid);
        if (P::Text(f.Get(), PR_DISPLAY_NAME_W) == name) {
            return f;
        }
    }
    return {};
}

std::vector<Bytes> Subfolders(IMAPIFolder *folder)
{
    ComPtr<IMAPITable> children;
    folder->GetHierarchyTable(0, children.Put());
    return P::EntryIds(children.Get());
}

ComPtr<IMAPIFolder> OpenThrough(IMsgStore *store, const Bytes &eid)
{
    ComPtr<IMAPIFolder> folder;
    ULONG type = 0;
    store->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(eid.data())), nullptr,
                     MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(folder.Put()));
    return folder;
}

// The provider's store object over the store (its own reference to it); null when it fails.
Store::KorvexMsgStore *Wrapped(IMsgStore *inner)
{
    inner->AddRef();
    IUnknown *out = nullptr;
    if (FAILED(Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false))) {
        return nullptr;
    }
    return static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(out));
}

constexpr unsigned long kKilledAtStep = 9;

// A progress object that ends its process when the local store reports the chosen step: the kill
// lands after that much of the local call's work and before anything its caller does next.
ProgressDouble KillingProgress(ULONG killAt)
{
    return ProgressDouble(~0u, [killAt](ULONG step) {
        if (step == killAt) {
            TerminateProcess(GetCurrentProcess(), kKilledAtStep);
        }
    });
}

// Copies the first messages of Items to Other (or to another folder of the IPM subtree, and moves
// them when asked), the process ending when the local store has copied the chosen number of them:
// args store, count, kill step[, destination, "move"].
KVX_CHILD_ROLE(copy_killed)
{
    if (args.size() < 3) {
        return 2;
    }
    const std::wstring destination = args.size() > 3 ? args[3] : L"Other";
    const ULONG flags = args.size() > 4 && args[4] == L"move" ? MESSAGE_MOVE | MESSAGE_DIALOG : MESSAGE_DIALOG;
    return ChangeTracking::WithChangeStore(args[0], [&](ChangeTracking::OpenedStore &opened) {
        IMsgStore *inner = opened.Store();
        Store::KorvexMsgStore *store = Wrapped(inner);
        if (!store) {
            return 4;
        }
        ComPtr<IMAPIFolder> items = OpenThrough(store, P::EntryIdOf(Child(inner, opened.ipm.Get(), L"Items").Get()));
        ComPtr<IMAPIFolder> other = OpenThrough(store, P::EntryIdOf(Child(inner, opened.ipm.Get(), destination).Get()));
        std::vector<Bytes> sources = P::EntryIds(P::Contents(Child(inner, opened.ipm.Get(), L"Items").Get()).Get());
        sources.resize(std::min(sources.size(), static_cast<size_t>(std::stoul(args[1]))));
        List list(sources);
        ReportLine("R");
        ProgressDouble progress = KillingProgress(static_cast<ULONG>(std::stoul(args[2])));
        const HRESULT hr = items->CopyMessages(&list.list, nullptr, other.Get(), 0, &progress, flags);
        items = ComPtr<IMAPIFolder>();
        other = ComPtr<IMAPIFolder>();
        store->Release();
        return hr == S_OK ? 0 : 5;
    });
}

// Moves the folder Leaving from Other to a second personal-folders file, the process ending when
// the local store reports the chosen step (0: never): args store, other file, kill step.
KVX_CHILD_ROLE(folder_move_killed)
{
    if (args.size() < 3) {
        return 2;
    }
    return ChangeTracking::WithChangeStore(args[0], [&](ChangeTracking::OpenedStore &opened) {
        IMsgStore *inner = opened.Store();
        KvxPstTest::Logon elsewhere = KvxPstTest::Provider::Open(args[1]);
        if (!elsewhere.store) {
            return 6;
        }
        ComPtr<IMAPIFolder> destination = P::NewFolder(P::Ipm(elsewhere.store.Get()).Get(), L"Elsewhere");
        Store::KorvexMsgStore *store = Wrapped(inner);
        if (!store) {
            return 4;
        }
        ComPtr<IMAPIFolder> plainOther = Child(inner, opened.ipm.Get(), L"Other");
        ComPtr<IMAPIFolder> other = OpenThrough(store, P::EntryIdOf(plainOther.Get()));
        Bytes leaving = P::EntryIdOf(Child(inner, plainOther.Get(), L"Leaving").Get());
        SBinary eid = ChangeTracking::Bin(leaving);
        ReportLine("R");
        ProgressDouble progress = KillingProgress(static_cast<ULONG>(std::stoul(args[2])));
        const HRESULT hr = other->CopyFolder(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, destination.Get(),
                                             nullptr, 0, &progress, FOLDER_MOVE | FOLDER_DIALOG);
        other = ComPtr<IMAPIFolder>();
        destination = ComPtr<IMAPIFolder>();
        store->Release();
        return hr == S_OK ? 0 : 5;
    });
}

// Moves the folder Leaving from Other to the folder Shared of a second store of the system (one
// with a store context), the process ending when the local store reports the chosen step: args
// store, second store, kill step.
KVX_CHILD_ROLE(folder_to_store_killed)
{
    if (args.size() < 3) {
        return 2;
    }
    return ChangeTracking::WithChangeStore(args[0], [&](ChangeTracking::OpenedStore &opened) {
        ChangeTracking::OpenedStore second;
        if (!ChangeTracking::OpenChangeStore(args[1], second.pst, second.context, second.ipm, false)) {
            return 6;
        }
        // The support object the provider's logon registers, which opens the other store.
        IMsgStore *other = second.Store();
        opened.pst.support->openEntry = [other](ULONG, LPENTRYID, LPCIID, ULONG, ULONG *type, LPUNKNOWN *out) {
            *type = MAPI_STORE;
            other->AddRef();
            *out = other;
            return S_OK;
        };
        Rpc::UserSession::SetSupportObject(ChangeTracking::kProfile, opened.pst.support);
        IMsgStore *inner = opened.Store();
        Store::KorvexMsgStore *store = Wrapped(inner);
        if (!store) {
            return 4;
        }
        ComPtr<IMAPIFolder> plainOther = Child(inner, opened.ipm.Get(), L"Other");
        ComPtr<IMAPIFolder> from = OpenThrough(store, P::EntryIdOf(plainOther.Get()));
        ComPtr<IMAPIFolder> shared = Child(other, second.ipm.Get(), L"Shared");
        Bytes leaving = P::EntryIdOf(Child(inner, plainOther.Get(), L"Leaving").Get());
        SBinary eid = ChangeTracking::Bin(leaving);
        ReportLine("R");
        ProgressDouble progress = KillingProgress(static_cast<ULONG>(std::stoul(args[2])));
        const HRESULT hr = from->CopyFolder(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, shared.Get(),
                                            nullptr, 0, &progress, FOLDER_MOVE | FOLDER_DIALOG);
        from = ComPtr<IMAPIFolder>();
        shared = ComPtr<IMAPIFolder>();
        store->Release();
        opened.pst.support->openEntry = nullptr;
        return hr == S_OK ? 0 : 5;
    });
}

// The writer: reports "R", then per call "S op hex" before it and "F op hex" after it returned
// (for a new folder "S cf name" and "F cf name").
int WriteFolders(WriterStore &writer, unsigned seed, int serial)
{
    IMsgStore *inner = writer.inner;
    IMsgStore *store = writer.through;
    std::mt19937 random(seed);
    ComPtr<IMAPIFolder> plainItems = Child(inner, writer.ipm, L"Items");
    ComPtr<IMAPIFolder> plainOther = Child(inner, writer.ipm, L"Other");
    ComPtr<IMAPIFolder> items = OpenThrough(store, P::EntryIdOf(plainItems.Get()));
    ComPtr<IMAPIFolder> other = OpenThrough(store, P::EntryIdOf(plainOther.Get()));
    ReportLine("R");
    for (int step = 0; step < 30; ++step) {
        const std::vector<Bytes> messages = P::EntryIds(P::Contents(plainItems.Get()).Get());
        // The server's folders only: a new one is created and nothing more.
        std::vector<Bytes> folders;
        for (const Bytes &eid : Subfolders(plainItems.Get())) {
            if (P::Text(P::OpenFolder(inner, eid).Get(), PR_DISPLAY_NAME_W).rfind(L"nf-", 0) != 0) {
                folders.push_back(eid);
            }
        }
        // New folders are bounded, so that the rounds keep their length.
        int op = static_cast<int>(random() % 9);
        if (op == 6 && Subfolders(plainItems.Get()).size() >= 20 && !folders.empty()) {
            op = 4;
        }
        if (op == 6 || (op >= 4 && folders.empty())) {
            const std::string name = "nf-" + std::to_string(serial++);
            const std::wstring wide(name.begin(), name.end());
            ReportLine("S cf " + name);
            ComPtr<IMAPIFolder> made;
            if (SUCCEEDED(items->CreateFolder(FOLDER_GENERIC,
                                              reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(wide.c_str())), nullptr,
                                              nullptr, MAPI_UNICODE, made.Put()))) {
                ReportLine("F cf " + name);
            }
            continue;
        }
        if (op >= 4) {
            Bytes eid = folders[random() % folders.size()];
            SBinary bin = ChangeTracking::Bin(eid);
            const std::string hex = ReportHex(eid);
            HRESULT hr = E_FAIL;
            if (op == 4) {
                ReportLine("S rn " + hex);
                ComPtr<IMAPIFolder> folder = OpenThrough(store, eid);
                const std::wstring name = L"renamed-" + std::to_wstring(serial++);
                SPropValue value{};
                value.ulPropTag = PR_DISPLAY_NAME_W;
                value.Value.lpszW = const_cast<wchar_t *>(name.c_str());
                hr = folder ? folder->SetProps(1, &value, nullptr) : E_FAIL;
                ReportLine(hr == S_OK ? "F rn " + hex : "X");
            } else if (op == 5) {
                ReportLine("S df " + hex);
                hr = items->DeleteFolder(bin.cb, reinterpret_cast<ENTRYID *>(bin.lpb), 0, nullptr,
                                         DEL_FOLDERS | DEL_MESSAGES);
                ReportLine(hr == S_OK ? "F df " + hex : "X");
            } else if (op == 7) {
                ReportLine("S ef " + hex);
                ComPtr<IMAPIFolder> folder = OpenThrough(store, eid);
                hr = folder ? folder->EmptyFolder(0, nullptr, 0) : E_FAIL;
                ReportLine(hr == S_OK ? "F ef " + hex : "X");
            } else {
                ReportLine("S mf " + hex);
                hr = items->CopyFolder(bin.cb, reinterpret_cast<ENTRYID *>(bin.lpb), nullptr, other.Get(), nullptr, 0,
                                       nullptr, FOLDER_MOVE);
                ReportLine(hr == S_OK ? "F mf " + hex : "X");
            }
            continue;
        }
        if (messages.empty()) {
            continue;
        }
        Bytes eid = messages[random() % messages.size()];
        SBinary bin = ChangeTracking::Bin(eid);
        ENTRYLIST list{1, &bin};
        const std::string hex = ReportHex(eid);
        const char *names[] = {"dm", "rd", "mv", "cp"};
        ReportLine(std::string("S ") + names[op] + " " + hex);
        HRESULT hr = E_FAIL;
        switch (op) {
        case 0:
            hr = items->DeleteMessages(&list, 0, nullptr, 0);
            break;
        case 1: {
            const bool read = (P::Long(P::OpenMessage(inner, eid).Get(), PR_MESSAGE_FLAGS) & MSGFLAG_READ) != 0;
            hr = items->SetReadFlags(&list, 0, nullptr, read ? CLEAR_READ_FLAG : SUPPRESS_RECEIPT);
            break;
        }
        case 2:
            hr = items->CopyMessages(&list, nullptr, other.Get(), 0, nullptr, MESSAGE_MOVE);
            break;
        default:
            hr = items->CopyMessages(&list, nullptr, other.Get(), 0, nullptr, 0);
            break;
        }
        ReportLine(hr == S_OK ? std::string("F ") + names[op] + " " + hex : "X");
    }
    return 0;
}

KVX_CHILD_ROLE(folder_writer) { return RunWriter(false, args, WriteFolders); }
// The same writer in a host that logs on to the profile through MAPI.
KVX_CHILD_ROLE(folder_host_writer) { return RunWriter(true, args, WriteFolders); }

class FolderKillTest : public KillStoreTest {
protected:
    void SetUp() override
    {
        KillStoreTest::SetUp();
        ASSERT_TRUE(IsOpen());
        m_path = m_dir.Path() / L"changes.kdb";
        ComPtr<IMAPIFolder> items = Folder(m_ipm.Get(), L"Items", 100);
        Folder(m_ipm.Get(), L"Other", 101);
        TopUp(items.Get());
        CloseTestStore();
    }
    // What the server has, filled up before each round: every record names one of these by its
    // server id.
    void TopUp(IMAPIFolder *items)
    {
        ComPtr<IMAPIFolder> plain = P::OpenFolder(StoreP(), P::EntryIdOf(items));
        for (size_t n = P::EntryIds(P::Contents(plain.Get()).Get()).size(); n < 12; ++n) {
            const long id = m_nextId++;
            const Bytes eid = Message(plain.Get(), L"pm-" + std::to_wstring(id), id);
            m_byEid[eid] = id;
            if (id % 2) {
                P::OpenMessage(StoreP(), eid)->SetReadFlag(CLEAR_READ_FLAG);
            }
        }
        int servers = 0;
        for (const Bytes &eid : Subfolders(plain.Get())) {
            servers += P::Text(P::OpenFolder(StoreP(), eid).Get(), PR_DISPLAY_NAME_W).rfind(L"nf-", 0) != 0;
        }
        for (; servers < 6; ++servers) {
            const long id = m_nextId++;
            m_byEid[P::EntryIdOf(Folder(plain.Get(), L"pf-" + std::to_wstring(id), id).Get())] = id;
        }
        // Each of those holds a message the server has, for the folder's emptying to delete.
        for (const Bytes &eid : Subfolders(plain.Get())) {
            ComPtr<IMAPIFolder> folder = P::OpenFolder(StoreP(), eid);
            if (P::Text(folder.Get(), PR_DISPLAY_NAME_W).rfind(L"nf-", 0) != 0 &&
                P::EntryIds(P::Contents(folder.Get()).Get()).empty()) {
                const long id = m_nextId++;
                const Bytes message = Message(folder.Get(), L"fm-" + std::to_wstring(id), id);
                m_byEid[message] = id;
                m_inFolder[id] = {message, eid};
            }
        }
    }
    void TearDown() override
    {
        if (!IsOpen()) {
            OpenTestStore();
        }
        KillStoreTest::TearDown();
    }

    // The recorded operations a returned call implies.
    void Apply(const std::string &op, const std::string &what)
    {
        if (op == "cf") {
            m_created.insert(what);
            return;
        }
        if (op == "cp") {
            return;  // copies are checked by what exists
        }
        const long id = m_byEid[ParseReportHex(what)];
        if (op == "ef") {
            for (const auto &[message, place] : m_inFolder) {
                if (place.second == ParseReportHex(what)) {
                    m_model[message] = {Sync::CO_Delete};
                }
            }
            return;
        }
        std::set<long> &ops = m_model[id];
        if (op == "dm" || op == "df") {
            ops = {Sync::CO_Delete};
        } else if (op == "mv" || op == "mf") {
            ops.insert(Sync::CO_Move);
        } else if (!ops.count(Sync::CO_Delete)) {
            ops.insert(Sync::CO_Edit);
        }
    }
    bool Exists(const Bytes &eid)
    {
        ULONG type = 0;
        ComPtr<IUnknown> object;
        SBinary bin = ChangeTracking::Bin(eid);
        return SUCCEEDED(StoreP()->OpenEntry(bin.cb, reinterpret_cast<ENTRYID *>(bin.lpb), nullptr, 0, &type,
                                             object.Put()));
    }

    void Check(int round, const std::string &op, const std::string &what)
    {
        ASSERT_NO_FATAL_FAILURE(OpenTestStore());
        delete Sync::ChangeManager(StoreP()).GetAllLocalChanges();
        std::map<long, std::vector<long>> recorded;
        std::map<std::string, int> folderCreates;
        std::map<Bytes, int> copyCreates;
        for (const Stored &s : StoredRecords()) {
            EXPECT_NE(std::wstring(Sync::kPendingChangeClass), s.messageClass) << "round " << round << ": pending left";
            if (s.messageClass != Sync::kChangeRecordClass) {
                continue;
            }
            if (s.op == Sync::CO_Create) {
                if (s.type == Mail::Item_Folder) {
                    ComPtr<IMAPIFolder> f = Exists(s.object) ? P::OpenFolder(StoreP(), s.object) : ComPtr<IMAPIFolder>();
                    const std::wstring name = f ? P::Text(f.Get(), PR_DISPLAY_NAME_W) : L"gone";
                    ++folderCreates[std::string(name.begin(), name.end())];
                } else {
                    ++copyCreates[s.object];
                }
                continue;
            }
            recorded[s.id].push_back(s.op);
        }
        // The call in flight: its records are there or not; a deletion exactly when the object is gone.
        if (op == "ef") {
            std::map<long, std::set<long>> before;
            for (const auto &[message, place] : m_inFolder) {
                if (place.second == ParseReportHex(what)) {
                    before[message] = m_model[message];
                }
            }
            Apply(op, what);
            for (const auto &[message, ops] : before) {
                if (Exists(m_inFolder[message].first)) {
                    m_model[message] = ops;
                }
            }
        } else if (!op.empty() && op != "cf" && op != "cp") {
            const long id = m_byEid[ParseReportHex(what)];
            const std::set<long> before = m_model[id];
            Apply(op, what);
            const std::vector<long> &got = recorded[id];
            const std::set<long> gotSet(got.begin(), got.end());
            const bool deletion = op == "dm" || op == "df";
            if (deletion ? Exists(ParseReportHex(what)) : gotSet == before) {
                m_model[id] = before;
            }
        }
        // Every copy that exists has its creation once, also one whose call was cut short (the
        // reader finds it by its mark), and no mark is left on a copy or a source.
        std::set<Bytes> copies;
        for (const wchar_t *name : {L"Items", L"Other"}) {
            ComPtr<IMAPIFolder> folder = P::OpenFolder(StoreP(), P::EntryIdOf(Child(StoreP(), m_ipm.Get(), name).Get()));
            for (const Bytes &eid : P::EntryIds(P::Contents(folder.Get()).Get())) {
                ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
                EXPECT_NE(S_OK, P::PropError(m.Get(), Tag(NamedProps::PR_KORVEX_COPYOP, PT_LONG)))
                    << "round " << round << ": a copy mark left on " << ReportHex(eid);
                EXPECT_NE(S_OK, P::PropError(m.Get(), Tag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY)))
                    << "round " << round << ": a source mark left on " << ReportHex(eid);
                if (!m_byEid.count(eid)) {
                    copies.insert(eid);
                }
            }
        }
        for (const Bytes &copy : copies) {
            EXPECT_EQ(1, copyCreates[copy]) << "round " << round << ": creations of the copy " << ReportHex(copy);
            copyCreates.erase(copy);
        }
        for (const auto &[object, count] : copyCreates) {
            EXPECT_EQ(0, count) << "round " << round << ": a creation of no copy: " << ReportHex(object);
        }
        for (const auto &[id, ops] : m_model) {
            const std::vector<long> &got = recorded[id];
            EXPECT_EQ(ops, std::set<long>(got.begin(), got.end())) << "round " << round << ": object " << id;
            EXPECT_EQ(got.size(), std::set<long>(got.begin(), got.end()).size())
                << "round " << round << ": a change recorded twice for object " << id;
            recorded.erase(id);
        }
        for (const auto &[id, ops] : recorded) {
            EXPECT_TRUE(ops.empty()) << "round " << round << ": records of an object no call touched: " << id;
        }
        // A new folder that exists has its creation once, whenever the kill came.
        ComPtr<IMAPIFolder> items = P::OpenFolder(StoreP(), P::EntryIdOf(Child(StoreP(), m_ipm.Get(), L"Items").Get()));
        for (const Bytes &eid : Subfolders(items.Get())) {
            const std::wstring name = P::Text(P::OpenFolder(StoreP(), eid).Get(), PR_DISPLAY_NAME_W);
            const std::string narrow(name.begin(), name.end());
            if (narrow.rfind("nf-", 0) == 0) {
                EXPECT_EQ(1, folderCreates[narrow]) << "round " << round << ": " << narrow;
                m_created.erase(narrow);
            }
        }
        for (const std::string &name : m_created) {
            EXPECT_TRUE(false) << "round " << round << ": reported folder missing: " << name;
        }
        m_created.clear();
        TopUp(items.Get());
        CloseTestStore();
    }

    // The recovery after a kill also records the store's own folders, which have no server ids
    // in these stores.
    static bool IsFolderCreation(const Stored &s) { return s.op == Sync::CO_Create && s.type == Mail::Item_Folder; }
    // The creations of messages recorded, by object; every record is final.
    std::map<Bytes, int> MessageCreations(const char *what)
    {
        std::map<Bytes, int> creates;
        for (const Stored &s : StoredRecords()) {
            EXPECT_EQ(std::wstring(Sync::kChangeRecordClass), s.messageClass) << what;
            if (!IsFolderCreation(s)) {
                EXPECT_EQ(Sync::CO_Create, s.op) << what;
                ++creates[s.object];
            }
        }
        return creates;
    }

    // A copy through the folder object into Other, which holds copies already: each copy has its
    // creation once, the new one too (no mark was left to take for a copy of this call).
    void LaterCopyRecordsOnlyItsOwn(size_t copiesBefore)
    {
        Store::KorvexMsgStore *store = Wrapped(StoreP());
        ASSERT_TRUE(store);
        {
            ComPtr<IMAPIFolder> items = OpenThrough(store, P::EntryIdOf(Child(StoreP(), m_ipm.Get(), L"Items").Get()));
            ComPtr<IMAPIFolder> other = OpenThrough(store, P::EntryIdOf(Child(StoreP(), m_ipm.Get(), L"Other").Get()));
            std::vector<Bytes> last = {P::EntryIds(P::Contents(Child(StoreP(), m_ipm.Get(), L"Items").Get()).Get()).back()};
            List list(last);
            EXPECT_EQ(S_OK, items->CopyMessages(&list.list, nullptr, other.Get(), 0, nullptr, 0));
        }
        store->Release();
        std::map<Bytes, int> creates = MessageCreations("the later copy");
        const std::vector<Bytes> copies = P::EntryIds(P::Contents(Child(StoreP(), m_ipm.Get(), L"Other").Get()).Get());
        ASSERT_EQ(copiesBefore + 1, copies.size());
        EXPECT_EQ(copies.size(), creates.size());
        for (const Bytes &copy : copies) {
            EXPECT_EQ(1, creates[copy]);
        }
    }

    // The rounds of the writer role, the rounds' count read from the variable.
    void RunRounds(const char *variable, int fallback, const char *role)
    {
        RunKillRounds(variable, fallback, TestSeed(5801), role, WriterTarget(), 24,
                      [&](int round, const std::vector<std::string> &reported) {
                          std::string op, what;
                          for (const std::string &line : reported) {
                              const std::vector<std::string> words = ReportWords(line);
                              if (words.size() == 1) {  // "X": the call failed; nothing is in flight
                                  op.clear();
                                  continue;
                              }
                              ASSERT_EQ(3u, words.size()) << "round " << round << ": " << line;
                              if (words[0] == "S") {
                                  op = words[1];
                                  what = words[2];
                              } else {
                                  Apply(words[1], words[2]);
                                  op.clear();
                              }
                          }
                          // A folder in flight that exists is checked with the others; one that does not
                          // is no fault.
                          if (op == "cf") {
                              m_created.erase(what);
                          }
                          Check(round, op, what);
                      });
    }

    std::map<Bytes, long> m_byEid;
    long m_nextId = 700;
    std::map<long, std::set<long>> m_model;
    // The messages of the server's sub-folders of Items: their entry ids and their folder's.
    std::map<long, std::pair<Bytes, Bytes>> m_inFolder;
    std::set<std::string> m_created;
    std::filesystem::path m_path;
};

// The same rounds with a host that works through MAPI.
using FolderKillThroughMapiTest = ThroughMapi<FolderKillTest>;

TEST_F(FolderKillTest, FolderOperationsKilledAtRandomLeaveEveryReturnedCallRecordedOnce)
{
    RunRounds("KVX_FOLDER_KILL_ROUNDS", 5, "folder_writer");
}

TEST_F(FolderKillThroughMapiTest, FolderOperationsOfAHostKilledAtRandomLeaveEveryReturnedCallRecordedOnce)
{
    RunRounds("KVX_FOLDER_KILL_ROUNDS", 3, "folder_host_writer");
}

// The store's recording session: opened with its store context, so that a process ending
// without its clean teardown leaves a marker of its own; removed by the clean teardown.
TEST_F(FolderKillTest, TheStoreContextOpensTheRecordingSessionAndTheCleanEndClosesIt)
{
    auto markers = [](IMsgStore *store) {
        std::vector<std::wstring> writers;
        for (const Bytes &eid : P::EntryIds(P::Contents(P::Ipm(store).Get(), MAPI_ASSOCIATED).Get())) {
            ComPtr<IMessage> m = P::OpenMessage(store, eid);
            if (P::Text(m.Get(), PR_MESSAGE_CLASS_W) == Sync::kRecordingSessionClass) {
                writers.push_back(P::Text(m.Get(), PR_SUBJECT_W));
            }
        }
        return writers;
    };
    ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
    EXPECT_EQ(std::vector<std::wstring>{Sync::ChangeWriter::Current().Text()}, markers(StoreP()));
    CloseStore();
    // Read without a store context, which would open a session of its own.
    KvxPstTest::Logon plain = KvxPstTest::Provider::Open(m_path);
    ASSERT_TRUE(plain.store);
    EXPECT_TRUE(markers(plain.store.Get()).empty());
}

// A copy whose process ends after the local store made the copies and before they are recorded:
// the copies carry their sources' server ids, and the next reader finds them by their marks.
TEST_F(FolderKillTest, CopiesKilledBeforeTheirRecordsAreRecordedOnceByTheNextReader)
{
    struct Case {
        const char *what;
        int sources;
        int killAt;
    } cases[] = {
        {"after the whole local copy", 2, 2},
        {"inside the local copy", 3, 2},
    };
    int expected = 0;
    for (const Case &c : cases) {
        const KilledRun run = RunWriterAndKill(
            "copy_killed", {m_path.wstring(), std::to_wstring(c.sources), std::to_wstring(c.killAt)}, 100, 0);
        ASSERT_TRUE(run.started) << c.what;
        EXPECT_FALSE(run.killed) << c.what;
        EXPECT_EQ(kKilledAtStep, run.exitCode) << c.what;
        expected += c.killAt;
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
        delete Sync::ChangeManager(StoreP()).GetAllLocalChanges();
        const std::vector<Bytes> copies = P::EntryIds(P::Contents(Child(StoreP(), m_ipm.Get(), L"Other").Get()).Get());
        ASSERT_EQ(static_cast<size_t>(expected), copies.size()) << c.what;
        std::map<Bytes, int> creates = MessageCreations(c.what);
        for (const Bytes &copy : copies) {
            EXPECT_EQ(1, creates[copy]) << c.what;
        }
        EXPECT_EQ(copies.size(), creates.size()) << c.what;
        for (const wchar_t *name : {L"Items", L"Other"}) {
            for (const Bytes &eid : P::EntryIds(P::Contents(Child(StoreP(), m_ipm.Get(), name).Get()).Get())) {
                ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
                EXPECT_NE(S_OK, P::PropError(m.Get(), Tag(NamedProps::PR_KORVEX_COPYOP, PT_LONG))) << c.what;
                EXPECT_NE(S_OK, P::PropError(m.Get(), Tag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY))) << c.what;
            }
        }
        CloseStore();
    }
    ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
    LaterCopyRecordsOnlyItsOwn(static_cast<size_t>(expected));
}

// A copy or a move into a local-only folder whose process ends after the local store's call and
// before what arrived lost the system's properties: the next reader takes them off (the marks and
// the sources' server identity), records no creation, and a move's sources are recorded deleted.
TEST_F(FolderKillTest, CopiesAndMovesIntoALocalOnlyFolderKilledAfterTheLocalCallKeepNothingOfTheSystem)
{
    ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
    {
        ComPtr<IMAPIFolder> local = P::NewFolder(m_ipm.Get(), L"Kept here");
        Mapi::Folder(local.Get(), StoreP()).SetLocalFolder(TRUE, TRUE);
    }
    CloseStore();
    // The copy first: the move's records are then the only ones. The local store reports a copy per
    // message and a move within the store once.
    const struct {
        const char *what;
        bool move;
        const wchar_t *killAt;
    } cases[] = {{"a copy", false, L"2"}, {"a move", true, L"1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
        std::vector<Bytes> sources = P::EntryIds(P::Contents(Child(StoreP(), m_ipm.Get(), L"Items").Get()).Get());
        sources.resize(2);
        const std::set<long> ids = {m_byEid[sources[0]], m_byEid[sources[1]]};
        CloseStore();
        const KilledRun run = RunWriterAndKill(
            "copy_killed", {m_path.wstring(), L"2", c.killAt, L"Kept here", c.move ? L"move" : L"copy"}, 100, 0);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(kKilledAtStep, run.exitCode);
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
        delete Sync::ChangeManager(StoreP()).GetAllLocalChanges();
        ComPtr<IMAPIFolder> local = Child(StoreP(), m_ipm.Get(), L"Kept here");
        const std::vector<Bytes> arrived = P::EntryIds(P::Contents(local.Get()).Get());
        EXPECT_EQ(c.move ? 4u : 2u, arrived.size());
        for (const Bytes &eid : arrived) {
            ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
            for (ULONG tag : {Tag(NamedProps::PR_KORVEX_ID, PT_LONG), Tag(NamedProps::PR_KORVEX_COPYOP, PT_LONG),
                              Tag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY)}) {
                EXPECT_NE(S_OK, P::PropError(m.Get(), tag)) << ReportHex(eid) << " keeps 0x" << std::hex << tag;
            }
        }
        std::set<long> deleted;
        for (const Stored &s : StoredRecords()) {
            EXPECT_EQ(std::wstring(Sync::kChangeRecordClass), s.messageClass);
            if (IsFolderCreation(s)) {
                continue;
            }
            EXPECT_EQ(Sync::CO_Delete, s.op) << "nothing that arrived is recorded";
            deleted.insert(s.id);
        }
        EXPECT_EQ(c.move ? ids : std::set<long>{}, deleted);
        for (const Bytes &eid : P::EntryIds(P::Contents(Child(StoreP(), m_ipm.Get(), L"Items").Get()).Get())) {
            EXPECT_NE(S_OK, P::PropError(P::OpenMessage(StoreP(), eid).Get(), Tag(NamedProps::PR_KORVEX_COPYOP, PT_LONG)));
        }
        CloseStore();
    }
}

// A folder moved to another store of the system whose process ends right after the local store's
// deep copy, before the copy is recorded: the next reader of that store records the copy's tree
// once; the source keeps its place and no record of leaving; neither keeps a mark. The move that
// returns records the copy there and the source's deletion here.
TEST_F(FolderKillTest, AFolderMoveToAnotherStoreKilledAfterTheDeepCopyIsRecordedThereByTheNextReader)
{
    const std::filesystem::path secondPath = m_dir.Path() / L"second.kdb";
    const struct {
        const char *what;
        const wchar_t *killAt;
        bool returned;
    } cases[] = {{"killed after the deep copy", L"1", false}, {"a move that returned", L"0", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
        {
            ComPtr<IMAPIFolder> leaving = Folder(Child(StoreP(), m_ipm.Get(), L"Other").Get(), L"Leaving", 600);
            Message(leaving.Get(), L"l1", 601);
            Message(leaving.Get(), L"l2", 602);
            ComPtr<IMAPIFolder> sub = Folder(leaving.Get(), L"S1", 610);
            Message(sub.Get(), L"s11", 611);
        }
        CloseStore();
        std::filesystem::remove(secondPath);
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(secondPath, m_pst, m_context, m_ipm, false));
        P::NewFolder(m_ipm.Get(), L"Shared");
        CloseStore();
        const KilledRun run = RunWriterAndKill("folder_to_store_killed", {m_path.wstring(), secondPath.wstring(), c.killAt}, 100, 0);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(c.returned ? 0ul : kKilledAtStep, run.exitCode);

        // The destination store's next reader.
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(secondPath, m_pst, m_context, m_ipm, false));
        delete Sync::ChangeManager(StoreP()).GetAllLocalChanges();
        ComPtr<IMAPIFolder> copy = Child(StoreP(), Child(StoreP(), m_ipm.Get(), L"Shared").Get(), L"Leaving");
        ASSERT_TRUE(copy);
        ComPtr<IMAPIFolder> copiedSub = Child(StoreP(), copy.Get(), L"S1");
        ASSERT_TRUE(copiedSub);
        std::vector<Bytes> tree = {P::EntryIdOf(copy.Get()), P::EntryIdOf(copiedSub.Get())};
        for (IMAPIFolder *folder : {copy.Get(), copiedSub.Get()}) {
            for (const Bytes &eid : P::EntryIds(P::Contents(folder).Get())) {
                tree.push_back(eid);
            }
        }
        ASSERT_EQ(5u, tree.size());
        for (const Bytes &eid : tree) {
            EXPECT_EQ(std::vector<long>{Sync::CO_Create}, OpsOf(eid)) << ReportHex(eid);
        }
        for (const Stored &s : StoredRecords()) {
            EXPECT_NE(std::wstring(Sync::kPendingChangeClass), s.messageClass);
        }
        EXPECT_NE(S_OK, P::PropError(copy.Get(), Tag(NamedProps::PR_KORVEX_COPYOP, PT_LONG)));
        EXPECT_NE(S_OK, P::PropError(copy.Get(), Tag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY)));
        copy = ComPtr<IMAPIFolder>();
        copiedSub = ComPtr<IMAPIFolder>();
        CloseStore();

        // The source store's next reader.
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
        delete Sync::ChangeManager(StoreP()).GetAllLocalChanges();
        ComPtr<IMAPIFolder> other = Child(StoreP(), m_ipm.Get(), L"Other");
        ComPtr<IMAPIFolder> source = Child(StoreP(), other.Get(), L"Leaving");
        std::multiset<long> deleted;
        for (const Stored &s : StoredRecords()) {
            EXPECT_EQ(std::wstring(Sync::kChangeRecordClass), s.messageClass);
            if (s.op == Sync::CO_Delete) {
                deleted.insert(s.id);
            }
        }
        if (c.returned) {
            EXPECT_FALSE(source);
            EXPECT_EQ(std::multiset<long>{600}, deleted);
        } else {
            ASSERT_TRUE(source) << "the source keeps its place";
            EXPECT_TRUE(deleted.empty());
            EXPECT_NE(S_OK, P::PropError(source.Get(), Tag(NamedProps::PR_KORVEX_COPYOP, PT_LONG)));
            EXPECT_NE(S_OK, P::PropError(source.Get(), Tag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY)));
            const Bytes eid = P::EntryIdOf(source.Get());
            source = ComPtr<IMAPIFolder>();
            SBinary bin = ChangeTracking::Bin(eid);
            ASSERT_EQ(S_OK, other->DeleteFolder(bin.cb, reinterpret_cast<ENTRYID *>(bin.lpb), 0, nullptr,
                                                DEL_FOLDERS | DEL_MESSAGES));
        }
        other = ComPtr<IMAPIFolder>();
        CloseStore();
    }
    ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
}

// The instant after a copy's record was written pending and before the copy's marks went: the
// next reader commits the record and takes the marks off, and nothing is recorded twice.
TEST_F(FolderKillTest, ACopyEndedBetweenItsPendingRecordAndItsUnmarkingIsRecordedOnce)
{
    ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
    ComPtr<IMAPIFolder> items = Child(StoreP(), m_ipm.Get(), L"Items");
    ComPtr<IMAPIFolder> other = Child(StoreP(), m_ipm.Get(), L"Other");
    std::vector<Bytes> source = {P::EntryIds(P::Contents(items.Get()).Get()).front()};
    {
        // The marks as a copy writes them on its source, then the local store's copy.
        ComPtr<IMessage> m = P::OpenMessage(StoreP(), source[0]);
        SPropValue marks[2]{};
        marks[0].ulPropTag = Tag(NamedProps::PR_KORVEX_COPYOP, PT_LONG);
        marks[1].ulPropTag = Tag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY);
        marks[1].Value.bin = ChangeTracking::Bin(source[0]);
        ASSERT_EQ(S_OK, m->SetProps(2, marks, nullptr));
        ASSERT_EQ(S_OK, m->SaveChanges(0));
    }
    List list(source);
    ASSERT_EQ(S_OK, items->CopyMessages(&list.list, nullptr, other.Get(), 0, nullptr, 0));
    Bytes copy = P::EntryIds(P::Contents(other.Get()).Get()).front();
    {
        SBinary eid = ChangeTracking::Bin(copy);
        Sync::PendingChanges pending = Sync::ChangeManager(StoreP()).PendCopyMessage(&eid, nullptr);
        ASSERT_EQ(1u, pending.entries.size());
    }
    // The writer ended: its pending record and its session's marker name another process now.
    Sync::ChangeWriter ended = Sync::ChangeWriter::Current();
    ended.created.dwHighDateTime ^= 1;
    for (IMAPIFolder *folder : {m_ipm.Get(), other.Get()}) {
        for (const Bytes &eid : P::EntryIds(P::Contents(folder, MAPI_ASSOCIATED).Get())) {
            ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
            const std::wstring cls = P::Text(m.Get(), PR_MESSAGE_CLASS_W);
            if (cls == Sync::kPendingChangeClass || cls == Sync::kRecordingSessionClass) {
                P::SetText(m.Get(), PR_SUBJECT_W, ended.Text());
                ASSERT_EQ(S_OK, m->SaveChanges(0));
            }
        }
    }
    items = ComPtr<IMAPIFolder>();
    other = ComPtr<IMAPIFolder>();
    Sync::CLocalChangesMap::Instance().FreeChangeRecords();
    delete Sync::ChangeManager(StoreP()).GetAllLocalChanges();
    EXPECT_EQ((std::map<Bytes, int>{{copy, 1}}), MessageCreations("after the reader"));
    for (const Bytes &eid : {source[0], copy}) {
        ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
        EXPECT_NE(S_OK, P::PropError(m.Get(), Tag(NamedProps::PR_KORVEX_COPYOP, PT_LONG)));
        EXPECT_NE(S_OK, P::PropError(m.Get(), Tag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY)));
    }
    LaterCopyRecordsOnlyItsOwn(1);
}

// A folder moved to a second personal-folders file whose process ends partway: the next reader
// records what left one by one (a message, or a sub-folder that went whole) and nothing of what
// stayed; a move that returned records the folder alone.
TEST_F(FolderKillTest, AFolderMoveToAnotherFileKilledPartwayIsRecordedByWhatLeft)
{
    struct Case {
        const char *what;
        int killAt;
        std::set<long> deleted;
    } cases[] = {
        {"inside the first sub-folder", 3, {601, 602, 611}},
        {"after the first sub-folder went", 4, {601, 602, 610, 621}},
        {"a move that returned", 0, {600}},
    };
    int serial = 0;
    for (const Case &c : cases) {
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
        {
            ComPtr<IMAPIFolder> other = Child(StoreP(), m_ipm.Get(), L"Other");
            ComPtr<IMAPIFolder> leaving = Folder(other.Get(), L"Leaving", 600);
            Message(leaving.Get(), L"l1", 601);
            Message(leaving.Get(), L"l2", 602);
            ComPtr<IMAPIFolder> first = Folder(leaving.Get(), L"S1", 610);
            Message(first.Get(), L"s11", 611);
            ComPtr<IMAPIFolder> second = Folder(leaving.Get(), L"S2", 620);
            Message(second.Get(), L"s21", 621);
            Message(second.Get(), L"s22", 622);
        }
        CloseStore();
        const std::wstring elsewhere = (m_dir.Path() / (L"elsewhere" + std::to_wstring(serial++) + L".kdb")).wstring();
        const KilledRun run =
            RunWriterAndKill("folder_move_killed", {m_path.wstring(), elsewhere, std::to_wstring(c.killAt)}, 100, 0);
        ASSERT_TRUE(run.started) << c.what;
        EXPECT_EQ(c.killAt ? kKilledAtStep : 0ul, run.exitCode) << c.what;
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
        delete Sync::ChangeManager(StoreP()).GetAllLocalChanges();
        std::multiset<long> deleted;
        for (const Stored &s : StoredRecords()) {
            EXPECT_EQ(std::wstring(Sync::kChangeRecordClass), s.messageClass) << c.what;
            if (!IsFolderCreation(s)) {
                EXPECT_EQ(Sync::CO_Delete, s.op) << c.what;
                deleted.insert(s.id);
            }
        }
        EXPECT_EQ(std::multiset<long>(c.deleted.begin(), c.deleted.end()), deleted) << c.what;
        // What is left of the folder goes before the next case; its records with it.
        ComPtr<IMAPIFolder> other = Child(StoreP(), m_ipm.Get(), L"Other");
        if (ComPtr<IMAPIFolder> left = Child(StoreP(), other.Get(), L"Leaving")) {
            const Bytes eid = P::EntryIdOf(left.Get());
            left = ComPtr<IMAPIFolder>();
            SBinary bin = ChangeTracking::Bin(eid);
            ASSERT_EQ(S_OK, other->DeleteFolder(bin.cb, reinterpret_cast<ENTRYID *>(bin.lpb), 0, nullptr,
                                                DEL_FOLDERS | DEL_MESSAGES));
        }
        for (const Bytes &eid : P::EntryIds(P::Contents(m_ipm.Get(), MAPI_ASSOCIATED).Get())) {
            if (P::Text(P::OpenMessage(StoreP(), eid).Get(), PR_MESSAGE_CLASS_W) == Sync::kChangeRecordClass &&
                P::Long(P::OpenMessage(StoreP(), eid).Get(), Tag(NamedProps::PR_KORVEX_CHANGE_OP, PT_LONG)) ==
                    Sync::CO_Delete) {
                KvxPstTest::EntryList one({eid});
                ASSERT_EQ(S_OK, m_ipm->DeleteMessages(one.Get(), 0, nullptr, 0));
            }
        }
        CloseStore();
    }
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects

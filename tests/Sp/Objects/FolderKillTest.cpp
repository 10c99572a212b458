// Folder operations through the store's folder object killed at random points: a child deletes,
// marks read or unread, moves and copies messages, renames, deletes and creates folders, and
// reports each call that returned; after each kill this process opens the store afresh and checks
// that every returned call left its record, that the call in flight left at most its own (a
// deletion only when the object is gone, a new folder always once it exists), that nothing is
// recorded twice and that no pending record is left.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <map>
#include <random>
#include <set>

#include "KillHarness.h"
#include "KillRounds.h"
#include "ObjectStoreFixture.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeRecord.h"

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

// The child: reports "R", then per call "S op hex" before it and "F op hex" after it returned
// (for a new folder "S cf name" and "F cf name").
KVX_CHILD_ROLE(folder_writer)
{
    if (args.size() < 3) {
        return 2;
    }
    return ChangeTracking::WithChangeStore(args[0], [&](ChangeTracking::OpenedStore &opened) {
        IMsgStore *inner = opened.Store();
        std::mt19937 random(static_cast<unsigned>(std::stoul(args[1])));
        int serial = std::stoi(args[2]);
        Sync::ChangeManager(inner).OpenRecordingSession();
        inner->AddRef();
        IUnknown *out = nullptr;
        if (FAILED(Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false))) {
            return 4;
        }
        auto *store = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(out));
        ComPtr<IMAPIFolder> plainItems = Child(inner, opened.ipm.Get(), L"Items");
        ComPtr<IMAPIFolder> plainOther = Child(inner, opened.ipm.Get(), L"Other");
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
            int op = static_cast<int>(random() % 7);
            if (op == 6 && Subfolders(plainItems.Get()).size() >= 20 && !folders.empty()) {
                op = 4;
            }
            if (op == 6 || (op >= 4 && folders.empty())) {
                const std::string name = "nf-" + std::to_string(serial++);
                const std::wstring wide(name.begin(), name.end());
                ReportLine("S cf " + name);
                ComPtr<IMAPIFolder> made;
                if (SUCCEEDED(items->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(wide.c_str())),
                                                  nullptr, nullptr, MAPI_UNICODE, made.Put()))) {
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
                } else {
                    ReportLine("S df " + hex);
                    hr = items->DeleteFolder(bin.cb, reinterpret_cast<ENTRYID *>(bin.lpb), 0, nullptr,
                                             DEL_FOLDERS | DEL_MESSAGES);
                    ReportLine(hr == S_OK ? "F df " + hex : "X");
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
        items = ComPtr<IMAPIFolder>();
        other = ComPtr<IMAPIFolder>();
        store->Release();
        return 0;
    });
}

class FolderKillTest : public ChangeTracking::ChangeStoreTest {
protected:
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        m_path = m_dir.Path() / L"changes.kdb";
        ComPtr<IMAPIFolder> items = Folder(m_ipm.Get(), L"Items", 100);
        Folder(m_ipm.Get(), L"Other", 101);
        TopUp(items.Get());
        CloseStore();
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
    }
    void TearDown() override
    {
        if (!m_pst.store) {
            ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
        }
        ChangeStoreTest::TearDown();
    }

    // The recorded operations a returned call implies.
    void Apply(const std::string &op, const std::string &what)
    {
        if (op == "cf") {
            m_created.insert(what);
            return;
        }
        if (op == "cp") {
            ++m_copies;
            return;
        }
        const long id = m_byEid[ParseReportHex(what)];
        std::set<long> &ops = m_model[id];
        if (op == "dm" || op == "df") {
            ops = {Sync::CO_Delete};
        } else if (op == "mv") {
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
        ASSERT_TRUE(ChangeTracking::OpenChangeStore(m_path, m_pst, m_context, m_ipm));
        delete Sync::ChangeManager(StoreP()).GetAllLocalChanges();
        std::map<long, std::vector<long>> recorded;
        std::map<std::string, int> folderCreates;
        int copyCreates = 0;
        std::string copied;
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
                    ++copyCreates;
                    ComPtr<IMessage> m = Exists(s.object) ? P::OpenMessage(StoreP(), s.object) : ComPtr<IMessage>();
                    const std::wstring subject = m ? P::Text(m.Get(), PR_SUBJECT_W) : L"gone";
                    copied += std::string(subject.begin(), subject.end()) + " ";
                }
                continue;
            }
            recorded[s.id].push_back(s.op);
        }
        // The call in flight: its records are there or not; a deletion exactly when the object is gone.
        if (!op.empty() && op != "cf" && op != "cp") {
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
        // A copy cut short before its record is recorded by a later copy into the same folder,
        // which finds its marks.
        if (op == "cp") {
            ++m_unrecorded;
        }
        EXPECT_LE(m_copies, copyCreates) << "round " << round << ": creations of " << copied;
        EXPECT_GE(m_copies + m_unrecorded, copyCreates) << "round " << round << ": creations of " << copied;
        if (copyCreates > m_copies) {
            m_unrecorded -= copyCreates - m_copies;
            m_copies = copyCreates;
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
        CloseStore();
    }

    std::map<Bytes, long> m_byEid;
    long m_nextId = 700;
    std::map<long, std::set<long>> m_model;
    std::set<std::string> m_created;
    int m_copies = 0;      // copies recorded or returned
    int m_unrecorded = 0;  // copies cut short that may still get their record
    std::filesystem::path m_path;
};

TEST_F(FolderKillTest, FolderOperationsKilledAtRandomLeaveEveryReturnedCallRecordedOnce)
{
    RunKillRounds("KVX_FOLDER_KILL_ROUNDS", 5, 5801, "folder_writer", m_path, 24,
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

}  // namespace
}  // namespace Korvex::Test::StoreObjects

// Recording killed at random points: a child runs recording sequences on real folders and messages
// of a store and reports each one it finished; after each kill this process opens the store afresh
// and checks that the records are exactly those the folding rules give for the finished sequences,
// and that the sequence in flight left either its old records or its new ones, never a mix.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ChangeStoreFixture.h"
#include "KillHarness.h"
#include "Sync/ChangeList.h"
#include "TestSeed.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

// Messages live in the synchronised top folders; folders below the first two.
constexpr const wchar_t *kTops[] = {L"A", L"B", L"C"};

std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

// One object of the store as a walk finds it.
struct Found {
    std::string name;
    Bytes eid;
    bool folder = false;
    int top = 0;  // index into kTops of the folder it is in
};

std::vector<Found> WalkObjects(IMsgStore *store, IMAPIFolder *ipm, std::vector<ComPtr<IMAPIFolder>> *tops)
{
    std::vector<Found> out;
    ComPtr<IMAPITable> hierarchy;
    ipm->GetHierarchyTable(0, hierarchy.Put());
    std::map<std::wstring, Bytes> topEids;
    for (const Bytes &eid : P::EntryIds(hierarchy.Get())) {
        ComPtr<IMAPIFolder> f = P::OpenFolder(store, eid);
        topEids[P::Text(f.Get(), PR_DISPLAY_NAME_W)] = eid;
    }
    for (int t = 0; t < 3; ++t) {
        ComPtr<IMAPIFolder> top = P::OpenFolder(store, topEids[kTops[t]]);
        for (const Bytes &eid : P::EntryIds(P::Contents(top.Get(), 0).Get())) {
            ComPtr<IMessage> m = P::OpenMessage(store, eid);
            out.push_back({Narrow(P::Text(m.Get(), PR_SUBJECT_W)), eid, false, t});
        }
        ComPtr<IMAPITable> children;
        top->GetHierarchyTable(0, children.Put());
        for (const Bytes &eid : P::EntryIds(children.Get())) {
            ComPtr<IMAPIFolder> f = P::OpenFolder(store, eid);
            out.push_back({Narrow(P::Text(f.Get(), PR_DISPLAY_NAME_W)), eid, true, t});
        }
        if (tops) {
            tops->push_back(top);
        }
    }
    return out;
}

// The child: recording sequences as the store objects run them, each reported when it starts
// ("S kind name eid [destination]") and when it has finished ("F name eid").
KVX_CHILD_ROLE(change_writer)
{
    if (args.size() < 3) {
        return 2;
    }
    return WithChangeStore(args[0], [&](OpenedStore &opened) {
        IMsgStore *store = opened.Store();
        ComPtr<IMAPIFolder> &ipm = opened.ipm;
        std::mt19937 random(static_cast<unsigned>(std::stoul(args[1])));
        int serial = std::stoi(args[2]);
        ChangeManager(store).OpenRecordingSession();
        ReportLine("R");
        for (int step = 0; step < 40; ++step) {
            std::vector<ComPtr<IMAPIFolder>> tops;
            std::vector<Found> objects = WalkObjects(store, ipm.Get(), &tops);
            ChangeManager manager(store);
            const int kind = static_cast<int>(random() % 6);
            if (kind == 0 || objects.empty()) {
                // Create-then-record: a message in any top folder, or a folder below A or B.
                const bool folder = random() % 3 == 0;
                const int top = static_cast<int>(random() % (folder ? 2 : 3));
                const std::string name = (folder ? "cf-" : "cm-") + std::to_string(serial++);
                ReportLine(std::string("S c ") + name + " -");
                Bytes eid;
                const std::wstring wide(name.begin(), name.end());
                if (folder) {
                    ComPtr<IMAPIFolder> created = P::NewFolder(tops[top].Get(), wide);
                    eid = P::EntryIdOf(created.Get());
                    manager.CreateFolder(created.Get());
                } else {
                    ComPtr<IMessage> m = P::NewMessage(tops[top].Get());
                    P::SetText(m.Get(), PR_MESSAGE_CLASS_W, L"IPM.Note");
                    P::SetText(m.Get(), PR_SUBJECT_W, wide);
                    m->SaveChanges(KEEP_OPEN_READWRITE);
                    eid = P::EntryIdOf(m.Get());
                    SBinary bin = Bin(eid);
                    manager.CreateItem(&bin);
                }
                ReportLine("F " + name + " " + ReportHex(eid));
                continue;
            }
            const Found &object = objects[random() % objects.size()];
            SBinary eid = Bin(object.eid);
            KvxPstTest::EntryList list({object.eid});
            IMAPIFolder *parent = tops[object.top].Get();
            if (kind == 1) {
                ReportLine("S d " + object.name + " " + ReportHex(object.eid));
                PendingChanges pending = object.folder ? manager.PendDeleteFolder(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb))
                                                       : manager.PendDeleteMessages(list.Get());
                const HRESULT hr = object.folder ? parent->DeleteFolder(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), 0,
                                                                        nullptr, DEL_FOLDERS | DEL_MESSAGES)
                                                 : parent->DeleteMessages(list.Get(), 0, nullptr, 0);
                SUCCEEDED(hr) ? manager.Commit(pending) : manager.Abort(pending);
            } else if (kind == 2) {
                const int to = (object.top + 1 + static_cast<int>(random() % (object.folder ? 1 : 2))) % (object.folder ? 2 : 3);
                ReportLine("S m " + object.name + " " + ReportHex(object.eid) + " " + Narrow(kTops[to]));
                IMAPIFolder *destination = tops[to].Get();
                HRESULT hr;
                PendingChanges pending;
                if (object.folder) {
                    long id = P::Long(P::OpenFolder(store, object.eid).Get(),
                                      Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store)->GetPropTag(
                                          NamedProps::PR_KORVEX_ID, PT_LONG));
                    pending = manager.PendMoveFolder(parent, &eid, id, destination);
                    hr = parent->CopyFolder(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, destination, nullptr, 0,
                                            nullptr, FOLDER_MOVE);
                } else {
                    pending = manager.PendMoveMessages(parent, list.Get(), destination);
                    hr = parent->CopyMessages(list.Get(), nullptr, destination, 0, nullptr, MESSAGE_MOVE);
                }
                SUCCEEDED(hr) ? manager.Commit(pending) : manager.Abort(pending);
            } else {
                // Read state (messages) and metadata edits: pending edit, the change, commit.
                const bool read = kind == 3 && !object.folder;
                ReportLine(std::string("S ") + (read ? "r " : "e ") + object.name + " " + ReportHex(object.eid));
                PendingChanges pending = manager.PendEditMetaData(&eid, FALSE);
                HRESULT hr;
                if (read) {
                    ComPtr<IMessage> m = P::OpenMessage(store, object.eid);
                    hr = m->SetReadFlag(random() % 2 ? 0 : CLEAR_READ_FLAG);
                } else {
                    ULONG type = 0;
                    ComPtr<IMAPIProp> target;
                    hr = store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, MAPI_MODIFY, &type,
                                          reinterpret_cast<IUnknown **>(target.Put()));
                    if (SUCCEEDED(hr)) {
                        SPropValue v{};
                        v.ulPropTag = PR_COMMENT_W;
                        std::wstring comment = L"edit " + std::to_wstring(step);
                        v.Value.lpszW = comment.data();
                        hr = target->SetProps(1, &v, nullptr);
                        if (SUCCEEDED(hr)) {
                            hr = target->SaveChanges(0);
                        }
                    }
                }
                SUCCEEDED(hr) ? manager.Commit(pending) : manager.Abort(pending);
            }
            ReportLine("F " + object.name + " " + ReportHex(object.eid));
        }
        return 0;
    });
}

// What the folding rules leave for one object.
struct Model {
    Bytes eid;
    bool synced = false;
    bool exists = true;
    int top = 0;
    std::set<long> ops;
};

class ChangeKillTest : public ChangeStoreTest {
protected:
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        // A synchronised store: its default folders have server ids too.
        ComPtr<IMAPITable> defaults;
        m_ipm->GetHierarchyTable(0, defaults.Put());
        long defaultId = 400;
        for (const Bytes &eid : P::EntryIds(defaults.Get())) {
            SetLong(P::OpenFolder(StoreP(), eid).Get(), NamedProps::PR_KORVEX_ID, defaultId++);
        }
        long id = 300;
        for (const wchar_t *name : kTops) {
            m_tops.push_back(Folder(m_ipm.Get(), name, id++));
        }
        for (int i = 0; i < 9; ++i) {
            const std::string name = "s-" + std::to_string(i);
            Bytes eid = Message(m_tops[i % 3].Get(), std::wstring(name.begin(), name.end()), 1000 + i);
            m_model[name] = {eid, true, true, i % 3, {}};
        }
        for (int i = 0; i < 4; ++i) {
            const std::string name = "sf-" + std::to_string(i);
            ComPtr<IMAPIFolder> f = Folder(m_tops[i % 2].Get(), std::wstring(name.begin(), name.end()), 2000 + i);
            m_model[name] = {P::EntryIdOf(f.Get()), true, true, i % 2, {}};
        }
        m_tops.clear();
        m_path = m_dir.Path() / L"changes.kdb";
        CloseStore();
    }

    // Applies a finished sequence to the model.
    void Apply(const std::string &kind, const std::string &name, const Bytes &eid, int destination)
    {
        if (kind == "c") {
            m_model[name] = {eid, false, true, 0, {CO_Create}};
            return;
        }
        Model &m = m_model.at(name);
        if (kind == "d") {
            m.exists = false;
            m.ops = m.synced ? std::set<long>{CO_Delete} : std::set<long>{};
        } else if (m.synced) {
            m.ops.insert(kind == "m" ? CO_Move : CO_Edit);
        }
        if (kind == "m") {
            m.top = destination;
        }
    }

    // Opens the store as a fresh reader does and compares its records with the model; the sequence
    // in flight (kind empty: none) may have left its old or its new records.
    void Check(int round, const std::string &kind, const std::string &name, int destination)
    {
        ASSERT_TRUE(OpenChangeStore(m_path, m_pst, m_context, m_ipm));
        {
            ChangeManager reader(StoreP());
            delete reader.GetAllLocalChanges();
        }
        std::map<std::string, const Found *> present;
        const std::vector<Found> objects = WalkObjects(StoreP(), m_ipm.Get(), nullptr);
        for (const Found &f : objects) {
            present[f.name] = &f;
        }
        std::map<Bytes, std::vector<long>> recorded;
        for (const Stored &s : StoredRecords()) {
            EXPECT_NE(std::wstring(kPendingChangeClass), s.messageClass) << "round " << round << ": a pending record left";
            if (s.messageClass != kChangeRecordClass) {
                continue;
            }
            EXPECT_TRUE(s.op >= CO_Create && s.op <= CO_Edit) << "round " << round << ": a partial record";
            EXPECT_FALSE(s.object.empty()) << "round " << round << ": a record without its object";
            recorded[s.object].push_back(s.op);
        }
        // The object in flight: what the store shows decides which model is the right one.
        if (!kind.empty()) {
            auto found = present.find(name);
            const bool exists = found != present.end();
            if (kind == "c") {
                if (exists) {
                    Apply(kind, name, found->second->eid, 0);
                }
            } else {
                Model before = m_model.at(name);
                Apply(kind, name, before.eid, destination);
                Model &after = m_model.at(name);
                std::vector<long> got = recorded[before.eid];
                std::set<long> gotSet(got.begin(), got.end());
                if (kind == "d") {
                    if (exists) {
                        after = before;
                    }
                } else if (kind == "m" && exists && found->second->top != destination) {
                    // Not moved: a committed move of the unmoved object is allowed (it pushes its state).
                    after.top = before.top;
                    if (gotSet == before.ops) {
                        after = before;
                    }
                } else if (gotSet == before.ops) {
                    after = before;
                }
            }
        }
        for (auto &[objectName, model] : m_model) {
            std::vector<long> got = recorded[model.eid];
            std::sort(got.begin(), got.end());
            EXPECT_EQ(std::vector<long>(model.ops.begin(), model.ops.end()), got)
                << "round " << round << ": " << objectName << (model.exists ? "" : " (deleted)");
            EXPECT_EQ(model.exists, present.count(objectName) == 1) << "round " << round << ": " << objectName;
            recorded.erase(model.eid);
        }
        for (const auto &[eid, ops] : recorded) {
            EXPECT_TRUE(ops.empty()) << "round " << round << ": records of an object no sequence touched: " << ReportHex(eid)
                                     << " op " << (ops.empty() ? -1 : ops[0]) << " " << Describe(eid);
        }
        CloseStore();
    }

    // Names an object for a failure message.
    std::string Describe(const Bytes &eid)
    {
        ULONG type = 0;
        ComPtr<IMAPIProp> object;
        SBinary bin = Bin(eid);
        if (FAILED(StoreP()->OpenEntry(bin.cb, reinterpret_cast<ENTRYID *>(bin.lpb), nullptr, 0, &type,
                                       reinterpret_cast<IUnknown **>(object.Put())))) {
            return "gone";
        }
        return Narrow(P::Text(object.Get(), type == MAPI_FOLDER ? PR_DISPLAY_NAME_W : PR_SUBJECT_W)) + " type " +
               std::to_string(type);
    }
    std::vector<ComPtr<IMAPIFolder>> m_tops;
    std::map<std::string, Model> m_model;
    std::filesystem::path m_path;
};

TEST_F(ChangeKillTest, AWriterKilledAtRandomLeavesExactlyTheFoldedRecords)
{
    const int rounds = RoundsFromEnvironment("KVX_CHANGE_KILL_ROUNDS", 8);
    std::mt19937 random(TestSeed(5501));
    int serial = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        const int lines = 2 + static_cast<int>(random() % 30);
        const unsigned seed = random();
        const KilledRun run = RunWriterAndKill("change_writer", {m_path.wstring(), std::to_wstring(seed),
                                                                 std::to_wstring(serial)},
                                               lines, random() % 12);
        serial += 100;
        ASSERT_TRUE(run.started);
        ASSERT_FALSE(run.reported.empty()) << "round " << round << ": the writer ended with " << run.exitCode;
        ASSERT_EQ("R", run.reported.front()) << "round " << round;
        std::string kind, name;
        int destination = 0;
        for (size_t i = 1; i < run.reported.size(); ++i) {
            const std::vector<std::string> words = ReportWords(run.reported[i]);
            ASSERT_GE(words.size(), 3u) << "round " << round << ": " << run.reported[i];
            if (words[0] == "S") {
                kind = words[1];
                name = words[2];
                destination = 0;
                for (int t = 0; t < 3; ++t) {
                    if (words.size() > 4 && Narrow(kTops[t]) == words[4]) {
                        destination = t;
                    }
                }
            } else if (words[0] == "F") {
                Apply(kind, words[1], ParseReportHex(words[2]), destination);
                kind.clear();
            }
        }
        std::string transcript;
        for (const std::string &line : run.reported) {
            transcript += line + "\n";
        }
        SCOPED_TRACE(transcript);
        Check(round, kind, name, destination);
        if (HasFailure()) {
            break;
        }
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() / 1000.0;
    std::printf("kill harness: %d rounds in %.1f s\n", rounds, seconds);
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

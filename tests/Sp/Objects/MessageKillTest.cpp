// Saves through the store's message object killed at random points: a child creates and edits
// (content, flags, reminders, categories) messages, contacts and appointments through the wrapped
// store and reports each SaveChanges that returned; after each kill this process opens the store
// afresh and checks that every reported save left its record, that the save in flight left at most
// its own, a creation only for an item that exists, and that no pending or partial record is left.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "KillHarness.h"
#include "KillRounds.h"
#include "ObjectStoreFixture.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeRecord.h"
#include "TestSeed.h"

namespace Korvex::Test::StoreObjects {
namespace {

using ChangeTracking::Stored;

constexpr const wchar_t *kClasses[] = {L"IPM.Note", L"IPM.Contact", L"IPM.Appointment"};

std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

// The items of the folder: subject to entry id.
std::map<std::string, Bytes> Items(IMsgStore *store, IMAPIFolder *folder)
{
    std::map<std::string, Bytes> out;
    for (const Bytes &eid : P::EntryIds(P::Contents(folder, 0).Get())) {
        ComPtr<IMessage> m = P::OpenMessage(store, eid);
        out[Narrow(P::Text(m.Get(), PR_SUBJECT_W))] = eid;
    }
    return out;
}

ComPtr<IMAPIFolder> ItemsFolder(IMsgStore *store, IMAPIFolder *ipm)
{
    ComPtr<IMAPITable> children;
    ipm->GetHierarchyTable(0, children.Put());
    for (const Bytes &eid : P::EntryIds(children.Get())) {
        ComPtr<IMAPIFolder> f = P::OpenFolder(store, eid);
        if (P::Text(f.Get(), PR_DISPLAY_NAME_W) == L"Items") {
            return f;
        }
    }
    return {};
}

// One edit of a kind, written through the message object.
void Edit(IMessage *m, int kind, NamedProps *names, int serial)
{
    SPropValue v{};
    switch (kind) {
    case 0:  // content
        P::SetText(m, PR_BODY_W, L"body " + std::to_wstring(serial));
        return;
    case 1:  // metadata
        v.ulPropTag = PROP_TAG(PT_LONG, 0x1090);
        v.Value.l = serial % 3;
        break;
    case 2:  // reminder only
        v.ulPropTag = names->GetPropTag(NamedProps::PidLidReminderSet, PT_BOOLEAN);
        v.Value.b = serial % 2;
        break;
    default: {  // categories
        static wchar_t red[] = L"Red";
        static wchar_t blue[] = L"Blue";
        static LPWSTR list[] = {red, blue};
        v.ulPropTag = names->GetPropTag(NamedProps::PidNameKeywords, PT_MV_UNICODE);
        v.Value.MVszW.cValues = 1 + serial % 2;
        v.Value.MVszW.lppszW = list;
        break;
    }
    }
    m->SetProps(1, &v, nullptr);
}

// The writer: reports "R", then per save "S c name class" or "S e name kind" before it and
// "F name eid" after.
int WriteMessages(WriterStore &store, unsigned seed, int serial)
{
    IMsgStore *inner = store.inner;
    NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
    std::mt19937 random(seed);
    ComPtr<IMAPIFolder> plain = ItemsFolder(inner, store.ipm);
    const Bytes folderEid = P::EntryIdOf(plain.Get());
    ComPtr<IMAPIFolder> folder;
    ULONG type = 0;
    store.through->OpenEntry(static_cast<ULONG>(folderEid.size()),
                             reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(folderEid.data())), nullptr, MAPI_MODIFY,
                             &type, reinterpret_cast<IUnknown **>(folder.Put()));
    if (!folder) {
        return 5;
    }
    ReportLine("R");
    for (int step = 0; step < 30; ++step) {
        std::map<std::string, Bytes> items = Items(inner, plain.Get());
        if (random() % 3 == 0 || items.empty()) {
            const std::string name = "cm-" + std::to_string(serial++);
            const int cls = static_cast<int>(random() % 3);
            ReportLine("S c " + name + " " + std::to_string(cls));
            ComPtr<IMessage> m;
            folder->CreateMessage(nullptr, 0, m.Put());
            P::SetText(m.Get(), PR_MESSAGE_CLASS_W, kClasses[cls]);
            P::SetText(m.Get(), PR_SUBJECT_W, std::wstring(name.begin(), name.end()));
            if (SUCCEEDED(m->SaveChanges(KEEP_OPEN_READWRITE))) {
                ReportLine("F " + name + " " + ReportHex(P::EntryIdOf(m.Get())));
            }
            continue;
        }
        auto it = items.begin();
        std::advance(it, random() % items.size());
        ComPtr<IMessage> m;
        store.through->OpenEntry(static_cast<ULONG>(it->second.size()),
                                 reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(it->second.data())), nullptr,
                                 MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(m.Put()));
        if (!m) {
            continue;
        }
        const int kind = static_cast<int>(random() % 4);
        ReportLine("S e " + it->first + " " + std::to_string(kind));
        Edit(m.Get(), kind, names, serial++);
        if (SUCCEEDED(m->SaveChanges(KEEP_OPEN_READWRITE))) {
            ReportLine("F " + it->first + " " + ReportHex(it->second));
        }
    }
    return 0;
}

KVX_CHILD_ROLE(message_writer) { return RunWriter(false, args, WriteMessages); }
// The same writer in a host that logs on to the profile through MAPI.
KVX_CHILD_ROLE(message_host_writer) { return RunWriter(true, args, WriteMessages); }

class MessageKillTest : public KillStoreTest {
protected:
    void SetUp() override
    {
        KillStoreTest::SetUp();
        ASSERT_TRUE(IsOpen());
        ComPtr<IMAPIFolder> items = Folder(m_ipm.Get(), L"Items", 100);
        // Items the server has: their edits are edits.
        for (int i = 0; i < 6; ++i) {
            const std::string name = "pre-" + std::to_string(i);
            const Bytes eid = Message(items.Get(), std::wstring(name.begin(), name.end()), 700 + i, kClasses[i % 3]);
            m_model[name] = {eid, {}, i % 3};
        }
        CloseTestStore();
    }

    struct Model {
        Bytes eid;
        std::set<long> ops;
        int cls = 0;
    };

    // Whether an edit of the kind changes an item of the class for the server: a message's body
    // and reminder are not its content, a contact's reminder neither; an appointment's every write is.
    static bool Recordable(int cls, int kind)
    {
        return cls == 2 || kind == 1 || kind == 3 || (cls == 1 && kind == 0);
    }

    // kind "c" with the class, or "e" with the edit kind.
    void Apply(const std::string &kind, const std::string &name, const Bytes &eid, int detail)
    {
        Model &model = m_model[name];
        model.eid = eid;
        if (kind == "c") {
            model.ops = {Sync::CO_Create};
            model.cls = detail;
        } else if (model.ops.empty() && Recordable(model.cls, detail)) {
            model.ops = {Sync::CO_Edit};
        }
    }

    // The item's subject, or "gone <hex>" when it cannot be opened (entry ids of one item may differ
    // in form, so records are matched by item).
    std::string NameOf(const Bytes &eid)
    {
        ULONG type = 0;
        ComPtr<IMAPIProp> object;
        SBinary bin = ChangeTracking::Bin(eid);
        if (FAILED(StoreP()->OpenEntry(bin.cb, reinterpret_cast<ENTRYID *>(bin.lpb), nullptr, 0, &type,
                                       reinterpret_cast<IUnknown **>(object.Put())))) {
            return "gone " + ReportHex(eid);
        }
        return type == MAPI_FOLDER ? "folder " + Narrow(P::Text(object.Get(), PR_DISPLAY_NAME_W))
                                   : Narrow(P::Text(object.Get(), PR_SUBJECT_W));
    }

    void Check(int round, const std::string &kind, const std::string &name, int detail)
    {
        ASSERT_NO_FATAL_FAILURE(OpenTestStore());
        delete Sync::ChangeManager(StoreP()).GetAllLocalChanges();
        ComPtr<IMAPIFolder> items = ItemsFolder(StoreP(), m_ipm.Get());
        const std::map<std::string, Bytes> present = Items(StoreP(), items.Get());
        std::map<std::string, std::vector<long>> recorded;
        for (const Stored &s : StoredRecords()) {
            EXPECT_NE(std::wstring(Sync::kPendingChangeClass), s.messageClass) << "round " << round << ": pending left";
            if (s.messageClass != Sync::kChangeRecordClass) {
                continue;
            }
            EXPECT_TRUE(s.op == Sync::CO_Create || s.op == Sync::CO_Edit) << "round " << round << ": partial record";
            const std::string object = NameOf(s.object);
            // Folders the missed-creation scan found are the change manager's business.
            if (object.rfind("folder ", 0) != 0) {
                recorded[object].push_back(s.op);
            }
        }
        if (!kind.empty()) {
            auto found = present.find(name);
            if (found != present.end()) {
                const std::vector<long> &got = recorded[name];
                const std::set<long> gotSet(got.begin(), got.end());
                Model before = m_model.count(name) ? m_model[name] : Model{found->second, {}, detail};
                Apply(kind, name, found->second, detail);
                // The save in flight: its record is there or not, never anything else.
                if (gotSet == before.ops) {
                    m_model[name] = before;
                }
                if (before.ops.empty() && kind == "c" && gotSet.empty()) {
                    m_model.erase(name);
                }
            }
        }
        for (const auto &[objectName, model] : m_model) {
            std::vector<long> got = recorded[objectName];
            EXPECT_EQ(model.ops, std::set<long>(got.begin(), got.end())) << "round " << round << ": " << objectName;
            EXPECT_LE(std::count(got.begin(), got.end(), Sync::CO_Create), 1) << "round " << round << ": " << objectName;
            EXPECT_EQ(1u, present.count(objectName)) << "round " << round << ": " << objectName;
            recorded.erase(objectName);
        }
        for (const auto &[objectName, ops] : recorded) {
            EXPECT_TRUE(ops.empty()) << "round " << round << ": records of an item no save touched: " << objectName;
        }
        CloseTestStore();
    }
    // The base's teardown closes a store that is open.
    void TearDown() override
    {
        if (!IsOpen()) {
            OpenTestStore();
        }
        KillStoreTest::TearDown();
    }

    // The rounds of the writer role, the rounds' count read from the variable.
    void RunRounds(const char *variable, int fallback, const char *role)
    {
        RunKillRounds(variable, fallback, TestSeed(5702), role, WriterTarget(), 30,
                  [&](int round, const std::vector<std::string> &reported) {
                      std::string kind, name;
                      int detail = 0;
                      for (const std::string &line : reported) {
                          const std::vector<std::string> words = ReportWords(line);
                          ASSERT_GE(words.size(), 3u) << "round " << round << ": " << line;
                          if (words[0] == "S") {
                              ASSERT_GE(words.size(), 4u) << "round " << round << ": " << line;
                              kind = words[1];
                              name = words[2];
                              detail = std::stoi(words[3]);
                          } else if (words[0] == "F") {
                              Apply(kind, words[1], ParseReportHex(words[2]), detail);
                              kind.clear();
                          }
                      }
                      Check(round, kind, name, detail);
                  });
    }

    std::map<std::string, Model> m_model;
};

// The same rounds with a host that saves through MAPI.
using MessageKillThroughMapiTest = ThroughMapi<MessageKillTest>;

TEST_F(MessageKillTest, SavesKilledAtRandomLeaveEveryReportedSaveRecordedOnce)
{
    RunRounds("KVX_MESSAGE_KILL_ROUNDS", 6, "message_writer");
}

TEST_F(MessageKillThroughMapiTest, SavesOfAHostKilledAtRandomLeaveEveryReportedSaveRecordedOnce)
{
    RunRounds("KVX_MESSAGE_KILL_ROUNDS", 3, "message_host_writer");
}

}  // namespace
}  // namespace Korvex::Test::StoreObjects

// Change tracking over a personal-folders store with its context:
// - 10,000 metadata edits (a pending kind: written before the change, committed after it) and
//   1,000 appointment creations, the cost per record by thousands, against creating and saving
//   the same associated record messages directly (goals: flat, within 4x and 3x);
// - GetAllLocalChanges of the cached records against rebuilding them from memory (goal: 2x);
// - two processes and two stores, 100 alternating changes of one store by the other process: the
//   reads of the unchanged store cost a cache hit, those of the changed one a reload.
//   change_bench.exe            runs everything
//   change_bench.exe writer S   (internal) the other process, changing store S
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ChangeStoreFixture.h"
#include "ChildProcess.h"
#include "Sync/CachedChangeRecord.h"
#include "Sync/ChangeList.h"
#include "Sync/ItemChangeRecords.h"
#include "TempDir.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;

constexpr int kEdits = 10000;
constexpr int kAppointments = 1000;
// The 10,000 edits make ten batches, the 1,000 creations a single one, whose last/first figure is
// therefore 1.00.
constexpr int kBatch = 1000;
constexpr int kAlternations = 100;
// Names of the two events the processes take turns by. The writer opens them by name, so they must
// exist before it starts.
constexpr wchar_t kGo[] = L"KvxChangeBenchGo";
constexpr wchar_t kDone[] = L"KvxChangeBenchDone";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// An opened store with the helpers that fill it with folders and messages carrying server ids.
struct OpenStore : OpenedStore {
    // The tag of a named property can differ from store to store, so it is asked of this store
    // each time and must not be used on another one.
    ULONG Tag(Mapi::NamedProps::PropIdx index, ULONG type) const
    {
        return Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(Store())->GetPropTag(index, type);
    }
    // Saves at once but keeps the object open for writing, so the caller can go on using it.
    void SetLong(IMAPIProp *object, ULONG tag, long value) const
    {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.l = value;
        object->SetProps(1, &v, nullptr);
        object->SaveChanges(KEEP_OPEN_READWRITE);
    }
    KvxPstTest::ComPtr<IMAPIFolder> Folder(const wchar_t *name, long serverId) const
    {
        auto folder = P::NewFolder(ipm.Get(), name);
        SetLong(folder.Get(), Tag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG), serverId);
        return folder;
    }
    // Messages of the class; serverId 0 leaves them without server ids; uid gives appointments one.
    std::vector<Bytes> Messages(IMAPIFolder *folder, int count, const wchar_t *messageClass, long firstServerId,
                                bool uid) const
    {
        std::vector<Bytes> out;
        for (int i = 0; i < count; ++i) {
            auto m = P::NewMessage(folder);
            P::SetText(m.Get(), PR_MESSAGE_CLASS_W, messageClass);
            P::SetText(m.Get(), PR_SUBJECT_W, L"bench");
            if (uid) {
                BYTE bytes[20] = {0x04, 0x00, 0x00, 0x00, 0x82};
                // Bytes 16 to 19 take the index, which gives each appointment of a call an id of
                // its own.
                std::memcpy(bytes + 16, &i, sizeof i);
                SPropValue v{};
                v.ulPropTag = Tag(Mapi::NamedProps::PidLidGlobalObjectId, PT_BINARY);
                v.Value.bin = {sizeof bytes, bytes};
                m->SetProps(1, &v, nullptr);
            }
            m->SaveChanges(KEEP_OPEN_READWRITE);
            if (firstServerId) {
                SetLong(m.Get(), Tag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG), firstServerId + i);
            }
            // Entry ids are collected in the order of creation: out[i] is the message with the
            // server id firstServerId + i. The edit records below count on this when they pass
            // 1000 + i.
            out.push_back(P::EntryIdOf(m.Get()));
        }
        return out;
    }
};

// Microseconds per call of each batch of kBatch calls, for the recorded calls and the direct
// saves they are measured against. Their batches alternate, so that a machine whose load changes
// during the run weighs on both alike.
template <typename Recorded, typename Direct>
void Batches(int count, Recorded recorded, Direct direct, std::vector<double> &recordedTimes,
             std::vector<double> &directTimes)
{
    // Takes the callable by reference and returns the mean time of one call. The range is never
    // empty here, so the division holds.
    auto batch = [](int first, int last, auto &call) {
        Clock::time_point start = Clock::now();
        for (int i = first; i < last; ++i) {
            call(i);
        }
        return Seconds(start) * 1e6 / (last - first);
    };
    // A count of 2,500 would give the ranges 0 to 1,000, 1,000 to 2,000 and 2,000 to 2,500. Both
    // vectors get one entry per range, the recorded calls going first.
    for (int first = 0; first < count; first += kBatch) {
        const int last = std::min(count, first + kBatch);
        recordedTimes.push_back(batch(first, last, recorded));
        directTimes.push_back(batch(first, last, direct));
    }
}

// The mean of batch means is the mean per record only while the batches are equally large, which
// holds for the multiples of 1,000 used here. An empty list gives 0.
double Mean(const std::vector<double> &values)
{
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

void Report(const char *what, const std::vector<double> &recorded, const std::vector<double> &direct, double goal)
{
    std::printf("%s, us per record by thousands:\n ", what);
    for (double v : recorded) {
        std::printf(" %.0f", v);
    }
    const double ratio = Mean(direct) > 0 ? Mean(recorded) / Mean(direct) : 0;
    std::printf("\n  saved directly: %.0f us; ratio %.2f (goal %.0fx)%s; last/first batch %.2f\n", Mean(direct), ratio,
                goal, ratio <= goal ? "" : "  ABOVE GOAL", recorded.empty() ? 0 : recorded.back() / recorded.front());
}

// The associated record message as the manager would write it, saved directly on the folder.
void SaveDirectly(IMAPIFolder *folder, Sync::ChangeRecord &record)
{
    // The baseline leaves the ChangeManager out: one associated message is created and the record
    // writes itself into it.
    KvxPstTest::ComPtr<IMessage> message;
    folder->CreateMessage(nullptr, MAPI_ASSOCIATED, message.Put());
    record.ToMapiMsg(message.Get());
}

// The child's side of the alternation. It finds the items by the folder name "A", so the parent
// must have made that folder and its messages before. Returns 3 when the store does not open and 4
// when an event or the items are missing.
int Writer(const std::wstring &path)
{
    OpenStore s;
    if (!s.Open(path)) {
        return 3;
    }
    KvxPstTest::ComPtr<IMAPITable> hierarchy;
    s.ipm->GetHierarchyTable(0, hierarchy.Put());
    std::vector<Bytes> items;
    for (const Bytes &eid : P::EntryIds(hierarchy.Get())) {
        auto f = P::OpenFolder(s.Store(), eid);
        if (P::Text(f.Get(), PR_DISPLAY_NAME_W) == L"A") {
            items = P::EntryIds(P::Contents(f.Get(), 0).Get());
        }
    }
    HANDLE go = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kGo);
    HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, kDone);
    if (!go || !done || items.empty()) {
        return 4;
    }
    // One go, one change, one done: the parent reads only after the change is finished, and the
    // next change waits until the parent has read.
    for (int i = 0; i < kAlternations; ++i) {
        WaitForSingleObject(go, 60000);
        // With 20 items the index starts over after 19, so 100 changes edit each item five times.
        SBinary eid = Bin(items[static_cast<size_t>(i) % items.size()]);
        Sync::ChangeManager(s.Store()).EditMetaData(&eid, FALSE);
        SetEvent(done);
    }
    return 0;
}

// The returned list belongs to the caller. It is deleted before the clock is read, so the figure
// includes freeing it; deleting null would do nothing.
double ReadMicroseconds(IMsgStore *store)
{
    Clock::time_point start = Clock::now();
    delete Sync::ChangeManager(store).GetAllLocalChanges();
    return Seconds(start) * 1e6;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    // Unbuffered, so that each line appears at once during the long steps.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!StartChangeMapi()) {
        return 2;
    }
    // The branch comes after the MAPI start because the writer needs it too. Writer closes its
    // store on return, before MAPIUninitialize.
    if (argc == 3 && std::wstring(argv[1]) == L"writer") {
        const int rc = Writer(argv[2]);
        MAPIUninitialize();
        return rc;
    }
    Test::TempDir dir;
    {
        // The block closes this store before the part with two stores begins.
        OpenStore s;
        if (!s.Open(dir / L"bench.kdb")) {
            std::printf("the store did not open\n");
            return 1;
        }
        IMsgStore *store = s.Store();
        // The directly saved records go to a folder of their own, apart from the items they
        // describe.
        auto a = s.Folder(L"A", 300), direct = s.Folder(L"Direct", 301), calendar = s.Folder(L"Appointments", 302);
        std::printf("making %d messages and %d appointments ...\n", kEdits, kAppointments);
        std::vector<Bytes> items = s.Messages(a.Get(), kEdits, L"IPM.Note", 1000, false);
        // A first server id of 0 leaves these appointments without server ids, as items that exist
        // only locally.
        std::vector<Bytes> appointments = s.Messages(calendar.Get(), kAppointments, L"IPM.Appointment", 0, true);

        std::vector<double> edits, editsDirect;
        Batches(
            kEdits,
            [&](int i) {
                SBinary eid = Bin(items[static_cast<size_t>(i)]);
                Sync::ChangeManager(store).EditMetaData(&eid, FALSE);
            },
            [&](int i) {
                SBinary eid = Bin(items[static_cast<size_t>(i)]);
                // The record is built inside the timed call, for the same item and server id the
                // recorded edit had, so the ratio shows what the manager adds.
                Sync::EditItemChangeRecord record(store, &eid, Mail::Item_Message, FALSE, FALSE, 1000 + i, nullptr,
                                                  FALSE, FALSE);
                SaveDirectly(direct.Get(), record);
            },
            edits, editsDirect);
        Report("metadata edits (pending, then committed)", edits, editsDirect, 4.0);

        std::vector<double> creations, creationsDirect;
        Batches(
            kAppointments,
            [&](int i) {
                SBinary eid = Bin(appointments[static_cast<size_t>(i)]);
                Sync::ChangeManager(store).CreateItem(&eid);
            },
            [&](int i) {
                SBinary eid = Bin(appointments[static_cast<size_t>(i)]);
                Sync::CreateItemChangeRecord record(store, Mail::Item_Appointment, &eid, 0, nullptr);
                SaveDirectly(direct.Get(), record);
            },
            creations, creationsDirect);
        Report("appointment creations", creations, creationsDirect, 3.0);

        // This first read is not timed: it fills the cache, so that the next one measures cached
        // records.
        delete Sync::ChangeManager(store).GetAllLocalChanges();
        Clock::time_point start = Clock::now();
        Sync::ChangeList *all = Sync::ChangeManager(store).GetAllLocalChanges();
        const double cached = Seconds(start);
        const int count = all ? all->NumChanges() : 0;
        // The copies are taken before the list is deleted and before the second clock starts. That
        // clock then covers only making the records from memory, adding and sorting them.
        std::vector<Sync::CachedChangeRecord> copies;
        for (int i = 0; i < count; ++i) {
            copies.emplace_back(all->ChangeAt(i));
        }
        delete all;
        start = Clock::now();
        Sync::ChangeList rebuilt;
        for (Sync::CachedChangeRecord &copy : copies) {
            rebuilt.Add(copy.ToChangeRecord(store));
        }
        rebuilt.Sort();
        const double memory = Seconds(start);
        // Example: 0.030 s cached against 0.020 s from memory is a ratio of 1.50 and meets the
        // goal.
        std::printf("GetAllLocalChanges of %d cached records: %.3f s; rebuilt from memory %.3f s; ratio %.2f (goal 2x)%s\n",
                    count, cached, memory, memory > 0 ? cached / memory : 0, memory > 0 && cached / memory <= 2 ? "" : "  ABOVE GOAL");
    }
    // Drops the cached records of the first part, so the second part starts without them.
    Sync::ChangeManager::FreeChangeCache();
    {
        OpenStore changed, other;
        if (!changed.Open(dir / L"changed.kdb") || !other.Open(dir / L"other.kdb")) {
            std::printf("the two stores did not open\n");
            return 1;
        }
        auto a = changed.Folder(L"A", 300);
        changed.Messages(a.Get(), 20, L"IPM.Note", 1000, false);
        auto b = other.Folder(L"A", 300);
        std::vector<Bytes> mine = other.Messages(b.Get(), 20, L"IPM.Note", 1000, false);
        // Both events reset themselves and start unset: each SetEvent lets one wait pass, so one
        // go cannot cause two changes.
        HANDLE go = CreateEventW(nullptr, FALSE, FALSE, kGo);
        HANDLE done = CreateEventW(nullptr, FALSE, FALSE, kDone);
        // Loads both stores once without using the times, so that no first load ends up among the
        // measured reads.
        ReadMicroseconds(changed.Store());
        ReadMicroseconds(other.Store());
        std::wstring command = Test::CommandLine(Test::SelfPath(), {L"writer", (dir / L"changed.kdb").wstring()});
        STARTUPINFOW startup{sizeof startup};
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into the command line, so it gets the string's own writable
        // buffer.
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            std::printf("the writer did not start\n");
            return 1;
        }
        std::vector<double> otherReads, changedReads, ownReads;
        for (int i = 0; i < kAlternations; ++i) {
            SetEvent(go);
            // A minute without an answer ends the loop, and the report then covers the rounds done
            // so far.
            if (WaitForSingleObject(done, 60000) != WAIT_OBJECT_0) {
                std::printf("the writer stopped after %d changes\n", i);
                break;
            }
            // Both reads follow the finished change. The unchanged store goes first: it would show
            // here if a change in one store made the other reload as well.
            otherReads.push_back(ReadMicroseconds(other.Store()));
            changedReads.push_back(ReadMicroseconds(changed.Store()));
            // This process's own change of the other store: its next read is a cache hit too.
            SBinary eid = Bin(mine[static_cast<size_t>(i) % mine.size()]);
            Sync::ChangeManager(other.Store()).EditMetaData(&eid, FALSE);
            ownReads.push_back(ReadMicroseconds(other.Store()));
        }
        // Waits for the writer to end, so that its store file is closed before the temporary
        // folder is removed.
        WaitForSingleObject(process.hProcess, 60000);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        CloseHandle(go);
        CloseHandle(done);
        // The strictest comparison: the slowest read of the unchanged store must still beat the
        // fastest reload. A maximum of 80 us against a minimum of 900 us passes, one slow hit of
        // 950 us adds the note.
        const double otherMax = otherReads.empty() ? 0 : *std::max_element(otherReads.begin(), otherReads.end());
        const double changedMin = changedReads.empty() ? 0 : *std::min_element(changedReads.begin(), changedReads.end());
        std::printf("%d changes by the other process: reads of the unchanged store %.0f us (max %.0f), after "
                    "this process's own change %.0f us, of the changed store %.0f us (min %.0f, a reload)%s\n",
                    static_cast<int>(changedReads.size()), Mean(otherReads), otherMax, Mean(ownReads),
                    Mean(changedReads), changedMin, otherMax < changedMin ? "" : "  (an unchanged store's read as slow as a reload)");
    }
    MAPIUninitialize();
    return 0;
}

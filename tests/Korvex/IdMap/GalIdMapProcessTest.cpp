// The GAL reference map shared between processes: a change seen by another process, a writer
// killed at random instants, and mutated files loaded in a child process.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "KillHarness.h"
#include "KillJournal.h"
#include "ChildProcess.h"
#include "GalIdMapTest.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

using Mapi::IdMapper;
using namespace GalIdMapFiles;

// The reference of a writer's id: its digits, a dot and a length that varies with the id.
std::wstring GalWriterRef(long id) { return std::to_wstring(id) + L"." + std::wstring(1 + (id * 37) % 150, L'r'); }

// Reading stops at the dot, so "41.rrr" gives 41. The kill test then builds the reference again
// from that number and compares the two, which shows up a text that was cut short or mixed with
// another.
long GalWriterIdOf(const std::string &ref) { return std::atol(ref.c_str()); }

// The line goes straight to the handle in one write. Text held in a stdio buffer would be lost
// when the process is killed, and the parent would then miss calls that had already returned.
void GalReport(const std::string &line)
{
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Takes the store's path and an id, and puts one contact. The exit code tells the parent what
// happened: 2 if the store did not open, 3 if the map is still empty after the put, 0 otherwise.
KVX_CHILD_ROLE(galmap_put)
{
    KvxPstTest::Logon logon = IdMapFiles::OpenStoreForChild(args.at(0));
    if (FAILED(logon.hr)) {
        return 2;
    }
    auto gal = GalFolderOf(logon.store.Get());
    IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_GAL_USING_REFS);
    const long id = std::stol(args.at(1));
    mapper.Put(GalWriterRef(id), id, GalContact(logon.store.Get(), gal.Get(), GalWriterRef(id), id).Get());
    return mapper.Size() ? 0 : 3;
}

// Puts and removes through real contacts, reporting "A id" / "D id" before a put or a removal
// and "P id localId" / "R id" once it returned.
KVX_CHILD_ROLE(galmap_writer)
{
    KvxPstTest::Logon logon = IdMapFiles::OpenStoreForChild(args.at(0));
    if (FAILED(logon.hr)) {
        return 2;
    }
    // The first id and the seed come from the parent. The ids go on from round to round, and the
    // seed fixes the order of puts and removals, so that chance is left mainly to the moment of
    // the kill.
    long next = std::stol(args.at(1));
    std::mt19937 random(static_cast<unsigned>(std::stoul(args.at(2))));
    auto gal = GalFolderOf(logon.store.Get());
    IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_GAL_USING_REFS);
    if (mapper.LoadCache() != S_OK) {
        return 3;
    }
    // The parent expects this line first. It shows that the map left by the previous kill could be
    // loaded.
    GalReport("L " + std::to_string(mapper.Size()));
    // Holds the contacts of this run alone, so a writer removes nothing that an earlier round put.
    std::vector<std::pair<long, KvxPlatform::ComPtr<IMessage>>> live;
    for (int op = 0; op < 300; ++op) {
        // About two operations in three are puts, so the map grows while freed blocks are also
        // reused. An empty list forces a put, which also keeps the modulo below from dividing by
        // zero.
        if (live.empty() || random() % 3) {
            const long id = next++;
            // Before the contact exists: a rebuild after a kill may record any contact it finds.
            GalReport("A " + std::to_string(id));
            auto contact = GalContact(logon.store.Get(), gal.Get(), GalWriterRef(id), id);
            const ULONG localId = IdMapFiles::LocalIdOf(IdMapFiles::EntryIdBytes(contact.Get()));
            mapper.Put(GalWriterRef(id), id, contact.Get());
            // Sent after Put has returned. From this line on, the parent expects the record to
            // survive a kill, with this local id.
            GalReport("P " + std::to_string(id) + " " + std::to_string(localId));
            live.emplace_back(id, contact);
        } else {
            const size_t at = random() % live.size();
            const long id = live[at].first;
            // Sent before the contact goes, because a kill from here until the "R" line may leave
            // the record either present or gone.
            GalReport("D " + std::to_string(id));
            KvxPstTest::EntryList list({IdMapFiles::EntryIdBytes(live[at].second.Get())});
            // The contact is deleted before its record. In the other order, a rebuild in between
            // could find the contact and record it again.
            gal->DeleteMessages(list.Get(), 0, nullptr, 0);
            mapper.Remove(GalWriterRef(id));
            GalReport("R " + std::to_string(id));
            live.erase(live.begin() + static_cast<long>(at));
        }
    }
    return 0;
}

// Loads mutated copies of a map: each loads or is refused, and a loaded map never holds more
// records than the file has room for.
KVX_CHILD_ROLE(galmap_fuzz)
{
    KvxPstTest::Logon logon = IdMapFiles::OpenStoreForChild(args.at(0));
    if (FAILED(logon.hr)) {
        return 2;
    }
    // The map lies beside the store, so store.kdb leads to store_GAL2.idm.
    const std::filesystem::path path = std::filesystem::path(args.at(0)).replace_filename(L"store_GAL2.idm");
    std::mt19937 random(static_cast<unsigned>(std::stoul(args.at(1))));
    std::vector<std::vector<BYTE>> blocks;
    for (ULONG i = 0; i < 30; ++i) {
        // Every fourth block is free and the others are records, so mutations hit both kinds. The
        // free blocks differ in length, and the records have server ids and references that do not
        // repeat.
        blocks.push_back(i % 4 == 3 ? FreeBlock(14 + i) : RecordBlock("ref" + std::to_string(i), (i << 5) | 4, i));
    }
    const std::vector<BYTE> base = MakeGalMap(blocks);
    for (int round = std::stoi(args.at(2)); round > 0; --round) {
        std::vector<BYTE> bytes = base;
        // Between one and six mutations are piled onto a fresh copy of the good file, so rounds do
        // not build on each other.
        for (int flips = 1 + static_cast<int>(random() % 6); flips > 0; --flips) {
            switch (random() % 4) {
            case 0:
                bytes[random() % bytes.size()] = static_cast<BYTE>(random());
                break;
            case 1:  // a word anywhere past the header (a cut leaves at least 28 bytes)
                // The highest offset is 24 + (size - 28), which is size - 4, so the four bytes
                // always fit. With the smallest size of 28, the one possible offset is 24.
                Mapi::Idm::WriteU32(&bytes[24 + random() % (bytes.size() - 27)], static_cast<ULONG>(random()));
                break;
            case 2:
                // The new size lies between 28 and the present size, so this case cuts or leaves
                // the file but does not extend it.
                bytes.resize(std::max<size_t>(28, random() % (bytes.size() + 1)));
                break;
            default:
                bytes.resize(bytes.size() + random() % 40, static_cast<BYTE>(random()));
            }
        }
        std::filesystem::remove(path);
        IdMapFiles::WriteBytes(path, bytes);
        IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_GAL_USING_REFS);
        // The records here have no contacts in the GAL folder. The mapper is therefore marked as
        // rebuilding before the load, so that the file itself is what gets tested.
        mapper.SetRebuildingIDM(1);
        const HRESULT hr = mapper.LoadCache();
        if (hr != S_OK && hr != MAPI_E_NOT_INITIALIZED) {
            return 10;
        }
        // Each record takes at least kRecordOverhead bytes of the file, so a larger count would
        // mean that records overlap or were made up.
        if (hr == S_OK && mapper.Size() > bytes.size() / Mapi::GalIdm::kRecordOverhead) {
            return 11;
        }
        // After a successful load the file itself must parse from end to end, not just the copy in
        // memory.
        if (hr == S_OK && ParseGalMap(IdMapFiles::SharedBytes(path)).damaged) {
            return 12;
        }
        const long id = static_cast<long>(random() % 40);
        // A removal and a put follow whether the map was loaded or refused. Ids run from 0 to 39
        // and the base file has some below 30, so both known and unknown ids occur.
        mapper.Remove(id);
        std::vector<BYTE> eid(24, 0);
        Mapi::Idm::WriteU32(&eid[20], (static_cast<ULONG>(id) << 5) | 4);
        mapper.Put(L"fuzz" + std::to_wstring(id), id, 24, eid.data());
    }
    return 0;
}

class GalIdMapProcessTest : public GalIdMapTest {
protected:
    std::wstring Store() const { return (m_dir / L"store.kdb").wstring(); }
};

// The reader has loaded the empty map before the child writes. Its copy is out of date by then, so
// Get must notice the change in the file by itself.
TEST_F(GalIdMapProcessTest, AnotherProcessesPutIsSeenByTheNextOperation)
{
    IdMapper reader(nullptr, m_store, IdMapper::IMT_GAL_USING_REFS);
    ASSERT_EQ(S_OK, reader.LoadCache());
    // The child's exit code is the result, so its put is over before the reader looks.
    ASSERT_EQ(0, RunChild("galmap_put", {Store(), L"41"}));
    ULONG cb = 0;
    BYTE *eid = nullptr;
    ASSERT_TRUE(reader.Get(GalWriterRef(41), &cb, &eid));
    Mapi::Memory::FreeBuffer(eid);
    EXPECT_EQ(1u, reader.Size());
}

// The journal is built from what each writer managed to report and is kept across rounds, while
// the file is read raw, without a mapper that could repair it. Reports and file are compared in
// both directions: every committed put must be in the file, and every record in the file must have
// a report that explains it.
TEST_F(GalIdMapProcessTest, AWriterKilledAtRandomLosesNoCommittedCallAndInventsNoRecord)
{
    const char *configured = std::getenv("KVX_GAL_IDM_KILL_ROUNDS");
    // Four rounds keep the normal run short; the environment variable allows longer ones.
    const int rounds = configured ? std::atoi(configured) : 4;
    std::mt19937 random(TestSeed(5151));
    KillJournal journal;
    auto &committed = journal.committed;
    auto &removed = journal.removed;
    auto &uncertain = journal.uncertain;
    long &nextId = journal.nextId;
    for (int round = 0; round < rounds; ++round) {
        const unsigned seed = random();
        const auto reported = RunWriterAndKill("galmap_writer", {Store(), std::to_wstring(nextId), std::to_wstring(seed)},
                                               2 + static_cast<int>(random() % 80), 0)
                                  .reported;
        ASSERT_FALSE(reported.empty()) << "round " << round;
        ASSERT_EQ('L', reported.front()[0]) << "round " << round;
        journal.Replay(reported, [](char, long) {});
        // What a load would find: every block whole up to a torn growth at the very end.
        const RawGalMap map = ReadGal();
        std::map<long, ULONG> live;
        for (const RawBlock &record : Records(map)) {
            // emplace fails if the id is already there, so this also checks that no reference is
            // recorded twice.
            EXPECT_TRUE(live.emplace(GalWriterIdOf(record.ref), record.localId).second) << record.ref;
            EXPECT_EQ(GalWriterRef(GalWriterIdOf(record.ref)), std::wstring(record.ref.begin(), record.ref.end()));
        }
        for (const auto &[id, localId] : committed) {
            auto found = live.find(id);
            ASSERT_TRUE(found != live.end()) << "round " << round << ": lost put " << id;
            EXPECT_EQ(localId, found->second) << "round " << round;
        }
        for (const auto &pair : live) {
            // A call cut off by the kill may have taken effect or not, so its id counts as
            // uncertain and either outcome is accepted.
            EXPECT_TRUE(committed.count(pair.first) || uncertain.count(pair.first))
                << "round " << round << ": record never put " << pair.first;
            // A removed id may be found again only if a later, unfinished call concerns it.
            EXPECT_FALSE(removed.count(pair.first) && !uncertain.count(pair.first))
                << "round " << round << ": removed record back " << pair.first;
        }
        // The gap keeps the next writer's ids clear of those around which this one was killed.
        nextId += 10;
    }
}

// Run in a child so that a crash while loading a mutated file is seen as a wrong exit code and
// does not end the whole test run. The 150 is the number of mutated copies.
TEST_F(GalIdMapProcessTest, MutatedMapFilesLoadOrAreRefusedInAChildProcess)
{
    EXPECT_EQ(0, RunChild("galmap_fuzz", {Store(), std::to_wstring(TestSeed(913)), L"150"}, 120000));
}

}  // namespace
}  // namespace Korvex::Test

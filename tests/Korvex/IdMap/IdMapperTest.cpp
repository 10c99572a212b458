// The id mapper over the item map file of a stand-in store: creation, puts, checked opens,
// removals and their solidifying, growth, RemoveAll, the rebuild from stamps.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <chrono>
#include <thread>

#include "IdMapTest.h"
#include "LogCapture.h"

namespace Korvex::Test {
namespace {

using Mapi::FileMapper;
using Mapi::FileMapperMgr;
using Mapi::IdMapper;
using namespace IdMapFiles;

FileMapper *FileBackend(IdMapper &mapper) { return dynamic_cast<FileMapper *>(mapper.Backend()); }

template <class Condition>
bool WaitFor(Condition condition, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (condition()) {
            return true;
        }
        Sleep(20);
    }
    return condition();
}

TEST_F(IdMapTest, NewStoreGetsAnEmpty48ByteMapAndFirstRun)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    EXPECT_TRUE(mapper.IsFirstRun());
    const RawMap map = ReadMap(MapPath());
    EXPECT_EQ(48u, map.size);
    EXPECT_EQ(Mapi::Idm::kSignature, map.signature);
    EXPECT_EQ(1u, map.slotCount);
    ASSERT_EQ(1u, map.slots.size());
    EXPECT_EQ(0, map.slots[0].serverId);
    EXPECT_EQ(S_OK, mapper.LoadCache());
    EXPECT_EQ(0u, mapper.Size());
    IdMapper again(nullptr, m_store, IdMapper::IMT_ITEMS);
    EXPECT_FALSE(again.IsFirstRun());
}

TEST_F(IdMapTest, PutsAndCheckedGetsGoThroughRealMessages)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    auto first = Stamped(101);
    auto second = Stamped(102);
    mapper.Put(101, first.Get(), 0);
    mapper.Put(102, second.Get(), 0);
    EXPECT_EQ(2u, mapper.Size());
    EXPECT_TRUE(mapper.Contains(101));
    EXPECT_FALSE(mapper.Contains(103));

    ULONG type = 0, cb = 0;
    IUnknown *object = nullptr;
    BYTE *eid = nullptr;
    ASSERT_TRUE(mapper.Get(102, &type, &object, &cb, &eid));
    EXPECT_EQ(static_cast<ULONG>(MAPI_MESSAGE), type);
    EXPECT_EQ(EntryIdOf(second.Get()), std::vector<BYTE>(eid, eid + cb));
    object->Release();
    Mapi::Memory::FreeBuffer(eid);

    // The first put used slot 0, the second grew the file by 1024 slots.
    const RawMap map = ReadMap(MapPath());
    EXPECT_EQ(12336u, map.size);
    EXPECT_EQ(1025u, map.slotCount);
    EXPECT_EQ(101, map.slots[0].serverId);
    EXPECT_EQ(LocalIdOf(EntryIdOf(first.Get())), map.slots[0].localId);
    EXPECT_EQ(Mapi::Idm::kFlagAdd, map.slots[0].flags);
    EXPECT_EQ(102, map.slots[1].serverId);
    EXPECT_EQ(2u, map.tentative);
}

TEST_F(IdMapTest, EntryIdsOfAnotherLengthAreRefused)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    auto message = Stamped(7);
    std::vector<BYTE> id = EntryIdOf(message.Get());
    ASSERT_EQ(24u, id.size());
    LogCapture log;
    std::vector<BYTE> shorter(id.begin(), id.end() - 1), longer = id;
    longer.push_back(0);
    mapper.Put(7, static_cast<ULONG>(shorter.size()), shorter.data(), 0);
    mapper.Put(7, static_cast<ULONG>(longer.size()), longer.data(), 0);
    EXPECT_FALSE(mapper.Contains(7));
    EXPECT_EQ(2u, log.Count(Util::LogBits::Error, L"is not size of PST entry id"));
}

TEST_F(IdMapTest, RepeatedPutWritesNothingAndANewLocalIdRewritesItsOwnSlot)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    auto first = Stamped(5);
    auto second = Stamped(5);
    mapper.Put(5, first.Get(), 0);
    const RawMap before = ReadMap(MapPath());
    mapper.Put(5, first.Get(), 0);
    EXPECT_EQ(before.stamp, ReadMap(MapPath()).stamp);
    mapper.Put(5, second.Get(), 0);  // no free slot: the record keeps its own
    const RawMap after = ReadMap(MapPath());
    EXPECT_EQ(48u, after.size);
    EXPECT_EQ(LocalIdOf(EntryIdOf(second.Get())), after.slots[0].localId);
    EXPECT_EQ(1u, mapper.Size());
}

TEST_F(IdMapTest, CheckedOpenByIdDeniesOrRepairsByTheStamp)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    auto wrong = Stamped(900);
    auto plain = Stamped(0);
    auto reserved = Stamped(0, MAPI_ASSOCIATED, L"IPM.Korvex.Reserved.Folder.Name.Inbox");
    mapper.Put(1, wrong.Get(), 0);
    mapper.Put(2, plain.Get(), 0);
    mapper.Put(3, reserved.Get(), 0);

    struct Case {
        long id;
        bool handedOut;
    } cases[] = {{1, false}, {2, false}, {3, true}};
    for (const Case &c : cases) {
        ULONG type = 77, cb = 77;
        IUnknown *object = reinterpret_cast<IUnknown *>(1);
        BYTE *eid = reinterpret_cast<BYTE *>(1);
        EXPECT_EQ(c.handedOut, mapper.Get(c.id, &type, &object, &cb, &eid) != FALSE) << c.id;
        if (c.handedOut) {
            ASSERT_NE(nullptr, object);
            object->Release();
            Mapi::Memory::FreeBuffer(eid);
        } else {
            EXPECT_EQ(nullptr, object) << c.id;
            EXPECT_EQ(nullptr, eid) << c.id;
            EXPECT_EQ(0u, cb) << c.id;
            EXPECT_EQ(0u, type) << c.id;
        }
        EXPECT_TRUE(mapper.Contains(c.id)) << "a denied open keeps the record";
    }
    auto reopened = OpenMessage(m_store, EntryIdOf(reserved.Get()));
    EXPECT_EQ(3, Long(reopened.Get(), IdTag()));
}

TEST_F(IdMapTest, CheckedOpenOfADeletedObjectRemovesTheRecordUnlessVerifying)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    auto gone = Stamped(40);
    auto alsoGone = Stamped(41);
    mapper.Put(40, gone.Get(), 0);
    mapper.Put(41, alsoGone.Get(), 0);
    DeleteMessage(gone.Get());
    DeleteMessage(alsoGone.Get());
    ULONG type = 0;
    IUnknown *object = nullptr;
    mapper.SetVerifying(true);
    EXPECT_FALSE(mapper.Get(41, &type, &object));
    EXPECT_TRUE(mapper.Contains(41));
    mapper.SetVerifying(false);
    LogCapture log;
    EXPECT_FALSE(mapper.Get(40, &type, &object));
    EXPECT_FALSE(mapper.Contains(40));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"Failed to open object with KorID 40."));
}

TEST_F(IdMapTest, ARemovalKeepsItsDelBitUntilSolidifiedAndItsSlotIsReused)
{
    FileMapperMgr::SetSolidifyTimingForTesting(100, 300);
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    auto message = Stamped(60);
    mapper.Put(60, message.Get(), 0);
    EXPECT_TRUE(FileMapperMgr::Instance().IsSolidifierRunning());
    DeleteMessage(message.Get());
    ASSERT_TRUE(mapper.Remove(60));
    EXPECT_FALSE(mapper.Contains(60));
    EXPECT_FALSE(mapper.Remove(60));
    RawMap map = ReadMap(MapPath());
    EXPECT_EQ(60, map.slots[0].serverId);
    EXPECT_TRUE(map.slots[0].flags & Mapi::Idm::kFlagDel);
    EXPECT_TRUE(WaitFor([&] { return ReadMap(MapPath()).slots[0].serverId == 0; })) << "solidified";
    auto next = Stamped(61);
    mapper.Put(61, next.Get(), 0);
    map = ReadMap(MapPath());
    EXPECT_EQ(61, map.slots[0].serverId);
    EXPECT_EQ(48u, map.size);
}

TEST_F(IdMapTest, AnIdPutAgainBeforeItsRemovalMaturedSurvives)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    auto message = Stamped(70);
    mapper.Put(70, message.Get(), 0);
    ASSERT_TRUE(mapper.Remove(70));
    mapper.Put(70, message.Get(), 0);
    FileBackend(mapper)->SolidifyMature(1);
    EXPECT_TRUE(mapper.Contains(70));
    const std::map<long, ULONG> live = LivePairs(ReadMap(MapPath()));
    ASSERT_EQ(1u, live.size());
    EXPECT_EQ(LocalIdOf(EntryIdOf(message.Get())), live.at(70));
    IdMapper fresh(nullptr, m_store, IdMapper::IMT_ITEMS);
    EXPECT_TRUE(fresh.Contains(70));
}

TEST_F(IdMapTest, ShutdownSolidifiesEverythingAndWritesTheMappingCount)
{
    ULONG countTag = 0;
    {
        IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
        for (long id = 1; id <= 3; ++id) {
            mapper.Put(id, Stamped(id).Get(), 0);
        }
        countTag = FileBackend(mapper)->MappingCountTag();
        mapper.UnInitIdMapper();
        EXPECT_EQ(0u, ReadMap(MapPath()).tentative);
    }
    EXPECT_EQ(0u, FileMapperMgr::Instance().RegisteredCount());
    EXPECT_FALSE(FileMapperMgr::Instance().IsSolidifierRunning()) << "stopped and joined";
    for (const RawSlot &slot : ReadMap(MapPath()).slots) {
        EXPECT_EQ(0, slot.flags);
    }
    ASSERT_NE(0u, countTag);
    EXPECT_EQ(3, Long(m_store, countTag));
}

TEST_F(IdMapTest, RemoveAllLeaves48BytesAndNoOldRecordReturns)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    for (long id = 1; id <= 4; ++id) {
        mapper.Put(id, Stamped(id).Get(), 0);
    }
    mapper.RemoveAll();
    EXPECT_EQ(48u, ReadMap(MapPath()).size);
    EXPECT_EQ(0u, mapper.Size());
    mapper.Put(9, Stamped(9).Get(), 0);
    mapper.Put(10, Stamped(10).Get(), 0);
    IdMapper fresh(nullptr, m_store, IdMapper::IMT_ITEMS);
    EXPECT_EQ(2u, fresh.Size());
}

TEST_F(IdMapTest, RemoveAllThatCannotCutTheFileZeroesTheOldSlots)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    for (long id = 1; id <= 4; ++id) {
        mapper.Put(id, Stamped(id).Get(), 0);
    }
    // Another process's view of the file keeps it from being cut.
    IdMapFiles::ViewInAnotherProcess other(MapPath());
    ASSERT_TRUE(other.Held());
    mapper.RemoveAll();
    EXPECT_TRUE(LivePairs(ReadMap(MapPath())).empty());
    mapper.Put(20, Stamped(20).Get(), 0);
    mapper.Put(21, Stamped(21).Get(), 0);
    EXPECT_EQ(0, other.Release());
    const std::map<long, ULONG> live = LivePairs(ReadMap(MapPath()));
    EXPECT_EQ((std::vector<long>{20, 21}), [&] {
        std::vector<long> ids;
        for (auto &pair : live) {
            ids.push_back(pair.first);
        }
        return ids;
    }());
}

TEST_F(IdMapTest, ProcessFolderRecordsExactlyTheStampedObjects)
{
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    auto folder = NewFolder(m_ipm.Get(), L"Projects");
    auto sub = NewFolder(folder.Get(), L"Old");
    SPropValue stamp{};
    stamp.ulPropTag = IdTag();
    stamp.Value.l = 500;
    Set(folder.Get(), stamp);
    std::vector<std::pair<long, std::vector<BYTE>>> expected{{500, EntryIdOf(folder.Get())}};
    long next = 501;
    for (IMAPIFolder *place : {folder.Get(), sub.Get()}) {
        for (ULONG flags : {0ul, static_cast<ULONG>(MAPI_ASSOCIATED)}) {
            auto stamped = StampedMessage(m_store, place, next, flags);
            expected.push_back({next++, EntryIdOf(stamped.Get())});
            StampedMessage(m_store, place, 0, flags);
        }
    }
    mapper.SetRebuildingIDM(1);
    EXPECT_EQ(S_OK, mapper.ProcessFolder(m_ipm.Get(), 1, nullptr));
    mapper.SetRebuildingIDM(0);
    EXPECT_EQ(expected.size(), mapper.Size());
    for (const auto &[id, entryId] : expected) {
        ULONG cb = 0;
        BYTE *eid = nullptr;
        ASSERT_TRUE(mapper.Get(id, &cb, &eid)) << id;
        EXPECT_EQ(entryId, std::vector<BYTE>(eid, eid + cb)) << id;
        Mapi::Memory::FreeBuffer(eid);
    }
    EXPECT_EQ(0u, mapper.GetTentativeCount()) << "a rebuild writes final records";
    EXPECT_EQ(E_INVALIDARG, mapper.ProcessFolder(nullptr, 1, nullptr));
    EXPECT_EQ(E_INVALIDARG, mapper.ProcessTableContents(nullptr, nullptr));
}

TEST_F(IdMapTest, StampNeverGoesBackSoEveryChangeIsSeenByAnotherCopy)
{
    IdMapper writer(nullptr, m_store, IdMapper::IMT_ITEMS);
    writer.Put(1, Stamped(1).Get(), 0);
    // A stamp ahead of the clock, as another machine's or a later tick's change leaves it.
    std::vector<BYTE> bytes = SharedBytes(MapPath());
    const ULONGLONG ahead = ParseMap(bytes).stamp + 864000000000ULL;
    {
        HANDLE file = CreateFileW(MapPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        SetFilePointer(file, 4, nullptr, FILE_BEGIN);
        DWORD written = 0;
        WriteFile(file, &ahead, sizeof ahead, &written, nullptr);
        CloseHandle(file);
    }
    IdMapper reader(nullptr, m_store, IdMapper::IMT_ITEMS);
    EXPECT_TRUE(reader.Contains(1));
    writer.Put(2, Stamped(2).Get(), 0);
    EXPECT_EQ(ahead + 1, ReadMap(MapPath()).stamp);
    LogCapture log;
    EXPECT_TRUE(reader.Contains(2));
    writer.Put(3, Stamped(3).Get(), 0);
    EXPECT_TRUE(reader.Contains(3));
    EXPECT_EQ(ahead + 2, ReadMap(MapPath()).stamp);
    EXPECT_EQ(2u, log.Count(Util::LogBits::Warning, L"Detected external modification of mapper data. Reloading cache."));
}

TEST_F(IdMapTest, DisplayNamePartAndRemoveMapperData)
{
    std::wstring path;
    ASSERT_TRUE(FileMapper::GetIDMFilePath(nullptr, m_store, path, 0, 1));
    EXPECT_EQ((m_dir / L"store.idmv").wstring(), path);
    ASSERT_TRUE(FileMapper::GetIDMFilePath(nullptr, m_store, path, 1, 0));
    EXPECT_EQ((m_dir / L"store_GAL.idm").wstring(), path);
    SetText(m_store, PR_DISPLAY_NAME_W, L"Mail: a\"b/c");
    ASSERT_TRUE(FileMapper::GetIDMFilePath(m_store, m_store, path, 0, 1));
    EXPECT_EQ((m_dir / L"store(Mail_ a_b_c).idmv").wstring(), path);

    { IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS); }
    EXPECT_TRUE(std::filesystem::exists(MapPath()));
    EXPECT_EQ(S_OK, Mapi::RemoveMapperData(m_store, 0));
    EXPECT_FALSE(std::filesystem::exists(MapPath()));
    EXPECT_EQ(E_FAIL, Mapi::RemoveMapperData(m_store, 0));
}

}  // namespace
}  // namespace Korvex::Test

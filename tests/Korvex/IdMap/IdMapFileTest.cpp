// Map files as they come from disk: the older format and its upgrade, damaged and odd files, and
// the store file's path inside store entry ids.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include "IdMapTest.h"
#include "LogCapture.h"
#include "ScriptedUi.h"

namespace Korvex::Test {
namespace {

using Mapi::FileMapper;
using Mapi::IdMapper;
using namespace IdMapFiles;

// The index sits above the low five bits, which hold 0x04 here: Msg(3) is 0x64 and Msg(7) is 0xE4.
// The torn-slots case further down puts 0x1F into those bits instead.
constexpr ULONG Msg(ULONG index) { return (index << 5) | 0x04; }

// Lays out the older format by hand: a 16-byte header with the signature at byte 0 and the count
// at byte 12, then eight bytes per pair, server id first and local id second. Three pairs make 40
// bytes. The count is a separate argument so that a caller can store one that disagrees with the
// pairs present.
std::vector<BYTE> LegacyMap(const std::vector<std::pair<long, ULONG>> &pairs, ULONG count)
{
    std::vector<BYTE> bytes(16 + pairs.size() * 8, 0);
    Mapi::Idm::WriteU32(&bytes[0], Mapi::Idm::kLegacySignature);
    Mapi::Idm::WriteU32(&bytes[12], count);
    for (size_t i = 0; i < pairs.size(); ++i) {
        Mapi::Idm::WriteU32(&bytes[16 + 8 * i], static_cast<ULONG>(pairs[i].first));
        Mapi::Idm::WriteU32(&bytes[20 + 8 * i], pairs[i].second);
    }
    return bytes;
}

// Both files exist before the mapper is built: the older one with three pairs and a current one
// that knows only id 99. The three pairs must win and 99 must be gone, which shows that the
// upgrade replaces the current file and does not merge into it.
TEST_F(IdMapTest, AnOlderMapIsUpgradedInOrderAndAStaleCurrentOneDeleted)
{
    const std::vector<std::pair<long, ULONG>> pairs{{30, Msg(7)}, {10, Msg(3)}, {20, Msg(5)}};
    for (ULONG count : {3u, 0xFFFFFFFFu}) {  // a count past the file's pairs is clamped
        WriteBytes(m_dir / L"store.idm", LegacyMap(pairs, count));
        WriteBytes(MapPath(), MakeMap({{99, Msg(99), 0}}, 1));
        {
            // The checks follow construction directly, with no load call between, so the upgrade
            // has to be complete on disk once the constructor returns.
            IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
            EXPECT_FALSE(std::filesystem::exists(m_dir / L"store.idm"));
            const RawMap map = ReadMap(MapPath());
            EXPECT_EQ(Mapi::Idm::kSignature, map.signature);
            ASSERT_EQ(3u, map.slotCount);
            // Slots keep the older file's order, 30, 10, 20. Nothing is sorted by server id here,
            // unlike in the migration from the store folders.
            for (size_t i = 0; i < pairs.size(); ++i) {
                EXPECT_EQ(pairs[i].first, map.slots[i].serverId);
                EXPECT_EQ(pairs[i].second, map.slots[i].localId);
                EXPECT_EQ(0, map.slots[i].flags);
            }
            EXPECT_EQ(3u, mapper.Size());
            EXPECT_FALSE(mapper.Contains(99));
        }
        std::filesystem::remove(MapPath());
    }
}

struct BadFileCase {
    const char *name;
    std::vector<BYTE> bytes;
    // Whether LoadCache returns S_OK. A file can be damaged and still open, with fewer records
    // than slots.
    bool opens;
    ULONG size;  // records after the load
    // Text expected in the log as an error or a warning; null means that the log is not checked
    // for this case.
    const wchar_t *logged;
};

TEST_F(IdMapTest, DamagedFilesOpenWithWhatTheyHoldOrAreRefused)
{
    std::vector<BYTE> shortHeader = MakeMap({}, 0);
    shortHeader.resize(20);
    std::vector<BYTE> unknown = MakeMap({{1, Msg(1), 0}}, 1);
    unknown[0] = 'X';
    // In "torn slots" the first slot has a local id but no server id, the second a server id but
    // no local id, and the third a local id of 0x13F, whose low five bits are 0x1F. Only the slot
    // for 9 is whole, so the size is 1. A repeated server id costs a record (size 1), while a
    // repeated local id is only logged and both records stay (size 2).
    const BadFileCase cases[] = {
        {"short header", shortHeader, false, 0, L"ReadFile incomplete"},
        {"unknown signature", unknown, false, 0, L"Corrupted file"},
        {"slot count past the end", MakeMap({{1, Msg(1), 0}, {2, Msg(2), 0}}, 5000), true, 2, L"exceeds the file"},
        {"flags on empty slots", MakeMap({{0, 0, 3}, {4, Msg(4), 0}}, 2), true, 1, nullptr},
        {"duplicate server ids", MakeMap({{5, Msg(1), 0}, {5, Msg(2), 0}}, 2), true, 1, L"KORID UNIQUENESS VIOLATION"},
        {"duplicate local ids", MakeMap({{5, Msg(1), 0}, {6, Msg(1), 0}}, 2), true, 2, L"PSTID UNIQUENESS VIOLATION"},
        {"torn slots", MakeMap({{0, Msg(1), 0}, {7, 0, 0}, {8, (9u << 5) | 0x1F, 0}, {9, Msg(9), 0}}, 4), true, 1,
         L"is torn"},
        {"zero length", {}, true, 0, nullptr},
    };
    for (const BadFileCase &c : cases) {
        WriteBytes(MapPath(), c.bytes);
        LogCapture log;
        {
            IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
            EXPECT_EQ(c.opens, mapper.LoadCache() == S_OK) << c.name;
            EXPECT_EQ(c.size, mapper.Size()) << c.name;
            if (c.logged) {
                // The table does not say at which level a message is logged, so the two counts are
                // added and one hit in either is enough.
                EXPECT_LE(1u, log.Count(Util::LogBits::Error, c.logged) + log.Count(Util::LogBits::Warning, c.logged))
                    << c.name;
            }
            // A refused file must survive use of the mapper as well as the load: the lookup finds
            // nothing, and the Put after it must not reach the disk, or the evidence in the file
            // would be overwritten.
            if (!c.opens) {
                EXPECT_EQ(c.bytes, SharedBytes(MapPath())) << c.name << ": a refused file is left as it is";
                EXPECT_FALSE(mapper.Contains(1)) << c.name;
                mapper.Put(1, Stamped(1).Get(), 0);
                EXPECT_EQ(c.bytes, SharedBytes(MapPath())) << c.name;
            }
        }
        std::filesystem::remove(MapPath());
    }
}

// Slots 0 and 1 both claim server id 5 and slot 2 has no local id. The test looks at the lookup
// result and then at the file itself while the mapper is still open.
TEST_F(IdMapTest, DuplicatesResolveToTheLaterSlotAndTornSlotsAreEmptied)
{
    WriteBytes(MapPath(), MakeMap({{5, Msg(1), 0}, {5, Msg(2), 0}, {7, 0, 0}}, 3));
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    ULONG cb = 0;
    BYTE *eid = nullptr;
    ASSERT_TRUE(mapper.Get(5, &cb, &eid));
    // The local id is the last four bytes of the 24-byte entry id, after 4 bytes of flags and the
    // 16-byte provider uid. Msg(2) comes from slot 1, the later of the two.
    EXPECT_EQ(Msg(2), Mapi::Idm::ReadU32(eid + 20));
    // Get hands over a buffer that the caller has to release with FreeBuffer.
    Mapi::Memory::FreeBuffer(eid);
    EXPECT_EQ(0, ReadMap(MapPath()).slots[2].serverId);
    mapper.Put(8, Stamped(8).Get(), 0);
    EXPECT_EQ(8, ReadMap(MapPath()).slots[2].serverId) << "the freed slot is given out again";
}

TEST_F(IdMapTest, LeftoverTentativeBitsAreCheckedEvenWhenTheHeaderCountsNone)
{
    // Checked before the file is written, so that no file mapper registered earlier can stand in
    // for a fresh load.
    ASSERT_EQ(0u, Mapi::FileMapperMgr::Instance().RegisteredCount());
    auto kept = Stamped(21);
    // A real message supplies this local id, so the tentative add of 21 refers to an object that
    // the check can find.
    const ULONG keptId = LocalIdOf(EntryIdOf(kept.Get()));
    // Another process overwrote the header's count; the slots still carry their bits.
    WriteBytes(MapPath(), MakeMap({{20, Msg(54321), Mapi::Idm::kFlagAdd}, {21, keptId, Mapi::Idm::kFlagAdd},
                                   {22, keptId + 0x20000, Mapi::Idm::kFlagDel}},
                                  3, 0));
    IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
    // Three outcomes are expected: 20 is an add without an object and is dropped, 21 is an add
    // with one and is confirmed, and 22 is a tentative delete and goes. Adding 0x20000 to the kept
    // id raises the index by 0x1000 and leaves the low five bits alone.
    ASSERT_EQ(S_OK, mapper.LoadAndVerifyIfNec());
    EXPECT_FALSE(mapper.Contains(20)) << "its object does not exist";
    EXPECT_TRUE(mapper.Contains(21));
    EXPECT_FALSE(mapper.Contains(22));
    const RawMap map = ReadMap(MapPath());
    EXPECT_EQ((std::vector<long>{0, 21, 0}), (std::vector<long>{map.slots[0].serverId, map.slots[1].serverId,
                                                                 map.slots[2].serverId}));
    // Confirming an add also clears its bit in the file, so the next load finds an ordinary slot.
    EXPECT_EQ(0, map.slots[1].flags);
}

// A map that cannot be opened for writing: another holder shares it for reading only, which
// every account meets (a read-only attribute does not stop an administrator).
TEST_F(IdMapTest, AReadOnlyMapIsNotOpened)
{
    const std::vector<BYTE> bytes = MakeMap({{1, Msg(1), 0}}, 1);
    WriteBytes(MapPath(), bytes);
    // Sharing for reading only makes any later open that asks for write access fail for as long as
    // this handle is open. It therefore has to outlive the mapper below.
    HANDLE reader = CreateFileW(MapPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    {
        LogCapture log;
        IdMapper mapper(nullptr, m_store, IdMapper::IMT_ITEMS);
        EXPECT_EQ(MAPI_E_NOT_INITIALIZED, mapper.LoadCache());
        EXPECT_FALSE(mapper.Contains(1));
        mapper.Put(2, Stamped(2).Get(), 0);
        EXPECT_FALSE(mapper.Contains(2));
        EXPECT_LE(1u, log.Count(Util::LogBits::Error, L"Cannot open id mapper file"));
    }
    // Closed only after the mapper's scope has ended, so the comparison below also covers whatever
    // its destructor does.
    CloseHandle(reader);
    EXPECT_EQ(bytes, SharedBytes(MapPath())) << "the map is left as it was";
}

// Builds four zero bytes, the 16-byte provider uid and two more zero bytes, so the path starts at
// byte 22 as UTF-16 with the low byte first. The ten-character path used below gives 22 + 20 + 2 =
// 44 bytes with its terminator.
std::vector<BYTE> StoreId(const MAPIUID &provider, const std::wstring &path, bool terminate)
{
    std::vector<BYTE> bytes(4, 0);
    bytes.insert(bytes.end(), provider.ab, provider.ab + 16);
    bytes.push_back(0);
    bytes.push_back(0);
    for (wchar_t c : path) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminate) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

TEST(IdMapStorePathTest, ThePathIsReadOnlyInsideTheStoreId)
{
    const MAPIUID provider = {{0x4B, 0x56, 0x58, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}};
    const std::vector<BYTE> good = StoreId(provider, L"C:\\x\\a.kdb", true);
    const std::vector<BYTE> unterminated = StoreId(provider, L"C:\\x\\a.kdb", false);
    // Twelve bytes are the four leading ones and only half of the uid, so a search for the uid
    // must stop at the end of the id.
    std::vector<BYTE> cutUid(good.begin(), good.begin() + 12);
    std::vector<BYTE> noUid = good;
    // Byte 6 is the third byte of the uid; flipping it leaves length and path intact, so only the
    // uid comparison can fail.
    noUid[6] ^= 0xFF;
    struct Case {
        const char *name;
        std::vector<BYTE> id;
        bool found;
    } cases[] = {{"good", good, true},
                 {"without a terminator", unterminated, false},
                 {"shorter than the provider uid", cutUid, false},
                 {"without the provider uid", noUid, false}};
    for (Case &c : cases) {
        SBinary id{static_cast<ULONG>(c.id.size()), c.id.data()};
        SBinary uid{16, const_cast<BYTE *>(provider.ab)};
        std::wstring path;
        EXPECT_EQ(c.found, FileMapper::StoreFilePath(id, uid, path)) << c.name;
        if (c.found) {
            EXPECT_EQ(L"C:\\x\\a.kdb", path);
        }
    }
}

TEST_F(IdMapTest, AStoreFileWithoutKdbGetsNoMapAndOneMessageBox)
{
    IMsgStore *odd = OpenRegisteredStore(L"mail.pst");
    ScriptedUi ui;
    ui.ExpectMessageBox(L"The Outlook installation is damaged", IDOK);
    // Two mappers are built in turn for the same store. Both fail to load, yet only one box may
    // appear.
    for (int i = 0; i < 2; ++i) {
        IdMapper mapper(nullptr, odd, IdMapper::IMT_ITEMS);
        EXPECT_EQ(MAPI_E_NOT_INITIALIZED, mapper.LoadCache());
    }
    ASSERT_EQ(1u, ui.Requests().size());
    EXPECT_EQ(L"MAPI Error", ui.Requests()[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), ui.Requests()[0].type & MB_ICONMASK);
    MSG message;
    // PM_REMOVE takes WM_QUIT off this thread's queue; left there, it would end the next message
    // loop run on the thread.
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "no client window: WM_QUIT";
    EXPECT_FALSE(std::filesystem::exists(m_dir / L"mail.idmv"));
}

}  // namespace
}  // namespace Korvex::Test

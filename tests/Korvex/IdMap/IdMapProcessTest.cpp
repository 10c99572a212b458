// The id map shared between processes: changes seen by another process, the check after a process
// with tentative records was killed, a writer killed at random instants, and damaged files opened
// in a child process.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "KillHarness.h"
#include "KillJournal.h"
#include "ChildProcess.h"
#include "IdMapTest.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

using Mapi::FileMapperMgr;
using Mapi::IdMapper;
using namespace IdMapFiles;

void DeleteFromFolder(IMAPIFolder *folder, IMessage *message)
{
    std::vector<BYTE> id = EntryIdBytes(message);
    KvxPstTest::EntryList list({id});
    folder->DeleteMessages(list.Get(), 0, nullptr, 0);
}

// Maps a read-only view of the file, says so, and holds it until told to let go: args the file
// and the names of the two events.
KVX_CHILD_ROLE(idmap_hold_view)
{
    HANDLE file = CreateFileW(args.at(0).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    HANDLE mapping = file == INVALID_HANDLE_VALUE ? nullptr : CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, args.at(1).c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, args.at(2).c_str());
    const int code = view && held && release ? 0 : 2;
    if (code == 0) {
        SetEvent(held);
        WaitForSingleObject(release, 60000);
    }
    if (view) {
        UnmapViewOfFile(view);
    }
    for (HANDLE handle : {mapping, held, release}) {
        if (handle) {
            CloseHandle(handle);
        }
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return code;
}

KVX_CHILD_ROLE(idmap_put_pairs)
{
    KvxPstTest::Logon logon = OpenStoreForChild(args.at(0));
    if (FAILED(logon.hr)) {
        return 2;
    }
    auto ipm = IpmOf(logon.store.Get());
    IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_ITEMS);
    for (size_t i = 1; i < args.size(); ++i) {
        const long id = std::stol(args[i]);
        mapper.Put(id, StampedMessage(logon.store.Get(), ipm.Get(), id).Get(), 0);
    }
    return mapper.Size() == args.size() - 1 ? 0 : 3;
}

// Puts one pair and, with a second argument, removes it again; the test-mode hooks may end it.
KVX_CHILD_ROLE(idmap_put_remove)
{
    KvxPstTest::Logon logon = OpenStoreForChild(args.at(0));
    if (FAILED(logon.hr)) {
        return 2;
    }
    auto ipm = IpmOf(logon.store.Get());
    IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_ITEMS);
    mapper.Put(11, StampedMessage(logon.store.Get(), ipm.Get(), 11).Get(), 0);
    if (args.size() > 1) {
        mapper.Remove(11);
    }
    return 0;
}

// Leaves tentative records behind: two live puts, a put whose object is then deleted, and a
// removal whose object still exists.
KVX_CHILD_ROLE(idmap_die_tentative)
{
    KvxPstTest::Logon logon = OpenStoreForChild(args.at(0));
    if (FAILED(logon.hr)) {
        return 2;
    }
    auto ipm = IpmOf(logon.store.Get());
    IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_ITEMS);
    std::vector<KvxPlatform::ComPtr<IMessage>> messages;
    for (long id = 1; id <= 4; ++id) {
        messages.push_back(StampedMessage(logon.store.Get(), ipm.Get(), id));
        mapper.Put(id, messages.back().Get(), 0);
    }
    DeleteFromFolder(ipm.Get(), messages[2].Get());
    mapper.Remove(4);
    TerminateProcess(GetCurrentProcess(), 9);
    return 1;
}

KVX_CHILD_ROLE(idmap_check_repair)
{
    LogCapture log;
    KvxPstTest::Logon logon = OpenStoreForChild(args.at(0));
    if (FAILED(logon.hr)) {
        return 2;
    }
    IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_ITEMS);
    int failures = 0;
    if (log.Count(Util::LogBits::Warning, L"Last KVX process exited unexpectedly. IDM requires repair.") != 1) {
        failures |= 0x01;
    }
    if (mapper.LoadAndVerifyIfNec() != S_OK) {
        failures |= 0x02;
    }
    if (!mapper.Contains(1) || !mapper.Contains(2) || !mapper.Contains(4)) {
        failures |= 0x04;
    }
    if (mapper.Contains(3)) {
        failures |= 0x08;
    }
    return failures;
}

// Puts and removes through real messages and reports each call on its standard output: "A id"
// and "D id" before a put or a removal, "P id localId" and "R id" once it returned; "L size" after
// the first load.
KVX_CHILD_ROLE(idmap_writer)
{
    auto report = ReportLine;
    KvxPstTest::Logon logon = OpenStoreForChild(args.at(0));
    if (FAILED(logon.hr)) {
        char text[64];
        std::snprintf(text, sizeof text, "E store %08lX", static_cast<unsigned long>(logon.hr));
        report(text);
        return 2;
    }
    long next = std::stol(args.at(1));
    std::mt19937 random(static_cast<unsigned>(std::stoul(args.at(2))));
    auto ipm = IpmOf(logon.store.Get());
    IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_ITEMS);
    const HRESULT loaded = mapper.LoadAndVerifyIfNec();
    if (loaded != S_OK) {
        char text[64];
        std::snprintf(text, sizeof text, "E load %08lX", static_cast<unsigned long>(loaded));
        report(text);
        return 3;
    }
    report("L " + std::to_string(mapper.Size()));
    std::vector<std::pair<long, KvxPlatform::ComPtr<IMessage>>> live;
    for (int op = 0; op < 400; ++op) {
        if (live.empty() || random() % 3) {
            const long id = next++;
            auto message = StampedMessage(logon.store.Get(), ipm.Get(), id);
            const ULONG localId = LocalIdOf(EntryIdBytes(message.Get()));
            report("A " + std::to_string(id));
            mapper.Put(id, message.Get(), 0);
            report("P " + std::to_string(id) + " " + std::to_string(localId));
            live.emplace_back(id, message);
        } else {
            const size_t at = random() % live.size();
            const long id = live[at].first;
            report("D " + std::to_string(id));
            DeleteFromFolder(ipm.Get(), live[at].second.Get());
            mapper.Remove(id);
            report("R " + std::to_string(id));
            live.erase(live.begin() + static_cast<long>(at));
        }
    }
    return 0;
}

KVX_CHILD_ROLE(idmap_size)
{
    KvxPstTest::Logon logon = OpenStoreForChild(args.at(0));
    if (FAILED(logon.hr)) {
        return -2;
    }
    IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_ITEMS);
    return mapper.LoadAndVerifyIfNec() == S_OK ? static_cast<int>(mapper.Size()) : -3;
}

// Opens mutated copies of a map file: each must open or be refused, and a loaded map never holds
// more records than slots inside the file.
KVX_CHILD_ROLE(idmap_fuzz)
{
    KvxPstTest::Logon logon = OpenStoreForChild(args.at(0));
    if (FAILED(logon.hr)) {
        return 2;
    }
    const std::filesystem::path map = std::filesystem::path(args.at(0)).replace_extension(L".idmv");
    const std::filesystem::path legacy = std::filesystem::path(args.at(0)).replace_extension(L".idm");
    std::mt19937 random(static_cast<unsigned>(std::stoul(args.at(1))));
    const int rounds = std::stoi(args.at(2));
    std::vector<RawSlot> slots;
    for (ULONG i = 0; i < 40; ++i) {
        slots.push_back({static_cast<long>(i + 1), ((i + 1) << 5) | 0x04, static_cast<BYTE>(i % 4)});
    }
    const std::vector<BYTE> base = MakeMap(slots, static_cast<ULONG>(slots.size()), 3);
    for (int round = 0; round < rounds; ++round) {
        std::vector<BYTE> bytes = base;
        const bool older = random() % 5 == 0;
        if (older) {
            bytes.assign(16 + 8 * 10, 0);
            Mapi::Idm::WriteU32(&bytes[0], Mapi::Idm::kLegacySignature);
            Mapi::Idm::WriteU32(&bytes[12], 10);
        }
        for (int flips = 1 + static_cast<int>(random() % 8); flips > 0; --flips) {
            switch (random() % 4) {
            case 0:
                bytes[random() % bytes.size()] = static_cast<BYTE>(random());
                break;
            case 1:
                Mapi::Idm::WriteU32(&bytes[12], static_cast<ULONG>(random()));  // slot or pair count
                break;
            case 2:
                bytes.resize(random() % (bytes.size() + 1));
                break;
            default:
                bytes.resize(bytes.size() + random() % 40, static_cast<BYTE>(random()));
            }
            if (bytes.size() < 16) {
                break;
            }
        }
        std::filesystem::remove(map);
        std::filesystem::remove(legacy);
        WriteBytes(older ? legacy : map, bytes);
        IdMapper mapper(nullptr, logon.store.Get(), IdMapper::IMT_ITEMS);
        const HRESULT hr = mapper.LoadCache();
        if (hr != S_OK && hr != MAPI_E_NOT_INITIALIZED && hr != MAPI_E_NOT_ENOUGH_RESOURCES &&
            hr != MAPI_E_CORRUPT_DATA) {
            return 10;
        }
        const RawMap raw = ReadMap(map);
        if (hr == S_OK && mapper.Size() > raw.slots.size()) {
            return 11;
        }
        mapper.Contains(static_cast<long>(random() % 50));
        mapper.Remove(static_cast<long>(random() % 50));
    }
    return 0;
}

class IdMapProcessTest : public IdMapTest {
protected:
    std::wstring Store() const { return (m_dir / L"store.kdb").wstring(); }
};

TEST_F(IdMapProcessTest, AnotherProcessesPutsAreSeenByTheNextGet)
{
    IdMapper reader(nullptr, m_store, IdMapper::IMT_ITEMS);
    ASSERT_EQ(S_OK, reader.LoadCache());
    ASSERT_EQ(0, RunChild("idmap_put_pairs", {Store(), L"801", L"802"}));
    LogCapture log;
    for (long id : {801L, 802L}) {
        ULONG cb = 0;
        BYTE *eid = nullptr;
        EXPECT_TRUE(reader.Get(id, &cb, &eid)) << id;
        Mapi::Memory::FreeBuffer(eid);
    }
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"Detected external modification of mapper data. Reloading cache."));
}

TEST_F(IdMapProcessTest, TentativeRecordsOfAKilledProcessAreCheckedByTheNextProcess)
{
    ASSERT_EQ(0u, FileMapperMgr::Instance().RegisteredCount()) << "no map open here: the killed child was the last";
    ASSERT_EQ(9, RunChild("idmap_die_tentative", {Store()}));
    EXPECT_EQ(5u, ReadMap(MapPath()).tentative) << "four puts and a removal";
    EXPECT_EQ(0, RunChild("idmap_check_repair", {Store()}));
    const RawMap map = ReadMap(MapPath());
    for (const RawSlot &slot : map.slots) {
        EXPECT_EQ(0, slot.flags) << slot.serverId;
    }
    std::set<long> ids;
    for (const auto &pair : LivePairs(map)) {
        ids.insert(pair.first);
    }
    EXPECT_EQ((std::set<long>{1, 2, 4}), ids) << "kept with flags cleared; the deleted object's pair removed";
}

TEST_F(IdMapProcessTest, TestModeHooksEndTheProcessRightAfterTheChange)
{
    const wchar_t kTestMode[] = L"Software\\Korvex\\TestMode";
    struct Case {
        const wchar_t *hook;
        bool remove;
        BYTE flags;
    } cases[] = {{L"TermAfterIDMPut", false, Mapi::Idm::kFlagAdd},
                 {L"TermAfterIDMRemove", true, Mapi::Idm::kFlagAdd | Mapi::Idm::kFlagDel}};
    for (const Case &c : cases) {
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kTestMode, L"Enabled", 1);
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kTestMode, L"Enabled", 1);
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kTestMode, c.hook, 1);
        std::vector<std::wstring> args{L"--child=idmap_put_remove", Store()};
        if (c.remove) {
            args.push_back(L"remove");
        }
        const ProcessResult result = RunProgram(SelfPath(), args);
        RegistrySandbox::Clean();
        EXPECT_TRUE(result.finished) << c.hook;
        EXPECT_EQ(0xFFFFFFFFu, result.exitCode) << c.hook;
        const RawMap map = ReadMap(MapPath());
        ASSERT_FALSE(map.slots.empty());
        EXPECT_EQ(11, map.slots[0].serverId) << c.hook;
        EXPECT_EQ(c.flags, map.slots[0].flags) << c.hook << ": ended before solidifying";
        std::filesystem::remove(MapPath());
    }
}

TEST_F(IdMapProcessTest, AWriterKilledAtRandomLosesNoCommittedCallAndInventsNoPair)
{
    ASSERT_EQ(0u, FileMapperMgr::Instance().RegisteredCount());
    const int rounds = RoundsFromEnvironment("KVX_IDM_KILL_ROUNDS", 4);
    std::mt19937 random(TestSeed(4242));
    KillJournal journal;
    auto &committed = journal.committed;
    auto &removed = journal.removed;
    auto &uncertain = journal.uncertain;
    long &nextId = journal.nextId;
    for (int round = 0; round < rounds; ++round) {
        const int lines = 2 + static_cast<int>(random() % 60);
        const unsigned seed = random();
        const KilledRun run = RunWriterAndKill(
            "idmap_writer", {Store(), std::to_wstring(nextId), std::to_wstring(seed)}, lines, random() % 3);
        const std::vector<std::string> &reported = run.reported;
        ASSERT_FALSE(reported.empty()) << "round " << round << ": the writer ended with " << run.exitCode;
        ASSERT_EQ('L', reported.front()[0]) << "round " << round << ": " << reported.front();
        journal.Replay(reported, [&](char kind, long id) {
            if (kind == 'L') {
                EXPECT_LE(committed.size(), static_cast<size_t>(id)) << "round " << round;
                EXPECT_GE(committed.size() + uncertain.size(), static_cast<size_t>(id)) << "round " << round;
            }
        });
        const std::map<long, ULONG> live = LivePairs(ReadMap(MapPath()));
        for (const auto &[id, localId] : committed) {
            auto found = live.find(id);
            ASSERT_TRUE(found != live.end()) << "round " << round << ": lost put " << id;
            EXPECT_EQ(localId, found->second) << "round " << round;
        }
        for (const auto &pair : live) {
            EXPECT_TRUE(committed.count(pair.first) || uncertain.count(pair.first))
                << "round " << round << ": pair never put " << pair.first;
            EXPECT_FALSE(removed.count(pair.first) && !uncertain.count(pair.first))
                << "round " << round << ": removed pair back " << pair.first;
        }
        nextId += 10;
    }
    const int size = RunChild("idmap_size", {Store()});
    EXPECT_LE(committed.size(), static_cast<size_t>(size));
    EXPECT_GE(committed.size() + uncertain.size(), static_cast<size_t>(size));
    for (const RawSlot &slot : ReadMap(MapPath()).slots) {
        EXPECT_EQ(0, slot.flags) << "checked after the last kill: " << slot.serverId;
    }
}

TEST_F(IdMapProcessTest, MutatedMapFilesOpenOrAreRefusedInAChildProcess)
{
    EXPECT_EQ(0, RunChild("idmap_fuzz", {Store(), std::to_wstring(TestSeed(777)), L"150"}, 120000));
}

}  // namespace
}  // namespace Korvex::Test

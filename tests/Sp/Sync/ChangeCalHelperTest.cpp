// The calendar helper deletes a meeting and creates it again with the same UID: the change manager
// records an edit of the old server item instead of a delete and a create. Runs in a copy of this
// test named CALHELPER.EXE.
#include <gtest/gtest.h>

#include "ChangeStoreFixture.h"
#include "HostProcess.h"
#include "Sync/ChangeList.h"
#include "TempDir.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

// Writes one line per record: "<operation> <server id> <old|new>" (which appointment it names).
KVX_CHILD_ROLE(change_calhelper)
{
    if (args.size() < 2) {
        return 2;
    }
    return WithChangeStore(args[0], [&](OpenedStore &opened) {
        IMsgStore *store = opened.Store();
        ComPtr<IMAPIFolder> &ipm = opened.ipm;
        NamedProps *np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
        auto set = [](IMAPIProp *object, const SPropValue &value) {
            SPropValue copy = value;
            return SUCCEEDED(object->SetProps(1, &copy, nullptr)) && SUCCEEDED(object->SaveChanges(KEEP_OPEN_READWRITE));
        };
        SPropValue id{};
        id.ulPropTag = np->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG);
        id.Value.l = 310;
        ComPtr<IMAPIFolder> calendar = P::NewFolder(ipm.Get(), L"Calendar");
        BYTE uidBytes[] = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00, 0x74, 0xC5, 0xB7, 0x10, 0x1A, 0x82, 0xE0, 0x08, 0x55};
        SPropValue uid{};
        uid.ulPropTag = np->GetPropTag(NamedProps::PidLidGlobalObjectId, PT_BINARY);
        uid.Value.bin = {sizeof uidBytes, uidBytes};
        auto meeting = [&](long serverId) {
            ComPtr<IMessage> m = P::NewMessage(calendar.Get());
            P::SetText(m.Get(), PR_MESSAGE_CLASS_W, L"IPM.Appointment");
            P::SetText(m.Get(), PR_SUBJECT_W, L"meeting");
            set(m.Get(), uid);
            if (serverId) {
                SPropValue v = id;
                v.Value.l = serverId;
                set(m.Get(), v);
            }
            return P::EntryIdOf(m.Get());
        };
        if (!set(calendar.Get(), id)) {
            return 4;
        }
        Bytes old = meeting(800);
        {
            ChangeManager manager(store);
            KvxPstTest::EntryList list({old});
            PendingChanges pending = manager.PendDeleteMessages(list.Get());
            if (FAILED(calendar->DeleteMessages(list.Get(), 0, nullptr, 0))) {
                return 5;
            }
            manager.Commit(pending);
        }
        Bytes again = meeting(0);
        SBinary eid = Bin(again);
        ChangeManager manager(store);
        manager.CreateItem(&eid);
        std::vector<std::wstring> lines;
        ChangeList *all = manager.GetAllLocalChanges();
        for (int i = 0; all && i < all->NumChanges(); ++i) {
            ChangeRecord *r = all->ChangeAt(i);
            const SBinary &object = r->ObjectEid();
            const bool isNew = Bytes(object.lpb, object.lpb + object.cb) == again;
            lines.push_back(std::to_wstring(r->ChangeOp()) + L" " + std::to_wstring(r->KorvexId()) +
                            (isNew ? L" new" : L" old"));
        }
        delete all;
        WriteLines(args[1], lines);
        return 0;
    });
}

TEST(ChangeTrackingInCalHelper, AMeetingDeletedAndCreatedAgainIsOneEditOfTheOldServerItem)
{
    TempDir dir;
    const std::wstring host = (dir / L"CALHELPER.EXE").wstring();
    ASSERT_TRUE(CopyFileW(SelfPath().c_str(), host.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\MAPI32.dll").c_str(), (dir / L"MAPI32.dll").c_str(), FALSE));
    const std::wstring results = (dir / L"records.txt").wstring();
    ProcessResult result = RunProgram(host, {L"--child=change_calhelper", (dir / L"cal.kdb").wstring(), results});
    ASSERT_TRUE(result.finished);
    ASSERT_EQ(0u, result.exitCode);
    EXPECT_EQ(std::vector<std::wstring>{std::to_wstring(CO_Edit) + L" 800 new"}, ReadLines(results));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

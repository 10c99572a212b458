// The stale message reaper over a personal-folders store with its context: one pass over a folder
// of 100,000 messages of which 10,000 are past the age limit (each with a server id in the id
// map), against DeleteMessages of the same 10,000 plus their id-map removals, measured alone on a
// store built the same way. Goal: within 2x.
//   reaper_bench.exe [messages stale]
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChangeStoreFixture.h"
#include "IdMap/IdMapper.h"
#include "TempDir.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;
using KvxPstTest::ComPtr;

// Times the removal of old messages in two stores that Fill builds alike, one after the other. In
// the first, the global context manager has to find the stale messages itself; in the second,
// their entry IDs and server ids, collected by Fill, are handed straight to DeleteMessages and the
// id map. The exit code is 0 when the first takes at most twice as long as the second, 2 when it
// takes longer, and 1 when the setup fails.
constexpr ULONGLONG kDay = 864000000000ULL;

FILETIME DaysAgo(int days)
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts units of 100 ns, so a day is 24 * 3600 * 10,000,000 = 864,000,000,000 of
    // them. The two halves are joined into one 64-bit number so that the subtraction borrows
    // correctly across them.
    const ULONGLONG at = ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - days * kDay;
    return FILETIME{static_cast<DWORD>(at), static_cast<DWORD>(at >> 32)};
}

// A folder of messages under the IPM subtree; the stale ones (every n-th) come back with their ids.
ComPtr<IMAPIFolder> Fill(OpenedStore &s, int messages, int stale, std::vector<Bytes> &staleIds,
                         std::vector<long> &serverIds)
{
    ComPtr<IMAPIFolder> folder = P::NewFolder(s.ipm.Get(), L"Bulk");
    const ULONG idTag = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(s.Store())->GetPropTag(
        Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    // Needs stale between 1 and messages, which wmain checks; otherwise this division or the
    // remainder below would be by zero.
    const int every = messages / stale;
    for (int i = 0; i < messages; ++i) {
        // The size of staleIds is the running count, so the vector must come in empty. The cap
        // matters when the division is not exact: 25 messages with 10 stale gives a step of 2, and
        // marking stops after index 18 instead of going on to 24.
        const bool old = i % every == 0 && static_cast<int>(staleIds.size()) < stale;
        ComPtr<IMessage> m = P::NewMessage(folder.Get());
        SPropValue values[3] = {};
        values[0].ulPropTag = PR_MESSAGE_CLASS_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
        values[1].ulPropTag = PR_CREATION_TIME;
        // 40 and 5 days lie on either side of the 30 passed to DeleteStaleMessages.
        values[1].Value.ft = DaysAgo(old ? 40 : 5);
        values[2].ulPropTag = idTag;
        values[2].Value.l = 100000 + i;
        m->SetProps(3, values, nullptr);
        m->SaveChanges(KEEP_OPEN_READWRITE);
        Bytes eid = P::EntryIdOf(m.Get());
        SBinary bin = Bin(eid);
        // Fresh messages are mapped as well, so both stores start with an id map of the same size.
        s.context->GetIdMapper()->Put(100000 + i, &bin, 0);
        if (old) {
            staleIds.push_back(eid);
            serverIds.push_back(100000 + i);
        }
    }
    return folder;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    // Both numbers must be given; a single argument is ignored and the defaults apply.
    const int messages = argc > 2 ? _wtoi(argv[1]) : 100000;
    const int stale = argc > 2 ? _wtoi(argv[2]) : 10000;
    // The numbers are tested first, so MAPI is not started for a call that is going to be refused.
    if (messages <= 0 || stale <= 0 || stale > messages || !StartChangeMapi()) {
        std::printf("usage: reaper_bench.exe [messages stale]\n");
        return 1;
    }
    int result = 0;
    {
        Korvex::Test::TempDir dir;
        double reaper = 0;
        double baseline = 0;
        {
            // DeleteStaleMessages is given no store, so this one lives in its own block and is
            // gone before the second is opened.
            OpenedStore s;
            std::vector<Bytes> ids;
            std::vector<long> serverIds;
            if (!s.Open(dir.Path() / L"reap.kdb")) {
                std::printf("the store did not open\n");
                return 1;
            }
            Fill(s, messages, stale, ids, serverIds);
            bool quit = false;
            const Clock::time_point start = Clock::now();
            Store::g_StoreContextManager.DeleteStaleMessages(30, quit);
            reaper = Seconds(start);
        }
        {
            OpenedStore s;
            std::vector<Bytes> ids;
            std::vector<long> serverIds;
            if (!s.Open(dir.Path() / L"plain.kdb")) {
                std::printf("the store did not open\n");
                return 1;
            }
            ComPtr<IMAPIFolder> folder = Fill(s, messages, stale, ids, serverIds);
            std::vector<SBinary> list;
            // Taken by reference, because the list entries point to entry ID bytes that must still
            // exist when DeleteMessages reads them.
            for (Bytes &id : ids) {
                list.push_back(Bin(id));
            }
            ENTRYLIST entries{static_cast<ULONG>(list.size()), list.data()};
            // The list is already complete here, so only the deletion and the map removals are
            // timed.
            const Clock::time_point start = Clock::now();
            folder->DeleteMessages(&entries, 0, nullptr, 0);
            for (long id : serverIds) {
                s.context->GetIdMapper()->Remove(id);
            }
            baseline = Seconds(start);
        }
        const double ratio = baseline > 0 ? reaper / baseline : 0;
        std::printf("%d messages, %d stale: reaper %.3f s, DeleteMessages and id-map removals %.3f s, ratio %.2f%s\n",
                    messages, stale, reaper, baseline, ratio, ratio <= 2.0 ? "" : "  (over 2x)");
        result = ratio <= 2.0 ? 0 : 2;
    }
    MAPIUninitialize();
    return result;
}

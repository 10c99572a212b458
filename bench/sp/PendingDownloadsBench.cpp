// The search for messages marked for download: FindPendingDownloads over 50,000 messages in 50
// folders with 10 marked, against walking the same 50 folders' contents tables restricted by the
// same bitmask, in the same run (goal: within 3x). Best of three runs each.
//   pending_downloads_bench.exe [messages per folder]
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "SynchronizerFixture.h"
#include "IdMap/StoreRootFinder.h"
#include "Rpc/UserSession.h"
#include "Sync/CPendingDownloadsSearch.h"
#include "TempDir.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;

// Fills a store with folders of equal size, marks one message in some of them, and times two ways
// of finding the marked ones. The vector of folder pointers made during filling is what
// WalkFolders goes through, while CPendingDownloadsSearch is given only the store. Each run times
// one after the other, and only the fastest time of each is kept. Both counts must come out as
// kMarked or the exit code is 1; a missed time goal is printed but leaves the exit code alone.
constexpr int kFolders = 50;
// Has to divide kFolders evenly and not exceed it, because wmain marks a message in each folder
// whose index is a multiple of kFolders / kMarked. With 15, for instance, 50 / 15 gives 3, so 17
// folders would be marked and the final count check would fail.
constexpr int kMarked = 10;
constexpr int kRuns = 3;
constexpr double kGoal = 3.0;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

ULONG Tag(IMsgStore *store, Mapi::NamedProps::PropIdx index, ULONG type)
{
    return Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store)->GetPropTag(index, type);
}

// The marked messages found by walking every folder's contents restricted by the bitmask.
size_t WalkFolders(const std::vector<KvxPstTest::ComPtr<IMAPIFolder>> &folders, ULONG idTag)
{
    // BMR_NEZ lets a row through when its status ANDed with the mask is not zero, so other status
    // bits set on the message make no difference.
    SRestriction marked{};
    marked.rt = RES_BITMASK;
    marked.res.resBitMask.relBMR = BMR_NEZ;
    marked.res.resBitMask.ulPropTag = PR_MSG_STATUS;
    marked.res.resBitMask.ulMask = MSGSTATUS_REMOTE_DOWNLOAD;
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, idTag}};
    size_t found = 0;
    for (const auto &folder : folders) {
        LPMAPITABLE table = nullptr;
        // A folder whose table does not open adds nothing to the count, so the failure shows up in
        // wmain's comparison with kMarked.
        if (FAILED(folder->GetContentsTable(MAPI_UNICODE, &table)) || !table) {
            continue;
        }
        LPSRowSet rows = nullptr;
        // The 0 sets no limit on the rows, so one call returns all matches of the folder.
        if (SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), &marked, nullptr, 0, &rows)) &&
            rows) {
            found += rows->cRows;
        }
        FreeProws(rows);
        table->Release();
    }
    return found;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    // Text that is not a number becomes 0 in _wtoi and is raised to 1. With one message per
    // folder, perFolder / 2 is 0, so marking still works.
    const int perFolder = argc > 1 ? std::max(1, _wtoi(argv[1])) : 1000;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!StartChangeMapi()) {
        std::printf("MAPI did not start\n");
        return 2;
    }
    int result = 0;
    {
        // Locals go in reverse order at the end of this block: folders, then the store, then the
        // directory holding its file, all before MAPIUninitialize.
        Test::TempDir dir;
        OpenedStore s;
        if (!s.Open(dir.Path() / L"bench.kdb")) {
            std::printf("the store did not open\n");
            return 3;
        }
        IMsgStore *store = s.Store();
        KeepStoreSupport(s.pst, store);
        const ULONG idTag = Tag(store, Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
        std::printf("making %d messages in %d folders, %d marked ...\n", perFolder * kFolders, kFolders, kMarked);
        std::vector<KvxPstTest::ComPtr<IMAPIFolder>> folders;
        long serverId = 1000;
        const auto made = Clock::now();
        for (int f = 0; f < kFolders; ++f) {
            folders.push_back(P::NewFolder(s.ipm.Get(), L"Folder " + std::to_wstring(f)));
            for (int i = 0; i < perFolder; ++i) {
                auto m = P::NewMessage(folders.back().Get());
                SPropValue values[3] = {};
                values[0].ulPropTag = PR_MESSAGE_CLASS_W;
                values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
                values[1].ulPropTag = PR_SUBJECT_W;
                values[1].Value.lpszW = const_cast<wchar_t *>(L"bench");
                values[2].ulPropTag = idTag;
                values[2].Value.l = ++serverId;
                m->SetProps(3, values, nullptr);
                m->SaveChanges(KEEP_OPEN_READWRITE);
                // With 50 folders and 10 marks the step is 5, so folders 0, 5, ... 45 get one mark
                // each, on message 500 of 1,000.
                if (f % (kFolders / kMarked) == 0 && i == perFolder / 2) {
                    const auto eid = P::EntryIdOf(m.Get());
                    ULONG old = 0;
                    // The status belongs to the message's row in its folder, so it is set through
                    // the folder by entry ID, after the message has been saved. The same bit as
                    // value and mask leaves other status bits unchanged.
                    folders.back()->SetMessageStatus(static_cast<ULONG>(eid.size()),
                                                      reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())),
                                                      MSGSTATUS_REMOTE_DOWNLOAD, MSGSTATUS_REMOTE_DOWNLOAD, &old);
                }
            }
        }
        std::printf("  made in %.1f s\n", Seconds(made));

        double search = 1e9;
        double walk = 1e9;
        size_t searched = 0;
        size_t walked = 0;
        for (int run = 0; run < kRuns; ++run) {
            auto start = Clock::now();
            // Made anew inside the timed part, so each run pays for construction and starts with
            // no ids from the run before.
            Sync::CPendingDownloadsSearch pending(store, INVALID_HANDLE_VALUE);
            const HRESULT hr = pending.FindPendingDownloads();
            search = std::min(search, Seconds(start));
            searched = SUCCEEDED(hr) ? pending.Ids().size() : 0;
            start = Clock::now();
            walked = WalkFolders(folders, idTag);
            walk = std::min(walk, Seconds(start));
        }
        const double ratio = walk > 0 ? search / walk : 0;
        std::printf("FindPendingDownloads: %.3f s (%zu ids); walking the contents tables: %.3f s (%zu rows)\n", search,
                    searched, walk, walked);
        std::printf("  ratio %.2f (goal %.0fx)%s\n", ratio, kGoal, ratio <= kGoal ? "" : "  MISSED");
        // Times are comparable only if both ways found the full set. A failed search counts as 0
        // ids and ends here too.
        if (searched != static_cast<size_t>(kMarked) || walked != static_cast<size_t>(kMarked)) {
            std::printf("  expected %d marked messages\n", kMarked);
            result = 1;
        }
        Rpc::UserSession::ReleaseSupportObject(kProfile);
    }
    MAPIUninitialize();
    return result;
}

// An explorer selection of 50,000 mails of a personal-folders store, through the client host's
// object model: Count and Item(i).Class over the first 1,000, 10,000 and 50,000 selected (the cost
// per item should stay flat), then Item(i).MAPIOBJECT over all against IMsgStore::OpenEntry of the
// same entry ids in the same run (within 2x).
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>
#include <mspst.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "KvxClientHost.h"
#include "LateBound.h"
#include "OutlookHost.h"
#include "ProfileSandbox.h"
#include "PstProfile.h"
#include "TempDir.h"

namespace {

using Korvex::Test::Arg;
using Korvex::Test::LateBound;
using KvxPlatform::ComPtr;
using Bytes = std::vector<BYTE>;
using Clock = std::chrono::steady_clock;

constexpr int kMails = 50000;
constexpr int kBatch = 1000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool Check(HRESULT hr, const char *what)
{
    if (FAILED(hr)) {
        std::printf("%s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
        return false;
    }
    return true;
}

std::vector<Bytes> EntryIds(IMAPIFolder *folder)
{
    std::vector<Bytes> ids;
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    if (SUCCEEDED(folder->GetContentsTable(0, table.Put())) &&
        SUCCEEDED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SBinary &bin = rows->aRow[i].lpProps[0].Value.bin;
            ids.emplace_back(bin.lpb, bin.lpb + bin.cb);
        }
    }
    FreeProws(rows);
    return ids;
}

// Count and Item(i).Class over the selection of the first n mails: seconds per item.
double ClassPass(IDispatch *explorer, const std::vector<SBinary> &ids, int n)
{
    if (FAILED(KvxClientSelect(explorer, static_cast<ULONG>(n), ids.data()))) {
        return -1;
    }
    LateBound selection = LateBound(explorer).Object(L"Selection");
    const Clock::time_point start = Clock::now();
    const long count = selection.Long(L"Count");
    long mails = 0;
    for (long i = 1; i <= count; ++i) {
        mails += selection.Object(L"Item", {Arg(i)}).Long(L"Class") == 43 ? 1 : 0;
    }
    const double seconds = Seconds(start);
    return mails == n ? seconds / n : -1;
}

}  // namespace

int wmain()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Korvex::Test::ProfileSandbox profiles;
    Korvex::Test::TempDir dir;
    int rc = 1;
    {
        Korvex::Test::OutlookHost host(16);
        KvxPstTest::PstProfile profile("KvxSelectionBench");
        const std::string path = (dir.Path() / "bench.pst").string();
        SPropValue props[1]{};
        props[0].ulPropTag = PR_PST_PATH;
        props[0].Value.lpszA = const_cast<char *>(path.c_str());
        if (!Check(profile.Create(), "PstProfile::Create") || !Check(profile.Configure(1, props), "Configure")) {
            return 1;
        }
        host.UseProfile("KvxSelectionBench");
        if (!Check(host.Logon(), "Logon")) {
            return 1;
        }
        ComPtr<IProfSect> section = profile.ProviderSection();
        LPSPropValue storeId = nullptr;
        HrGetOneProp(section.Get(), PR_ENTRYID, &storeId);
        host.Session()->SetDefaultStore(MAPI_DEFAULT_STORE, storeId->Value.bin.cb,
                                        reinterpret_cast<LPENTRYID>(storeId->Value.bin.lpb));
        MAPIFreeBuffer(storeId);
        if (!Check(host.OpenDefaultStore(), "OpenDefaultStore")) {
            return 1;
        }
        IMsgStore *store = host.Store();
        LPSPropValue subtree = nullptr;
        HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtree);
        ULONG type = 0;
        ComPtr<IMAPIFolder> top;
        store->OpenEntry(subtree->Value.bin.cb, reinterpret_cast<LPENTRYID>(subtree->Value.bin.lpb), &IID_IMAPIFolder,
                         MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN *>(top.Put()));
        MAPIFreeBuffer(subtree);
        ComPtr<IMAPIFolder> inbox;
        if (!Check(top->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char *>("Inbox")), nullptr,
                                     nullptr, 0, inbox.Put()),
                   "CreateFolder")) {
            return 1;
        }
        LPSPropValue inboxId = nullptr;
        HrGetOneProp(inbox.Get(), PR_ENTRYID, &inboxId);
        store->SetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<char *>("IPM.Note")), 0, inboxId->Value.bin.cb,
                                reinterpret_cast<LPENTRYID>(inboxId->Value.bin.lpb));
        MAPIFreeBuffer(inboxId);

        std::printf("making %d mails...\n", kMails);
        const Clock::time_point made = Clock::now();
        for (int i = 0; i < kMails; ++i) {
            ComPtr<IMessage> message;
            const std::wstring subject = L"Mail " + std::to_wstring(i);
            SPropValue values[3]{};
            values[0].ulPropTag = PR_MESSAGE_CLASS_W;
            values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
            values[1].ulPropTag = PR_SUBJECT_W;
            values[1].Value.lpszW = const_cast<wchar_t *>(subject.c_str());
            values[2].ulPropTag = PR_MESSAGE_FLAGS;
            values[2].Value.l = MSGFLAG_READ;
            if (FAILED(inbox->CreateMessage(nullptr, 0, message.Put())) ||
                FAILED(message->SetProps(3, values, nullptr)) || FAILED(message->SaveChanges(0))) {
                std::printf("mail %d could not be made\n", i);
                return 1;
            }
            if ((i + 1) % (kMails / 5) == 0) {
                std::printf("  %d (%.1f s)\n", i + 1, Seconds(made));
            }
        }
        const std::vector<Bytes> ids = EntryIds(inbox.Get());
        std::vector<SBinary> binaries;
        for (const Bytes &id : ids) {
            binaries.push_back({static_cast<ULONG>(id.size()), const_cast<BYTE *>(id.data())});
        }
        if (!Check(host.StartClient(), "StartClient") || binaries.size() != static_cast<size_t>(kMails)) {
            return 1;
        }
        IDispatch *explorer = LateBound(host.Client()).Object(L"ActiveExplorer").Get();

        std::printf("\nCount and Item(i).Class over the selection\n");
        double first = 0;
        double last = 0;
        for (int n : {1000, 10000, 50000}) {
            const double perItem = ClassPass(explorer, binaries, n);
            if (perItem < 0) {
                std::printf("the pass over %d failed\n", n);
                return 1;
            }
            std::printf("  %6d selected: %7.2f us per item\n", n, perItem * 1e6);
            first = first == 0 ? perItem : first;
            last = perItem;
        }
        const double flat = last / first;
        std::printf("  50,000 against 1,000: %.2fx per item (flat: within 1.5x)\n", flat);

        std::printf("\nItem(i).MAPIOBJECT against IMsgStore::OpenEntry of the same ids\n");
        KvxClientSelect(explorer, static_cast<ULONG>(kMails), binaries.data());
        LateBound selection = LateBound(explorer).Object(L"Selection");
        Clock::time_point start = Clock::now();
        long objects = 0;
        for (long i = 1; i <= kMails; ++i) {
            objects += selection.Object(L"Item", {Arg(i)}).Unknown(L"MAPIOBJECT") ? 1 : 0;
        }
        const double model = Seconds(start);
        start = Clock::now();
        long opened = 0;
        for (const Bytes &id : ids) {
            ComPtr<IUnknown> message;
            ULONG kind = 0;
            opened += SUCCEEDED(store->OpenEntry(static_cast<ULONG>(id.size()),
                                                 reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data())), nullptr,
                                                 MAPI_BEST_ACCESS, &kind, message.Put()))
                          ? 1
                          : 0;
        }
        const double direct = Seconds(start);
        std::printf("  MAPIOBJECT:  %.2f s for %ld (%.1f us each)\n", model, objects, model / kMails * 1e6);
        std::printf("  OpenEntry:   %.2f s for %ld (%.1f us each)\n", direct, opened, direct / kMails * 1e6);
        const double ratio = model / direct;
        std::printf("  ratio: %.2fx (goal: within 2x)\n", ratio);
        const bool met = flat <= 1.5 && ratio <= 2.0 && objects == kMails && opened == kMails;
        std::printf("\n%s\n", met ? "goals met" : "GOALS NOT MET");
        rc = met ? 0 : 2;
    }
    CoUninitialize();
    return rc;
}

// CreateStoreEntryID of the store's IExchangeManageStore for a mailbox that is the last entry of
// the store's GAL, each entry with three aliases (the table read with one row per alias): the GAL
// at 5,000 and at 50,000 entries. The call's fixed cost (a GAL of one entry) is taken off, and the
// time per entry compared (goal: flat); the call's peak private bytes above those before it are
// sampled on a second thread (goal: at 50,000 within 1.2x of those at 5,000).
// Without a user session the call ends once it has found the user; that end is the same for all.
//   gal_lookup_bench [entries of the small GAL, default 5000]
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Context/StoreContextManager.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "Provider/CKorvexExchangeManageStore.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ObjectManager.h"
#include "PstFixture.h"
#include "Rpc/UserSession.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr wchar_t kProfile[] = L"GalBench";
constexpr int kRounds = 3;

size_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof(counters));
    return counters.PrivateUsage;
}

// The store's GAL, filled in the sync's form: address, three aliases, address type and name.
class Gal {
public:
    explicit Gal(IMsgStore *store)
        : m_folder(Korvex::Mapi::GetKorvexFolder(store, const_cast<wchar_t *>(L"Global Address List"))),
          m_names(Korvex::Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store))
    {
    }
    ~Gal()
    {
        if (m_folder) {
            m_folder->Release();
        }
    }
    bool Ready() const { return m_folder && m_names; }
    int Count() const { return m_count; }

    bool Add(const std::string &local)
    {
        using Korvex::Mapi::NamedProps;
        const std::string address = local + "@example.test";
        const std::string first = local + ".a@example.test";
        const std::string second = local + ".b@example.test";
        LPSTR aliases[3] = {const_cast<char *>(first.c_str()), const_cast<char *>(second.c_str()),
                            const_cast<char *>(address.c_str())};
        const std::wstring name(local.begin(), local.end());
        SPropValue values[4] = {};
        values[0].ulPropTag = Korvex::Mapi::NAMED_PROP(NamedProps::PidLidEmail1EmailAddress, PT_STRING8, m_names);
        values[0].Value.lpszA = const_cast<char *>(address.c_str());
        values[1].ulPropTag = Korvex::Mapi::NAMED_PROP(NamedProps::PR_CONTACT_MAIL_ALIASES, PT_MV_STRING8, m_names);
        values[1].Value.MVszA.cValues = 3;
        values[1].Value.MVszA.lppszA = aliases;
        values[2].ulPropTag = Korvex::Mapi::NAMED_PROP(NamedProps::PidLidEmail1AddressType, PT_UNICODE, m_names);
        values[2].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
        values[3].ulPropTag = Korvex::Mapi::NAMED_PROP(NamedProps::PidLidEmail1DisplayName, PT_UNICODE, m_names);
        values[3].Value.lpszW = const_cast<wchar_t *>(name.c_str());
        IMessage *message = nullptr;
        if (FAILED(m_folder->CreateMessage(nullptr, 0, &message))) {
            return false;
        }
        const bool saved = SUCCEEDED(message->SetProps(4, values, nullptr)) && SUCCEEDED(message->SaveChanges(0));
        message->Release();
        m_count += saved ? 1 : 0;
        return saved;
    }
    bool FillTo(int count)
    {
        while (m_count < count) {
            if (!Add("user" + std::to_string(m_count))) {
                return false;
            }
        }
        return true;
    }

private:
    IMAPIFolder *m_folder;
    Korvex::Mapi::NamedProps *m_names;
    int m_count = 0;
};

struct Measure {
    double seconds = 0;
    size_t peakBytes = 0;  // above those before the call
};

// The best time of a few calls for the mailbox, and the largest peak of them.
Measure Lookup(IExchangeManageStore *manage, const std::string &mailbox)
{
    Measure best;
    best.seconds = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const size_t before = PrivateBytes();
        std::atomic<bool> done{false};
        size_t peak = before;
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak, PrivateBytes());
                Sleep(1);
            }
        });
        ULONG cb = 0;
        LPENTRYID id = nullptr;
        const Clock::time_point start = Clock::now();
        manage->CreateStoreEntryID(nullptr, const_cast<char *>(mailbox.c_str()), 0, &cb, &id);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        done = true;
        sampler.join();
        MAPIFreeBuffer(id);
        best.seconds = std::min(best.seconds, seconds);
        best.peakBytes = std::max(best.peakBytes, peak - before);
    }
    return best;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    const int small = argc > 1 ? std::max(2, _wtoi(argv[1])) : 5000;
    const int large = small * 10;
    if (FAILED(MAPIInitialize(nullptr))) {
        std::printf("MAPIInitialize failed\n");
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    int result = 0;
    {
        Korvex::Test::TempDir dir;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
        if (FAILED(logon.hr)) {
            std::printf("cannot open the store: 0x%08lx\n", static_cast<unsigned long>(logon.hr));
            MAPIUninitialize();
            return 1;
        }
        IMsgStore *store = logon.store.Get();
        ULONG count = 0;
        SPropValue *created = nullptr;
        HrValidateIPMSubtree(store, MAPI_FULL_IPM_TREE, &count, &created, nullptr);
        MAPIFreeBuffer(created);
        Korvex::Mapi::NamedPropsManager::SetNamedProps(store);
        // The store's context as the logon leaves it, and the store wrapped.
        using Korvex::Store::g_StoreContextManager;
        Korvex::Mapi::ProfileParams params;
        params.bPrimaryStore = TRUE;
        params.wsDisplayName = L"Pat";
        params.wsFullEmailAddress = L"pat@example.test";
        params.wsProfileName = kProfile;
        Korvex::Store::IStoreContext *context = nullptr;
        g_StoreContextManager.LockStoreContextManager();
        g_StoreContextManager.SetupContextForStore(store, store, kProfile);
        g_StoreContextManager.GetContextForStore(store, &context, 0);
        if (context) {
            context->InitStoreContext(logon.support, kProfile, params);
            g_StoreContextManager.EnsureSinglePrimaryContext(context);
        }
        g_StoreContextManager.UnlockStoreContextManager();
        Korvex::Rpc::UserSession::SetSupportObject(kProfile, logon.support);
        store->AddRef();
        IUnknown *out = nullptr;
        Korvex::Store::ObjectManager::WrapStoreObject(store, nullptr, nullptr, &out, nullptr, false);
        IMsgStore *wrapped = static_cast<IMsgStore *>(out);
        IExchangeManageStore *manage = nullptr;
        if (wrapped) {
            wrapped->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void **>(&manage));
        }
        {
            Gal gal(store);
            if (!context || !manage || !gal.Ready()) {
                std::printf("cannot set the store up\n");
                result = 1;
            } else {
                std::printf("gal_lookup_bench: a mailbox at the end of GALs of 1, %d and %d entries, 3 aliases each\n",
                            small, large);
                // What the call costs whatever the GAL: a GAL of one entry.
                gal.Add("first");
                const Measure fixed = Lookup(manage, "FIRST.B@example.test");
                const Clock::time_point filling = Clock::now();
                bool filled = gal.FillTo(small - 1) && gal.Add("middle");
                const Measure atSmall = Lookup(manage, "MIDDLE.B@example.test");
                filled = filled && gal.FillTo(large - 1) && gal.Add("last");
                const double fillSeconds = std::chrono::duration<double>(Clock::now() - filling).count();
                const Measure atLarge = Lookup(manage, "LAST.B@example.test");
                if (!filled) {
                    std::printf("cannot fill the GAL (%d entries made)\n", gal.Count());
                    result = 1;
                } else {
                    std::printf("  (the GAL took %.1f s to fill)\n", fillSeconds);
                    const double perSmall = (atSmall.seconds - fixed.seconds) / small * 1e6;
                    const double perLarge = (atLarge.seconds - fixed.seconds) / large * 1e6;
                    std::printf("  1 entry: %.1f ms, peak +%.1f MB\n", fixed.seconds * 1e3, fixed.peakBytes / 1048576.0);
                    std::printf("  %d entries: %.1f ms, %.2f us per entry, peak +%.1f MB\n", small,
                                atSmall.seconds * 1e3, perSmall, atSmall.peakBytes / 1048576.0);
                    std::printf("  %d entries: %.1f ms, %.2f us per entry, peak +%.1f MB\n", large,
                                atLarge.seconds * 1e3, perLarge, atLarge.peakBytes / 1048576.0);
                    const double timeRatio = perSmall > 0 ? perLarge / perSmall : 0;
                    const double memoryRatio =
                        atSmall.peakBytes ? static_cast<double>(atLarge.peakBytes) / atSmall.peakBytes : 0;
                    std::printf("  per entry %d against %d: %.2fx (goal: flat)\n", large, small, timeRatio);
                    if (atLarge.peakBytes == 0) {
                        std::printf("  peak private bytes: no growth seen during the calls (goal <= 1.2x)\n");
                    } else {
                        std::printf("  peak private bytes %d against %d: %.2fx (goal <= 1.2)%s\n", large, small,
                                    memoryRatio, memoryRatio > 1.2 || memoryRatio == 0 ? "  MISSED" : "");
                    }
                }
            }
        }
        if (manage) {
            manage->Release();
        }
        if (wrapped) {
            wrapped->Release();
        }
        if (context) {
            context->Release();
        }
        Korvex::Rpc::UserSession::ReleaseSupportObject(kProfile);
        while (g_StoreContextManager.RemoveStoreContext(Korvex::Store::StoreContextManager::EntryId(store))) {
        }
        g_StoreContextManager.DeleteAllSyncRequests();
    }
    MAPIUninitialize();
    return result;
}

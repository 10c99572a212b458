// The Korvex store object as the provider's logon builds it, over a personal-folders store with its
// context: 100,000 GetProps(PR_ENTRYID) on the store against the same calls on the inner store
// (goal: within 3x), and opening messages of a delegate store's folder with 100, 1,000 and 5,000
// messages in it (goal: the cost per open stays flat).
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "Context/StoreContextManager.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "PstFixture.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ObjectManager.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Store::g_StoreContextManager;
using Korvex::Store::IStoreContext;
using Korvex::Store::KorvexMsgStore;
using KvxPstTest::ComPtr;

// The using declarations make the two fixture helpers public here, so wmain can call them as
// Pst::Ipm and Pst::EntryIdOf without an object.
struct Pst : KvxPstTest::PstTest {
    using PstTest::EntryIdOf;
    using PstTest::Ipm;
};

constexpr int kGetProps = 100000;
// The same number of opens for each folder size, so the per-open figures can be compared directly.
constexpr int kOpens = 200;
// Keep these ascending: the folder is only ever added to, so a smaller size after a larger one
// would be timed on the larger folder. The first size is the base of the printed ratios.
const int kFolderSizes[] = {100, 1000, 5000};

// The context and the wrapped store of a logon; the store has one reference, the caller's.
KorvexMsgStore *WrapWithContext(KvxPstTest::Logon &logon, bool primary, IStoreContext **context)
{
    IMsgStore *inner = logon.store.Get();
    Korvex::Mapi::NamedPropsManager::SetNamedProps(inner);
    g_StoreContextManager.SetupContextForStore(inner, inner, L"Bench");
    // The context is looked up by the same inner store pointer it was set up with. The reference
    // it hands back goes to the caller, and wmain releases it at the end.
    g_StoreContextManager.GetContextForStore(inner, context, 0);
    Korvex::Mapi::ProfileParams params;
    params.bPrimaryStore = primary ? TRUE : FALSE;
    params.wsProfileName = L"Bench";
    (*context)->InitStoreContext(logon.support, L"Bench", params);
    // The logon keeps its own reference to the inner store, so the wrapping gets a separate one.
    inner->AddRef();
    IUnknown *out = nullptr;
    Korvex::Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false);
    // A null out stays null through both casts, and that is what wmain tests for the primary
    // store.
    return static_cast<KorvexMsgStore *>(static_cast<IMsgStore *>(out));
}

double GetPropsSeconds(IMsgStore *store)
{
    SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kGetProps; ++i) {
        ULONG count = 0;
        LPSPropValue values = nullptr;
        store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
        // The values are freed inside the timed loop, so both stores' figures include the cost of
        // allocating and freeing the result.
        MAPIFreeBuffer(values);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Microseconds per OpenEntry of the folder's messages through the wrapped folder.
double MicrosecondsPerOpen(IMAPIFolder *folder, const std::vector<std::vector<BYTE>> &ids)
{
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kOpens; ++i) {
        // Spreads the opens evenly over the folder. With 5,000 ids the index moves by 25 (0, 25,
        // ... 4975); with 100 ids each message is opened twice (0, 0, 1, 1, ... 99, 99).
        // Multiplying before dividing matters, as 100 / 200 alone would be 0 in integers.
        const std::vector<BYTE> &id = ids[static_cast<size_t>(i) * ids.size() / kOpens];
        ULONG type = 0;
        LPUNKNOWN message = nullptr;
        folder->OpenEntry(KvxPstTest::Cb(id), KvxPstTest::Eid(id), nullptr, MAPI_MODIFY, &type, &message);
        if (message) {
            message->Release();
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kOpens;
}

}  // namespace

int wmain()
{
    // Unbuffered output shows each line as soon as it is measured, which helps as filling the
    // larger folders takes a while.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    MAPIInitialize(nullptr);
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    {
        // Declared before the logons, so it is destroyed after them and the store files are closed
        // before their directory goes.
        Korvex::Test::TempDir dir;
        KvxPstTest::Logon primaryLogon = KvxPstTest::Provider::Open(dir / L"primary.kdb");
        IStoreContext *primaryContext = nullptr;
        KorvexMsgStore *primary = WrapWithContext(primaryLogon, true, &primaryContext);
        if (!primary) {
            std::printf("the store did not initialise\n");
            return 1;
        }
        const double inner = GetPropsSeconds(primaryLogon.store.Get());
        const double outer = GetPropsSeconds(primary);
        std::printf("GetProps(PR_ENTRYID) x %d: inner store %.3f s, Korvex store %.3f s, ratio %.2f%s\n", kGetProps,
                    inner, outer, inner > 0 ? outer / inner : 0.0,
                    inner > 0 && outer / inner <= 3.0 ? "" : "  (above 3x)");

        KvxPstTest::Logon delegateLogon = KvxPstTest::Provider::Open(dir / L"delegate.kdb");
        IStoreContext *delegateContext = nullptr;
        KorvexMsgStore *delegate = WrapWithContext(delegateLogon, false, &delegateContext);
        // The folder comes from the inner store, so messages are created without the wrapper; only
        // the timed opens go through it.
        ComPtr<IMAPIFolder> ipm = Pst::Ipm(delegateLogon.store.Get());
        std::vector<std::vector<BYTE>> ids;
        double first = 0;
        for (int size : kFolderSizes) {
            // Tops the folder up to the next size: 100 messages, then 900 more, then 4,000 more.
            // The ids of earlier rounds stay in use.
            while (static_cast<int>(ids.size()) < size) {
                ComPtr<IMessage> message;
                ipm->CreateMessage(nullptr, 0, message.Put());
                SPropValue subject{};
                subject.ulPropTag = PR_SUBJECT_W;
                subject.Value.lpszW = const_cast<wchar_t *>(L"Bench message");
                HrSetOneProp(message.Get(), &subject);
                // Saved before its entry id is read, because a MAPI provider need not give a new
                // message an entry id until the first save.
                message->SaveChanges(KEEP_OPEN_READWRITE);
                ids.push_back(Pst::EntryIdOf(message.Get()));
            }
            std::vector<BYTE> ipmId = Pst::EntryIdOf(ipm.Get());
            ULONG type = 0;
            ComPtr<IMAPIFolder> wrapped;
            delegate->OpenEntry(KvxPstTest::Cb(ipmId), KvxPstTest::Eid(ipmId), nullptr, MAPI_MODIFY, &type,
                                reinterpret_cast<LPUNKNOWN *>(wrapped.Put()));
            const double perOpen = MicrosecondsPerOpen(wrapped.Get(), ids);
            if (first == 0) {
                first = perOpen;
            }
            std::printf("delegate folder of %5d messages: %.1f us per open (x%.2f of 100)\n", size, perOpen,
                        first > 0 ? perOpen / first : 0.0);
        }
        // The wrapped stores go first, then the manager's contexts, then the context references
        // held here. RemoveStoreContext is given the inner store pointers, so the logons must
        // still hold their stores at that point.
        delegate->Release();
        primary->Release();
        for (KvxPstTest::Logon *logon : {&primaryLogon, &delegateLogon}) {
            g_StoreContextManager.RemoveStoreContext(logon->store.Get());
        }
        delegateContext->Release();
        primaryContext->Release();
    }
    MAPIUninitialize();
    return 0;
}

// Opens the messages of a store one by one through the item access objects (by entry id, as the
// sync does) and reads server id, revision and item type. The per-item cost is measured over the
// first 1,000 messages and again over all 10,000 of the grown store, and per block of 1,000: it
// must stay flat (nothing per item grows with the store, and nothing per item reads the registry).
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Mapi/KorvexMailItem.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Mapi::NAMED_PROP;
using Korvex::Mapi::NamedProps;
using KvxPlatform::ComPtr;

constexpr int kSmall = 1000;
constexpr int kLarge = 10000;
// Divides both store sizes, so no item falls into an unfinished block, which Access would not
// record.
constexpr int kBlock = 1000;

// The position in ids is the message's number, and the checks in Access build their expected
// values from it. Members are destroyed in reverse order, so the folder is released before the
// logon that it came from.
struct Store {
    KvxPstTest::Logon logon;
    ComPtr<IMAPIFolder> folder;
    NamedProps *props = nullptr;
    std::vector<std::vector<BYTE>> ids;
};

// Grows the store to upTo messages instead of adding that many: after a first call with 1,000, a
// call with 10,000 creates numbers 1000 to 9999.
bool AddMessages(Store &store, int upTo)
{
    for (int i = static_cast<int>(store.ids.size()); i < upTo; ++i) {
        // The property value below points into this string, so it has to live until SetProps has
        // run.
        const std::wstring revision = L"rev-" + std::to_wstring(i);
        SPropValue values[3]{};
        // Stores give named properties their ids at run time, so the tag is built from this
        // store's mapping and can't be a constant.
        values[0].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, store.props);
        values[0].Value.l = 1000 + i;
        values[1].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE, store.props);
        values[1].Value.lpszW = const_cast<wchar_t *>(revision.c_str());
        values[2].ulPropTag = PR_MESSAGE_CLASS_W;
        // Odd numbers are notes and even ones appointments; Access expects item types 1 and 5 for
        // them.
        values[2].Value.lpszW = const_cast<wchar_t *>(i % 2 ? L"IPM.Note" : L"IPM.Appointment");
        ComPtr<IMessage> message;
        // KEEP_OPEN_READONLY leaves the message usable after the save, for reading its entry id. A
        // store may not supply that id before the first save.
        if (FAILED(store.folder->CreateMessage(nullptr, 0, message.Put())) ||
            FAILED(message->SetProps(3, values, nullptr)) || FAILED(message->SaveChanges(KEEP_OPEN_READONLY))) {
            std::printf("message %d could not be made\n", i);
            return false;
        }
        LPSPropValue id = nullptr;
        if (FAILED(HrGetOneProp(message.Get(), PR_ENTRYID, &id))) {
            return false;
        }
        // Copies the bytes out, as the property buffer is freed on the next line.
        store.ids.emplace_back(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
        MAPIFreeBuffer(id);
    }
    return true;
}

// Seconds for each block of kBlock items; false when an item reads wrong.
bool Access(Store &store, std::vector<double> &blocks)
{
    blocks.clear();
    auto start = Clock::now();
    for (size_t i = 0; i < store.ids.size(); ++i) {
        // Borrows the bytes held in store.ids without copying them. A new item object is built in
        // each pass, so its construction counts towards the cost.
        SBinary id{static_cast<ULONG>(store.ids[i].size()), store.ids[i].data()};
        Korvex::Mapi::KorvexMailItem item(&id, store.logon.store.Get());
        const long serverId = item.KorvexId();
        const wchar_t *revision = item.ReplicationId();
        const int type = item.KorvexMailItemType();
        // Message 42 must read as id 1042, revision "rev-42" and type 5. The null test comes
        // before the comparison, which would otherwise read through a null pointer.
        if (serverId != 1000 + static_cast<long>(i) || !revision || revision != L"rev-" + std::to_wstring(i) ||
            type != (i % 2 ? 1 : 5)) {
            std::printf("item %u read wrong\n", static_cast<unsigned>(i));
            return false;
        }
        // A block closes at items 999, 1999 and so on, and the same instant opens the next one, so
        // no time falls between blocks.
        if ((i + 1) % kBlock == 0) {
            const auto now = Clock::now();
            blocks.push_back(std::chrono::duration<double>(now - start).count());
            start = now;
        }
    }
    return true;
}

double PerItemMicroseconds(const std::vector<double> &blocks)
{
    double total = 0;
    for (double b : blocks) {
        total += b;
    }
    // Ten blocks of 0.05 s give 0.5 * 1e6 / (10 * 1000) = 50 us. An empty list gives 0 instead of
    // a division by zero.
    return blocks.empty() ? 0 : total * 1e6 / (blocks.size() * kBlock);
}

}  // namespace

int wmain()
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    // Stays 1 unless both access runs finish; then it becomes 0 for a flat cost or 2 for one that
    // grows.
    int result = 1;
    {
        // The inner scope releases the store and its folder before MAPIUninitialize. The directory
        // is declared first, so it outlives the store whose file it holds.
        Korvex::Test::TempDir dir;
        Store store;
        store.logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
        if (FAILED(store.logon.hr)) {
            std::printf("logon failed\n");
            return 1;
        }
        Korvex::Mapi::NamedPropsManager::SetNamedProps(store.logon.store.Get());
        // Has to follow SetNamedProps for the same store. A null result ends the run at the
        // condition below.
        store.props = Korvex::Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store.logon.store.Get());
        LPSPropValue ipm = nullptr;
        ULONG type = 0;
        HrGetOneProp(store.logon.store.Get(), PR_IPM_SUBTREE_ENTRYID, &ipm);
        store.logon.store->OpenEntry(ipm->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipm->Value.bin.lpb), nullptr,
                                     MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(store.folder.Put()));
        MAPIFreeBuffer(ipm);

        std::vector<double> small;
        std::vector<double> large;
        const auto made = Clock::now();
        // The order of this chain is the experiment: the first access run must see 1,000 messages,
        // before the store grows. A failure at any step skips the rest.
        if (store.props && AddMessages(store, kSmall) && Access(store, small) && AddMessages(store, kLarge) &&
            Access(store, large)) {
            std::printf("messages made in %.1f s (with the two access runs)\n",
                        std::chrono::duration<double>(Clock::now() - made).count());
            const double atSmall = PerItemMicroseconds(small);
            const double atLarge = PerItemMicroseconds(large);
            std::printf("per item, store of %d: %.1f us\n", kSmall, atSmall);
            std::printf("per item, store of %d: %.1f us\n", kLarge, atLarge);
            std::printf("blocks of %d in the store of %d (us per item):", kBlock, kLarge);
            for (double b : large) {
                std::printf(" %.1f", b * 1e6 / kBlock);
            }
            const double ratio = atSmall > 0 ? atLarge / atSmall : 0;
            // The limit is strict: 50 us growing to 70 us gives 1.40 and passes, while 75 us gives
            // 1.50 and fails.
            std::printf("\nratio 10k/1k: %.2f (%s)\n", ratio, ratio < 1.5 ? "flat" : "NOT FLAT");
            result = ratio < 1.5 ? 0 : 2;
        }
        Korvex::Mapi::NamedPropsManager::Cleanup();
    }
    MAPIUninitialize();
    return result;
}

// The message access object's tag round trip as the sync runs it per item: KorvexTagIds of the
// stored keywords, MapTagIdsToKeywordsProp of those ids, and Message::Update with them, on stores
// of 1,000 and 10,000 messages with 10 and 1,000 tags. The cost per item must stay flat in the
// message count (within 1.5x from 1k to 10k), and one tag mapping within 2x of one raw
// GetContentsTable + SetColumns + QueryRows of the tag table in the same run.
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Mapi/ClientSwitches.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/ItemTags.h"
#include "Mapi/Memory.h"
#include "Mapi/Message.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Mapi::NAMED_PROP;
using Korvex::Mapi::NamedProps;
using KvxPlatform::ComPtr;

constexpr int kTagCounts[] = {10, 1000};
// Must ascend, as AddMessages can only grow the store, and RunTags compares the second size with
// the first.
constexpr int kSizes[] = {1000, 10000};
// Must not exceed the smallest size: the step between items is size / kSample, and with 0 the run
// would read item 0 over and over.
constexpr int kSample = 1000;  // items run at each size, spread evenly over the store
constexpr int kTagsPerItem = 3;
constexpr int kRawReads = 200;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::wstring TagName(int k) { return L"Tag " + std::to_wstring(k); }
// Tag 7 is named "Tag 7" and has id 107. AddTags stores these values and RoundTrip checks against
// them, so both go through the two helpers.
long TagIdOf(int k) { return 100 + k; }

// The tags an item carries: kTagsPerItem distinct tags picked by the item's number.
std::vector<int> TagsOfItem(int item, int tagCount)
{
    std::vector<int> tags;
    for (int j = 0; j < kTagsPerItem; ++j) {
        // Item 5 gets tags 5, 8 and 1 of 10, or 35, 368 and 701 of 1,000. The three offsets stay
        // below tagCount, which keeps the tags distinct; that needs at least kTagsPerItem tags.
        tags.push_back((item * 7 + j * (tagCount / kTagsPerItem)) % tagCount);
    }
    return tags;
}

// The position in ids is the item number from which TagsOfItem derives the tags. The folders come
// after the logon, so they are released before it.
struct Store {
    KvxPstTest::Logon logon;
    ComPtr<IMAPIFolder> folder;
    ComPtr<IMAPIFolder> tags;
    NamedProps *props = nullptr;
    int tagCount = 0;
    std::vector<std::vector<BYTE>> ids;

    IMsgStore *Ms() const { return logon.store.Get(); }
};

bool AddTags(Store &store)
{
    store.tags = ComPtr<IMAPIFolder>(Korvex::Mapi::GetTagFolder(store.Ms()));
    // Without a tags folder the loop doesn't run at all, and the return value below reports the
    // failure.
    for (int k = 0; store.tags && k < store.tagCount; ++k) {
        const std::wstring name = TagName(k);
        SPropValue values[2]{};
        values[0].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, store.props);
        values[0].Value.l = TagIdOf(k);
        values[1].ulPropTag = PR_DISPLAY_NAME_W;
        values[1].Value.lpszW = const_cast<wchar_t *>(name.c_str());
        ComPtr<IMessage> tag;
        // Tags are stored as associated messages, so RawTagRead has to ask for the associated
        // contents table to see them.
        if (FAILED(store.tags->CreateMessage(nullptr, MAPI_ASSOCIATED, tag.Put())) ||
            FAILED(tag->SetProps(2, values, nullptr)) || FAILED(tag->SaveChanges(0))) {
            return false;
        }
    }
    return static_cast<bool>(store.tags);
}

bool AddMessages(Store &store, int upTo)
{
    // Continues from the messages already there: the call for 10,000 adds 9,000 to the first
    // 1,000.
    for (int i = static_cast<int>(store.ids.size()); i < upTo; ++i) {
        std::vector<std::wstring> names;
        for (int k : TagsOfItem(i, store.tagCount)) {
            names.push_back(TagName(k));
        }
        std::vector<wchar_t *> pointers;
        // The pointers are taken in a second loop, once names has stopped growing. A push_back
        // that reallocates would move the strings and leave earlier pointers dangling.
        for (std::wstring &name : names) {
            pointers.push_back(name.data());
        }
        SPropValue values[2]{};
        values[0].ulPropTag = PR_MESSAGE_CLASS_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
        values[1].ulPropTag = NAMED_PROP(NamedProps::PidNameKeywords, PT_MV_UNICODE, store.props);
        // The value points at the array in pointers, which in turn points into names, so both must
        // live until SetProps returns.
        values[1].Value.MVszW = {static_cast<ULONG>(pointers.size()), pointers.data()};
        ComPtr<IMessage> message;
        LPSPropValue id = nullptr;
        if (FAILED(store.folder->CreateMessage(nullptr, 0, message.Put())) ||
            FAILED(message->SetProps(2, values, nullptr)) || FAILED(message->SaveChanges(KEEP_OPEN_READONLY)) ||
            FAILED(HrGetOneProp(message.Get(), PR_ENTRYID, &id))) {
            std::printf("message %d could not be made\n", i);
            return false;
        }
        store.ids.emplace_back(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
        MAPIFreeBuffer(id);
    }
    return true;
}

struct Timing {
    double perItem = 0;  // us for the whole round trip of one item
    double mapping = 0;  // us for one MapTagIdsToKeywordsProp
};

// The round trip over kSample items spread over the store; false when an item maps wrong.
bool RoundTrip(Store &store, Timing &timing)
{
    // 1 for 1,000 messages and 10 for 10,000, where the run reads items 0, 10 and so on up to
    // 9990.
    const int step = static_cast<int>(store.ids.size()) / kSample;
    double mapping = 0;
    const auto start = Clock::now();
    for (int n = 0; n < kSample; ++n) {
        const int i = n * step;
        SBinary entryId{static_cast<ULONG>(store.ids[i].size()), store.ids[i].data()};
        Korvex::Mapi::Message message(&entryId, store.Ms());
        // The list belongs to this function, which frees it on the success path and on the failure
        // path alike.
        Korvex::Mail::TagIdList *ids = message.KorvexTagIds();

        // A second clock inside the first: the mapping is timed alone, and is also part of the
        // time per item.
        const auto mapStart = Clock::now();
        SPropValue keywords{};
        void *data = Korvex::Mapi::MapTagIdsToKeywordsProp(keywords, *ids, store.Ms());
        mapping += Seconds(mapStart);

        const std::vector<int> expected = TagsOfItem(i, store.tagCount);
        // The counts are compared first, so the loop below can't index past either list. Order
        // matters too, as the ids and names must come back in the order in which the item was
        // given its tags.
        bool right = data && ids->size() == expected.size() && keywords.Value.MVszW.cValues == expected.size();
        for (size_t j = 0; right && j < expected.size(); ++j) {
            right = (*ids)[j] == TagIdOf(expected[j]) && TagName(expected[j]) == keywords.Value.MVszW.lppszW[j];
        }
        // Freed only after the comparison, which still reads the strings in keywords.
        Korvex::Mapi::Memory::FreeBuffer(data);
        if (!right) {
            std::printf("item %d mapped wrong\n", i);
            Korvex::Mapi::KorvexMailItem::FreeTagIds(ids);
            return false;
        }
        std::vector<std::wstring> noNames;
        Korvex::Mail::MessageFlags flags;
        flags.FromString(i % 2 ? L"u" : L"rf");
        FILETIME modified{static_cast<DWORD>(i), 0x01D00000};
        // Hands back the ids just read. Items 0, 10 and so on up to 990 are read again in the
        // larger run and checked against the same tags, so their set must not change here.
        message.Update(*ids, noNames, 1000 + i, flags, modified, nullptr);
        Korvex::Mapi::KorvexMailItem::FreeTagIds(ids);
    }
    timing.perItem = Seconds(start) * 1e6 / kSample;
    timing.mapping = mapping * 1e6 / kSample;
    return true;
}

// Microseconds of the fixed part of one mapping: the switch read and the tags folder opened by name.
double FixedPart(Store &store)
{
    const auto start = Clock::now();
    for (int n = 0; n < kRawReads; ++n) {
        // Called for its cost alone. The figure helps to read the mapping time but doesn't enter
        // the verdict.
        Korvex::Mapi::TagSyncEnabled();
        ComPtr<IMAPIFolder> folder(Korvex::Mapi::GetTagFolder(store.Ms()));
    }
    return Seconds(start) * 1e6 / kRawReads;
}

// Microseconds per raw read of the whole tag table, with the columns the mapping reads.
double RawTagRead(Store &store)
{
    // The tags of the named properties are known only at run time, so they are worked out here,
    // before the clock starts.
    const ULONG columnTags[] = {NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, store.props), PR_DISPLAY_NAME_W,
                                NAMED_PROP(NamedProps::PR_KORVEX_ID_LOCAL, PT_LONG, store.props)};
    SizedSPropTagArray(3, columns) = {3, {columnTags[0], columnTags[1], columnTags[2]}};
    const auto start = Clock::now();
    for (int n = 0; n < kRawReads; ++n) {
        ComPtr<IMAPITable> table;
        ULONG count = 0;
        LPSRowSet rows = nullptr;
        // Opens a new table in each pass, so the cost of opening it is part of every read.
        if (FAILED(store.tags->GetContentsTable(MAPI_UNICODE | MAPI_ASSOCIATED, table.Put())) ||
            FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
            FAILED(table->GetRowCount(0, &count)) || FAILED(table->QueryRows(static_cast<LONG>(count), 0, &rows)) ||
            !rows || rows->cRows != static_cast<ULONG>(store.tagCount)) {
            std::printf("the raw read of the tag table failed\n");
            FreeProws(rows);
            return -1;
        }
        FreeProws(rows);
    }
    return Seconds(start) * 1e6 / kRawReads;
}

bool OpenStore(Store &store, const std::filesystem::path &path)
{
    store.logon = KvxPstTest::Provider::Open(path);
    if (FAILED(store.logon.hr)) {
        std::printf("logon failed\n");
        return false;
    }
    // The mapping has to be set for this store before it can be fetched on the next line.
    Korvex::Mapi::NamedPropsManager::SetNamedProps(store.Ms());
    store.props = Korvex::Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store.Ms());
    LPSPropValue ipm = nullptr;
    ULONG type = 0;
    if (!store.props || FAILED(HrGetOneProp(store.Ms(), PR_IPM_SUBTREE_ENTRYID, &ipm))) {
        return false;
    }
    store.Ms()->OpenEntry(ipm->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipm->Value.bin.lpb), nullptr, MAPI_MODIFY,
                          &type, reinterpret_cast<LPUNKNOWN *>(store.folder.Put()));
    MAPIFreeBuffer(ipm);
    // The folder pointer itself tells whether OpenEntry succeeded.
    return static_cast<bool>(store.folder);
}

// One tag count: the round trip at each store size; 0 when both goals are met.
int RunTags(int tagCount)
{
    // Each tag count gets a directory and store of its own. The directory is declared first, so
    // the store is closed before it goes.
    Korvex::Test::TempDir dir;
    Store store;
    store.tagCount = tagCount;
    if (!OpenStore(store, dir / L"bench.kdb") || !AddTags(store)) {
        std::printf("the store with %d tags could not be made\n", tagCount);
        return 1;
    }
    int result = 0;
    double first = 0;
    for (const int size : kSizes) {
        const auto made = Clock::now();
        if (!AddMessages(store, size)) {
            return 1;
        }
        const double making = Seconds(made);
        Timing timing;
        if (!RoundTrip(store, timing)) {
            return 1;
        }
        // Read in the same pass as the mapping, at the same store size, so both figures come from
        // like conditions.
        const double raw = RawTagRead(store);
        // Covers the -1 of a failed read and keeps the division below away from zero.
        if (raw <= 0) {
            return 1;
        }
        const double fixed = FixedPart(store);
        const double mapRatio = timing.mapping / raw;
        std::printf("%d tags, %d messages (made in %.1f s): per item %.1f us; mapping %.1f us (of it switch read + "
                    "tags folder open %.1f us), raw tag table read %.1f us, ratio %.2f (%s)\n",
                    tagCount, size, making, timing.perItem, timing.mapping, fixed, raw, mapRatio,
                    mapRatio <= 2 ? "within 2x" : "NOT WITHIN 2x");
        if (mapRatio > 2) {
            // Notes the miss and carries on, so the remaining size is still measured and printed.
            result = 2;
        }
        // Set by the 1,000 message pass and then kept as the base for the ratio.
        first = first ? first : timing.perItem;
        if (size == kSizes[1]) {
            // 400 us growing to 560 us gives 1.40 and counts as flat; 1.50 already fails, whereas
            // the mapping limit lets exactly 2 pass.
            const double ratio = timing.perItem / first;
            std::printf("%d tags, per item ratio 10k/1k: %.2f (%s)\n", tagCount, ratio, ratio < 1.5 ? "flat" : "NOT FLAT");
            if (ratio >= 1.5) {
                result = 2;
            }
        }
    }
    return result;
}

}  // namespace

int wmain()
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    int result = 0;
    for (const int tagCount : kTagCounts) {
        const int one = RunTags(tagCount);
        // Keeps the first result that isn't 0, so a later tag count that passes can't hide an
        // earlier miss.
        result = result ? result : one;
        // RunTags has closed its store by now. The named property mappings are dropped before the
        // next store sets up its own.
        Korvex::Mapi::NamedPropsManager::Cleanup();
    }
    MAPIUninitialize();
    return result;
}

// Appt::FindApptsWithMatchingUid with 3 matching appointments in calendars of 1,000, 10,000 and
// 100,000 appointments, against a raw Restrict + QueryRows of the same restriction in the same
// run. The store answers the restriction from its index, so the cost per search must stay flat
// (within 2x from 1k to 100k).
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Mapi/Appt.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/UidMapper.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Mapi::NAMED_PROP;
using Korvex::Mapi::NamedProps;
using KvxPlatform::ComPtr;

// The sizes must rise: the calendar is only ever added to, so each size is reached by topping up
// the one before, and the last size gives the figure that is compared with the first.
constexpr int kSizes[] = {1000, 10000, 100000};
constexpr int kSearches = 50;

// Builds a 56-byte global object id. The fixed 16-byte head is followed by a date whose day is
// byte 19, and n goes into bytes 40 to 43, low byte first: 1000 gives E8 03 00 00. With day 0 the
// date is all zeros, which is the clean form that the occurrences of one meeting share.
std::vector<BYTE> Uid(int n, BYTE day)
{
    std::vector<BYTE> id(56, 0);
    const BYTE head[] = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00, 0x74, 0xC5, 0xB7, 0x10, 0x1A, 0x82, 0xE0, 0x08};
    std::copy(std::begin(head), std::end(head), id.begin());
    id[19] = day;
    for (int i = 0; i < 4; ++i) {
        id[40 + i] = static_cast<BYTE>(n >> (8 * i));
    }
    return id;
}

// Note the order of the ids: the first goes into the clean property, which the searches match on,
// and the second into the full one. A swap would still save the message, but the three occurrences
// would no longer share a clean id.
bool Add(IMAPIFolder *folder, NamedProps *props, const std::vector<BYTE> &instance, const std::vector<BYTE> &global)
{
    SPropValue values[3]{};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Appointment");
    values[1].ulPropTag = NAMED_PROP(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY, props);
    // The property value only points into the vector, so both vectors have to stay alive and
    // unchanged until SetProps returns.
    values[1].Value.bin = {static_cast<ULONG>(instance.size()), const_cast<BYTE *>(instance.data())};
    values[2].ulPropTag = NAMED_PROP(NamedProps::PidLidGlobalObjectId, PT_BINARY, props);
    values[2].Value.bin = {static_cast<ULONG>(global.size()), const_cast<BYTE *>(global.data())};
    ComPtr<IMessage> message;
    // The chain stops at the first failure. SaveChanges comes last because a new message is not
    // part of the folder's contents until it is saved.
    return SUCCEEDED(folder->CreateMessage(nullptr, 0, message.Put())) && SUCCEEDED(message->SetProps(3, values, nullptr)) &&
           SUCCEEDED(message->SaveChanges(0));
}

// Microseconds per raw search of the restriction (columns and batches as the search reads them).
double RawSearch(IMAPIFolder *folder, NamedProps *props, SPropValue &value)
{
    const auto start = Clock::now();
    for (int i = 0; i < kSearches; ++i) {
        ComPtr<IMAPITable> table;
        folder->GetContentsTable(MAPI_UNICODE, table.Put());
        SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, NAMED_PROP(NamedProps::PidLidGlobalObjectId, PT_BINARY, props)}};
        table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
        SRestriction res{};
        res.rt = RES_PROPERTY;
        // The tag comes from the value itself, so the column compared and the type of the value
        // cannot differ.
        res.res.resProperty = {RELOP_EQ, value.ulPropTag, &value};
        table->Restrict(&res, 0);
        // QueryRows moves the table's cursor forward, so the loop ends on an empty batch. With
        // three matches the first call returns 3 rows and the second returns none.
        for (;;) {
            LPSRowSet rows = nullptr;
            if (FAILED(table->QueryRows(100, 0, &rows)) || !rows || rows->cRows == 0) {
                FreeProws(rows);
                break;
            }
            FreeProws(rows);
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count() * 1e6 / kSearches;
}

double Search(IMAPIFolder *folder, NamedProps *props, SPropValue &value, bool &right)
{
    const auto start = Clock::now();
    for (int i = 0; i < kSearches; ++i) {
        // A new map for each search keeps the matches of an earlier round out of the count.
        Korvex::Mapi::UidMapper found;
        const HRESULT hr = Korvex::Mapi::Appt::FindApptsWithMatchingUid(props, folder, &value, found);
        size_t count = 0;
        for (const auto &entry : found) {
            (void)entry;
            ++count;
        }
        // Once false, the flag stays false, so a single bad round marks the whole size; the caller
        // has to start it as true.
        right = right && hr == S_OK && count == 3;
    }
    return std::chrono::duration<double>(Clock::now() - start).count() * 1e6 / kSearches;
}

}  // namespace

int wmain()
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    int result = 1;
    {
        // The block makes the folder and the logon release their MAPI objects before
        // MAPIUninitialize runs. The directory is declared first, so it is destroyed after the
        // store that lives in it.
        Korvex::Test::TempDir dir;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
        if (FAILED(logon.hr)) {
            std::printf("logon failed\n");
            return 1;
        }
        Korvex::Mapi::NamedPropsManager::SetNamedProps(logon.store.Get());
        NamedProps *props = Korvex::Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(logon.store.Get());
        LPSPropValue ipm = nullptr;
        ULONG type = 0;
        ComPtr<IMAPIFolder> folder;
        HrGetOneProp(logon.store.Get(), PR_IPM_SUBTREE_ENTRYID, &ipm);
        logon.store->OpenEntry(ipm->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipm->Value.bin.lpb), nullptr, MAPI_MODIFY,
                               &type, reinterpret_cast<LPUNKNOWN *>(folder.Put()));
        MAPIFreeBuffer(ipm);

        // The number -1 becomes FF FF FF FF, which none of the other appointments can have, as
        // theirs run from 3 to 99,999.
        const std::vector<BYTE> meeting = Uid(-1, 0);
        bool ok = props != nullptr;
        // Three appointments with the same clean id and the days 1, 2 and 3 in the full id: these
        // are the 3 entries that each search has to find.
        for (BYTE day = 1; ok && day <= 3; ++day) {
            ok = Add(folder.Get(), props, meeting, Uid(-1, day));
        }
        SPropValue value{};
        value.ulPropTag = NAMED_PROP(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY, props);
        value.Value.bin = {static_cast<ULONG>(meeting.size()), const_cast<BYTE *>(meeting.data())};
        // Starts at 3 because the matching appointments count towards the size, and is kept
        // between sizes: 997 others make 1,000, then 9,000 more make 10,000.
        int made = 3;
        double first = 0;
        double last = 0;
        for (const int size : kSizes) {
            for (; ok && made < size; ++made) {
                const std::vector<BYTE> other = Uid(made, 0);
                ok = Add(folder.Get(), props, other, other);
            }
            if (!ok) {
                std::printf("the calendar could not be made\n");
                break;
            }
            bool right = true;
            const double search = Search(folder.Get(), props, value, right);
            const double raw = RawSearch(folder.Get(), props, value);
            std::printf("calendar of %d: search %.1f us, raw Restrict + QueryRows %.1f us%s\n", size, search, raw,
                        right ? "" : " (WRONG RESULT)");
            ok = right;
            first = first ? first : search;
            last = search;
        }
        if (ok) {
            const double ratio = first > 0 ? last / first : 0;
            std::printf("ratio 100k/1k: %.2f (%s)\n", ratio, ratio <= 2 ? "flat" : "NOT FLAT");
            // Exit code 0 means flat and 2 means too steep, while 1 stays for a run that could not
            // be finished or found the wrong entries. For example, 40 us growing to 70 us is 1.75
            // and passes; 90 us is 2.25 and fails.
            result = ratio <= 2 ? 0 : 2;
        }
        Korvex::Mapi::NamedPropsManager::Cleanup();
    }
    MAPIUninitialize();
    return result;
}

// The GAL wrappers against what they wrap, logging off, outside the BES edition:
// - every row of a 10,000-entry GAL read in batches of 100 through KorvexABContTable and from the
//   same contents table alone (goal: within 1.5x);
// - 1,000 GetProps of a GAL mail user through KorvexMailUser and on the inner mail user (goal:
//   within 3x).
// The best of three runs of each.
#include <windows.h>
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mapix.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "GalTestKit.h"
#include "Logging/KVXLogging.h"
#include "Mapi/Memory.h"
#include "Provider/KorvexABContTable.h"
#include "Provider/KorvexMailUser.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Korvex::Test::Gal;

constexpr int kEntries = 10000;
constexpr LONG kBatch = 100;
constexpr int kGetProps = 1000;
// The low word, 0x0003, is PT_LONG. The table declares this column, but the rows added in wmain
// give it no value.
constexpr ULONG kDisplayTypeEx = 0x39050003;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Seconds to read every row of the table from its start; false when a call fails or rows are missing.
bool ReadAll(IMAPITable *table, double &seconds)
{
    const Clock::time_point start = Clock::now();
    // The same table is read once per run, so each read has to go back to the first row; without
    // the seek a second run would start at the end and find nothing. The seek is part of the
    // measured time.
    if (FAILED(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) {
        return false;
    }
    int read = 0;
    for (;;) {
        LPSRowSet rows = nullptr;
        if (FAILED(table->QueryRows(kBatch, 0, &rows)) || !rows) {
            return false;
        }
        // Copied out because the row set is freed before the count is tested.
        const ULONG got = rows->cRows;
        read += static_cast<int>(got);
        FreeProws(rows);
        // A successful call with no rows marks the end of the table. With full batches, 10,000
        // rows take 100 calls and one more that comes back empty.
        if (got == 0) {
            break;
        }
    }
    seconds = Seconds(start);
    // The total is checked so that a table which drops or repeats rows cannot pass with a time for
    // a different amount of work.
    return read == kEntries;
}

bool TimeGetProps(IMailUser *user, double &seconds)
{
    // The inner mail user built in wmain has four of these five properties and not 0x39FE. MAPI
    // reports a missing property as an error value with a warning result, which FAILED does not
    // count, so the loop carries on.
    SizedSPropTagArray(5, tags) = {
        5, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PROP_TAG(PT_UNICODE, 0x39FE), PR_ADDRTYPE_W, PR_DISPLAY_TYPE}};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kGetProps; ++i) {
        ULONG count = 0;
        LPSPropValue values = nullptr;
        if (FAILED(user->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values))) {
            return false;
        }
        MAPIFreeBuffer(values);
    }
    seconds = Seconds(start);
    return true;
}

// The best of three pairs of runs; ratio is through / direct.
template <class Run>
bool BestOfThree(Run run, double &direct, double &through)
{
    direct = through = 0;
    for (int i = 0; i < 3; ++i) {
        double d = 0;
        double t = 0;
        // Direct and wrapped runs alternate, so a slow spell of the machine tends to touch both
        // sides. A failure ends the whole measurement at once, and the caller must then ignore
        // both figures.
        if (!run(false, d) || !run(true, t)) {
            return false;
        }
        // The first run is taken as it is, because a minimum against the starting 0 would stay 0.
        // Runs of 0.30, 0.25 and 0.28 s leave 0.25. Each side keeps its own best, so the two may
        // come from different rounds.
        direct = i == 0 ? d : std::min(direct, d);
        through = i == 0 ? t : std::min(through, t);
    }
    return true;
}

}  // namespace

// The exit code is 0 when both ratios meet their goals, 2 when one is over or a measurement
// failed, and 1 when MAPI does not start or the property object cannot be made.
int wmain()
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return 1;
    }
    g_logger.EnableLogging(0);
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    int result = 2;
    {
        RowTable gal({PR_DISPLAY_TYPE, kDisplayTypeEx, PR_NORMALIZED_SUBJECT_W, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W,
                      PR_ENTRYID});
        for (int i = 0; i < kEntries; ++i) {
            const std::wstring n = std::to_wstring(i);
            // Every tenth entry is named as a room, which makes 1,000 rooms and 9,000 persons.
            const std::wstring name = i % 10 == 0 ? L"Room " + n + L" (Location)" : L"Person " + n;
            // Every fiftieth entry is a distribution list, 200 in all, and as 50 is a multiple of
            // 10 these also carry room names: entry 50 is "Room 50 (Location)". The entry id is 40
            // copies of the low byte of i, so ids repeat every 256 rows.
            gal.Add({Value::Long(PR_DISPLAY_TYPE, i % 50 == 0 ? DT_DISTLIST : DT_MAILUSER),
                     Value::Text(PR_NORMALIZED_SUBJECT_W, name), Value::Text(PR_DISPLAY_NAME_W, name),
                     Value::Text(PR_EMAIL_ADDRESS_W, L"person" + n + L"@example.test"),
                     Value::Bytes(PR_ENTRYID, std::vector<BYTE>(40, static_cast<BYTE>(i)))});
        }
        IMAPITable *plain = gal.View();
        // The wrapper gets a view of its own from the same table, apart from the plain one that is
        // timed directly.
        auto *wrapped = new Korvex::Store::KorvexABContTable(gal.View(), L"bench");
        wrapped->AddRef();
        double direct = 0;
        double through = 0;
        const bool tableOk = BestOfThree(
            [&](bool viaWrapper, double &seconds) { return ReadAll(viaWrapper ? wrapped : plain, seconds); }, direct,
            through);
        const double tableRatio = direct > 0 ? through / direct : 0;
        if (tableOk) {
            std::printf("%d GAL rows in batches of %d: contents table %.3f s, wrapper %.3f s, ratio %.2f (%s)\n",
                        kEntries, static_cast<int>(kBatch), direct, through, tableRatio,
                        tableRatio <= 1.5 ? "within 1.5x" : "OVER 1.5x");
        } else {
            // The mail user is still measured after this, but the exit code can no longer be 0.
            std::printf("the GAL rows could not be read\n");
        }
        wrapped->Release();
        plain->Release();

        // The inner mail user is a property object, as the contacts address book's entries are.
        GalSupport support;
        LPPROPDATA data = nullptr;
        if (FAILED(CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &data))) {
            std::printf("no property object\n");
            return 1;
        }
        SPropValue props[4]{};
        props[0].ulPropTag = PR_DISPLAY_NAME_W;
        props[0].Value.lpszW = const_cast<wchar_t *>(L"Kim Lee");
        props[1].ulPropTag = PR_EMAIL_ADDRESS_W;
        props[1].Value.lpszW = const_cast<wchar_t *>(L"kim@example.test");
        props[2].ulPropTag = PR_ADDRTYPE_W;
        props[2].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
        props[3].ulPropTag = PR_DISPLAY_TYPE;
        props[3].Value.l = DT_MAILUSER;
        data->SetProps(4, props, nullptr);
        // A mail user adds no methods to IMAPIProp.
        auto *inner = reinterpret_cast<IMailUser *>(static_cast<IMAPIProp *>(data));
        // A second reference beside the one CreateIProp returned; the latter is given back by the
        // inner->Release() at the end.
        inner->AddRef();
        auto *user = new Korvex::Store::KorvexMailUser(inner);
        user->AddRef();
        const bool userOk = BestOfThree(
            [&](bool viaWrapper, double &seconds) {
                return TimeGetProps(viaWrapper ? static_cast<IMailUser *>(user) : inner, seconds);
            },
            direct, through);
        const double userRatio = direct > 0 ? through / direct : 0;
        if (userOk) {
            std::printf("%d mail user GetProps: inner %.4f s, wrapper %.4f s, ratio %.2f (%s)\n", kGetProps, direct,
                        through, userRatio, userRatio <= 3 ? "within 3x" : "OVER 3x");
        } else {
            std::printf("the mail user could not be read\n");
        }
        user->Release();
        inner->Release();
        // The ratios count only when both measurements succeeded, since a failed one leaves
        // figures that mean nothing.
        result = tableOk && userOk && tableRatio <= 1.5 && userRatio <= 3 ? 0 : 2;
    }
    // Comes after the inner scope, so the table and the support object are destroyed while MAPI is
    // still initialised.
    MAPIUninitialize();
    return result;
}

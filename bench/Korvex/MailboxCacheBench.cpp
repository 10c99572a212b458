// The profile mailbox cache's load over profiles of 10, 100 and 250 delegate services against a
// raw loop over the service table that opens the same sections and reads the same values (the
// mailbox address, the store provider's section and its store entry id). Time per service must
// stay flat (within 1.5 times from the smallest to the largest profile).
//   rpc_mailbox_cache_bench [rounds]
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Mapi/Memory.h"
#include "Mapi/ProfileMailboxCache.h"
#include "ProfileServices.h"

namespace {

using Clock = std::chrono::steady_clock;
using KvxPlatform::ComPtr;

// MakeProfile writes the address under this tag and RawLoad reads it back, so both must use the
// same one.
constexpr ULONG kAddressTag = PROP_TAG(PT_UNICODE, 0x6650);
// MakeProfile and DeleteProfile remove whatever profile has this name, so it must not match one in
// real use.
constexpr wchar_t kProfile[] = L"KvxMailboxCacheBench";
const BYTE kStoreProviderUid[16] = {0xBE, 0x4A, 0x31, 0x10, 0x2A, 0x0B, 0xDC, 0x46,
                                    0xB4, 0xB2, 0x49, 0x2A, 0xEB, 0xB3, 0x84, 0xCB};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A store entry id as MAPI wraps it: a header, then the provider's own 40 bytes (flags, the
// provider's UID, a filler).
std::vector<BYTE> WrappedId(int index)
{
    // The result is 64 bytes: 24 of header, four zeros, the UID at offset 28 and 20 filler bytes
    // that hold the index. Indexes up to 249 fit in a byte, so each service gets a different id.
    std::vector<BYTE> id(24, 0x5A);
    std::vector<BYTE> own(40, static_cast<BYTE>(index));
    std::fill(own.begin(), own.begin() + 4, 0);
    memcpy(own.data() + 4, kStoreProviderUid, sizeof kStoreProviderUid);
    id.insert(id.end(), own.begin(), own.end());
    return id;
}

bool MakeProfile(int services)
{
    ComPtr<IProfAdmin> profiles;
    if (FAILED(MAPIAdminProfiles(0, profiles.Put()))) {
        return false;
    }
    // Clears the profile of the previous size or of an interrupted run, as creating a name that
    // exists fails. The result is ignored because usually there may be nothing to delete.
    profiles->DeleteProfile(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kProfile)), MAPI_UNICODE);
    // The parameter is typed LPTSTR whatever the string holds; MAPI_UNICODE tells MAPI that the
    // name is wide, so the cast and the flag belong together.
    if (FAILED(profiles->CreateProfile(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kProfile)), nullptr, 0,
                                       MAPI_UNICODE))) {
        return false;
    }
    Korvex::Test::ProfileServices admin(kProfile);
    if (!admin.Ready()) {
        return false;
    }
    for (int i = 0; i < services; ++i) {
        // Each service is written in two places: the address goes into its own section, the entry
        // id into the section of its store provider. Both walks have to open the two sections.
        const MAPIUID uid = admin.Add("KVMS_Secondary");
        const MAPIUID provider = admin.StoreProvider(uid);
        // The address is stored in mixed case, while Measure looks it up in capitals, so a look-up
        // succeeds only if case is ignored.
        const std::wstring address = L"User" + std::to_wstring(i) + L"@Example.test";
        if (FAILED(admin.SetText(uid, kAddressTag, address)) ||
            FAILED(admin.SetBinary(provider, PR_ENTRYID, WrappedId(i)))) {
            return false;
        }
    }
    return true;
}

void DeleteProfile()
{
    ComPtr<IProfAdmin> profiles;
    if (SUCCEEDED(MAPIAdminProfiles(0, profiles.Put()))) {
        profiles->DeleteProfile(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kProfile)), MAPI_UNICODE);
    }
}

// Returns an empty vector when the property is missing or can't be read, so callers need just one
// test.
std::vector<BYTE> ReadBinary(IMAPIProp *object, ULONG tag)
{
    std::vector<BYTE> bytes;
    LPSPropValue value = nullptr;
    if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value && value->ulPropTag == tag) {
        bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    }
    MAPIFreeBuffer(value);
    return bytes;
}

// The same walk without the cache: every delegate service's address and its store entry id.
size_t RawLoad()
{
    // Opens the profile, the services and the table anew on each call, so no object is carried
    // over from one round to the next.
    ComPtr<IProfAdmin> profiles;
    ComPtr<IMsgServiceAdmin> services;
    ComPtr<IMAPITable> table;
    if (FAILED(MAPIAdminProfiles(0, profiles.Put())) ||
        FAILED(profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kProfile)), nullptr, 0,
                                       MAPI_UNICODE, services.Put())) ||
        FAILED(services->GetMsgServiceTable(0, table.Put()))) {
        return 0;
    }
    // The column order fixes the indexes used below: v[0] is the service UID and v[1] its name.
    SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_UID, PR_SERVICE_NAME_A}};
    LPSRowSet rows = nullptr;
    if (FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        return 0;
    }
    size_t found = 0;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        // MAPI marks a column that a row lacks by changing its tag, so the tag is tested before
        // the string is read. The length test keeps the copy below within the UID.
        if (v[1].ulPropTag != PR_SERVICE_NAME_A || _stricmp(v[1].Value.lpszA, "KVMS_Secondary") != 0 ||
            v[0].Value.bin.cb != sizeof(MAPIUID)) {
            continue;
        }
        MAPIUID uid{};
        memcpy(&uid, v[0].Value.bin.lpb, sizeof uid);
        ComPtr<IProfSect> section;
        LPSPropValue address = nullptr;
        if (FAILED(services->OpenProfileSection(&uid, nullptr, MAPI_MODIFY, section.Put())) ||
            FAILED(HrGetOneProp(section.Get(), kAddressTag, &address))) {
            continue;
        }
        // Takes its copy before the buffer is freed. An empty result keeps the service out of the
        // count further down.
        const std::wstring lower = Korvex::Mapi::ProfileMailboxCache::LowerAddress(address->Value.lpszW);
        MAPIFreeBuffer(address);
        ComPtr<IProviderAdmin> providers;
        ComPtr<IMAPITable> providerTable;
        LPSRowSet providerRows = nullptr;
        SizedSPropTagArray(2, providerColumns) = {2, {PR_PROVIDER_UID, PR_RESOURCE_TYPE}};
        if (FAILED(services->AdminProviders(&uid, 0, providers.Put())) ||
            FAILED(providers->GetProviderTable(0, providerTable.Put())) ||
            FAILED(HrQueryAllRows(providerTable.Get(), reinterpret_cast<LPSPropTagArray>(&providerColumns), nullptr,
                                  nullptr, 0, &providerRows))) {
            continue;
        }
        for (ULONG p = 0; p < providerRows->cRows; ++p) {
            const SPropValue *pv = providerRows->aRow[p].lpProps;
            // A service may list providers of other kinds; just the store provider's section holds
            // the entry id that is wanted.
            if (pv[1].ulPropTag != PR_RESOURCE_TYPE || pv[1].Value.l != MAPI_STORE_PROVIDER) {
                continue;
            }
            MAPIUID providerUid{};
            memcpy(&providerUid, pv[0].Value.bin.lpb, sizeof providerUid);
            ComPtr<IProfSect> providerSection;
            if (SUCCEEDED(providers->OpenProfileSection(&providerUid, nullptr, MAPI_MODIFY, providerSection.Put())) &&
                !ReadBinary(providerSection.Get(), PR_ENTRYID).empty() && !lower.empty()) {
                ++found;
            }
            // Leaves after the first store provider, counted or not, so a service adds at most one
            // to found and the total can be compared with the number of services.
            break;
        }
        FreeProws(providerRows);
    }
    FreeProws(rows);
    return found;
}

struct Figures {
    int services = 0;
    double cachedUs = 0;
    double rawUs = 0;
};

// The best of the rounds for each walk, per service.
bool Measure(int services, int rounds, Figures &figures)
{
    figures.services = services;
    // A start value far above any real time, so the first round replaces it. The minimum is kept
    // because outside disturbance only makes a round slower.
    figures.cachedUs = figures.rawUs = 1e30;
    for (int round = 0; round < rounds; ++round) {
        // A new cache for each round, so that no round can profit from entries loaded by the one
        // before.
        Korvex::Mapi::ProfileMailboxCache cache;
        auto start = Clock::now();
        const bool loaded = cache.LoadPMC(kProfile, true);
        figures.cachedUs = std::min(figures.cachedUs, Seconds(start) * 1e6 / services);
        MAPIUID uid{};
        if (!loaded || FAILED(cache.GetServiceUIDFromPMC(kProfile, (L"USER" + std::to_wstring(services - 1) +
                                                                    L"@EXAMPLE.TEST").c_str(), uid))) {
            std::printf("the cache did not load the profile of %d services\n", services);
            return false;
        }
        start = Clock::now();
        const size_t found = RawLoad();
        figures.rawUs = std::min(figures.rawUs, Seconds(start) * 1e6 / services);
        // The same guard for the raw walk, which skips services it can't read and would then seem
        // cheaper than it is.
        if (found != static_cast<size_t>(services)) {
            std::printf("the raw walk found %u of %d services\n", static_cast<unsigned>(found), services);
            return false;
        }
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    // Five rounds by default. _wtoi gives 0 for text that is no number, and max turns that, or a
    // negative count, into one round, so the minimum is always taken over a real measurement.
    const int rounds = argc >= 2 ? std::max(1, _wtoi(argv[1])) : 5;
    if (FAILED(MAPIInitialize(nullptr))) {
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    int result = 0;
    std::vector<Figures> all;
    for (int services : {10, 100, 250}) {
        const auto made = Clock::now();
        Figures figures;
        // Failures break out of the loop instead of returning, so the profile is still deleted and
        // MAPI shut down below.
        if (!MakeProfile(services)) {
            std::printf("the profile of %d services could not be made\n", services);
            result = 1;
            break;
        }
        std::printf("profile of %d services made in %.1f s\n", services, Seconds(made));
        if (!Measure(services, rounds, figures)) {
            result = 1;
            break;
        }
        std::printf("  %3d services: LoadPMC %8.1f us per service, raw walk %8.1f us per service (ratio %.2f)\n",
                    services, figures.cachedUs, figures.rawUs, figures.cachedUs / figures.rawUs);
        all.push_back(figures);
    }
    DeleteProfile();
    // Judged only when all three sizes were measured; after a failure the result stays 1.
    if (result == 0 && all.size() == 3) {
        // Takes the extremes of all three sizes, so a bump in the middle counts too: 100, 160 and
        // 110 us give 1.60 and exit code 2. The ratio to the raw walk is printed but not judged.
        const double low = std::min({all[0].cachedUs, all[1].cachedUs, all[2].cachedUs});
        const double high = std::max({all[0].cachedUs, all[1].cachedUs, all[2].cachedUs});
        const double spread = high / low;
        std::printf("LoadPMC per service from 10 to 250 services: %.2f times (%s)\n", spread,
                    spread <= 1.5 ? "flat, within 1.5" : "ABOVE 1.5");
        result = spread <= 1.5 ? 0 : 2;
    }
    MAPIUninitialize();
    return result;
}

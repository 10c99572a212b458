// The profile mailbox cache over a profile holding delegate and embedded services whose store
// providers' sections carry store entry ids wrapped by MAPI around crafted provider ids.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KeeperStoreTest.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Memory.h"
#include "Mapi/ProfileMailboxCache.h"
#include "ProfileServices.h"
#include "TestSeed.h"

namespace Korvex::Test::ProfileMailboxCacheTest {
namespace {

using Mapi::ProfileMailboxCache;
using Bytes = std::vector<BYTE>;

constexpr ULONG kAddressTag = PROP_TAG(PT_UNICODE, 0x6650);
const BYTE kProviderUid[16] = {0xBE, 0x4A, 0x31, 0x10, 0x2A, 0x0B, 0xDC, 0x46,
                               0xB4, 0xB2, 0x49, 0x2A, 0xEB, 0xB3, 0x84, 0xCB};

// The provider's own id: flags, the store provider's UID, then a filler to the length; an
// embedded one carries its parent's provider section UID at offset 36.
Bytes OwnId(size_t length, BYTE filler, const MAPIUID *parent = nullptr)
{
    Bytes id(length, filler);
    std::fill(id.begin(), id.begin() + 4, 0);
    memcpy(id.data() + 4, kProviderUid, 16);
    if (parent && length >= 52) {
        memcpy(id.data() + 36, parent, 16);
    }
    return id;
}

class ProfileMailboxCacheTest : public KeeperStoreTest {
protected:
    struct Service {
        MAPIUID uid{};
        MAPIUID provider{};
        Bytes storeEid;
    };

    void SetUp() override
    {
        KeeperStoreTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_services = std::make_unique<ProfileServices>(kProfileW);
        ASSERT_TRUE(m_services->Ready());
    }
    void TearDown() override
    {
        m_services.reset();
        KeeperStoreTest::TearDown();
    }

    Bytes Wrapped(const Bytes &own)
    {
        ULONG cb = 0;
        LPENTRYID wrapped = nullptr;
        EXPECT_EQ(S_OK, m_support->WrapStoreEntryID(static_cast<ULONG>(own.size()),
                                                    reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(own.data())), &cb,
                                                    &wrapped));
        const BYTE *bytes = reinterpret_cast<const BYTE *>(wrapped);
        Bytes result(bytes, bytes + cb);
        MAPIFreeBuffer(wrapped);
        return result;
    }

    // A service for the address whose store provider's section holds the wrapped own id.
    Service Add(const char *kind, const wchar_t *address, const Bytes &own)
    {
        Service service;
        service.uid = m_services->Add(kind);
        service.provider = m_services->StoreProvider(service.uid);
        if (address) {
            EXPECT_EQ(S_OK, m_services->SetText(service.uid, kAddressTag, address));
        }
        service.storeEid = Wrapped(own);
        EXPECT_EQ(S_OK, m_services->SetBinary(service.provider, PR_ENTRYID, service.storeEid));
        return service;
    }
    Service Delegate(const wchar_t *address, BYTE filler) { return Add("KVMS_Secondary", address, OwnId(40, filler)); }
    Service Embedded(const wchar_t *address, const MAPIUID &parentProvider)
    {
        return Add("KVMS_Embedded", address, OwnId(68, 0xEE, &parentProvider));
    }

    bool Find(ProfileMailboxCache &cache, const wchar_t *address, Bytes &eid, bool &embedded)
    {
        SBinary found{};
        const bool ok = cache.GetMailboxEidForUser(kProfileW, address, found, embedded);
        eid.assign(found.lpb, found.lpb + found.cb);
        Mapi::Memory::FreeBuffer(found.lpb);
        return ok;
    }
    bool HasService(const MAPIUID &uid) { return static_cast<bool>(m_services->Section(uid)) && Listed(uid); }
    bool Listed(const MAPIUID &uid) { return m_services->Listed(uid); }

    std::unique_ptr<ProfileServices> m_services;
};

TEST(ProfileMailboxCacheAddresses, OnlyAToZAreLowered)
{
    EXPECT_EQ(L"anna@example.test", ProfileMailboxCache::LowerAddress(L"Anna@EXAMPLE.test"));
    EXPECT_EQ(L"\u00c4nna@\u0130x.test", ProfileMailboxCache::LowerAddress(L"\u00c4NNA@\u0130X.test"));
    EXPECT_EQ(L"", ProfileMailboxCache::LowerAddress(nullptr));
    EXPECT_EQ(L"09@[]_", ProfileMailboxCache::LowerAddress(L"09@[]_"));
}

TEST_F(ProfileMailboxCacheTest, DelegatesAndEmbeddedStoresAreFoundByAddress)
{
    const Service anna = Delegate(L"Anna@Example.test", 0xA1);
    const Service bob = Delegate(L"bob@example.test", 0xB1);
    const Service shared = Embedded(L"shared@example.test", anna.provider);
    ProfileMailboxCache cache;
    Bytes eid;
    bool embedded = true;
    ASSERT_TRUE(Find(cache, L"ANNA@EXAMPLE.TEST", eid, embedded));
    EXPECT_EQ(anna.storeEid, eid);
    EXPECT_FALSE(embedded);
    ASSERT_TRUE(Find(cache, L"shared@example.test", eid, embedded));
    EXPECT_EQ(shared.storeEid, eid);
    EXPECT_TRUE(embedded);
    EXPECT_FALSE(Find(cache, L"carol@example.test", eid, embedded));
    EXPECT_TRUE(eid.empty());

    MAPIUID uid{};
    EXPECT_EQ(S_OK, cache.GetServiceUIDFromPMC(kProfileW, L"BOB@example.test", uid));
    EXPECT_EQ(UidBytes(bob.uid), UidBytes(uid));
    EXPECT_EQ(MAPI_E_NOT_FOUND, cache.GetServiceUIDFromPMC(kProfileW, L"carol@example.test", uid));

    EXPECT_TRUE(cache.PMCStoreHasEmbeddedStores(kProfileW, anna.storeEid));
    EXPECT_FALSE(cache.PMCStoreHasEmbeddedStores(kProfileW, bob.storeEid));
    Bytes parent;
    ULONG count = 9;
    ASSERT_EQ(S_OK, cache.PMCGetParentStoreDetails(kProfileW, shared.storeEid, parent, count));
    EXPECT_EQ(anna.storeEid, parent);
    EXPECT_EQ(1u, count);

    // Fresh maps answer without looking at the profile again.
    ASSERT_EQ(S_OK, m_services->Remove(bob.uid));
    ASSERT_TRUE(Find(cache, L"bob@example.test", eid, embedded));
    EXPECT_EQ(bob.storeEid, eid);
    EXPECT_TRUE(cache.LoadPMC(kProfileW, false));
    // A forced load, a reset or another profile name reads it again.
    EXPECT_TRUE(cache.LoadPMC(kProfileW, true));
    EXPECT_EQ(MAPI_E_NOT_FOUND, cache.GetServiceUIDFromPMC(kProfileW, L"bob@example.test", uid));
}

TEST_F(ProfileMailboxCacheTest, StaleMapsAreLoadedAgain)
{
    const Service anna = Delegate(L"anna@example.test", 0xA1);
    ProfileMailboxCache cache(-1);
    Bytes eid;
    bool embedded = false;
    ASSERT_TRUE(Find(cache, L"anna@example.test", eid, embedded));
    ASSERT_EQ(S_OK, m_services->Remove(anna.uid));
    EXPECT_FALSE(Find(cache, L"anna@example.test", eid, embedded));
    // Nothing to cache: the load fails, and so does every lookup.
    EXPECT_FALSE(cache.LoadPMC(kProfileW, false));
    cache.ResetPMC();
    EXPECT_FALSE(cache.LoadPMC(kProfileW, false));
}

TEST_F(ProfileMailboxCacheTest, TheFirstOfTwoServicesOfAnAddressWinsAndCapitalsOutsideAsciiStay)
{
    const Service first = Delegate(L"dup@example.test", 0x01);
    Delegate(L"DUP@example.test", 0x02);
    const Service upper = Delegate(L"\u00c4NNA@example.test", 0x03);
    Delegate(L"", 0x04);
    Add("KVMS_Secondary", nullptr, OwnId(40, 0x05));
    ProfileMailboxCache cache;
    Bytes eid;
    bool embedded = false;
    ASSERT_TRUE(Find(cache, L"Dup@Example.Test", eid, embedded));
    EXPECT_EQ(first.storeEid, eid);
    EXPECT_FALSE(Find(cache, L"\u00e4nna@example.test", eid, embedded));
    ASSERT_TRUE(Find(cache, L"\u00c4nna@EXAMPLE.test", eid, embedded));
    EXPECT_EQ(upper.storeEid, eid);
    EXPECT_TRUE(Find(cache, L"", eid, embedded));
}

TEST_F(ProfileMailboxCacheTest, AnOrphanIsRemovedOnlyAfterACompleteLoad)
{
    const MAPIUID parentPlaceholder{};
    const Service shared = Embedded(L"shared@example.test", parentPlaceholder);
    const Service broken = Delegate(L"broken@example.test", 0xBB);
    ASSERT_EQ(S_OK, m_services->RemoveStoreProvider(broken.uid));
    const Service anna = Delegate(L"anna@example.test", 0xA1);
    ASSERT_EQ(S_OK, m_services->SetBinary(m_services->StoreProvider(shared.uid), PR_ENTRYID,
                                          Wrapped(OwnId(68, 0xEE, &anna.provider))));
    ProfileMailboxCache cache;
    Bytes eid;
    bool embedded = false;
    // The load stops at the broken service, before the parent: nothing proves the parent gone.
    EXPECT_FALSE(cache.LoadPMC(kProfileW, false));
    EXPECT_FALSE(Find(cache, L"shared@example.test", eid, embedded));
    EXPECT_TRUE(HasService(shared.uid));

    ASSERT_EQ(S_OK, m_services->Remove(broken.uid));
    ASSERT_EQ(S_OK, m_services->Remove(anna.uid));
    EXPECT_FALSE(Find(cache, L"shared@example.test", eid, embedded));
    EXPECT_TRUE(embedded);
    EXPECT_FALSE(Listed(shared.uid));
}

TEST_F(ProfileMailboxCacheTest, EntryIdsThatAreNoEmbeddedStoresAreRefused)
{
    const Service anna = Delegate(L"anna@example.test", 0xA1);
    const Service odd = Add("KVMS_Embedded", L"odd@example.test", OwnId(67, 0xEE, &anna.provider));
    const Service unwrapped = Add("KVMS_Secondary", L"plain@example.test", Bytes(30, 0x33));
    ProfileMailboxCache cache;
    Bytes eid;
    bool embedded = true;
    // A store of another length is taken as a delegate store.
    ASSERT_TRUE(Find(cache, L"odd@example.test", eid, embedded));
    EXPECT_FALSE(embedded);
    ASSERT_TRUE(Find(cache, L"plain@example.test", eid, embedded));
    EXPECT_FALSE(embedded);
    Bytes parent;
    ULONG count = 5;
    struct Case {
        const char *what;
        Bytes id;
    };
    const Case cases[] = {
        {"empty", Bytes()},
        {"short", Bytes(3, 1)},
        {"not wrapped", Bytes(80, 0x44)},
        {"67 bytes", Wrapped(OwnId(67, 0xEE, &anna.provider))},
        {"69 bytes", Wrapped(OwnId(69, 0xEE, &anna.provider))},
        {"the UID at the start", Bytes(kProviderUid, kProviderUid + 16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, cache.PMCGetParentStoreDetails(kProfileW, c.id, parent, count));
        EXPECT_EQ(0u, count);
    }
    const MAPIUID stranger = {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};
    EXPECT_EQ(MAPI_E_NOT_FOUND,
              cache.PMCGetParentStoreDetails(kProfileW, Wrapped(OwnId(68, 0xEE, &stranger)), parent, count));
    (void)odd;
    (void)unwrapped;
}

// Ids cut, grown and bit-flipped around a valid embedded one give an answer or a clear error.
TEST_F(ProfileMailboxCacheTest, MangledEmbeddedIdsAreHandled)
{
    const Service anna = Delegate(L"anna@example.test", 0xA1);
    const Service shared = Embedded(L"shared@example.test", anna.provider);
    ProfileMailboxCache cache;
    std::mt19937 random(TestSeed(24));
    Bytes parent;
    ULONG count = 0;
    for (int round = 0; round < 200; ++round) {
        Bytes id = shared.storeEid;
        switch (random() % 3) {
        case 0:
            id.resize(random() % (id.size() + 1));
            break;
        case 1:
            id.resize(id.size() + random() % 8, static_cast<BYTE>(random()));
            break;
        default:
            id[random() % id.size()] ^= static_cast<BYTE>(1u << (random() % 8));
            break;
        }
        const HRESULT hr = cache.PMCGetParentStoreDetails(kProfileW, id, parent, count);
        EXPECT_TRUE(hr == S_OK || hr == MAPI_E_INVALID_ENTRYID || hr == MAPI_E_NOT_FOUND) << std::hex << hr;
        if (hr == S_OK) {
            EXPECT_EQ(anna.storeEid, parent);
            EXPECT_EQ(1u, count);
        }
    }
}

}  // namespace
}  // namespace Korvex::Test::ProfileMailboxCacheTest

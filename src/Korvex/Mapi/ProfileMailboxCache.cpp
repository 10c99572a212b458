#include "Mapi/ProfileMailboxCache.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapix.h>

#include <cstring>
#include <ctime>

#include "KorvexTrace.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Threading/AutoCriticalSection.h"

#ifndef MAPI_FORCE_ACCESS
#define MAPI_FORCE_ACCESS ((ULONG)0x00080000)
#endif

namespace Korvex::Mapi {

namespace {

using Util::AutoCriticalSection;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;
using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\ProfileMailboxCache.cpp";
const wchar_t kLoad[] = L"Korvex::Mapi::ProfileMailboxCache::LoadPMC";
const wchar_t kFind[] = L"Korvex::Mapi::ProfileMailboxCache::GetMailboxEidForUser";
const wchar_t kParent[] = L"Korvex::Mapi::ProfileMailboxCache::PMCGetParentStoreDetails";

#define KVX_PMC_COMMENT KVX_RPC_COMMENT(AreaMAPI, General)

// The mailbox address of a service's section, written by the configuration library.
constexpr ULONG kMailboxAddressTag = PROP_TAG(PT_UNICODE, 0x6650);
constexpr ULONG kStoreProviderType = 33;
// An embedded store's own entry id: its parent store's provider section UID at offset 36.
constexpr ULONG kEmbeddedIdLength = 68;
constexpr ULONG kParentUidOffset = 36;

// The store provider of the system's stores, by which its own id is found inside a wrapped one.
const MAPIUID kStoreProviderUid = {
    {0xBE, 0x4A, 0x31, 0x10, 0x2A, 0x0B, 0xDC, 0x46, 0xB4, 0xB2, 0x49, 0x2A, 0xEB, 0xB3, 0x84, 0xCB}};

LONGLONG NowSecs()
{
    return static_cast<LONGLONG>(_time64(nullptr));
}

ProfileMailboxCache::Bytes BinaryBytes(const SPropValue &value)
{
    return ProfileMailboxCache::Bytes(value.Value.bin.lpb, value.Value.bin.lpb + value.Value.bin.cb);
}

bool IsUid(const SPropValue &value, ULONG tag)
{
    return value.ulPropTag == tag && value.Value.bin.cb == sizeof(MAPIUID) && value.Value.bin.lpb;
}

// The own id inside a wrapped store entry id; false when the provider's UID is not in it.
bool Unwrap(const ProfileMailboxCache::Bytes &wrapped, ULONG &innerLength, const BYTE *&inner)
{
    ENTRYID *id = nullptr;
    innerLength = 0;
    const HRESULT hr = UnwrapStoreEntryID(static_cast<ULONG>(wrapped.size()), const_cast<BYTE *>(wrapped.data()),
                                          kStoreProviderUid, innerLength, id);
    inner = reinterpret_cast<const BYTE *>(id);
    return SUCCEEDED(hr) && inner;
}

HRESULT AdminServicesOf(const std::wstring &profile, ScopedInterface<IMsgServiceAdmin> &services, HRESULT &adminHr)
{
    ScopedInterface<IProfAdmin> profiles;
    adminHr = MAPIAdminProfiles(0, profiles.Out());
    if (FAILED(adminHr) || !profiles) {
        return FAILED(adminHr) ? adminHr : MAPI_E_CALL_FAILED;
    }
    adminHr = S_OK;
    const HRESULT hr = profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(profile.c_str())),
                                               nullptr, 0, MAPI_UNICODE, services.Out());
    return FAILED(hr) || !services ? (FAILED(hr) ? hr : MAPI_E_CALL_FAILED) : S_OK;
}

// The PR_ENTRYID of a provider's section; false (with its error lines) when missing.
bool ProviderEntryId(IMsgServiceAdmin *services, int index, const MAPIUID &service, ProfileMailboxCache::Bytes &uid,
                     ProfileMailboxCache::Bytes &entryId)
{
    ScopedInterface<IProviderAdmin> providers;
    MAPIUID serviceUid = service;
    HRESULT hr = services->AdminProviders(&serviceUid, 0, providers.Out());
    if (FAILED(hr) || !providers) {
        KVX_RPC_ERROR(kLoad)(L"index %d. AdminProviders() failed: %x", index, static_cast<unsigned>(hr));
        return false;
    }
    ScopedInterface<IMAPITable> table;
    hr = providers->GetProviderTable(0, table.Out());
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(kLoad)(L"index %d. could not extract provider table: %x", index, static_cast<unsigned>(hr));
        return false;
    }
    SPropValue type{};
    type.ulPropTag = PR_RESOURCE_TYPE;
    type.Value.l = kStoreProviderType;
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_RESOURCE_TYPE;
    restriction.res.resProperty.lpProp = &type;
    hr = table->Restrict(&restriction, 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kLoad)(L"index %d. could not restrict provider table: %x", index, static_cast<unsigned>(hr));
        return false;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kLoad)(L"index %d. could not set columns on the provider table: %x", index,
                             static_cast<unsigned>(hr));
        return false;
    }
    ULONG count = 0;
    if (FAILED(table->GetRowCount(0, &count)) || count != 1) {
        KVX_RPC_ERROR(kLoad)(L"provider table has %d entries, there should only be 1", static_cast<int>(count));
    }
    ScopedRowSet rows;
    hr = table->QueryRows(count ? static_cast<LONG>(count) : 1, 0, rows.Out());
    if (FAILED(hr) || !rows) {
        KVX_RPC_ERROR(kLoad)(L"index %d. IMAPITable::QueryRows failed on provider table: %x", index,
                             static_cast<unsigned>(hr));
        return false;
    }
    if (rows->cRows < 1 || rows->aRow[0].cValues < 1 || !IsUid(rows->aRow[0].lpProps[0], PR_PROVIDER_UID)) {
        KVX_RPC_ERROR(kLoad)(L"index %d. could not get the provider entry id", index);
        return false;
    }
    uid = BinaryBytes(rows->aRow[0].lpProps[0]);
    MAPIUID providerUid{};
    memcpy(&providerUid, uid.data(), sizeof providerUid);
    ScopedInterface<IProfSect> section;
    hr = providers->OpenProfileSection(&providerUid, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, section.Out());
    if (FAILED(hr) || !section) {
        KVX_RPC_ERROR(kLoad)(L"index %d. failed to open service profile section on the first message store provider: %x",
                             index, static_cast<unsigned>(hr));
        return false;
    }
    ScopedBuffer<SPropValue> value;
    hr = ReadOneProp(section.Get(), PR_ENTRYID, 0, value);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kLoad)(L"index %d. get props on the provider profile section failed: %x", index,
                             static_cast<unsigned>(hr));
        return false;
    }
    if (!value || value->ulPropTag != PR_ENTRYID || !value->Value.bin.lpb) {
        KVX_RPC_ERROR(kLoad)(L"index %d. could not get the provider entry id", index);
        return false;
    }
    entryId = BinaryBytes(*value.Get());
    return true;
}

// The store entry id of the provider section a UID names; false with the step's line.
bool SectionEntryId(IMsgServiceAdmin *services, const BYTE *uid, ProfileMailboxCache::Bytes &entryId)
{
    MAPIUID sectionUid{};
    memcpy(&sectionUid, uid, sizeof sectionUid);
    ScopedInterface<IProfSect> section;
    HRESULT hr = services->OpenProfileSection(&sectionUid, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, section.Out());
    if (FAILED(hr) || !section) {
        KVX_RPC_ERROR(kLoad)(L"Failed to open parent profile section: %x", static_cast<unsigned>(hr));
        return false;
    }
    ScopedBuffer<SPropValue> value;
    hr = ReadOneProp(section.Get(), PR_ENTRYID, 0, value);
    if (FAILED(hr) || !value || value->ulPropTag != PR_ENTRYID || !value->Value.bin.lpb) {
        KVX_RPC_ERROR(kLoad)(L"Failed to get parent store entryid: %x",
                             static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return false;
    }
    entryId = BinaryBytes(*value.Get());
    return true;
}

}  // namespace

ProfileMailboxCache::ProfileMailboxCache() : ProfileMailboxCache(kDefaultLifetimeSecs) {}

ProfileMailboxCache::ProfileMailboxCache(LONGLONG lifetimeSecs)
    : KorObj(static_cast<const void *>(this)), m_llLifetime(lifetimeSecs), m_llLoadTime(0)
{
    wchar_t text[32];
    swprintf(text, std::size(text), L"p:%p", static_cast<void *>(this));
    SetIdText(text);
}

std::wstring ProfileMailboxCache::LowerAddress(const wchar_t *address)
{
    std::wstring lower = address ? address : L"";
    for (wchar_t &c : lower) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return lower;
}

void ProfileMailboxCache::ResetPMC()
{
    AutoCriticalSection guard(m_cs);
    m_mapStoreIds.clear();
    m_mapServiceIds.clear();
    m_mapAddresses.clear();
    m_mapEmbedded.clear();
    m_wsProfile.clear();
    m_llLoadTime = 0;
}

bool ProfileMailboxCache::LoadPMC(const std::wstring &profile, bool force)
{
    return Load(profile, force) != LoadResult::Failed;
}

ProfileMailboxCache::LoadResult ProfileMailboxCache::Load(const std::wstring &profile, bool force)
{
    AutoCriticalSection guard(m_cs);
    if (force) {
        KVX_PMC_COMMENT(L"Forced cache reload. Reloading ...");
    } else if (NowSecs() - m_llLoadTime > m_llLifetime) {
        KVX_PMC_COMMENT(L"The cache is stale. Reloading ...");
    } else if (profile == m_wsProfile) {
        return LoadResult::Fresh;
    } else {
        KVX_PMC_COMMENT(L"The profile has changed. Reloading ...");
    }
    m_mapStoreIds.clear();
    m_mapServiceIds.clear();
    m_mapAddresses.clear();
    m_mapEmbedded.clear();
    if (!LoadServices(profile)) {
        return LoadResult::Failed;
    }
    m_wsProfile = profile;
    m_llLoadTime = NowSecs();
    return LoadResult::Loaded;
}

bool ProfileMailboxCache::LoadServices(const std::wstring &profile)
{
    ScopedInterface<IMsgServiceAdmin> services;
    HRESULT adminHr = S_OK;
    HRESULT hr = AdminServicesOf(profile, services, adminHr);
    if (FAILED(adminHr)) {
        KVX_RPC_ERROR(kLoad)(L"Failed to retreive IProfAdmin interface. Error 0x%x", static_cast<unsigned>(adminHr));
        return false;
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kLoad)(L"Failed to retreive AdminServices interface for profile %ls. Error 0x%x",
                             profile.c_str(), static_cast<unsigned>(hr));
        return false;
    }
    ScopedInterface<IMAPITable> table;
    hr = services->GetMsgServiceTable(0, table.Out());
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(kLoad)(L"IMsgServiceAdmin::GetMsgServiceTable failed with error 0x%x", static_cast<unsigned>(hr));
        return false;
    }
    SPropValue names[2] = {};
    SRestriction kinds[2] = {};
    const wchar_t *kindNames[2] = {L"KVMS_Secondary", L"KVMS_Embedded"};
    for (int i = 0; i < 2; ++i) {
        names[i].ulPropTag = PR_SERVICE_NAME_W;
        names[i].Value.lpszW = const_cast<wchar_t *>(kindNames[i]);
        kinds[i].rt = RES_CONTENT;
        kinds[i].res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
        kinds[i].res.resContent.ulPropTag = PR_SERVICE_NAME_W;
        kinds[i].res.resContent.lpProp = &names[i];
    }
    SRestriction either{};
    either.rt = RES_OR;
    either.res.resOr.cRes = 2;
    either.res.resOr.lpRes = kinds;
    hr = table->Restrict(&either, 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kLoad)(L" could not restrict the table: %x", static_cast<unsigned>(hr));
        return false;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_SERVICE_UID}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kLoad)(L"could not set columns on the table: %x", static_cast<unsigned>(hr));
        return false;
    }
    ULONG count = 0;
    hr = table->GetRowCount(0, &count);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kLoad)(L" Could not get the row count of the services table: %x", static_cast<unsigned>(hr));
        return false;
    }
    KVX_PMC_COMMENT(L"services table has %d entries", static_cast<int>(count));
    if (count == 0) {
        KVX_PMC_COMMENT(L"no entries in the service table after the restriction");
        return false;
    }
    ScopedRowSet rows;
    hr = table->QueryRows(static_cast<LONG>(count), 0, rows.Out());
    if (FAILED(hr) || !rows) {
        KVX_RPC_ERROR(kLoad)(L"IMAPITable::QueryRows failed on Message service table. Error 0x%x",
                             static_cast<unsigned>(hr));
        return false;
    }
    for (ULONG row = 0; row < rows->cRows; ++row) {
        const int index = static_cast<int>(row);
        if (rows->aRow[row].cValues < 1 || !IsUid(rows->aRow[row].lpProps[0], PR_SERVICE_UID)) {
            continue;
        }
        const Bytes serviceUid = BinaryBytes(rows->aRow[row].lpProps[0]);
        MAPIUID uid{};
        memcpy(&uid, serviceUid.data(), sizeof uid);
        ScopedInterface<IProfSect> section;
        hr = services->OpenProfileSection(&uid, nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, section.Out());
        if (FAILED(hr) || !section) {
            KVX_RPC_ERROR(kLoad)(L"index %d. failed to open service profile section...skipping: %x", index,
                                 static_cast<unsigned>(hr));
            continue;
        }
        ScopedBuffer<SPropValue> address;
        hr = ReadOneProp(section.Get(), kMailboxAddressTag, MAPI_UNICODE, address);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(kLoad)(L"index %d. get props on the profile section failed: %x", index,
                                 static_cast<unsigned>(hr));
            continue;
        }
        if (!address || address->ulPropTag != kMailboxAddressTag || !address->Value.lpszW) {
            KVX_RPC_ERROR(kLoad)(L"index %d. could not get the delegate email address", index);
            continue;
        }
        const std::wstring lower = LowerAddress(address->Value.lpszW);
        Bytes providerUid;
        Bytes storeEid;
        if (!ProviderEntryId(services.Get(), index, uid, providerUid, storeEid)) {
            return false;
        }
        ULONG innerLength = 0;
        const BYTE *inner = nullptr;
        if (Unwrap(storeEid, innerLength, inner)) {
            if (innerLength == kEmbeddedIdLength) {
                Bytes parentEid;
                if (SectionEntryId(services.Get(), inner + kParentUidOffset, parentEid)) {
                    m_mapEmbedded.emplace(parentEid, providerUid);
                }
            } else {
                KVX_RPC_ERROR(kLoad)(L"Embedded store entryid is invalid, cbEntryID: %d", static_cast<int>(innerLength));
            }
        }
        // The first service of an address wins.
        m_mapStoreIds.emplace(lower, storeEid);
        m_mapServiceIds.emplace(lower, serviceUid);
        m_mapAddresses.emplace(providerUid, lower);
    }
    return true;
}

bool ProfileMailboxCache::ParentOfEmbedded(const Bytes &wrapped, Bytes &parentUid)
{
    ULONG innerLength = 0;
    const BYTE *inner = nullptr;
    if (!Unwrap(wrapped, innerLength, inner)) {
        return false;
    }
    if (innerLength != kEmbeddedIdLength) {
        KVX_RPC_ERROR(kFind)(L"Embedded store entryid is invalid, cbEntryID: %d", static_cast<int>(innerLength));
        return false;
    }
    parentUid.assign(inner + kParentUidOffset, inner + kParentUidOffset + sizeof(MAPIUID));
    return true;
}

// The address's store is embedded and its parent is not among the cached stores.
bool ProfileMailboxCache::Orphaned(const std::wstring &address) const
{
    const auto store = m_mapStoreIds.find(address);
    Bytes parent;
    return store != m_mapStoreIds.end() && ParentOfEmbedded(store->second, parent) &&
           m_mapAddresses.find(parent) == m_mapAddresses.end();
}

void ProfileMailboxCache::DeleteService(const std::wstring &address)
{
    const auto service = m_mapServiceIds.find(address);
    if (service == m_mapServiceIds.end() || service->second.size() != sizeof(MAPIUID)) {
        KVX_RPC_ERROR(kFind)(L"Failed to find service UID for %s", address.c_str());
        return;
    }
    ScopedInterface<IMsgServiceAdmin> services;
    HRESULT adminHr = S_OK;
    HRESULT hr = AdminServicesOf(m_wsProfile, services, adminHr);
    if (FAILED(adminHr)) {
        KVX_RPC_ERROR(kFind)(L"MAPIAdminProfiles failed : 0x%x", static_cast<unsigned>(adminHr));
        return;
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kFind)(L"AdminServices failed : 0x%x", static_cast<unsigned>(hr));
        return;
    }
    MAPIUID uid{};
    memcpy(&uid, service->second.data(), sizeof uid);
    hr = services->DeleteMsgService(&uid);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kFind)(L"DeleteMsgService failed : 0x%x", static_cast<unsigned>(hr));
    }
}

bool ProfileMailboxCache::GetMailboxEidForUser(const std::wstring &profile, const wchar_t *address, SBinary &storeEid,
                                               bool &embedded)
{
    AutoCriticalSection guard(m_cs);
    embedded = false;
    storeEid.cb = 0;
    storeEid.lpb = nullptr;
    bool complete = Load(profile, false) == LoadResult::Loaded;
    const std::wstring lower = LowerAddress(address);
    auto found = m_mapStoreIds.find(lower);
    if (found == m_mapStoreIds.end()) {
        complete = Load(profile, true) == LoadResult::Loaded;
        found = m_mapStoreIds.find(lower);
        if (found == m_mapStoreIds.end()) {
            KVX_PMC_COMMENT(L"Failed to find user %s in profile", lower.c_str());
            return false;
        }
    }
    KVX_PMC_COMMENT(L"Found user %s in profile", lower.c_str());
    Bytes parent;
    embedded = ParentOfEmbedded(found->second, parent);
    if (embedded && Orphaned(lower)) {
        // Only maps loaded completely in this call may prove the parent gone.
        if (!complete) {
            complete = Load(profile, true) == LoadResult::Loaded;
            found = m_mapStoreIds.find(lower);
        }
        if (!complete || found == m_mapStoreIds.end()) {
            return false;
        }
        if (Orphaned(lower)) {
            KVX_RPC_ERROR(kFind)(L"Orphaned embedded store detected for : %s", lower.c_str());
            DeleteService(lower);
            return false;
        }
    }
    void *copy = nullptr;
    if (FAILED(Memory::AllocateBuffer(static_cast<ULONG>(found->second.size()), &copy)) || !copy) {
        return false;
    }
    memcpy(copy, found->second.data(), found->second.size());
    storeEid.cb = static_cast<ULONG>(found->second.size());
    storeEid.lpb = static_cast<BYTE *>(copy);
    return true;
}

HRESULT ProfileMailboxCache::GetServiceUIDFromPMC(const std::wstring &profile, const wchar_t *address, MAPIUID &uid)
{
    AutoCriticalSection guard(m_cs);
    Load(profile, false);
    const std::wstring lower = LowerAddress(address);
    auto found = m_mapServiceIds.find(lower);
    if (found == m_mapServiceIds.end()) {
        Load(profile, true);
        found = m_mapServiceIds.find(lower);
    }
    if (found == m_mapServiceIds.end() || found->second.size() < sizeof(MAPIUID)) {
        KVX_PMC_COMMENT(L"Failed to find user %s in profile", lower.c_str());
        return MAPI_E_NOT_FOUND;
    }
    KVX_PMC_COMMENT(L"Found user %s in profile", lower.c_str());
    memcpy(&uid, found->second.data(), sizeof uid);
    return S_OK;
}

bool ProfileMailboxCache::PMCStoreHasEmbeddedStores(const std::wstring &profile, const Bytes &storeEid)
{
    AutoCriticalSection guard(m_cs);
    Load(profile, true);
    return m_mapEmbedded.find(storeEid) != m_mapEmbedded.end();
}

HRESULT ProfileMailboxCache::PMCGetParentStoreDetails(const std::wstring &profile, const Bytes &embeddedEid,
                                                      Bytes &parentEid, ULONG &count)
{
    AutoCriticalSection guard(m_cs);
    count = 0;
    Load(profile, true);
    ULONG innerLength = 0;
    ENTRYID *inner = nullptr;
    const HRESULT hr = UnwrapStoreEntryID(static_cast<ULONG>(embeddedEid.size()),
                                          const_cast<BYTE *>(embeddedEid.data()), kStoreProviderUid, innerLength, inner);
    if (FAILED(hr) || !inner) {
        KVX_RPC_ERROR(kParent)(L"Failed to unwrap embedded store entryid, cbEntryID=%d: 0x%x",
                               static_cast<int>(embeddedEid.size()), static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_INVALID_ENTRYID;
    }
    if (innerLength != kEmbeddedIdLength) {
        KVX_RPC_ERROR(kParent)(L"Embedded store entryid is invalid, cbEntryID: %d", static_cast<int>(innerLength));
        return MAPI_E_INVALID_ENTRYID;
    }
    const BYTE *uid = reinterpret_cast<const BYTE *>(inner) + kParentUidOffset;
    const auto address = m_mapAddresses.find(Bytes(uid, uid + sizeof(MAPIUID)));
    if (address == m_mapAddresses.end()) {
        KVX_RPC_ERROR(kParent)(L"Failed to find parent store");
        return MAPI_E_NOT_FOUND;
    }
    const auto store = m_mapStoreIds.find(address->second);
    if (store == m_mapStoreIds.end()) {
        KVX_RPC_ERROR(kParent)(L"Failed to find parent EID");
        return MAPI_E_NOT_FOUND;
    }
    parentEid = store->second;
    count = static_cast<ULONG>(m_mapEmbedded.count(parentEid));
    return S_OK;
}

}  // namespace Korvex::Mapi

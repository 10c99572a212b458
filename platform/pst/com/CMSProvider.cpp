#include "CMSProvider.h"

#include "CMSLogon.h"
#include "CMsgStore.h"
#include "SearchTask.h"

#include "common/ComPtr.h"
#include "store/EntryId.h"
#include "store/PropCodec.h"
#include "store/StoreError.h"
#include "store/StorePassword.h"
#include "store/StoreRegistry.h"

#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mspst.h>

#include <objbase.h>

#include <cstring>

namespace KvxPst {

using KvxPlatform::ComPtr;

namespace {

constexpr ULONG kPstPathW = PROP_TAG(PT_UNICODE, PROP_ID(PR_PST_PATH));
const MAPIUID kPstProvider = {MSPST_UID_PROVIDER};

struct ProfileSettings {
    std::wstring path;
    std::wstring displayName;
    std::optional<std::string> password;  // remembered by the profile (PR_PST_REMEMBER_PW)
};

ProfileSettings ReadProfile(IMAPISupport *support, const KvxMapi::Allocators &alloc)
{
    ProfileSettings out;
    ComPtr<IProfSect> section;
    if (FAILED(support->OpenProfileSection(nullptr, MAPI_MODIFY, section.Put())) &&
        FAILED(support->OpenProfileSection(nullptr, 0, section.Put()))) {
        return out;
    }
    SizedSPropTagArray(4, tags) = {4, {kPstPathW, PR_PST_PATH, PR_DISPLAY_NAME_W, StorePassword::kSealedTag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (FAILED(section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values)) || !values) {
        return out;
    }
    std::unique_ptr<void, FREEBUFFER *> keep(values, alloc.free);
    if (count == 4) {
        if (values[0].ulPropTag == kPstPathW && values[0].Value.lpszW) {
            out.path = values[0].Value.lpszW;
        } else if (values[1].ulPropTag == PR_PST_PATH && values[1].Value.lpszA) {
            Cell c;
            if (SUCCEEDED(PropCodec::Encode(values[1], c))) {
                out.path = PropCodec::TextOf(c);
            }
        }
        if (values[2].ulPropTag == PR_DISPLAY_NAME_W && values[2].Value.lpszW) {
            out.displayName = values[2].Value.lpszW;
        }
        if (values[3].ulPropTag == StorePassword::kSealedTag) {
            out.password = StorePassword::Unseal({values[3].Value.bin.lpb, values[3].Value.bin.cb});
        }
    }
    return out;
}

// Keeps the store's entry id in its profile section, where MAPI takes the id its stores table
// shows and OpenMsgStore matches; a section that cannot be written leaves the logon as it is.
void RecordStoreEntryId(IMAPISupport *support, const std::vector<BYTE> &entryId)
{
    ComPtr<IProfSect> section;
    if (entryId.empty() || FAILED(support->OpenProfileSection(nullptr, MAPI_MODIFY, section.Put()))) {
        return;
    }
    SPropValue v{};
    v.ulPropTag = PR_ENTRYID;
    v.Value.bin.cb = static_cast<ULONG>(entryId.size());
    v.Value.bin.lpb = const_cast<BYTE *>(entryId.data());
    section->SetProps(1, &v, nullptr);
}

}  // namespace

void *CMSProvider::AnswerOther(REFIID riid)
{
    return riid == IID_IMAPIProviderShutdown ? static_cast<IMAPIProviderShutdown *>(this) : nullptr;
}

HRESULT CMSProvider::Shutdown(ULONG *lpulFlags)
{
    if (lpulFlags) {
        *lpulFlags = 0;
    }
    StoreRegistry::CheckpointAll();
    return S_OK;
}

HRESULT CMSProvider::Open(LPMAPISUP support, ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags, LPCIID lpInterface,
                          bool spooler, LPMSLOGON *lppMSLogon, LPMDB *lppMDB)
{
    if (!support || !lppMSLogon || !lppMDB || (cbEntryID && !lpEntryID)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMSLogon = nullptr;
    *lppMDB = nullptr;
    if (lpInterface && *lpInterface != IID_IMsgStore && *lpInterface != IID_IUnknown && *lpInterface != IID_IMAPIProp) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    return Guard([&]() -> HRESULT {
        ProfileSettings profile = ReadProfile(support, m_alloc);
        if (profile.path.empty() && cbEntryID) {
            if (auto path = EntryId::StorePath(cbEntryID, lpEntryID)) {
                profile.path = *path;
            } else {
                return MAPI_E_INVALID_ENTRYID;
            }
        }
        if (profile.path.empty()) {
            return MAPI_E_UNCONFIGURED;
        }
        MAPIUID newKey{};
        if (FAILED(support->NewUID(&newKey))) {
            GUID g;
            ::CoCreateGuid(&g);
            std::memcpy(&newKey, &g, sizeof(newKey));
        }
        auto session = std::make_shared<Session>();
        session->store = StoreRegistry::Open(profile.path, true, newKey,
                                             profile.displayName.empty() ? L"Personal Folders" : profile.displayName);
        // There is no prompt: a store with a password opens for a profile that remembers it.
        if (StorePassword::IsSet(*session->store) &&
            !(profile.password && StorePassword::Check(*session->store, *profile.password))) {
            return MAPI_E_LOGON_FAILED;
        }
        session->alloc = m_alloc;
        session->spooler = spooler;
        session->readOnly = !(ulFlags & MDB_WRITE);
        session->SetSupport(ComPtr<IMAPISupport>::Share(support));
        StoreIdentity &identity = session->identity;
        identity.key = session->store->Key();
        // The store reports the identifier its entry ids carry (the path follows it there), or
        // one the system gave the store itself; the profile's PR_MDB_PROVIDER is what MAPI's
        // stores table shows and changes neither.
        identity.provider = kPstProvider;
        if (auto stored = session->store->LoadProp(Store::kStoreOid, PROP_ID(PR_MDB_PROVIDER));
            stored && stored->bytes && stored->bytes->size() == sizeof(MAPIUID)) {
            std::memcpy(&identity.provider, stored->bytes->data(), sizeof(MAPIUID));
        }
        identity.supportMask = STORE_ENTRYID_UNIQUE | STORE_MODIFY_OK | STORE_CREATE_OK | STORE_ATTACH_OK |
                               STORE_OLE_OK | STORE_SUBMIT_OK | STORE_MV_PROPS_OK | STORE_RESTRICTION_OK |
                               STORE_SORT_OK | STORE_UNICODE_OK | STORE_ITEMPROC | STORE_RTF_OK | STORE_HTML_OK;
        // MAPI hands store entry ids out wrapped with the provider's module; inside, they carry
        // this provider's own identifier.
        auto raw = EntryId::Store(kPstProvider, session->store->Path().wstring());
        ULONG cbWrapped = 0;
        LPENTRYID wrapped = nullptr;
        if (SUCCEEDED(support->WrapStoreEntryID(static_cast<ULONG>(raw.size()), reinterpret_cast<LPENTRYID>(raw.data()),
                                                &cbWrapped, &wrapped)) &&
            wrapped) {
            const auto *p = reinterpret_cast<const BYTE *>(wrapped);
            identity.storeEntryId.assign(p, p + cbWrapped);
            m_alloc.free(wrapped);
        } else {
            identity.storeEntryId = raw;
        }
        RecordStoreEntryId(support, identity.storeEntryId);
        support->SetProviderUID(&identity.key, 0);

        ComPtr<CMsgStore> store(new CMsgStore(session));
        ComPtr<CMSLogon> logon(new CMSLogon(session));
        const HRESULT hr = store->QueryInterface(lpInterface ? *lpInterface : IID_IMsgStore, reinterpret_cast<void **>(lppMDB));
        if (FAILED(hr)) {
            return hr;
        }
        *lppMSLogon = logon.Detach();
        SearchTask::Resume(session);
        return S_OK;
    });
}

HRESULT CMSProvider::Logon(LPMAPISUP lpMAPISup, ULONG, LPTSTR, ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                           LPCIID lpInterface, ULONG *lpcbSpoolSecurity, LPBYTE *lppbSpoolSecurity,
                           LPMAPIERROR *lppMAPIError, LPMSLOGON *lppMSLogon, LPMDB *lppMDB)
{
    if (lpcbSpoolSecurity) {
        *lpcbSpoolSecurity = 0;
    }
    if (lppbSpoolSecurity) {
        *lppbSpoolSecurity = nullptr;
    }
    if (lppMAPIError) {
        *lppMAPIError = nullptr;
    }
    return Open(lpMAPISup, cbEntryID, lpEntryID, ulFlags, lpInterface, false, lppMSLogon, lppMDB);
}

HRESULT CMSProvider::SpoolerLogon(LPMAPISUP lpMAPISup, ULONG, LPTSTR, ULONG cbEntryID, LPENTRYID lpEntryID,
                                  ULONG ulFlags, LPCIID lpInterface, ULONG, LPBYTE, LPMAPIERROR *lppMAPIError,
                                  LPMSLOGON *lppMSLogon, LPMDB *lppMDB)
{
    if (lppMAPIError) {
        *lppMAPIError = nullptr;
    }
    return Open(lpMAPISup, cbEntryID, lpEntryID, ulFlags | MDB_WRITE, lpInterface, true, lppMSLogon, lppMDB);
}

HRESULT CMSProvider::CompareStoreIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                     ULONG, ULONG *lpulResult)
{
    if (!lpulResult) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const auto a = EntryId::StorePath(cbEntryID1, lpEntryID1);
    const auto b = EntryId::StorePath(cbEntryID2, lpEntryID2);
    if (!a || !b) {
        return MAPI_E_INVALID_ENTRYID;
    }
    *lpulResult = ::CompareStringOrdinal(a->c_str(), -1, b->c_str(), -1, TRUE) == CSTR_EQUAL;
    return S_OK;
}

HRESULT CMSProvider::QueryFastShutdown() { return S_OK; }

HRESULT CMSProvider::NotifyProcessShutdown() { return S_OK; }

HRESULT CMSProvider::DoFastShutdown()
{
    // Every save is already its own transaction; only the journal is folded back into the file.
    StoreRegistry::CheckpointAll();
    return S_OK;
}

}  // namespace KvxPst

#include "MapiSession.h"

#include "KvxMapiProfiles.h"
#include "addrbook/CAddrBook.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "core/PropOps.h"
#include "profile/TableRows.h"
#include "profile/TextArg.h"
#include "support/CMapiSupport.h"
#include "support/NotificationHub.h"
#include "support/ProviderLibrary.h"
#include "support/StoreEntryId.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace KvxMapi::Session {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;
using Support::StoreEntryId;

namespace {

constexpr ULONG kStoreFlags = MAPI_BEST_ACCESS | MDB_WRITE | MDB_NO_DIALOG | MDB_NO_MAIL | MDB_TEMPORARY |
                              MAPI_DEFERRED_ERRORS;

std::vector<BYTE> UidBytes(const MAPIUID &uid) { return std::vector<BYTE>(uid.ab, uid.ab + sizeof uid.ab); }

std::wstring Upper(std::wstring text)
{
    for (auto &c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return text;
}

bool SameText(const std::string &a, const std::string &b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

SPropValue LongValue(ULONG tag, LONG value)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = value;
    return v;
}

HRESULT CopyToBuffer(const std::vector<BYTE> &bytes, ULONG *cb, LPENTRYID *out)
{
    void *buffer = nullptr;
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(bytes.size()), &buffer);
    if (FAILED(hr)) {
        return hr;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    *cb = static_cast<ULONG>(bytes.size());
    *out = static_cast<LPENTRYID>(buffer);
    return S_OK;
}

}  // namespace

MapiSession::MapiSession(std::wstring profile, ULONG flags)
    : m_profile(std::move(profile)), m_flags(flags), m_addressBook(std::make_shared<AddrBook::AddressBook>(m_profile))
{
}

MapiSession::~MapiSession()
{
    if (!m_ended) {
        Logoff();
    }
}

void MapiSession::Start(ULONG_PTR uiParam)
{
    static const ULONG columns[] = {PR_ROWID,           PR_DISPLAY_NAME_W,  PR_PROVIDER_DISPLAY_W, PR_PROVIDER_DLL_NAME_A,
                                    PR_RESOURCE_TYPE,   PR_RESOURCE_FLAGS,  PR_RESOURCE_METHODS,   PR_STATUS_CODE,
                                    PR_STATUS_STRING_W, PR_IDENTITY_ENTRYID, PR_OBJECT_TYPE};
    std::vector<BYTE> tagBuffer(CbNewSPropTagArray(std::size(columns)));
    auto *tags = reinterpret_cast<SPropTagArray *>(tagBuffer.data());
    tags->cValues = static_cast<ULONG>(std::size(columns));
    std::copy(std::begin(columns), std::end(columns), tags->aulPropTag);
    HResultError::Check(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                    TBLTYPE_DYNAMIC, PR_ROWID, tags, m_status.Put()));
    // The subsystem's own row.
    std::wstring display = L"MAPI Subsystem";
    std::wstring provider = L"MAPI";
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_W;
    name.Value.lpszW = display.data();
    SPropValue providerName{};
    providerName.ulPropTag = PR_PROVIDER_DISPLAY_W;
    providerName.Value.lpszW = provider.data();
    HResultError::Check(PutStatusRow({LongValue(PR_ROWID, 0), name, providerName,
                                      LongValue(PR_RESOURCE_TYPE, MAPI_SUBSYSTEM),
                                      LongValue(PR_STATUS_CODE, STATUS_AVAILABLE),
                                      LongValue(PR_RESOURCE_METHODS, 0), LongValue(PR_OBJECT_TYPE, MAPI_STATUS)}));
    // Address-book providers log on with every session; a missing one fails the logon.
    m_addressBook->Start(m_flags, uiParam, weak_from_this());
    if (!(m_flags & MAPI_NO_MAIL)) {
        StartTransports(uiParam);
    }
}

bool MapiSession::Ended() const
{
    std::lock_guard guard(m_lock);
    return m_ended;
}

LPTSTR MapiSession::ProfileArg(std::wstring &wide, std::string &narrow) const
{
    wide = m_profile;
    narrow = Profiles::NarrowText(m_profile);
    return (m_flags & MAPI_UNICODE) ? reinterpret_cast<LPTSTR>(wide.data()) : reinterpret_cast<LPTSTR>(narrow.data());
}

void MapiSession::StartTransports(ULONG_PTR uiParam)
{
    Profiles::Profile profile(m_profile);
    for (const auto &p : profile.Providers()) {
        if (p.resourceType != MAPI_TRANSPORT_PROVIDER) {
            continue;
        }
        // Transport modules stay loaded for the life of the process, like store modules.
        Support::ModuleRef module = Support::ProviderLibrary::Load(p.dllName);
        auto *init = Support::ProviderLibrary::ExportAs<XPPROVIDERINIT>(module.Get(), L"XPProviderInit");
        if (!init) {
            continue;
        }
        ULONG version = 0;
        ComPtr<IXPProvider> provider;
        if (FAILED(init(module.Get(), MAPIGetDefaultMalloc(), MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, 0,
                        CURRENT_SPI_VERSION, &version, provider.Put())) ||
            !provider) {
            continue;
        }
        ::LoadLibraryW(Support::ProviderLibrary::FileName(p.dllName).c_str());
        ComPtr<IMAPISupport> support(new Support::CMapiSupport(
            {m_profile, p.uid, p.service, p.dllName, MAPI_TRANSPORT_PROVIDER, weak_from_this()}));
        std::wstring wide;
        std::string narrow;
        ULONG flags = (m_flags & MAPI_UNICODE) ? MAPI_UNICODE : 0;
        LPMAPIERROR error = nullptr;
        ComPtr<IXPLogon> logon;
        HRESULT hr = provider->TransportLogon(support.Get(), static_cast<ULONG>(uiParam), ProfileArg(wide, narrow),
                                              &flags, &error, logon.Put());
        MAPIFreeBuffer(error);
        std::lock_guard guard(m_lock);
        m_transportProviders.push_back(provider);
        if (SUCCEEDED(hr) && logon) {
            m_transportLogons.push_back({p.uid, logon});
        }
    }
}

void MapiSession::Logoff()
{
    std::vector<StoreLogon> stores;
    std::vector<TransportLogon> transports;
    std::map<std::wstring, ComPtr<IMSProvider>> storeProviders;
    std::vector<ComPtr<IXPProvider>> transportProviders;
    std::map<ULONG, Connection> connections;
    ComPtr<IAddrBook> adrBook;
    {
        std::lock_guard guard(m_lock);
        if (m_ended) {
            return;
        }
        m_ended = true;
        adrBook = std::move(m_adrBook);
        stores.swap(m_storeLogons);
        transports.swap(m_transportLogons);
        storeProviders.swap(m_storeProviders);
        transportProviders.swap(m_transportProviders);
        connections.swap(m_connections);
    }
    for (auto &[id, c] : connections) {
        if (c.logon) {
            c.logon->Unadvise(c.inner);
        } else {
            Support::NotificationHub::Instance().Unsubscribe(c.inner);
        }
    }
    m_addressBook->Logoff();
    for (auto &s : stores) {
        ULONG flags = 0;
        s.logon->Logoff(&flags);
    }
    // The session's own references to a provider's objects go before the provider shuts down (and
    // may unload the modules the objects live in).
    stores.clear();
    for (auto &t : transports) {
        t.logon->TransportLogoff(0);
    }
    transports.clear();
    for (auto &[dll, p] : storeProviders) {
        ULONG flags = 0;
        p->Shutdown(&flags);
    }
    for (auto &p : transportProviders) {
        ULONG flags = 0;
        p->Shutdown(&flags);
    }
}

std::vector<MapiSession::StoreRecord> MapiSession::Stores() const
{
    std::vector<StoreRecord> out;
    Profiles::Profile profile(m_profile);
    for (const auto &p : profile.Providers()) {
        if (p.resourceType != MAPI_STORE_PROVIDER) {
            continue;
        }
        StoreRecord r{p, {}, {}, {}};
        Profiles::SectionContents c = profile.Section(p.uid).Read();
        // Until the provider records its own id: an id that names the provider's section.
        std::vector<BYTE> inner(4, 0);
        inner.insert(inner.end(), p.uid.ab, p.uid.ab + sizeof p.uid.ab);
        r.sectionEntryId =
            StoreEntryId::Wrap(Profiles::NarrowText(p.dllName), inner.data(), static_cast<ULONG>(inner.size()));
        if (auto id = c.Binary(PR_ENTRYID); id && !id->empty()) {
            r.entryId = *id;
        } else {
            r.entryId = r.sectionEntryId;
        }
        if (auto mdb = c.Binary(PR_MDB_PROVIDER)) {
            r.mdbProvider = *mdb;
        } else {
            r.mdbProvider = UidBytes(p.uid);
        }
        out.push_back(std::move(r));
    }
    return out;
}

HRESULT MapiSession::StoresTable(ULONG flags, LPMAPITABLE *table)
{
    if (!table) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *table = nullptr;
    if (flags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    std::vector<Profiles::TableRow> rows;
    LONG ordinal = 0;
    for (const auto &s : Stores()) {
        Profiles::TableRow row;
        row.Long(PR_ROWID, ordinal++);
        const std::wstring display =
            s.provider.displayName.empty() ? s.provider.providerDisplay : s.provider.displayName;
        row.Bytes(PR_INSTANCE_KEY, &s.provider.uid, sizeof s.provider.uid)
            .Bytes(PR_ENTRYID, s.entryId.data(), s.entryId.size())
            .Bytes(PR_RECORD_KEY, &s.provider.uid, sizeof s.provider.uid)
            .Text(PR_DISPLAY_NAME_W, display)
            .Text(PR_PROVIDER_DISPLAY_W, s.provider.providerDisplay)
            .Bytes(PR_MDB_PROVIDER, s.mdbProvider.data(), s.mdbProvider.size())
            .Long(PR_RESOURCE_FLAGS, static_cast<LONG>(s.provider.resourceFlags))
            .Bool(PR_DEFAULT_STORE, (s.provider.resourceFlags & STATUS_DEFAULT_STORE) != 0)
            .Long(PR_OBJECT_TYPE, MAPI_STORE);
        rows.push_back(std::move(row));
    }
    return Profiles::MakeTableView(PR_INSTANCE_KEY,
                                   {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEFAULT_STORE,
                                    PR_PROVIDER_DISPLAY_W, PR_MDB_PROVIDER, PR_RESOURCE_FLAGS, PR_RECORD_KEY,
                                    PR_OBJECT_TYPE},
                                   flags, rows, table, PR_ROWID);
}

IMSProvider *MapiSession::StoreProvider(const std::wstring &dll, HRESULT &hr)
{
    std::lock_guard guard(m_lock);
    const std::wstring key = Upper(dll);
    auto it = m_storeProviders.find(key);
    if (it != m_storeProviders.end()) {
        hr = S_OK;
        return it->second.Get();
    }
    Support::ModuleRef module = Support::ProviderLibrary::Load(dll);
    auto *init = Support::ProviderLibrary::ExportAs<MSPROVIDERINIT>(module.Get(), L"MSProviderInit");
    if (!init) {
        hr = MAPI_E_NOT_FOUND;
        return nullptr;
    }
    ULONG version = 0;
    ComPtr<IMSProvider> provider;
    hr = init(module.Get(), MAPIGetDefaultMalloc(), MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, 0,
              CURRENT_SPI_VERSION, &version, provider.Put());
    if (FAILED(hr)) {
        return nullptr;
    }
    if (!provider) {
        hr = MAPI_E_CALL_FAILED;
        return nullptr;
    }
    if (HIWORD(version) != HIWORD(CURRENT_SPI_VERSION)) {
        hr = MAPI_E_VERSION;
        return nullptr;
    }
    // The provider's objects may outlive the session in a client's hands: its module stays loaded.
    ::LoadLibraryW(Support::ProviderLibrary::FileName(dll).c_str());
    IMSProvider *raw = provider.Get();
    m_storeProviders.emplace(key, std::move(provider));
    hr = S_OK;
    return raw;
}

HRESULT MapiSession::OpenMsgStore(ULONG_PTR uiParam, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                  ULONG flags, LPMDB *store)
{
    if (!store) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *store = nullptr;
    if (!lpEntryID || cbEntryID == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~kStoreFlags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    m_errors.Clear();
    const auto *bytes = reinterpret_cast<const BYTE *>(lpEntryID);
    std::string dll;
    std::vector<BYTE> inner;
    if (!StoreEntryId::Unwrap(bytes, cbEntryID, dll, inner)) {
        return MAPI_E_INVALID_ENTRYID;
    }
    const std::vector<BYTE> wanted(bytes, bytes + cbEntryID);
    const auto stores = Stores();
    const StoreRecord *record = nullptr;
    for (const auto &s : stores) {
        if (s.Names(wanted)) {
            record = &s;
        }
    }
    if (!record && inner.size() >= 20) {
        // A store id its provider made: the provider said which UID its ids carry.
        std::lock_guard guard(m_lock);
        auto it = m_entryUids.find(std::vector<BYTE>(inner.begin() + 4, inner.begin() + 20));
        for (const auto &s : stores) {
            if (it != m_entryUids.end() && s.provider.uid == it->second &&
                SameText(Profiles::NarrowText(s.provider.dllName), dll)) {
                record = &s;
            }
        }
    }
    if (!record) {
        return MAPI_E_NOT_FOUND;
    }
    if (record->provider.dllName.empty()) {
        return MAPI_E_UNCONFIGURED;
    }
    {
        // A store is logged on once per session: opening it again hands out the same object.
        std::lock_guard guard(m_lock);
        for (const auto &s : m_storeLogons) {
            if (s.provider == record->provider.uid && s.store) {
                return s.store->QueryInterface(lpInterface ? *lpInterface : IID_IMsgStore,
                                               reinterpret_cast<void **>(store));
            }
        }
    }
    HRESULT hr = S_OK;
    IMSProvider *provider = StoreProvider(record->provider.dllName, hr);
    if (!provider) {
        return hr;
    }
    ComPtr<IMAPISupport> support(new Support::CMapiSupport({m_profile, record->provider.uid, record->provider.service,
                                                            record->provider.dllName, MAPI_STORE_PROVIDER,
                                                            weak_from_this()}));
    std::wstring wide;
    std::string narrow;
    ULONG logonFlags = (flags & ~MAPI_BEST_ACCESS) | ((flags & MAPI_BEST_ACCESS) ? MDB_WRITE : 0);
    if (m_flags & MAPI_UNICODE) {
        logonFlags |= MAPI_UNICODE;
    }
    ULONG cbSecurity = 0;
    LPBYTE security = nullptr;
    LPMAPIERROR error = nullptr;
    ComPtr<IMSLogon> logon;
    ComPtr<IMsgStore> mdb;
    hr = provider->Logon(support.Get(), static_cast<ULONG>(uiParam), ProfileArg(wide, narrow),
                         static_cast<ULONG>(inner.size()), reinterpret_cast<LPENTRYID>(inner.data()), logonFlags,
                         lpInterface, &cbSecurity, &security, &error, logon.Put(), mdb.Put());
    MAPIFreeBuffer(security);
    m_errors.Set(error, (logonFlags & MAPI_UNICODE) != 0);
    MAPIFreeBuffer(error);
    if (FAILED(hr)) {
        return hr;
    }
    if (!mdb) {
        return MAPI_E_CALL_FAILED;
    }
    if (logon) {
        std::lock_guard guard(m_lock);
        m_storeLogons.push_back({record->provider.uid, logon, mdb});
    }
    *store = mdb.Detach();
    return hr;
}

HRESULT MapiSession::SetDefaultStore(ULONG flags, ULONG cbEntryID, LPENTRYID lpEntryID)
{
    if (flags != MAPI_DEFAULT_STORE) {
        return flags ? MAPI_E_NO_SUPPORT : MAPI_E_INVALID_PARAMETER;
    }
    if (!lpEntryID || cbEntryID == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const auto *bytes = reinterpret_cast<const BYTE *>(lpEntryID);
    const std::vector<BYTE> wanted(bytes, bytes + cbEntryID);
    const auto stores = Stores();
    auto it = std::find_if(stores.begin(), stores.end(), [&](const StoreRecord &s) { return s.Names(wanted); });
    if (it == stores.end()) {
        return MAPI_E_NOT_FOUND;
    }
    Profiles::Profile profile(m_profile);
    for (const auto &s : stores) {
        ULONG resourceFlags = s.provider.resourceFlags & ~STATUS_DEFAULT_STORE;
        if (&s == &*it) {
            resourceFlags |= STATUS_DEFAULT_STORE;
        }
        SPropValue v = LongValue(PR_RESOURCE_FLAGS, static_cast<LONG>(resourceFlags));
        HResultError::Check(profile.Section(s.provider.uid).Write(v));
    }
    return S_OK;
}

HRESULT MapiSession::StatusTable(ULONG flags, LPMAPITABLE *table)
{
    if (!table) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *table = nullptr;
    if (flags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return m_status->HrGetView(nullptr, nullptr, 0, table);
}

HRESULT MapiSession::QueryIdentity(ULONG *cbEntryID, LPENTRYID *entryID)
{
    if (!cbEntryID || !entryID) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *cbEntryID = 0;
    *entryID = nullptr;
    std::lock_guard guard(m_lock);
    const SPropValue *found = nullptr;
    bool primary = false;
    for (const auto &[id, row] : m_statusRows) {
        const SPropValue *identity = PpropFindProp(row.values, row.count, PR_IDENTITY_ENTRYID);
        const SPropValue *flags = PpropFindProp(row.values, row.count, PR_RESOURCE_FLAGS);
        const bool isPrimary = flags && (flags->Value.l & STATUS_PRIMARY_IDENTITY);
        if (identity && identity->Value.bin.cb && (!found || (isPrimary && !primary))) {
            found = identity;
            primary = isPrimary;
        }
    }
    if (!found) {
        return MAPI_E_NOT_FOUND;
    }
    return CopyToBuffer(std::vector<BYTE>(found->Value.bin.lpb, found->Value.bin.lpb + found->Value.bin.cb), cbEntryID,
                        entryID);
}

ComPtr<IMSLogon> MapiSession::LogonFor(const BYTE *entryId, ULONG cb) const
{
    if (!entryId || cb < 20) {
        return {};
    }
    std::lock_guard guard(m_lock);
    auto it = m_entryUids.find(std::vector<BYTE>(entryId + 4, entryId + 20));
    if (it == m_entryUids.end()) {
        return {};
    }
    for (const auto &s : m_storeLogons) {
        if (s.provider == it->second) {
            return s.logon;
        }
    }
    return {};
}

HRESULT MapiSession::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG mask, LPMAPIADVISESINK sink,
                            ULONG *connection)
{
    if (!sink || !connection || mask == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *connection = 0;
    Connection c;
    if (!lpEntryID || cbEntryID == 0) {
        // Session-wide events (critical errors) go to subscribers of the session's own key.
        const MapiSession *self = this;
        std::vector<BYTE> key(reinterpret_cast<const BYTE *>(&self), reinterpret_cast<const BYTE *>(&self) + sizeof self);
        c.inner = Support::NotificationHub::Instance().Subscribe(key, mask, 0, sink);
    } else {
        const auto *bytes = reinterpret_cast<const BYTE *>(lpEntryID);
        std::string dll;
        std::vector<BYTE> inner;
        ULONG cb = cbEntryID;
        const BYTE *id = bytes;
        if (StoreEntryId::Unwrap(bytes, cbEntryID, dll, inner)) {
            id = inner.data();
            cb = static_cast<ULONG>(inner.size());
        }
        c.logon = LogonFor(id, cb);
        if (!c.logon) {
            return MAPI_E_NO_SUPPORT;
        }
        HRESULT hr = c.logon->Advise(cb, reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id)), mask, sink, &c.inner);
        if (FAILED(hr)) {
            return hr;
        }
    }
    std::lock_guard guard(m_lock);
    *connection = m_nextConnection++;
    m_connections.emplace(*connection, std::move(c));
    return S_OK;
}

HRESULT MapiSession::Unadvise(ULONG connection)
{
    Connection c;
    {
        std::lock_guard guard(m_lock);
        auto it = m_connections.find(connection);
        if (it == m_connections.end()) {
            return MAPI_E_NOT_FOUND;
        }
        c = std::move(it->second);
        m_connections.erase(it);
    }
    return c.logon ? c.logon->Unadvise(c.inner) : Support::NotificationHub::Instance().Unsubscribe(c.inner);
}

HRESULT MapiSession::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                               ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    if (!lppUnk || !lpulObjType) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppUnk = nullptr;
    if (!lpEntryID || cbEntryID == 0) {
        return MAPI_E_INVALID_ENTRYID;
    }
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    const auto *bytes = reinterpret_cast<const BYTE *>(lpEntryID);
    std::string dll;
    std::vector<BYTE> inner;
    if (StoreEntryId::Unwrap(bytes, cbEntryID, dll, inner)) {
        ULONG storeFlags = MDB_NO_DIALOG | ((ulFlags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) ? MAPI_BEST_ACCESS : 0);
        LPMDB store = nullptr;
        HRESULT hr = OpenMsgStore(0, cbEntryID, lpEntryID, lpInterface, storeFlags, &store);
        if (SUCCEEDED(hr)) {
            *lpulObjType = MAPI_STORE;
            *lppUnk = store;
        }
        return hr;
    }
    ComPtr<IMSLogon> logon = LogonFor(bytes, cbEntryID);
    if (!logon) {
        if (m_addressBook->Claims(bytes, cbEntryID)) {
            return m_addressBook->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
        }
        return MAPI_E_UNKNOWN_ENTRYID;
    }
    return logon->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

HRESULT MapiSession::CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG ulFlags,
                                     ULONG *lpulResult)
{
    if (!lpulResult || (cb1 && !id1) || (cb2 && !id2)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulResult = FALSE;
    const auto *a = reinterpret_cast<const BYTE *>(id1);
    const auto *b = reinterpret_cast<const BYTE *>(id2);
    std::string dllA;
    std::string dllB;
    std::vector<BYTE> innerA;
    std::vector<BYTE> innerB;
    if (StoreEntryId::Unwrap(a, cb1, dllA, innerA) && StoreEntryId::Unwrap(b, cb2, dllB, innerB)) {
        if (!SameText(dllA, dllB)) {
            return S_OK;
        }
        // Ids of stores of the profile name the same store when they name the same section.
        const auto stores = Stores();
        const std::vector<BYTE> wantedA(a, a + cb1);
        const std::vector<BYTE> wantedB(b, b + cb2);
        auto recordA = std::find_if(stores.begin(), stores.end(), [&](const StoreRecord &s) { return s.Names(wantedA); });
        auto recordB = std::find_if(stores.begin(), stores.end(), [&](const StoreRecord &s) { return s.Names(wantedB); });
        if (recordA != stores.end() && recordB != stores.end()) {
            *lpulResult = recordA->provider.uid == recordB->provider.uid;
            return S_OK;
        }
        IMSProvider *provider = nullptr;
        {
            std::lock_guard guard(m_lock);
            auto it = m_storeProviders.find(Upper(Profiles::ArgText(dllA.c_str(), 0)));
            if (it != m_storeProviders.end()) {
                provider = it->second.Get();
            }
        }
        if (provider) {
            return provider->CompareStoreIDs(static_cast<ULONG>(innerA.size()), reinterpret_cast<LPENTRYID>(innerA.data()),
                                             static_cast<ULONG>(innerB.size()), reinterpret_cast<LPENTRYID>(innerB.data()),
                                             ulFlags, lpulResult);
        }
        *lpulResult = innerA == innerB;
        return S_OK;
    }
    if (cb1 >= 20 && cb2 >= 20) {
        if (std::memcmp(a + 4, b + 4, 16) == 0) {
            if (ComPtr<IMSLogon> logon = LogonFor(a, cb1)) {
                return logon->CompareEntryIDs(cb1, id1, cb2, id2, ulFlags, lpulResult);
            }
        }
        // An address-book provider may have registered several UIDs: the address book decides.
        if (m_addressBook->Claims(a, cb1)) {
            return m_addressBook->CompareEntryIDs(cb1, id1, cb2, id2, ulFlags, lpulResult);
        }
    }
    *lpulResult = cb1 == cb2 && (cb1 == 0 || std::memcmp(a, b, cb1) == 0);
    return S_OK;
}

HRESULT MapiSession::OpenAddressBook(LPCIID lpInterface, ULONG ulFlags, LPADRBOOK *lppAdrBook)
{
    if (!lppAdrBook) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppAdrBook = nullptr;
    if (ulFlags & ~(AB_NO_DIALOG | MAPI_DEFERRED_ERRORS)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    std::lock_guard guard(m_lock);
    if (m_ended) {
        return MAPI_E_END_OF_SESSION;
    }
    if (!m_adrBook) {
        m_adrBook = ComPtr<IAddrBook>(new AddrBook::CAddrBook(m_addressBook));
    }
    return m_adrBook->QueryInterface(lpInterface ? *lpInterface : IID_IAddrBook, reinterpret_cast<void **>(lppAdrBook));
}

LONG MapiSession::RowIdFor(const MAPIUID &provider)
{
    auto key = UidBytes(provider);
    auto it = m_rowIds.find(key);
    if (it != m_rowIds.end()) {
        return it->second;
    }
    const LONG id = static_cast<LONG>(m_rowIds.size()) + 1;
    m_rowIds.emplace(std::move(key), id);
    return id;
}

HRESULT MapiSession::PutStatusRow(const std::vector<SPropValue> &values)
{
    ULONG cb = 0;
    SCODE sc = PropOps::CountProps(static_cast<ULONG>(values.size()), values.data(), cb);
    if (FAILED(sc)) {
        return sc;
    }
    StatusRow row;
    row.data = std::make_unique<BYTE[]>(cb);
    sc = PropOps::CopyProps(static_cast<ULONG>(values.size()), values.data(), row.data.get(), cb);
    if (FAILED(sc)) {
        return sc;
    }
    row.values = reinterpret_cast<SPropValue *>(row.data.get());
    row.count = static_cast<ULONG>(values.size());
    SRow r{0, row.count, row.values};
    HRESULT hr = m_status->HrModifyRow(&r);
    if (FAILED(hr)) {
        return hr;
    }
    const SPropValue *rowId = PpropFindProp(row.values, row.count, PR_ROWID);
    m_statusRows[rowId ? rowId->Value.l : 0] = std::move(row);
    return S_OK;
}

HRESULT MapiSession::ModifyStatusRow(const MAPIUID &provider, ULONG cValues, LPSPropValue lpColumnVals, ULONG ulFlags)
{
    return HResultError::Guard([&]() -> HRESULT {
        auto record = Profiles::Profile(m_profile).Provider(provider);
        std::lock_guard guard(m_lock);
        if (m_ended) {
            return MAPI_E_END_OF_SESSION;
        }
        const LONG rowId = RowIdFor(provider);
        std::vector<SPropValue> values;
        auto put = [&values](const SPropValue &v) {
            for (auto &existing : values) {
                if (PROP_ID(existing.ulPropTag) == PROP_ID(v.ulPropTag)) {
                    existing = v;
                    return;
                }
            }
            values.push_back(v);
        };
        auto old = m_statusRows.find(rowId);
        if ((ulFlags & STATUSROW_UPDATE) && old != m_statusRows.end()) {
            for (ULONG i = 0; i < old->second.count; ++i) {
                put(old->second.values[i]);
            }
        }
        for (ULONG i = 0; i < cValues; ++i) {
            if (PROP_TYPE(lpColumnVals[i].ulPropTag) != PT_ERROR) {
                put(lpColumnVals[i]);
            }
        }
        std::string dll = record ? Profiles::NarrowText(record->dllName) : std::string();
        std::wstring display = record ? record->displayName : std::wstring();
        std::wstring providerDisplay = record ? record->providerDisplay : std::wstring();
        put(LongValue(PR_ROWID, rowId));
        put(LongValue(PR_OBJECT_TYPE, MAPI_STATUS));
        if (record) {
            put(LongValue(PR_RESOURCE_TYPE, static_cast<LONG>(record->resourceType)));
            SPropValue v{};
            v.ulPropTag = PR_PROVIDER_DLL_NAME_A;
            v.Value.lpszA = dll.data();
            put(v);
            if (!PpropFindProp(values.data(), static_cast<ULONG>(values.size()), PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_DISPLAY_NAME_W)))) {
                v.ulPropTag = PR_DISPLAY_NAME_W;
                v.Value.lpszW = display.data();
                put(v);
            }
            if (!PpropFindProp(values.data(), static_cast<ULONG>(values.size()), PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_PROVIDER_DISPLAY_W)))) {
                v.ulPropTag = PR_PROVIDER_DISPLAY_W;
                v.Value.lpszW = providerDisplay.data();
                put(v);
            }
        }
        return PutStatusRow(values);
    });
}

void MapiSession::RegisterProviderUid(const MAPIUID &entryUid, const MAPIUID &provider)
{
    m_addressBook->RegisterProviderUid(entryUid, provider);
    std::lock_guard guard(m_lock);
    m_entryUids[UidBytes(entryUid)] = provider;
}

}  // namespace KvxMapi::Session

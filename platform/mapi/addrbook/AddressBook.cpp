#include "AddressBook.h"

#include "RootContainerSource.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "core/PropOps.h"
#include "profile/Profile.h"
#include "profile/TableRows.h"
#include "profile/TextArg.h"
#include "support/CMapiSupport.h"
#include "support/ProviderLibrary.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>

namespace KvxMapi::AddrBook {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;


namespace {

// Flags of ResolveName and PrepareRecips the SDK headers lack.
constexpr ULONG kExactAddressLookup = 0x00000001;  // EMS_AB_ADDRESS_LOOKUP
constexpr ULONG kCacheOnly = 0x00004000;          // MAPI_CACHE_ONLY
constexpr ULONG kChooseDirectoryAutomatically = PROP_TAG(PT_BOOLEAN, 0x3D1C);

std::vector<BYTE> UidBytes(const MAPIUID &uid) { return std::vector<BYTE>(uid.ab, uid.ab + sizeof uid.ab); }

std::vector<BYTE> Bytes(const SBinary &bin) { return std::vector<BYTE>(bin.lpb, bin.lpb + bin.cb); }

LPENTRYID IdArg(std::vector<BYTE> &id) { return reinterpret_cast<LPENTRYID>(id.data()); }

// Owns a row set from a table or a MAPI call.
struct RowSetHolder {
    LPSRowSet rows = nullptr;
    ~RowSetHolder() { FreeProws(rows); }
};

// Owns a MAPI buffer.
struct BufferHolder {
    void *p = nullptr;
    ~BufferHolder() { MAPIFreeBuffer(p); }
};

std::wstring TextOf(const SPropValue &v)
{
    if (PROP_TYPE(v.ulPropTag) == PT_UNICODE) {
        return v.Value.lpszW ? v.Value.lpszW : L"";
    }
    if (PROP_TYPE(v.ulPropTag) == PT_STRING8) {
        return Profiles::ArgText(v.Value.lpszA, 0);
    }
    return {};
}

// The values in one new MAPI buffer.
LPSPropValue CopyToBuffer(const std::vector<SPropValue> &values)
{
    ULONG cb = 0;
    HResultError::Check(PropOps::CountProps(static_cast<ULONG>(values.size()), values.data(), cb));
    void *buffer = nullptr;
    HResultError::Check(MAPIAllocateBuffer(cb ? cb : 1, &buffer));
    SCODE sc = PropOps::CopyProps(static_cast<ULONG>(values.size()), values.data(), buffer, cb);
    if (FAILED(sc)) {
        MAPIFreeBuffer(buffer);
        throw HResultError(sc);
    }
    return static_cast<LPSPropValue>(buffer);
}

// Puts the new values into an address entry, keeping the old ones the new do not replace.
void MergeInto(ADRENTRY &entry, const SPropValue *values, ULONG count)
{
    std::vector<SPropValue> merged;
    for (ULONG i = 0; i < count; ++i) {
        if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) {
            merged.push_back(values[i]);
        }
    }
    for (ULONG i = 0; i < entry.cValues; ++i) {
        const SPropValue &old = entry.rgPropVals[i];
        if (!PpropFindProp(merged.data(), static_cast<ULONG>(merged.size()),
                           PROP_TAG(PT_UNSPECIFIED, PROP_ID(old.ulPropTag)))) {
            merged.push_back(old);
        }
    }
    LPSPropValue fresh = CopyToBuffer(merged);
    MAPIFreeBuffer(entry.rgPropVals);
    entry.rgPropVals = fresh;
    entry.cValues = static_cast<ULONG>(merged.size());
}

LPSPropTagArray TagArray(std::vector<BYTE> &storage, std::initializer_list<ULONG> tags)
{
    storage.assign(CbNewSPropTagArray(tags.size()), 0);
    auto *array = reinterpret_cast<SPropTagArray *>(storage.data());
    array->cValues = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), array->aulPropTag);
    return array;
}

// "x@y" with no blanks: a text that names an SMTP address.
bool LooksLikeSmtp(const std::wstring &text)
{
    const size_t at = text.find(L'@');
    return at != std::wstring::npos && at > 0 && at + 1 < text.size() && text.find(L'@', at + 1) == std::wstring::npos &&
           text.find_first_of(L" \t") == std::wstring::npos;
}

}  // namespace

void AddressBook::Start(ULONG sessionFlags, ULONG_PTR uiParam, std::weak_ptr<Support::SupportHost> host)
{
    Profiles::Profile profile(m_profile);
    for (const auto &p : profile.Providers()) {
        if (p.resourceType != MAPI_AB_PROVIDER) {
            continue;
        }
        Support::ModuleRef module = Support::ProviderLibrary::Load(p.dllName);
        auto *init = Support::ProviderLibrary::ExportAs<ABPROVIDERINIT>(module.Get(), L"ABProviderInit");
        if (!init) {
            throw HResultError(MAPI_E_NOT_FOUND);
        }
        ULONG version = 0;
        ComPtr<IABProvider> provider;
        HResultError::Check(init(module.Get(), MAPIGetDefaultMalloc(), MAPIAllocateBuffer, MAPIAllocateMore,
                                 MAPIFreeBuffer, 0, CURRENT_SPI_VERSION, &version, provider.Put()));
        if (!provider) {
            throw HResultError(MAPI_E_CALL_FAILED);
        }
        if (HIWORD(version) != HIWORD(CURRENT_SPI_VERSION)) {
            throw HResultError(MAPI_E_VERSION);
        }
        // The provider's objects may outlive the session in a client's hands: its module stays loaded.
        ::LoadLibraryW(Support::ProviderLibrary::FileName(p.dllName).c_str());
        {
            std::lock_guard guard(m_lock);
            m_providers.push_back(provider);
        }
        ComPtr<IMAPISupport> support(
            new Support::CMapiSupport({m_profile, p.uid, p.service, p.dllName, MAPI_AB_PROVIDER, host}));
        std::wstring wide = m_profile;
        std::string narrow = Profiles::NarrowText(m_profile);
        const bool unicode = (sessionFlags & MAPI_UNICODE) != 0;
        LPTSTR name = unicode ? reinterpret_cast<LPTSTR>(wide.data()) : reinterpret_cast<LPTSTR>(narrow.data());
        ULONG cbSecurity = 0;
        LPBYTE security = nullptr;
        LPMAPIERROR error = nullptr;
        ComPtr<IABLogon> logon;
        HRESULT hr = provider->Logon(support.Get(), static_cast<ULONG>(uiParam), name, unicode ? MAPI_UNICODE : 0,
                                     &cbSecurity, &security, &error, logon.Put());
        MAPIFreeBuffer(security);
        m_errors.Set(error, unicode);
        MAPIFreeBuffer(error);
        HResultError::Check(hr);
        if (!logon) {
            throw HResultError(MAPI_E_CALL_FAILED);
        }
        std::lock_guard guard(m_lock);
        m_logons.push_back({p.uid, logon});
    }
}

void AddressBook::Logoff()
{
    std::vector<Logon> logons;
    std::vector<ComPtr<IABProvider>> providers;
    std::map<ULONG, Connection> connections;
    {
        std::lock_guard guard(m_lock);
        if (m_ended) {
            return;
        }
        m_ended = true;
        logons.swap(m_logons);
        providers.swap(m_providers);
        connections.swap(m_connections);
    }
    for (auto &[id, c] : connections) {
        c.logon->Unadvise(c.inner);
    }
    for (auto &l : logons) {
        l.logon->Logoff(0);
    }
    for (auto &p : providers) {
        ULONG flags = 0;
        p->Shutdown(&flags);
    }
}

bool AddressBook::Ended() const
{
    std::lock_guard guard(m_lock);
    return m_ended;
}

size_t AddressBook::LogonCount() const
{
    std::lock_guard guard(m_lock);
    return m_logons.size();
}

void AddressBook::RegisterProviderUid(const MAPIUID &entryUid, const MAPIUID &section)
{
    std::lock_guard guard(m_lock);
    m_entryUids[UidBytes(entryUid)] = section;
}

ComPtr<IABLogon> AddressBook::LogonFor(const BYTE *id, ULONG cb) const
{
    if (!id || cb < 20) {
        return {};
    }
    std::lock_guard guard(m_lock);
    auto it = m_entryUids.find(std::vector<BYTE>(id + 4, id + 20));
    if (it == m_entryUids.end()) {
        return {};
    }
    for (const auto &l : m_logons) {
        if (l.section == it->second) {
            return l.logon;
        }
    }
    return {};
}

bool AddressBook::Claims(const BYTE *id, ULONG cb) const { return static_cast<bool>(LogonFor(id, cb)); }

HRESULT AddressBook::OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *unk)
{
    if (!type || !unk || (cb && !id)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *unk = nullptr;
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    if (cb == 0 || !id) {
        ComPtr<IABContainer> root = RootContainerSource::Open(shared_from_this());
        HRESULT hr = root->QueryInterface(iid ? *iid : IID_IABContainer, reinterpret_cast<void **>(unk));
        if (SUCCEEDED(hr)) {
            *type = MAPI_ABCONT;
        }
        return hr;
    }
    ComPtr<IABLogon> logon = LogonFor(reinterpret_cast<const BYTE *>(id), cb);
    if (!logon) {
        return MAPI_E_UNKNOWN_ENTRYID;
    }
    return logon->OpenEntry(cb, id, iid, flags, type, unk);
}

HRESULT AddressBook::CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags, ULONG *result)
{
    if (!result || !id1 || !id2 || cb1 == 0 || cb2 == 0) {
        return MAPI_E_INVALID_ENTRYID;
    }
    *result = FALSE;
    const auto *a = reinterpret_cast<const BYTE *>(id1);
    const auto *b = reinterpret_cast<const BYTE *>(id2);
    ComPtr<IABLogon> logon = LogonFor(a, cb1);
    if (!logon) {
        return MAPI_E_UNKNOWN_ENTRYID;
    }
    // Ids of different providers are never the same entry; a provider may have registered
    // several UIDs, so the second id's UID may differ.
    if (cb2 < 20 || LogonFor(b, cb2).Get() != logon.Get()) {
        return S_OK;
    }
    return logon->CompareEntryIDs(cb1, id1, cb2, id2, flags, result);
}

HRESULT AddressBook::Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG *connection)
{
    if (!sink || !connection || mask == 0 || !id || cb == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *connection = 0;
    Connection c;
    c.logon = LogonFor(reinterpret_cast<const BYTE *>(id), cb);
    if (!c.logon) {
        return MAPI_E_UNKNOWN_ENTRYID;
    }
    HRESULT hr = c.logon->Advise(cb, id, mask, sink, &c.inner);
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard guard(m_lock);
    *connection = m_nextConnection++;
    m_connections.emplace(*connection, std::move(c));
    return S_OK;
}

HRESULT AddressBook::Unadvise(ULONG connection)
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
    return c.logon->Unadvise(c.inner);
}

std::vector<Profiles::TableRow> AddressBook::RootRows()
{
    std::vector<Logon> logons;
    std::map<std::vector<BYTE>, MAPIUID> entryUids;
    {
        std::lock_guard guard(m_lock);
        logons = m_logons;
        entryUids = m_entryUids;
    }
    std::vector<Profiles::TableRow> out;
    LONG ordinal = 0;
    std::vector<BYTE> tagStorage;
    LPSPropTagArray columns = TagArray(tagStorage, {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEPTH, PR_CONTAINER_FLAGS,
                                                    PR_DISPLAY_TYPE, PR_AB_PROVIDER_ID});
    for (auto &l : logons) {
        // A provider that registered several UIDs names its own in its rows.
        std::vector<BYTE> registered;
        for (const auto &[uid, section] : entryUids) {
            if (section == l.section) {
                registered = uid;
            }
        }
        ULONG type = 0;
        ComPtr<IUnknown> unknown;
        if (FAILED(l.logon->OpenEntry(0, nullptr, nullptr, 0, &type, unknown.Put())) || !unknown) {
            continue;
        }
        ComPtr<IMAPIContainer> root;
        if (FAILED(unknown->QueryInterface(IID_IMAPIContainer, reinterpret_cast<void **>(root.Put())))) {
            continue;
        }
        ComPtr<IMAPITable> table;
        RowSetHolder rows;
        if (FAILED(root->GetHierarchyTable(0, table.Put())) ||
            FAILED(HrQueryAllRows(table.Get(), columns, nullptr, nullptr, 0, &rows.rows))) {
            continue;
        }
        for (ULONG i = 0; i < rows.rows->cRows; ++i) {
            const SPropValue *v = rows.rows->aRow[i].lpProps;
            if (PROP_TYPE(v[0].ulPropTag) != PT_BINARY) {
                continue;
            }
            const std::vector<BYTE> providerId = PROP_TYPE(v[5].ulPropTag) == PT_BINARY && v[5].Value.bin.cb == 16
                                                     ? Bytes(v[5].Value.bin)
                                                     : registered;
            Profiles::TableRow row;
            const LONG key = ordinal;
            row.Long(PR_ROWID, ordinal++)
                .Bytes(PR_INSTANCE_KEY, &key, sizeof key)
                .Bytes(PR_ENTRYID, v[0].Value.bin.lpb, v[0].Value.bin.cb)
                .Text(PR_DISPLAY_NAME_W, TextOf(v[1]))
                .Long(PR_DEPTH, PROP_TYPE(v[2].ulPropTag) == PT_LONG ? v[2].Value.l : 0)
                .Long(PR_CONTAINER_FLAGS, PROP_TYPE(v[3].ulPropTag) == PT_LONG ? v[3].Value.l : AB_RECIPIENTS)
                .Long(PR_DISPLAY_TYPE, PROP_TYPE(v[4].ulPropTag) == PT_LONG ? v[4].Value.l : DT_GLOBAL)
                .Long(PR_OBJECT_TYPE, MAPI_ABCONT)
                .Bytes(PR_AB_PROVIDER_ID, providerId.data(), providerId.size());
            out.push_back(std::move(row));
        }
    }
    return out;
}

const MAPIUID &AddressBook::SectionUid()
{
    // 9207f3e0a3b11019908b08002b2a56c2
    static const MAPIUID uid = {{0x92, 0x07, 0xf3, 0xe0, 0xa3, 0xb1, 0x10, 0x19, 0x90, 0x8b, 0x08, 0x00, 0x2b, 0x2a,
                                 0x56, 0xc2}};
    return uid;
}

const MAPIUID &AddressBook::ClientSectionUid()
{
    // 0a0d020000000000c000000000000046
    static const MAPIUID uid = {{0x0a, 0x0d, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x46}};
    return uid;
}

std::vector<std::vector<BYTE>> AddressBook::SearchPathIds()
{
    const Profiles::Profile profile(m_profile);
    std::vector<std::vector<BYTE>> ids;
    for (const MAPIUID *section : {&SectionUid(), &Profiles::Profile::GlobalSectionUid()}) {
        Profiles::SectionContents c = profile.Section(*section).Read();
        if (const SPropValue *path = c.Find(PR_AB_SEARCH_PATH); path && path->ulPropTag == PR_AB_SEARCH_PATH) {
            for (ULONG i = 0; i < path->Value.MVbin.cValues; ++i) {
                ids.push_back(Bytes(path->Value.MVbin.lpbin[i]));
            }
            return ids;
        }
    }
    // None set: every top-level container, in the order of the root hierarchy.
    for (auto &row : RootRows()) {
        if (const SPropValue *id = PpropFindProp(row.Values(), row.Count(), PR_ENTRYID)) {
            ids.push_back(Bytes(id->Value.bin));
        }
    }
    return ids;
}

std::wstring AddressBook::DisplayNameOf(const std::vector<BYTE> &id)
{
    std::vector<BYTE> copy = id;
    ULONG type = 0;
    ComPtr<IUnknown> unknown;
    HResultError::Check(OpenEntry(static_cast<ULONG>(copy.size()), IdArg(copy), nullptr, 0, &type, unknown.Put()));
    ComPtr<IMAPIProp> prop;
    HResultError::Check(unknown->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Put())));
    BufferHolder value;
    HResultError::Check(HrGetOneProp(prop.Get(), PR_DISPLAY_NAME_W, reinterpret_cast<LPSPropValue *>(&value.p)));
    return TextOf(*static_cast<LPSPropValue>(value.p));
}

HRESULT AddressBook::GetSearchPath(ULONG flags, LPSRowSet *rows)
{
    if (!rows) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *rows = nullptr;
    if (flags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    struct Item {
        std::vector<BYTE> id;
        std::wstring name;
    };
    std::vector<Item> items;
    for (auto &id : SearchPathIds()) {
        // A container no provider of this session can open is left out.
        try {
            std::wstring name = DisplayNameOf(id);
            items.push_back({id, std::move(name)});
        } catch (const HResultError &) {
        }
    }
    RowSetHolder out;
    HResultError::Check(MAPIAllocateBuffer(CbNewSRowSet(items.size() ? items.size() : 1),
                                           reinterpret_cast<void **>(&out.rows)));
    out.rows->cRows = 0;
    for (auto &item : items) {
        std::string narrow = Profiles::NarrowText(item.name);
        SPropValue values[2]{};
        values[0].ulPropTag = PR_ENTRYID;
        values[0].Value.bin.cb = static_cast<ULONG>(item.id.size());
        values[0].Value.bin.lpb = item.id.data();
        if (flags & MAPI_UNICODE) {
            values[1].ulPropTag = PR_DISPLAY_NAME_W;
            values[1].Value.lpszW = item.name.data();
        } else {
            values[1].ulPropTag = PR_DISPLAY_NAME_A;
            values[1].Value.lpszA = narrow.data();
        }
        SRow &row = out.rows->aRow[out.rows->cRows];
        row.lpProps = CopyToBuffer({values[0], values[1]});
        row.cValues = 2;
        ++out.rows->cRows;
    }
    *rows = out.rows;
    out.rows = nullptr;
    return S_OK;
}

HRESULT AddressBook::SetSearchPath(ULONG flags, const SRowSet *rows)
{
    if (!rows) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    std::vector<SBinary> ids;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *id = PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_ENTRYID);
        if (!id || id->Value.bin.cb == 0 || !id->Value.bin.lpb) {
            return MAPI_E_INVALID_PARAMETER;
        }
        ids.push_back(id->Value.bin);
    }
    SPropValue v{};
    v.ulPropTag = PR_AB_SEARCH_PATH;
    v.Value.MVbin.cValues = static_cast<ULONG>(ids.size());
    v.Value.MVbin.lpbin = ids.data();
    return Profiles::Profile(m_profile).Section(SectionUid()).Write(v);
}

HRESULT AddressBook::GetStoredId(ULONG tag, ULONG *cb, LPENTRYID *id)
{
    if (!cb || !id) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *cb = 0;
    *id = nullptr;
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    Profiles::SectionContents c = Profiles::Profile(m_profile).Section(Profiles::Profile::GlobalSectionUid()).Read();
    std::vector<BYTE> bytes = c.Binary(tag).value_or(std::vector<BYTE>());
    if (tag == PR_AB_DEFAULT_DIR) {
        Profiles::SectionContents client = Profiles::Profile(m_profile).Section(ClientSectionUid()).Read();
        if (client.Long(kChooseDirectoryAutomatically).value_or(0) != 0) {
            bytes.clear();
        }
    }
    if (bytes.empty() && tag == PR_AB_DEFAULT_DIR) {
        // None chosen, or chosen automatically: the first container of the search path.
        auto path = SearchPathIds();
        if (!path.empty()) {
            bytes = path.front();
        }
    }
    if (bytes.empty()) {
        // No personal address book (or no directory at all) is not an error.
        return S_OK;
    }
    void *buffer = nullptr;
    HResultError::Check(MAPIAllocateBuffer(static_cast<ULONG>(bytes.size()), &buffer));
    std::memcpy(buffer, bytes.data(), bytes.size());
    *cb = static_cast<ULONG>(bytes.size());
    *id = static_cast<LPENTRYID>(buffer);
    return S_OK;
}

HRESULT AddressBook::SetStoredId(ULONG tag, ULONG cb, LPENTRYID id)
{
    if (!id || cb == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    if (!Claims(reinterpret_cast<const BYTE *>(id), cb)) {
        return MAPI_E_UNKNOWN_ENTRYID;
    }
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.bin.cb = cb;
    v.Value.bin.lpb = reinterpret_cast<LPBYTE>(id);
    return Profiles::Profile(m_profile).Section(Profiles::Profile::GlobalSectionUid()).Write(v);
}

AddressBook::Match AddressBook::FindIn(const std::vector<BYTE> &container, const std::wstring &name, ULONG flags,
                                       LPSRowSet *found)
{
    std::vector<BYTE> copy = container;
    ULONG type = 0;
    ComPtr<IUnknown> unknown;
    if (FAILED(OpenEntry(static_cast<ULONG>(copy.size()), IdArg(copy), nullptr, 0, &type, unknown.Put()))) {
        return Match::None;
    }
    ComPtr<IMAPIContainer> folder;
    ComPtr<IMAPITable> table;
    if (FAILED(unknown->QueryInterface(IID_IMAPIContainer, reinterpret_cast<void **>(folder.Put()))) ||
        FAILED(folder->GetContentsTable(flags & MAPI_UNICODE, table.Put()))) {
        return Match::None;
    }
    const bool unicode = (flags & MAPI_UNICODE) != 0;
    std::wstring wide = name;
    std::string narrow = Profiles::NarrowText(name);
    SPropValue anr{};
    anr.ulPropTag = unicode ? PR_ANR_W : PR_ANR_A;
    if (unicode) {
        anr.Value.lpszW = wide.data();
    } else {
        anr.Value.lpszA = narrow.data();
    }
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = anr.ulPropTag;
    restriction.res.resProperty.lpProp = &anr;
    std::vector<BYTE> tagStorage;
    LPSPropTagArray columns =
        TagArray(tagStorage, {PR_ENTRYID, unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A,
                              unicode ? PR_ADDRTYPE_W : PR_ADDRTYPE_A, unicode ? PR_EMAIL_ADDRESS_W : PR_EMAIL_ADDRESS_A,
                              PR_DISPLAY_TYPE, PR_OBJECT_TYPE, PR_SEARCH_KEY});
    // Two rows tell an ambiguous name; more need not be read.
    if (FAILED(table->SetColumns(columns, 0)) || FAILED(table->Restrict(&restriction, 0)) ||
        FAILED(table->QueryRows(2, 0, found)) || !*found) {
        return Match::None;
    }
    if ((*found)->cRows == 0) {
        return Match::None;
    }
    return (*found)->cRows == 1 ? Match::One : Match::Many;
}

HRESULT AddressBook::ResolveName(ULONG flags, LPADRLIST list)
{
    if (!list) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~(MAPI_UNICODE | MAPI_DIALOG | kExactAddressLookup | kCacheOnly)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    const auto path = SearchPathIds();
    bool ambiguous = false;
    bool missing = false;
    for (ULONG i = 0; i < list->cEntries; ++i) {
        ADRENTRY &entry = list->aEntries[i];
        if (!entry.rgPropVals || PpropFindProp(entry.rgPropVals, entry.cValues, PR_ENTRYID)) {
            continue;
        }
        const SPropValue *display =
            PpropFindProp(entry.rgPropVals, entry.cValues, PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_DISPLAY_NAME_W)));
        const std::wstring name = display ? TextOf(*display) : std::wstring();
        if (name.empty()) {
            missing = true;
            continue;
        }
        Match match = Match::None;
        for (const auto &container : path) {
            RowSetHolder found;
            match = FindIn(container, name, flags, &found.rows);
            if (match == Match::One) {
                MergeInto(entry, found.rows->aRow[0].lpProps, found.rows->aRow[0].cValues);
            }
            if (match != Match::None) {
                break;
            }
        }
        if (match == Match::Many) {
            ambiguous = true;
        } else if (match == Match::None && LooksLikeSmtp(name)) {
            std::wstring wideName = name;
            std::wstring type = L"SMTP";
            ComPtr<IMAPISupport> oneOffs(new Support::CMapiSupport({m_profile, {}, {}, {}, 0, {}}));
            BufferHolder id;
            ULONG cb = 0;
            HResultError::Check(oneOffs->CreateOneOff(reinterpret_cast<LPTSTR>(wideName.data()),
                                                      reinterpret_cast<LPTSTR>(type.data()),
                                                      reinterpret_cast<LPTSTR>(wideName.data()), MAPI_UNICODE, &cb,
                                                      reinterpret_cast<LPENTRYID *>(&id.p)));
            SPropValue values[4]{};
            values[0].ulPropTag = PR_ENTRYID;
            values[0].Value.bin.cb = cb;
            values[0].Value.bin.lpb = static_cast<LPBYTE>(id.p);
            values[1].ulPropTag = PR_DISPLAY_NAME_W;
            values[1].Value.lpszW = wideName.data();
            values[2].ulPropTag = PR_ADDRTYPE_W;
            values[2].Value.lpszW = type.data();
            values[3].ulPropTag = PR_EMAIL_ADDRESS_W;
            values[3].Value.lpszW = wideName.data();
            MergeInto(entry, values, 4);
        } else if (match == Match::None) {
            missing = true;
        }
    }
    if (ambiguous) {
        return MAPI_E_AMBIGUOUS_RECIP;
    }
    return missing ? MAPI_E_NOT_FOUND : S_OK;
}

HRESULT AddressBook::PrepareRecips(ULONG flags, const SPropTagArray *tags, LPADRLIST list)
{
    if (!list) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~kCacheOnly) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    if (!tags || tags->cValues == 0) {
        return S_OK;
    }
    for (ULONG i = 0; i < list->cEntries; ++i) {
        ADRENTRY &entry = list->aEntries[i];
        const SPropValue *id = entry.rgPropVals ? PpropFindProp(entry.rgPropVals, entry.cValues, PR_ENTRYID) : nullptr;
        if (!id) {
            continue;
        }
        std::vector<BYTE> bytes = Bytes(id->Value.bin);
        ULONG type = 0;
        ComPtr<IUnknown> unknown;
        HRESULT hr = OpenEntry(static_cast<ULONG>(bytes.size()), IdArg(bytes), nullptr, 0, &type, unknown.Put());
        if (FAILED(hr)) {
            // One-offs and ids of no provider keep what they have.
            continue;
        }
        ComPtr<IMAPIProp> prop;
        HResultError::Check(unknown->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(prop.Put())));
        ULONG count = 0;
        BufferHolder values;
        hr = prop->GetProps(const_cast<LPSPropTagArray>(tags), 0, &count, reinterpret_cast<LPSPropValue *>(&values.p));
        if (FAILED(hr)) {
            return hr;
        }
        // The asked columns come first, in the order asked; the entry's other values follow.
        std::vector<SPropValue> merged(static_cast<LPSPropValue>(values.p), static_cast<LPSPropValue>(values.p) + count);
        for (auto &v : merged) {
            if (PROP_TYPE(v.ulPropTag) == PT_ERROR) {
                if (const SPropValue *old = PpropFindProp(entry.rgPropVals, entry.cValues,
                                                          PROP_TAG(PT_UNSPECIFIED, PROP_ID(v.ulPropTag)))) {
                    v = *old;
                }
            }
        }
        for (ULONG k = 0; k < entry.cValues; ++k) {
            if (!PpropFindProp(merged.data(), static_cast<ULONG>(merged.size()),
                               PROP_TAG(PT_UNSPECIFIED, PROP_ID(entry.rgPropVals[k].ulPropTag)))) {
                merged.push_back(entry.rgPropVals[k]);
            }
        }
        LPSPropValue fresh = CopyToBuffer(merged);
        MAPIFreeBuffer(entry.rgPropVals);
        entry.rgPropVals = fresh;
        entry.cValues = static_cast<ULONG>(merged.size());
    }
    return S_OK;
}

}  // namespace KvxMapi::AddrBook

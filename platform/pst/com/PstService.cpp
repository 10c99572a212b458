#include "PstService.h"

#include "CConfigProps.h"

#include "store/EntryId.h"
#include "store/PropCodec.h"
#include "store/StoreError.h"
#include "store/StorePassword.h"
#include "store/StoreRegistry.h"

#include "common/ComPtr.h"
#include "db/SqlTransaction.h"

#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mspst.h>

#include <objbase.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace KvxPst {

using KvxPlatform::ComPtr;

namespace {

constexpr ULONG kPathW = PROP_TAG(PT_UNICODE, PROP_ID(PR_PST_PATH));
constexpr ULONG kOldPasswordW = PROP_TAG(PT_UNICODE, PROP_ID(PR_PST_PW_SZ_OLD));
constexpr ULONG kNewPasswordW = PROP_TAG(PT_UNICODE, PROP_ID(PR_PST_PW_SZ_NEW));
const MAPIUID kPstProvider = {MSPST_UID_PROVIDER};
const wchar_t kComponent[] = L"Personal Folders";

std::wstring Widen(const char *text)
{
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) {
        ::MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    }
    return out;
}

std::string Narrow(const wchar_t *text)
{
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) {
        ::WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    }
    return out;
}

struct Buffer {
    void *p = nullptr;
    ~Buffer() { MAPIFreeBuffer(p); }
};

}  // namespace

// A failed configuration: its result and the text the caller's MAPIERROR gets.
class PstService::Failure : public StoreError {
public:
    Failure(HRESULT hr, std::wstring text) : StoreError(hr), m_text(std::move(text)) {}
    const std::wstring &Text() const { return m_text; }

private:
    std::wstring m_text;
};

HRESULT PstService::Run(LPMAPISUP support, ULONG uiParam, ULONG flags, ULONG context, ULONG cValues,
                        LPSPropValue props, LPPROVIDERADMIN admin, LPMAPIERROR *error)
{
    if (error) {
        *error = nullptr;
    }
    if (context == MSG_SERVICE_DELETE) {
        return S_OK;
    }
    if (context != MSG_SERVICE_CREATE && context != MSG_SERVICE_CONFIGURE) {
        return MAPI_E_NO_SUPPORT;
    }
    if (!support || !admin || (cValues && !props)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return Guard([&]() -> HRESULT {
        try {
            const Settings settings = Parse(cValues, props);
            ComPtr<IProfSect> section;
            Section current = ReadSection(admin, section);
            if (context == MSG_SERVICE_CONFIGURE && cValues == 0) {
                if (flags & SERVICE_UI_ALWAYS) {
                    return Sheet(support, uiParam, flags, current);
                }
                return current.path.empty() ? MAPI_E_UNCONFIGURED : S_OK;
            }
            return Configure(support, context, settings, current, section.Get());
        } catch (const Failure &failure) {
            Report(support, flags, failure, error);
            return failure.Code();
        }
    });
}

PstService::Settings PstService::Parse(ULONG cValues, const SPropValue *props)
{
    Settings s;
    auto text = [](const SPropValue &v) -> const void * {
        if (!v.Value.lpszA) {
            throw StoreError(MAPI_E_INVALID_PARAMETER);
        }
        return v.Value.lpszA;
    };
    for (ULONG i = 0; i < cValues; ++i) {
        const SPropValue &v = props[i];
        switch (v.ulPropTag) {
        case PR_PST_PATH: s.path = Widen(static_cast<const char *>(text(v))); break;
        case kPathW: s.path = static_cast<const wchar_t *>(text(v)); break;
        case PR_DISPLAY_NAME_A: s.displayName = Widen(static_cast<const char *>(text(v))); break;
        case PR_DISPLAY_NAME_W: s.displayName = static_cast<const wchar_t *>(text(v)); break;
        case PR_PST_PW_SZ_OLD: s.oldPassword = static_cast<const char *>(text(v)); break;
        case kOldPasswordW: s.oldPassword = Narrow(static_cast<const wchar_t *>(text(v))); break;
        case PR_PST_PW_SZ_NEW: s.newPassword = static_cast<const char *>(text(v)); break;
        case kNewPasswordW: s.newPassword = Narrow(static_cast<const wchar_t *>(text(v))); break;
        case PR_PST_REMEMBER_PW: s.remember = v.Value.b != 0; break;
        case PR_PST_ENCRYPTION: s.encryption |= v.Value.ul; break;
        case PR_MDB_PROVIDER:
            if (v.Value.bin.cb != sizeof(MAPIUID) || !v.Value.bin.lpb) {
                throw StoreError(MAPI_E_INVALID_PARAMETER);
            }
            s.provider.emplace();
            std::memcpy(&*s.provider, v.Value.bin.lpb, sizeof(MAPIUID));
            break;
        default: break;  // properties of other providers of the service
        }
    }
    return s;
}

PstService::Section PstService::ReadSection(IProviderAdmin *admin, ComPtr<IProfSect> &section)
{
    Section out;
    ComPtr<IMAPITable> providers;
    StoreError::Check(admin->GetProviderTable(MAPI_UNICODE, providers.Put()));
    SizedSPropTagArray(3, columns) = {3, {PR_PROVIDER_UID, PR_RESOURCE_TYPE, PR_PROVIDER_DLL_NAME_W}};
    LPSRowSet rows = nullptr;
    StoreError::Check(HrQueryAllRows(providers.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows));
    bool found = false;
    for (ULONG i = 0; i < rows->cRows && !found; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[1].ulPropTag == PR_RESOURCE_TYPE && v[1].Value.l == MAPI_STORE_PROVIDER &&
            v[0].ulPropTag == PR_PROVIDER_UID && v[0].Value.bin.cb == sizeof(MAPIUID)) {
            std::memcpy(&out.uid, v[0].Value.bin.lpb, sizeof(MAPIUID));
            out.dllName = v[2].ulPropTag == PR_PROVIDER_DLL_NAME_W ? Narrow(v[2].Value.lpszW) : "mspst.dll";
            found = true;
        }
    }
    FreeProws(rows);
    if (!found) {
        throw Failure(MAPI_E_NOT_FOUND, L"The service has no personal folders store.");
    }
    StoreError::Check(admin->OpenProfileSection(&out.uid, nullptr, MAPI_MODIFY, section.Put()));
    SizedSPropTagArray(6, tags) = {6, {kPathW, PR_PST_PATH, PR_DISPLAY_NAME_W, PR_MDB_PROVIDER, PR_PST_REMEMBER_PW,
                                       StorePassword::kSealedTag}};
    ULONG count = 0;
    Buffer values;
    if (FAILED(section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count,
                                 reinterpret_cast<LPSPropValue *>(&values.p))) ||
        count != 6) {
        return out;
    }
    const auto *v = static_cast<const SPropValue *>(values.p);
    if (v[0].ulPropTag == kPathW) {
        out.path = v[0].Value.lpszW;
    } else if (v[1].ulPropTag == PR_PST_PATH) {
        out.path = Widen(v[1].Value.lpszA);
    }
    if (v[2].ulPropTag == PR_DISPLAY_NAME_W) {
        out.displayName = v[2].Value.lpszW;
    }
    if (v[3].ulPropTag == PR_MDB_PROVIDER && v[3].Value.bin.cb == sizeof(MAPIUID)) {
        out.provider.emplace();
        std::memcpy(&*out.provider, v[3].Value.bin.lpb, sizeof(MAPIUID));
    }
    out.remember = v[4].ulPropTag == PR_PST_REMEMBER_PW && v[4].Value.b;
    if (v[5].ulPropTag == StorePassword::kSealedTag) {
        out.remembered = StorePassword::Unseal({v[5].Value.bin.lpb, v[5].Value.bin.cb});
    }
    return out;
}

HRESULT PstService::Configure(IMAPISupport *support, ULONG context, const Settings &settings, Section &current,
                              IProfSect *section)
{
    const std::wstring path = settings.path.value_or(current.path);
    if (path.empty()) {
        throw Failure(context == MSG_SERVICE_CREATE ? MAPI_E_NOT_FOUND : MAPI_E_UNCONFIGURED,
                      L"No personal folders file is set for this service.");
    }
    if (settings.encryption & PSTF_BEST_ENCRYPTION) {
        throw Failure(MAPI_E_NO_SUPPORT, L"This personal folders file cannot be given strong encryption.");
    }
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    const std::wstring name = settings.displayName.value_or(current.displayName.empty() ? std::wstring(kComponent)
                                                                                       : current.displayName);
    MAPIUID key{};
    if (FAILED(support->NewUID(&key))) {
        GUID g;
        ::CoCreateGuid(&g);
        std::memcpy(&key, &g, sizeof key);
    }
    // A new file's folders are made first (a store path below the user's chosen folder may not
    // exist yet).
    if (!existed) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec) {
                throw Failure(MAPI_E_NO_ACCESS, L"The folder of the personal folders file cannot be created.");
            }
        }
    }
    std::shared_ptr<Store> store;
    try {
        store = StoreRegistry::Open(path, true, key, name);
    } catch (const StoreError &e) {
        throw Failure(e.Code(), e.Code() == MAPI_E_CORRUPT_STORE
                                    ? L"The file is not a personal folders file, or it is damaged."
                                    : L"The personal folders file cannot be opened or created.");
    }
    // The password: the old one (or the remembered one) must open a store that has one.
    std::string password;
    if (existed && StorePassword::IsSet(*store)) {
        if (settings.oldPassword && StorePassword::Check(*store, *settings.oldPassword)) {
            password = *settings.oldPassword;
        } else if (!settings.oldPassword && current.remembered && StorePassword::Check(*store, *current.remembered)) {
            password = *current.remembered;
        } else {
            throw Failure(MAPI_E_LOGON_FAILED, L"The password of the personal folders file is not correct.");
        }
    }
    if (settings.newPassword && *settings.newPassword != password) {
        StorePassword::Set(*store, *settings.newPassword);
        password = *settings.newPassword;
    }
    if (existed && settings.displayName) {
        SqlTransaction txn(store->Db());
        store->WriteProp(Store::kStoreOid, 0, PROP_ID(PR_DISPLAY_NAME_W), PropCodec::Text(*settings.displayName));
        txn.Commit();
    }

    // The provider's section: the file, the name, the provider, the remembered password, the entry id.
    const MAPIUID provider = settings.provider.value_or(current.provider.value_or(kPstProvider));
    const bool remember = settings.remember.value_or(current.remember);
    std::vector<SPropValue> values;
    auto add = [&values](ULONG tag) -> SPropValue & {
        values.push_back(SPropValue{});
        values.back().ulPropTag = tag;
        return values.back();
    };
    add(kPathW).Value.lpszW = const_cast<wchar_t *>(path.c_str());
    if (settings.displayName || !existed) {
        add(PR_DISPLAY_NAME_W).Value.lpszW = const_cast<wchar_t *>(name.c_str());
    }
    SPropValue &mdb = add(PR_MDB_PROVIDER);
    mdb.Value.bin.cb = sizeof provider;
    mdb.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<MAPIUID *>(&provider));
    add(PR_PST_REMEMBER_PW).Value.b = remember ? TRUE : FALSE;
    std::vector<BYTE> sealed;
    if (remember && !password.empty()) {
        sealed = StorePassword::Seal(password);
        SPropValue &v = add(StorePassword::kSealedTag);
        v.Value.bin.cb = static_cast<ULONG>(sealed.size());
        v.Value.bin.lpb = sealed.data();
    }
    std::vector<BYTE> raw = EntryId::Store(kPstProvider, path);
    ULONG cbWrapped = 0;
    Buffer wrapped;
    StoreError::Check(WrapStoreEntryID(0, reinterpret_cast<LPTSTR>(const_cast<char *>(current.dllName.c_str())),
                                       static_cast<ULONG>(raw.size()), reinterpret_cast<LPENTRYID>(raw.data()),
                                       &cbWrapped, reinterpret_cast<LPENTRYID *>(&wrapped.p)));
    SPropValue &eid = add(PR_ENTRYID);
    eid.Value.bin.cb = cbWrapped;
    eid.Value.bin.lpb = static_cast<LPBYTE>(wrapped.p);
    StoreError::Check(section->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr));
    if (sealed.empty()) {
        SizedSPropTagArray(1, drop) = {1, {StorePassword::kSealedTag}};
        section->DeleteProps(reinterpret_cast<LPSPropTagArray>(&drop), nullptr);
    }
    StoreError::Check(section->SaveChanges(KEEP_OPEN_READWRITE));
    return S_OK;
}

HRESULT PstService::Sheet(IMAPISupport *support, ULONG uiParam, ULONG flags, const Section &current)
{
    if (current.path.empty()) {
        throw Failure(MAPI_E_UNCONFIGURED, L"No personal folders file is set for this service.");
    }
    // A store with a password shows its settings only to a profile that remembers it.
    std::error_code ec;
    if (std::filesystem::exists(current.path, ec)) {
        // Only checked: the file is not held open while the sheet shows.
        auto store = StoreRegistry::Open(current.path, false, MAPIUID{}, std::wstring());
        if (StorePassword::IsSet(*store) && !(current.remembered && StorePassword::Check(*store, *current.remembered))) {
            throw Failure(MAPI_E_LOGON_FAILED, L"The password of the personal folders file is not correct.");
        }
    }
    LPALLOCATEBUFFER allocate = nullptr;
    LPALLOCATEMORE more = nullptr;
    LPFREEBUFFER free = nullptr;
    StoreError::Check(support->GetMemAllocRoutines(&allocate, &more, &free));
    LPPROPDATA data = nullptr;
    StoreError::Check(CreateIProp(&IID_IMAPIPropData, allocate, more, free, nullptr, &data));
    ComPtr<IMAPIProp> props(new CConfigProps(data, current.path));
    SPropValue values[2]{};
    values[0].ulPropTag = kPathW;
    values[0].Value.lpszW = const_cast<wchar_t *>(current.path.c_str());
    values[1].ulPropTag = PR_DISPLAY_NAME_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(current.displayName.c_str());
    StoreError::Check(data->SetProps(2, values, nullptr));
    ComPtr<IMAPITable> table;
    StoreError::Check(CConfigProps::DisplayTable(allocate, more, free, (flags & MAPI_UNICODE) != 0, table.Put()));
    // The title is in the texts' form, as the table's.
    const std::string narrowTitle = Narrow(kComponent);
    const void *title = (flags & MAPI_UNICODE) ? static_cast<const void *>(kComponent) : narrowTitle.c_str();
    return support->DoConfigPropsheet(uiParam, flags & MAPI_UNICODE, static_cast<LPTSTR>(const_cast<void *>(title)),
                                      table.Get(), props.Get(), 0);
}

void PstService::Report(IMAPISupport *support, ULONG flags, const Failure &failure, LPMAPIERROR *error)
{
    LPALLOCATEBUFFER allocate = nullptr;
    LPALLOCATEMORE more = nullptr;
    LPFREEBUFFER free = nullptr;
    if (!error || !support || FAILED(support->GetMemAllocRoutines(&allocate, &more, &free))) {
        return;
    }
    const bool unicode = (flags & MAPI_UNICODE) != 0;
    const std::wstring component(kComponent);
    LPMAPIERROR out = nullptr;
    if (FAILED(allocate(sizeof(MAPIERROR), reinterpret_cast<void **>(&out)))) {
        return;
    }
    *out = MAPIERROR{};
    out->ulVersion = MAPI_ERROR_VERSION;
    auto copy = [&](const std::wstring &text) -> LPTSTR {
        void *p = nullptr;
        if (unicode) {
            if (FAILED(more(static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), out, &p))) {
                return nullptr;
            }
            std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        } else {
            const std::string narrow = Narrow(text.c_str());
            if (FAILED(more(static_cast<ULONG>(narrow.size() + 1), out, &p))) {
                return nullptr;
            }
            std::memcpy(p, narrow.c_str(), narrow.size() + 1);
        }
        return static_cast<LPTSTR>(p);
    };
    out->lpszError = copy(failure.Text());
    out->lpszComponent = copy(component);
    *error = out;
}

}  // namespace KvxPst

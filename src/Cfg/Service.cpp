#include "Service.h"

#include <mapiutil.h>

#include <cstdlib>
#include <string>

#include "CConfigProp.h"
#include "CfgTrace.h"
#include "ConfigErrors.h"
#include "ConfigPages.h"
#include "ConfigPropSheet.h"
#include "DisplayTableRows.h"
#include "Wrappers/CDisplayTableWrapper.h"
#include "Diagnostics/MapiDump.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Environment/StoreFileDeletion.h"
#include "Locale/KorvexLocale.h"
#include "Locale/SignInErrorText.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Profile.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "StoreFile.h"
#include "StoreMove.h"
#include "Ui/UiSeam.h"

namespace Korvex::Cfg {

namespace {

const wchar_t kSource[] = L"KorvexMS";
const wchar_t kTry[] = L"TryConfigureMessageService";

using Mapi::Memory;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const SPropValue *Find(ULONG count, const SPropValue *values, ULONG tag)
{
    for (ULONG i = 0; values && i < count; ++i) {
        if (values[i].ulPropTag == tag) {
            return &values[i];
        }
    }
    return nullptr;
}

// The type each of the system's service properties has; 0 for ids it does not own.
ULONG KnownTag(ULONG id)
{
    static const ULONG kTags[] = {
        PR_KORVEX_SERVER_NAME, PR_KORVEX_EMAIL_ADDRESS, PR_KORVEX_ENCRYPTED_PWD_W, PR_KORVEX_SERVER_PORT,
        PR_KORVEX_USE_SECURE_CONXN, PR_KORVEX_DISPLAY_NAME, PR_KORVEX_FULL_EMAIL_ADDRESS, PR_KORVEX_USER_ID,
        PR_KORVEX_PRIMARY_STORE, PR_KORVEX_DELEGATE_USER_DISPLAY_NAME, PR_KORVEX_DELEGATE_USER_FULL_EMAIL_ADDRESS,
        PR_KORVEX_DELEGATE_USER_ID, PR_KORVEX_DELEGATE_USER_ADDRESS_TYPE, PR_KORVEX_DELEGATE_USER_ENTRY_ID,
        PR_KORVEX_SERVICE_COUNT, PR_KORVEX_PROXY_OPTION_SELECTION, PR_KORVEX_PROXY_SERVER_NAME,
        PR_KORVEX_PROXY_SERVER_PORT, PR_KORVEX_SERVER_ADMIN_PORT, PR_KORVEX_KDB_STORE_PLACE, PR_KORVEX_KDB_SHARE_PATH,
        PR_KORVEX_KDB_MOVE_TO_PATH, PR_KORVEX_DOWNLOAD_HEADERS_FIRST, PR_KORVEX_PRESERVE_HEADERS,
        PR_KORVEX_UPDATE_DELEGATE_STORES, PR_KORVEX_EMBEDDED_STORE, PR_KORVEX_DELEGATE_STORE_NAME_NEEDS_FIXING,
        PR_KORVEX_TRUST_CERT_UNTIL, PR_KORVEX_EMBEDDED_STORE_COUNT, PR_KORVEX_2FA_TRUSTED_TOKEN};
    for (ULONG tag : kTags) {
        if (PROP_ID(tag) == id) {
            return tag;
        }
    }
    return 0;
}

// Copies values into the configuration object, leaving out error slots and a password that did not
// unprotect.
HRESULT CopyInto(IPropData *config, ULONG count, const SPropValue *values)
{
    std::basic_string<SPropValue> usable;
    for (ULONG i = 0; i < count; ++i) {
        const ULONG type = PROP_TYPE(values[i].ulPropTag);
        if (type != PT_ERROR && type != PT_NULL && values[i].ulPropTag != PR_KORVEX_ENCRYPTED_PWD) {
            usable.push_back(values[i]);
        }
    }
    return usable.empty() ? S_OK
                          : config->SetProps(static_cast<ULONG>(usable.size()), const_cast<SPropValue *>(usable.data()),
                                             nullptr);
}

std::wstring TextOf(IMAPIProp *object, ULONG tag)
{
    ScopedBuffer<SPropValue> v;
    if (FAILED(HrGetOneProp(object, tag, v.Out())) || !v || v->ulPropTag != tag || !v->Value.lpszW) {
        return std::wstring();
    }
    return v->Value.lpszW;
}

bool Has(IMAPIProp *object, ULONG tag)
{
    ScopedBuffer<SPropValue> v;
    return SUCCEEDED(HrGetOneProp(object, tag, v.Out())) && v && v->ulPropTag == tag;
}

std::string ProfileNameA(IProfSect *section)
{
    ScopedBuffer<SPropValue> v;
    if (FAILED(HrGetOneProp(section, PR_PROFILE_NAME_A, v.Out())) || !v->Value.lpszA) {
        return std::string();
    }
    return v->Value.lpszA;
}

bool ShowsUi(ULONG flags)
{
    return UiAllowed(flags) && (!Mapi::IsBESKVX() || Util::IsBESUIApplicationType());
}

void WriteBesGlobalSection(IProviderAdmin *admin)
{
    ScopedInterface<IProfSect> global;
    HRESULT hr = admin->OpenProfileSection(reinterpret_cast<LPMAPIUID>(const_cast<char *>(pbGlobalProfileSectionGuid)),
                                           nullptr, MAPI_MODIFY, global.Out());
    if (FAILED(hr)) {
        KVX_CFG_WARNING(kTry)(L"OpenProfileSection failed hr(%x) (may be expected)", static_cast<unsigned>(hr));
        return;
    }
    SPropValue values[5] = {};
    values[0].ulPropTag = PR_PROFILE_USER_A;
    values[0].Value.lpszA = const_cast<char *>("BES User");
    values[1].ulPropTag = PR_PROFILE_HOME_SERVER_DN_A;
    values[1].Value.lpszA = const_cast<char *>("");
    values[2].ulPropTag = PR_PROFILE_6606_L;
    values[2].Value.l = 0;
    values[3].ulPropTag = PR_PROFILE_CONNECT_FLAGS_L;
    values[3].Value.l = 0x1004;
    values[4].ulPropTag = PR_PROFILE_6619_L;
    values[4].Value.l = 9;
    global->SetProps(5, values, nullptr);
    global->SaveChanges(KEEP_OPEN_READWRITE);
    KVX_CFG_COMMENT()(L"OpenProfileSection saved PR_PROFILE_USER and PR_PROFILE_HOME_SERVER_DN");
}

// The store provider's section for the attempt; a failure is logged.
HRESULT OpenStoreSection(IProviderAdmin *admin, ScopedInterface<IProfSect> &section)
{
    const HRESULT hr = OpenProviderSection(admin, MAPI_STORE_PROVIDER, nullptr, section.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kTry)(L"TryConfigureMessageService: OpenProviderSection failed 0x%08x",
                            static_cast<unsigned>(hr));
    }
    return hr;
}

void SetMdbProvider(IProfSect *section, const BYTE (&uid)[16])
{
    SPropValue value{};
    value.ulPropTag = PR_MDB_PROVIDER;
    value.Value.bin.cb = sizeof uid;
    value.Value.bin.lpb = const_cast<BYTE *>(uid);
    HrSetOneProp(section, &value);
}

// The store work after a successful write of the profile (the store path, the PST service, a
// pending move, the delegate services).
class StoreWork {
public:
    StoreWork(HINSTANCE pstInstance, const EntryArgs &args, MSGSERVICEENTRY *pst, IProfSect *provider)
        : m_pstInstance(pstInstance), m_args(args), m_pst(pst), m_provider(provider)
    {
    }

    HRESULT Run(bool emailChanged, bool movePending, bool updateDelegates, const wchar_t *name,
                const wchar_t *address);

private:
    // SetPstPath and the PST service for the context; the PST's own error text goes to the log.
    HRESULT Point(ULONG context, const wchar_t *name, const wchar_t *address, bool giveError);
    void DropMove(const std::wstring &oldPath) { FinishMovingFile(m_provider, oldPath.c_str(), FALSE, S_OK); }

    HINSTANCE m_pstInstance;
    const EntryArgs &m_args;
    MSGSERVICEENTRY *m_pst;
    IProfSect *m_provider;
};

HRESULT StoreWork::Point(ULONG context, const wchar_t *name, const wchar_t *address, bool giveError)
{
    ULONG count = 0;
    SPropValue *values = nullptr;
    const wchar_t *errorText = nullptr;
    HRESULT hr = SetPstPath(context, m_args.admin, m_args.support, &count, &values, name, address, nullptr,
                            &errorText);
    ScopedBuffer<SPropValue> held(values);
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kTry)(L"SetPstPath() failed, hr: %x", static_cast<unsigned>(hr));
        if (errorText && giveError) {
            BuildMapiError(m_args.flags, m_args.error, errorText);
        }
        return hr;
    }
    LPMAPIERROR error = nullptr;
    const ULONG flags = m_args.flags & ~(SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED);
    const bool configure = context == MSG_SERVICE_CONFIGURE;
    hr = m_pst(m_pstInstance, m_args.malloc, m_args.support, m_args.uiParam, flags, context, configure ? count : 0,
               configure ? values : nullptr, m_args.admin, &error);
    if (hr == MAPI_E_NOT_FOUND && context == MSG_SERVICE_CREATE) {
        hr = S_OK;
    }
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kTry)(L"PSTServiceEntry context(%x) failed hr(%x): %hs", static_cast<unsigned>(context),
                            static_cast<unsigned>(hr),
                            error && error->lpszError
                                ? (flags & MAPI_UNICODE ? "<unicode>" : reinterpret_cast<const char *>(error->lpszError))
                                : "<null>");
    }
    Memory::FreeBuffer(error);
    return hr;
}

HRESULT StoreWork::Run(bool emailChanged, bool movePending, bool updateDelegates, const wchar_t *name,
                       const wchar_t *address)
{
    HRESULT hr = S_OK;
    if (!KDBFileExists(m_provider) || emailChanged || movePending) {
        std::wstring oldPath;
        const bool hadOld = GetPSTPath(m_provider, oldPath);
        // A move copies first; the PST service is pointed at the copy, the old files go after.
        std::wstring target = TextOf(m_provider, PR_KORVEX_KDB_MOVE_TO_PATH);
        StoreMove move(oldPath, target);
        bool copied = false;
        if (movePending && hadOld) {
            if (target.empty() || CompareStringOrdinal(target.c_str(), -1, oldPath.c_str(), -1, TRUE) == CSTR_EQUAL) {
                DropMove(oldPath);
            } else if (!(copied = move.Copy())) {
                KVX_CFG_ERROR(kTry)(L"FinishMovingFile failed");
                DropMove(oldPath);
            }
        }
        hr = Point(m_args.context, name, address, true);
        if (FAILED(hr)) {
            if (copied) {
                move.DiscardCopies();
                DropMove(oldPath);
                if (m_args.context == MSG_SERVICE_CONFIGURE) {
                    Point(MSG_SERVICE_CONFIGURE, name, address, false);  // back to the old file
                }
            } else {
                DropMove(oldPath);
            }
            if (updateDelegates) {
                FinishUpdatingDelegateStores(m_provider);
            }
            SetMdbProvider(m_provider, kAccountStoreUid);
            return hr;
        }
        SetMdbProvider(m_provider, kAccountStoreUid);
        if (copied) {
            ScopedBuffer<SPropValue> targetValue;
            HrGetOneProp(m_provider, PR_KORVEX_KDB_MOVE_TO_PATH, targetValue.Out());
            FinishMovingFile(m_provider, oldPath.c_str(), FALSE, S_OK);
            if (!move.DeleteOriginals()) {
                KVX_CFG_ERROR(kTry)(L"FinishMovingFile failed");
            } else if (targetValue && MoveDelegateStores(ProfileNameA(m_provider).c_str(), targetValue.Get()) != 0) {
                KVX_CFG_ERROR(kTry)(L"Failed to move some KDB files for delegate services");
            }
        }
    }
    if (updateDelegates) {
        std::wstring path;
        ScopedBuffer<SPropValue> mark;
        if (GetPSTPath(m_provider, path)) {
            HrGetOneProp(m_provider, PR_KORVEX_UPDATE_DELEGATE_STORES, mark.Out());
        }
        FinishUpdatingDelegateStores(m_provider);
        if (mark && UpdateDelegateStores(ProfileNameA(m_provider).c_str(), mark.Get()) != 0) {
            KVX_CFG_ERROR(kTry)(L"Failed to update delegate services");
        }
    }
    if (m_args.context == MSG_SERVICE_CREATE) {
        KVX_CFG_COMMENT()(L"MSG_SERVICE_CREATE == ulContext");
        hr = Point(MSG_SERVICE_CONFIGURE, name, address, true);
        unsigned char major = 11;
        unsigned char minor = 0;
        try {
            Util::GetOutlookVersion(major, minor);
        } catch (...) {
            major = 11;
        }
        SetMdbProvider(m_provider, major < 15 ? kPstProviderUid : kAccountStoreUid);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return hr;
}

// What the sheet left for the rest of the attempt.
struct SheetOutcome {
    bool shown = false;      // a person saw the sheet
    bool compacted = false;  // only the store file was compacted
    bool emailChanged = false;
    bool wasEmpty = false;
};

bool ReadsEmpty(IMAPIProp *prop, ULONG tag)
{
    ScopedBuffer<SPropValue> v;
    return SUCCEEDED(HrGetOneProp(prop, tag, v.Out())) && v && v->ulPropTag == tag && v->Value.lpszW &&
           !*v->Value.lpszW;
}

// The configuration sheet over the configuration object (or, for a compaction-only call, the
// compaction alone): S_OK once the sheet saved, MAPI_E_USER_CANCEL when it did not.
HRESULT RunSheet(HINSTANCE pstInstance, const EntryArgs &args, MSGSERVICEENTRY *pstEntry, LPALLOCATEBUFFER allocate,
                 LPALLOCATEMORE more, LPFREEBUFFER free, IPropData *config, SheetOutcome &outcome)
{
    HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(args.uiParam));
    ConfigPages pages(Mapi::IsBESKVX() == TRUE, Util::GetOutlookLanguage(1));
    ScopedInterface<IMAPITable> table;
    ScopedInterface<ITableData> tableData;
    HRESULT hr = BuildDisplayTable(allocate, more, free, nullptr, args.instance, pages.Count(), pages.Pages(),
                                   MAPI_UNICODE, table.Out(), tableData.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kTry)(L"TryConfigureMessageService: BuildDisplayTable failed hr(%x)", static_cast<unsigned>(hr));
        return hr;
    }
    {
        SRowSet *rows = nullptr;
        if (SUCCEEDED(HrQueryAllRows(table.Get(), DisplayColumns(), nullptr, nullptr, kMaxDisplayRows, &rows))) {
            KVX_CFG_COMMENT()(L"Display table rows:");
            DumpRows(rows, Util::LogBits::Props, false);
        }
        FreeProws(rows);
    }
    KVX_CFG_COMMENT()(L"Properties that back the display table");
    DumpPropValues(Util::LogBits::Props, config, false);
    LocalizeDisplayTable(tableData.Get());

    ScopedInterface<IProfSect> provider;
    hr = OpenStoreSection(args.admin, provider);
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<CConfigProp> prop(new CConfigProp(window, config, tableData.Get(), provider.Get(), args.admin,
                                                      pstInstance, args.malloc, args.support, pstEntry, args.context));
    prop->AddRef();
    if (g_bCompactRequested) {
        // Only the store file is compacted; no sheet is shown.
        KVX_CFG_COMMENT()(L"compacting store");
        g_bCompactRequested = false;
        outcome.compacted = true;
        return prop->OnCompact(nullptr);
    }
    ScopedInterface<CDisplayTableWrapper> wrapper(new CDisplayTableWrapper(table.Get()));
    wrapper->AddRef();
    outcome.wasEmpty = ReadsEmpty(prop.Get(), PR_KORVEX_SERVER_NAME) && ReadsEmpty(prop.Get(), PR_KORVEX_EMAIL_ADDRESS);
    {
        ScopedBuffer<SPropValue> headersFirst;
        if (SUCCEEDED(HrGetOneProp(prop.Get(), PR_KORVEX_DOWNLOAD_HEADERS_FIRST, headersFirst.Out())) && headersFirst &&
            headersFirst->ulPropTag == PR_KORVEX_DOWNLOAD_HEADERS_FIRST) {
            SetControlEditable(tableData.Get(), L"IDC_PRESERVE_HEADERS", headersFirst->Value.b != 0);
        }
    }
    outcome.shown = true;
    hr = DoConfigPropsheet(args.support, window, wrapper.Get(), prop.Get(), 0);
    outcome.emailChanged = prop->EmailChanged();
    const bool saved = prop->Saved();
    wrapper.Reset();
    prop.Reset();

    if (Has(provider.Get(), PR_KORVEX_KDB_MOVE_TO_PATH) && (FAILED(hr) || outcome.emailChanged)) {
        FinishMovingFile(provider.Get(), L"", FALSE, hr);
    }
    if (Has(provider.Get(), PR_KORVEX_UPDATE_DELEGATE_STORES) && FAILED(hr)) {
        FinishUpdatingDelegateStores(provider.Get());
    }
    if (hr == MAPI_E_USER_CANCEL || !saved) {
        KVX_CFG_COMMENT()(L"DoConfigPropsheet canceled");
        return MAPI_E_USER_CANCEL;
    }
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kTry)(L"DoConfigPropsheet failed hr(%x)", static_cast<unsigned>(hr));
        return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT CheckPassedValues(ULONG count, const SPropValue *values)
{
    if (count && !values) {
        return MAPI_E_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < count; ++i) {
        const SPropValue &v = values[i];
        const ULONG type = PROP_TYPE(v.ulPropTag);
        if (type == PT_ERROR || ((type == PT_UNICODE || type == PT_STRING8) && !v.Value.lpszW) ||
            (type == PT_BINARY && v.Value.bin.cb && !v.Value.bin.lpb)) {
            return MAPI_E_INVALID_PARAMETER;
        }
        const ULONG known = KnownTag(PROP_ID(v.ulPropTag));
        if (known && known != v.ulPropTag) {
            return MAPI_E_INVALID_PARAMETER;
        }
    }
    return S_OK;
}

bool KDBExists(IProviderAdmin *admin)
{
    const wchar_t *function = L"KDBExists";
    if (!admin) {
        return false;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = admin->GetProviderTable(0, table.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"GetProviderTable failed with hr(%#010x)", static_cast<unsigned>(hr));
        return false;
    }
    ScopedInterface<IProfSect> section;
    hr = OpenProviderSection(admin, MAPI_STORE_PROVIDER, nullptr, section.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(function)(L"OpenProfileSection failed with hr(%#010x)", static_cast<unsigned>(hr));
        return false;
    }
    ScopedBuffer<SPropValue> id;
    if (FAILED(HrGetOneProp(section.Get(), PR_ENTRYID, id.Out()))) {
        return false;
    }
    SPropValue provider{};
    provider.ulPropTag = PR_MDB_PROVIDER;
    provider.Value.bin.cb = sizeof kPstProviderUid;
    provider.Value.bin.lpb = const_cast<BYTE *>(kPstProviderUid);
    std::wstring path;
    return GetPSTPath(*id.Get(), provider, path) && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HRESULT TryConfigureMessageService(HINSTANCE pstInstance, const EntryArgs &args, MSGSERVICEENTRY *pstEntry,
                                   LPALLOCATEBUFFER allocate, LPALLOCATEMORE more, LPFREEBUFFER free,
                                   bool &reachedPerson)
{
    CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnInternal, kTry, L"");
    reachedPerson = false;
    ScopedInterface<IPropData> config;
    HRESULT hr = CreateIProp(&IID_IMAPIPropData, allocate, more, free, nullptr, config.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kTry)(L"TryConfigureMessageService: CreateIProp failed hr(%x)", static_cast<unsigned>(hr));
        return hr;
    }
    const bool bes = Mapi::IsBESKVX() == TRUE;

    // Defaults, then the registry's settings.
    SPropValue defaults[2] = {};
    ULONG n = 0;
    std::wstring user;
    if (const wchar_t *name = _wgetenv(L"USERNAME")) {
        KVX_CFG_COMMENT()(L"Found USERNAME '%s'", name);
        user = name;
        defaults[n].ulPropTag = PR_KORVEX_EMAIL_ADDRESS;
        defaults[n++].Value.lpszW = user.data();
    }
    defaults[n].ulPropTag = PR_KORVEX_PROXY_OPTION_SELECTION;
    defaults[n++].Value.ul = bes ? 1 : 2;
    config->SetProps(n, defaults, nullptr);
    AddRegistryConnectionSettings(config.Get());
    if (bes) {
        WriteBesGlobalSection(args.admin);
    }

    // The profile's settings.
    KVX_CFG_COMMENT()(L"trying to get existing profile information");
    ULONG count = 0;
    ScopedBuffer<SPropValue> stored;
    hr = GetServiceProfileInfo(args.admin, &count, stored.Out());
    KVX_CFG_COMMENT()(L"GetServiceProfileInfo() returned, hr: %x", static_cast<unsigned>(hr));
    KVX_CFG_COMMENT()(L"# of properties loaded from profile: %d", static_cast<int>(count));
    DumpPropValues(Util::LogBits::Props, count, stored.Get(), false);
    std::wstring emailBefore;
    if (SUCCEEDED(hr)) {
        const SPropValue *server = Find(count, stored.Get(), PR_KORVEX_SERVER_NAME);
        if (const SPropValue *email = Find(count, stored.Get(), PR_KORVEX_EMAIL_ADDRESS)) {
            emailBefore = email->Value.lpszW ? email->Value.lpszW : L"";
        }
        if (server && server->Value.lpszW && *server->Value.lpszW) {
            hr = CopyInto(config.Get(), count, stored.Get());
            if (FAILED(hr)) {
                KVX_CFG_ERROR(kTry)(L"TryConfigureMessageService: SetProps failed hr(%x)", static_cast<unsigned>(hr));
                return hr;
            }
        }
    }
    stored.Reset();

    // The store provider's settings.
    {
        ScopedInterface<IProfSect> provider;
        hr = OpenStoreSection(args.admin, provider);
        if (FAILED(hr)) {
            return hr;
        }
        SizedSPropTagArray(4, tags) = {4, {PR_ENTRYID, PR_MDB_PROVIDER, PR_KORVEX_KDB_SHARE_PATH,
                                           PR_KORVEX_KDB_STORE_PLACE}};
        ULONG read = 0;
        ScopedBuffer<SPropValue> values;
        if (SUCCEEDED(provider->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &read,
                                         values.Out())) &&
            read == 4) {
            hr = CopyInto(config.Get(), read, values.Get());
            if (FAILED(hr)) {
                KVX_CFG_ERROR(kTry)(L"TryConfigureMessageService: SetProps failed hr(%x)", static_cast<unsigned>(hr));
                return hr;
            }
        }
    }

    // The caller's values override everything.
    if (args.count) {
        hr = CheckPassedValues(args.count, args.values);
        if (SUCCEEDED(hr)) {
            hr = config->SetProps(args.count, args.values, nullptr);
        }
        if (FAILED(hr)) {
            KVX_CFG_ERROR(kTry)(L"TryConfigureMessageService: SetProps failed hr(%x)", static_cast<unsigned>(hr));
            return hr;
        }
    }

    // Without a sheet to choose it again, an external folder that cannot be used ends the attempt;
    // with one, the sheet's OK refuses it.
    const bool pathValid = IsKDBPathValid(config.Get()) != FALSE;
    if (!pathValid && !UiAllowed(args.flags)) {
        BuildMapiError(args.flags, args.error, Util::GetLocalizedString(L"MBOX_KDB_NOSHAREPATH"));
        return MAPI_E_INVALID_PARAMETER;
    }

    HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(args.uiParam));
    bool silent = false;
    if (pathValid && (args.flags & SERVICE_UI_ALLOWED) && !(args.flags & SERVICE_UI_ALWAYS)) {
        GUID id{};
        wchar_t *name = nullptr;
        wchar_t *address = nullptr;
        BOOL changed = FALSE;
        hr = SetServiceProfileInfo(config.Get(), args.admin, &id, &name, &address, &changed, window, kKindPrimary,
                                   TRUE, 0);
        Memory::FreeBuffer(name);
        Memory::FreeBuffer(address);
        if (hr == S_OK) {
            KVX_CFG_COMMENT()(L"SERVICE_UI_ALLOWED and SetServiceProfileInfo() was successful. No Config GUI required.");
            silent = true;
        }
    }
    SetTrustUntilLocal(config.Get());

    // Without the sheet the address counts as changed when it differs from the stored one, and the
    // configuration does not count as empty.
    bool emailChanged = _wcsicmp(emailBefore.c_str(), TextOf(config.Get(), PR_KORVEX_EMAIL_ADDRESS).c_str()) != 0;
    bool wasEmpty = false;
    if (UiAllowed(args.flags) && !silent) {
        SheetOutcome sheet;
        hr = RunSheet(pstInstance, args, pstEntry, allocate, more, free, config.Get(), sheet);
        // Only a sheet that was shown is shown again after a failure.
        reachedPerson = sheet.shown;
        if (sheet.compacted || FAILED(hr)) {
            return hr;
        }
        emailChanged = sheet.emailChanged;
        wasEmpty = sheet.wasEmpty;
    }

    ScopedInterface<IProfSect> provider;
    hr = OpenProviderSection(args.admin, MAPI_STORE_PROVIDER, nullptr, provider.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kTry)(L"OpenProviderSection failed hr(%x)", static_cast<unsigned>(hr));
        return hr;
    }
    const bool movePending = Has(provider.Get(), PR_KORVEX_KDB_MOVE_TO_PATH);
    const bool updateDelegates = Has(provider.Get(), PR_KORVEX_UPDATE_DELEGATE_STORES);

    GUID id{};
    wchar_t *name = nullptr;
    wchar_t *address = nullptr;
    BOOL accountChanged = FALSE;
    hr = SetServiceProfileInfo(config.Get(), args.admin, &id, &name, &address, &accountChanged, window, kKindPrimary,
                               TRUE, 0);
    ScopedBuffer<wchar_t> nameHolder(name);
    ScopedBuffer<wchar_t> addressHolder(address);
    if (accountChanged) {
        BuildMapiError(args.flags, args.error, Util::GetLocalizedString(L"MBOX_INVALID_GUID"));
        return MAPI_E_EXTENDED_ERROR;
    }
    if (hr == MAPI_E_NETWORK_ERROR || hr == MAPI_E_LOGON_FAILED) {
        // Why the sign-in failed, for the caller's extended error.
        if (const wchar_t *cause = Util::SignInErrorText(Rpc::UserSession::GetLastSignInResult(nullptr))) {
            BuildMapiError(args.flags, args.error, cause);
        }
    }
    if ((hr == MAPI_E_NETWORK_ERROR || hr == MAPI_E_LOGON_FAILED) && ShowsUi(args.flags)) {
        Util::UiSeam::ShowMessageBox(window, Util::GetLocalizedString(L"MBOX_VALIDATE"),
                                     Util::GetLocalizedString(L"MBOX_CAPTION_AUTHFAILURE"), MB_ICONWARNING | MB_OK);
    }
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kTry)(L"SetServiceProfileInfo failed hr(%x)", static_cast<unsigned>(hr));
        if (movePending) {
            FinishMovingFile(provider.Get(), L"", FALSE, hr);
        }
        if (updateDelegates) {
            FinishUpdatingDelegateStores(provider.Get());
        }
        return hr;
    }

    if (KDBExists(args.admin) && !movePending && !updateDelegates && !wasEmpty) {
        return S_OK;
    }
    StoreWork work(pstInstance, args, pstEntry, provider.Get());
    hr = work.Run(emailChanged, movePending, updateDelegates, name ? name : L"", address ? address : L"");
    KVX_CFG_COMMENT()(L"returning hr: %x", static_cast<unsigned>(hr));
    return hr;
}

}  // namespace Korvex::Cfg

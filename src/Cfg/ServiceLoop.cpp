// KMServiceEntry's steps: the PST service bound for the call, the configuration loop, the deletion
// of the service's store.
#include "Service.h"

#include <string>

#include "CfgTrace.h"
#include "ConfigErrors.h"
#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiValueText.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Environment/StoreFileDeletion.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/CCrashDumper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/PrimaryStore.h"
#include "Mapi/ScopedCoInitialize.h"
#include "Mapi/ProfileParams.h"
#include "Profile.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "StoreFile.h"
#include "Ui/UiSeam.h"

namespace Korvex::Cfg {

bool g_bCompactRequested = false;

namespace {

const wchar_t kSource[] = L"KorvexMS";
const wchar_t kEntry[] = L"KMServiceEntry";

const wchar_t *ContextText(ULONG context)
{
    return context >= 1 && context <= 7 ? KMServiceEntryContext[context] : L"<unknown context>";
}

// The session's configuration-UI flag as it was, put back on every way out.
class KorvexUiFlagGuard {
public:
    KorvexUiFlagGuard() : m_saved(Rpc::UserSession::GetKorvexUIFlag()) { Rpc::UserSession::SetKorvexUIFlag(1); }
    ~KorvexUiFlagGuard() { Rpc::UserSession::SetKorvexUIFlag(m_saved); }
    KorvexUiFlagGuard(const KorvexUiFlagGuard &) = delete;
    KorvexUiFlagGuard &operator=(const KorvexUiFlagGuard &) = delete;

private:
    DWORD m_saved;
};

class ModuleHolder {
public:
    explicit ModuleHolder(HMODULE module) : m_module(module) {}
    ~ModuleHolder()
    {
        if (m_module) {
            FreeLibrary(m_module);
        }
    }
    ModuleHolder(const ModuleHolder &) = delete;
    ModuleHolder &operator=(const ModuleHolder &) = delete;
    HMODULE Get() const { return m_module; }

private:
    HMODULE m_module;
};

// The PST service's entry could not be bound: logged, shown where a person may see it.
void ReportMissingPst(DWORD error, const std::wstring &moduleName, ULONG flags)
{
    KVX_CFG_ERROR(kEntry)(L"PSTServiceEntry is NULL");
    unsigned long language = 0;
    try {
        language = Util::GetOutlookLanguage(1);
    } catch (...) {
        language = 0;
    }
    wchar_t text[2048] = {};
    _snwprintf(text, std::size(text) - 1, Util::GetLocalizedString(L"MBOX_CONFIGSTORE"), static_cast<int>(error),
               moduleName.c_str(), static_cast<int>(language));
    KVX_CFG_ERROR(kEntry)(L"service entry error (display message box): %s", text);
    if (UiAllowed(flags) && (!Mapi::IsBESKVX() || Util::IsBESUIApplicationType())) {
        Util::UiSeam::ShowMessageBox(nullptr, text, Util::GetLocalizedString(L"MBOX_CAPTION_CONFIGERR"),
                                     MB_ICONERROR | MB_OK);
    }
    KVX_CFG_ERROR(kEntry)(L"returning MAPI_E_UNCONFIGURED");
}

HRESULT DeleteService(const EntryArgs &args, MSGSERVICEENTRY *pst)
{
    const bool bes = Mapi::IsBESKVX() == TRUE;
    if (!bes) {
        Util::DeleteOldStoreFiles();
    }
    KVX_CFG_COMMENT()(L"context is MSG_SERVICE_DELETE so PSTServiceEntry()");
    std::wstring path;
    {
        Util::ScopedInterface<IProfSect> section;
        if (SUCCEEDED(OpenProviderSection(args.admin, MAPI_STORE_PROVIDER, nullptr, section.Out()))) {
            GetPSTPath(section.Get(), path);
        }
    }
    const HRESULT hr = pst(args.instance, args.malloc, args.support, args.uiParam, args.flags, args.context,
                           args.count, args.values, args.admin, args.error);
    KVX_CFG_COMMENT()(L"PSTServiceEntry() returned %x", static_cast<unsigned>(hr));
    if (SUCCEEDED(hr) && !bes) {
        Util::DeleteStoreFiles(path, TRUE);
        KVX_CFG_COMMENT()(L"Profile deleted successfully");
    }
    return hr;
}

HRESULT RunContext(const EntryArgs &args)
{
    const ULONG context = args.context;
    Rpc::UserSession::SetUIFlag(static_cast<int>(args.flags & (SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED)));
    Rpc::UserSession::SetUIParam(args.uiParam);
    KorvexUiFlagGuard uiFlag;

    // The PST service, bound for this call only.
    wchar_t path[MAX_PATH] = {};
    Mapi::GetMapiModuleFullPath(L"mspst32.dll", path, MAX_PATH);
    KVX_CFG_COMMENT()(L"MAPI Module Full Path: %s", path);
    ModuleHolder pst(LoadLibraryW(path));
    DWORD error = pst.Get() ? 0 : GetLastError();
    auto *entry = pst.Get() ? reinterpret_cast<MSGSERVICEENTRY *>(
                                  reinterpret_cast<void *>(GetProcAddress(pst.Get(), "PSTServiceEntry")))
                            : nullptr;
    if (!entry) {
        if (pst.Get()) {
            error = GetLastError();
        }
        ReportMissingPst(error, pst.Get() ? path : L"", args.flags);
        return MAPI_E_UNCONFIGURED;
    }

    LPALLOCATEBUFFER allocate = nullptr;
    LPALLOCATEMORE more = nullptr;
    LPFREEBUFFER free = nullptr;
    if (args.support && SUCCEEDED(args.support->GetMemAllocRoutines(&allocate, &more, &free))) {
        Mapi::Memory::SetMemAllocRoutines(nullptr, allocate, more, free, 1);
    }

    HRESULT hr = S_OK;
    switch (context) {
    case MSG_SERVICE_CONFIGURE:
    case MSG_SERVICE_CREATE: {
        if (!allocate || !args.admin) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (context == MSG_SERVICE_CONFIGURE) {
            Mapi::SetCURLInProfile(L"");
        }
        bool again = false;
        do {
            bool reachedPerson = false;
            if (args.count == 1 && args.values && args.values[0].ulPropTag == PR_KORVEX_KDB_COMPACT) {
                KVX_CFG_COMMENT()(L"Compact kdb entry. TryConfigureMessageService()");
                g_bCompactRequested = true;
                EntryArgs none = args;
                none.count = 0;
                none.values = nullptr;
                hr = TryConfigureMessageService(pst.Get(), none, entry, allocate, more, free, reachedPerson);
                g_bCompactRequested = false;
            } else {
                KVX_CFG_COMMENT()(L"context is MSG_SERVICE_CONFIGURE so TryConfigureMessageService()");
                hr = TryConfigureMessageService(pst.Get(), args, entry, allocate, more, free, reachedPerson);
                KVX_CFG_COMMENT()(L"TryConfigureMessageService() returned %x", static_cast<unsigned>(hr));
            }
            again = FAILED(hr) && hr != MAPI_E_USER_CANCEL && hr != MAPI_E_EXTENDED_ERROR && UiAllowed(args.flags) &&
                    reachedPerson;
        } while (again);
        break;
    }
    case MSG_SERVICE_DELETE:
        hr = DeleteService(args, entry);
        break;
    case MSG_SERVICE_INSTALL:
    case MSG_SERVICE_UNINSTALL:
    case MSG_SERVICE_PROVIDER_CREATE:
    case MSG_SERVICE_PROVIDER_DELETE:
        KVX_CFG_ERROR(kEntry)(L"context is not supported");
        hr = MAPI_E_NO_SUPPORT;
        break;
    default:
        break;
    }
    return hr;
}

}  // namespace

HRESULT ServiceEntry(const EntryArgs &args)
{
    CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnAPI, kEntry, L"");
    HRESULT hr = MAPI_E_CALL_FAILED;
    try {
        Util::LogProcessStart();
        KVX_CFG_COMMENT()(L"KMServiceEntry: %s", ContextText(args.context));
        Mapi::CCrashDumper::Instantiate();
        KVX_CFG_COMMENT()(L"flags(%s) context(%s) cprops(%d)", KMServiceEntryFlags(args.flags),
                          ContextText(args.context), static_cast<int>(args.count));
        if (args.count && args.values) {
            KVX_CFG_COMMENT()(L"Initial prop values");
            DumpPropValues(Util::LogBits::Props, args.count, args.values, false);
        }
        // The logon's SOAP documents need COM on this thread; a caller's apartment is kept.
        Util::ScopedCoInitialize com(COINIT_APARTMENTTHREADED);
        hr = RunContext(args);
    } catch (const std::exception &e) {
        KVX_CFG_ERROR(kEntry)(L"Unexpected exception: %hs", e.what());
        hr = MAPI_E_CALL_FAILED;
    } catch (...) {
        KVX_CFG_ERROR(kEntry)(L"Unexpected exception");
        hr = MAPI_E_CALL_FAILED;
    }
    KVX_CFG_COMMENT()(L"KMServiceEntry return hr(%x)", static_cast<unsigned>(hr));
    return hr;
}

}  // namespace Korvex::Cfg

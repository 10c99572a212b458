#include "Provider/ProviderEntry.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "Com/COMReentrancyPreventer.h"
#include "Context/StoreContextManager.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Holders/RegKey.h"
#include "IdMap/CSafeBlockedDlgHook.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/CCrashDumper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/PrimaryStore.h"
#include "Provider/KorvexMSProvider.h"
#include "Settings/RegUtil.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/ThreadFlags.h"
#include "Ui/UiSeam.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;
using Util::AutoCriticalSection;

const wchar_t kSource[] = L"src\\Sp\\Provider\\ProviderEntry.cpp";
const wchar_t kSyncDlgSuppress[] = L"SyncDlgSuppress";
constexpr ULONG kMaxModulePath = 260;

TraceVarArgs Note(DWORD area, DWORD level) { return TraceVarArgs(true, false, area, level, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

// Module loading: each handle is one this module loaded itself and frees again.
Util::CriticalSection g_csLoad;
volatile LONG g_lCalls = 0;
HMODULE g_hPersonalFolders = nullptr;
HMODULE g_hTransport = nullptr;
HMODULE g_hConfiguration = nullptr;
HMODULE g_hEmsmdb = nullptr;
bool g_bCompanionsLoaded = false;

// The send/receive dialog setting, changed at most once per process.
Util::CriticalSection g_csDialogSetting;
bool g_bDialogSettingDone = false;
bool g_bDialogSettingChanged = false;
bool g_bDialogSettingExisted = false;
Util::RegValue g_previousDialogSetting;
std::wstring g_dialogSettingKey;

Util::CriticalSection g_csForceSave;
bool g_bForceSave = false;

// Loads a module by its full path; its own dependencies come from its folder and the system's.
HMODULE LoadByFullPath(const std::wstring &path)
{
    if (path.empty() || path.find(L'\\') == std::wstring::npos) {
        return nullptr;
    }
    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A system without the restricted search flags.
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module) {
        Note(AreaMAPI, General)(L"Loaded module '%s'", path.c_str());
    }
    return module;
}

void FreeHandle(HMODULE &module)
{
    if (module) {
        FreeLibrary(module);
        module = nullptr;
    }
}

std::wstring ModuleFileName(HMODULE module)
{
    wchar_t name[MAX_PATH + 1] = {};
    DWORD length = module ? GetModuleFileNameW(module, name, MAX_PATH) : 0;
    return std::wstring(name, length);
}

// The personal-folders module has no entry point: the configuration message, shown only where a
// person may answer it.
void ReportMissingEntryPoint(DWORD error, HMODULE module, ULONG flags)
{
    unsigned long language = 0;
    try {
        language = Util::GetOutlookLanguage(1);
    } catch (...) {
        language = 0;
    }
    const std::wstring path = ModuleFileName(module);
    wchar_t text[2048] = {};
    _snwprintf(text, std::size(text) - 1, Util::GetLocalizedString(L"MBOX_CONFIGSTORE"), static_cast<int>(error),
               path.c_str(), static_cast<int>(language));
    ErrorLine(L"MSProviderInit", __LINE__)(L"MSProviderInit: %s", text);
    if (flags == 0 && !Mapi::IsBESKVX()) {
        Util::UiSeam::ShowMessageBox(nullptr, text, Util::GetLocalizedString(L"MBOX_CAPTION_CONFIGERR"),
                                     MB_ICONERROR | MB_OK);
    }
}

}  // namespace

std::wstring ProviderEntry::BesideThisModule(const wchar_t *fileName)
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ProviderEntry::BesideThisModule), &self);
    std::wstring path = ModuleFileName(self);
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) {
        return std::wstring();
    }
    return path.substr(0, slash + 1) + fileName;
}

HRESULT ProviderEntry::Init(HINSTANCE instance, LPMALLOC malloc, LPALLOCATEBUFFER allocateBuffer,
                            LPALLOCATEMORE allocateMore, LPFREEBUFFER freeBuffer, ULONG flags, ULONG mapiVersion,
                            ULONG *providerVersion, LPMSPROVIDER *provider)
{
    const wchar_t *function = L"MSProviderInit";
    if (InterlockedIncrement(&g_lCalls) == 1) {
        g_logger.SetThreadName(L"MAIN    ", 1, 1, 0, L"");
    }
    CLoggingTempThreadName threadName(1, L"MSPLOGON", 0);
    CLogBlock block(AreaMAPI, FnAPI, function, L"");
    Note(AreaMAPI, Param)(L"Flags: %x, MapiVer: %x", static_cast<unsigned>(flags), static_cast<unsigned>(mapiVersion));
    if (!provider) {
        ErrorLine(function, __LINE__)(L"MSProviderInit: no out pointer for the provider");
        return E_INVALIDARG;
    }
    *provider = nullptr;

    Util::LogProcessStart();
    Mapi::CCrashDumper::Instantiate();
    g_StoreContextManager.DeferredCtor();
    g_SafeBlockedDlgHook.DeferredCtor();

    Util::COMReentrancyPreventer preventer;
    if (Util::Get_InDispatchableWait()) {
        ErrorLine(function, __LINE__)(L"Detected COM Reentrancy from pump in DispatchableWait!");
    }

    SuppressOLSendRcvDlg();
    Mapi::Memory::SetMemAllocRoutines(malloc, allocateBuffer, allocateMore, freeBuffer, TRUE);

    wchar_t pstPath[kMaxModulePath + 1] = {};
    Mapi::GetMapiModuleFullPath(L"mspst32.dll", pstPath, kMaxModulePath);
    Note(AreaMAPI, General)(L"MAPI Module Full Path: %s", pstPath);

    HMODULE pst = nullptr;
    bool loadedNow = false;
    {
        AutoCriticalSection guard(g_csLoad);
        pst = pstPath[0] ? GetModuleHandleW(pstPath) : nullptr;
        if (!pst) {
            pst = pstPath[0] ? LoadLibraryW(pstPath) : nullptr;
            if (!pst) {
                ErrorLine(function, __LINE__)(L"MSProviderInit: LoadLibrary returned %d", static_cast<int>(GetLastError()));
                return MAPI_E_NOT_FOUND;
            }
            Note(AreaMAPI, General)(L"Loaded module '%s'", pstPath);
            g_hPersonalFolders = pst;
            loadedNow = true;
        }
        if (!g_bCompanionsLoaded) {
            g_bCompanionsLoaded = true;
            g_hTransport = LoadByFullPath(BesideThisModule(L"KVXXPRT32.DLL"));
            g_hConfiguration = LoadByFullPath(BesideThisModule(L"KVXSETUP32.DLL"));
            if (Util::GetApplicationType() == Util::AppTypeCalHelper) {
                // Never by bare name: only the client's own copy in MAPI's folder.
                wchar_t emsmdb[kMaxModulePath + 1] = {};
                Mapi::GetMapiModuleFullPath(L"EMSMDB32.DLL", emsmdb, kMaxModulePath);
                g_hEmsmdb = LoadByFullPath(emsmdb);
            }
        }
    }
    // Dropping a module this call loaded and cannot use.
    auto forgetLoaded = [&] {
        if (loadedNow) {
            AutoCriticalSection guard(g_csLoad);
            if (g_hPersonalFolders == pst) {
                FreeHandle(g_hPersonalFolders);
            }
        }
    };

    auto *entry = reinterpret_cast<MSPROVIDERINIT *>(reinterpret_cast<void *>(GetProcAddress(pst, "MSProviderInit")));
    if (!entry) {
        const DWORD error = GetLastError();
        ReportMissingEntryPoint(error, pst, flags);
        forgetLoaded();
        return E_FAIL;
    }

    LPMSPROVIDER inner = nullptr;
    HRESULT hr = entry(instance, malloc, allocateBuffer, allocateMore, freeBuffer, flags, mapiVersion, providerVersion,
                       &inner);
    if (FAILED(hr) || !inner) {
        if (inner) {
            inner->Release();
        }
        forgetLoaded();
        return FAILED(hr) ? hr : E_FAIL;
    }
    KorvexMSProvider *wrapper = nullptr;
    try {
        wrapper = new KorvexMSProvider(inner);
    } catch (const std::bad_alloc &) {
        inner->Release();
        return E_OUTOFMEMORY;
    }
    wrapper->AddRef();
    *provider = static_cast<IMSProvider *>(static_cast<Wrappers::IMSProviderWrapperImpl *>(wrapper));
    return hr;
}

std::wstring ProviderEntry::OutlookPreferencesKey()
{
    unsigned char major = 0;
    unsigned char minor = 0;
    try {
        Util::GetOutlookVersion(major, minor);
    } catch (...) {
        return std::wstring();
    }
    wchar_t key[128] = {};
    _snwprintf(key, std::size(key) - 1, L"Software\\Microsoft\\Office\\%d.%d\\Outlook\\Preferences", major, minor);
    return key;
}

void ProviderEntry::SuppressOLSendRcvDlg()
{
    const wchar_t *function = L"SuppressOLSendRcvDlg";
    if (Mapi::IsBESKVX()) {
        return;
    }
    AutoCriticalSection guard(g_csDialogSetting);
    if (g_bDialogSettingDone) {
        return;
    }
    g_bDialogSettingDone = true;
    CLogBlock block(AreaGeneral, FnInternal, function, L"");
    const std::wstring path = OutlookPreferencesKey();
    Util::RegKey key(HKEY_CURRENT_USER);
    if (path.empty() || key.Open(path.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        ErrorLine(function, __LINE__)(L"failed to open key '%s'", path.c_str());
        return;
    }
    Util::RegValue current;
    const bool exists = key.QueryValue(kSyncDlgSuppress, current) == ERROR_SUCCESS;
    if (!exists || current.GetType() != REG_DWORD || current.Data().size() < sizeof(DWORD)) {
        Note(AreaGeneral, General)(L"No current value for SyncDlgSuppress");
    } else {
        const DWORD value = current.GetDword();
        Note(AreaGeneral, General)(L"Current SyncDlgSuppress = %x ", static_cast<unsigned>(value));
        if (value != 0) {
            return;
        }
    }
    Util::RegValue one;
    one.SetType(REG_DWORD);
    one.Data().assign(sizeof(DWORD), 0);
    one.Data()[0] = 1;
    if (key.SetValue(kSyncDlgSuppress, one) == ERROR_SUCCESS) {
        Note(AreaGeneral, General)(L"successfully set SyncDlgSuppress=1");
        g_bDialogSettingChanged = true;
        g_bDialogSettingExisted = exists;
        g_previousDialogSetting = current;
        g_dialogSettingKey = path;
    } else {
        ErrorLine(function, __LINE__)(L"failed to set SyncDlgSuppress=1");
    }
}

void ProviderEntry::RestoreOLSendRcvDlg()
{
    const wchar_t *function = L"RestoreOLSendRcvDlg";
    AutoCriticalSection guard(g_csDialogSetting);
    g_bDialogSettingDone = false;
    if (!g_bDialogSettingChanged) {
        return;
    }
    g_bDialogSettingChanged = false;
    CLogBlock block(AreaGeneral, FnInternal, function, L"");
    Util::RegKey key(HKEY_CURRENT_USER);
    if (key.Open(g_dialogSettingKey.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        ErrorLine(function, __LINE__)(L"failed to open key '%s'", g_dialogSettingKey.c_str());
        return;
    }
    Util::RegValue current;
    DWORD now = 0;
    if (key.QueryValue(kSyncDlgSuppress, current) == ERROR_SUCCESS && current.GetType() == REG_DWORD &&
        current.Data().size() >= sizeof(DWORD)) {
        now = current.GetDword();
    }
    LONG result = ERROR_SUCCESS;
    if (g_bDialogSettingExisted) {
        const bool dword =
            g_previousDialogSetting.GetType() == REG_DWORD && g_previousDialogSetting.Data().size() >= sizeof(DWORD);
        Note(AreaGeneral, General)(L"Restoring SyncDlgSuppress: current %x, before %x%s", static_cast<unsigned>(now),
                                      dword ? static_cast<unsigned>(g_previousDialogSetting.GetDword()) : 0u,
                                      dword ? L"" : L" (not a DWORD)");
        result = key.SetValue(kSyncDlgSuppress, g_previousDialogSetting);
    } else {
        Note(AreaGeneral, General)(L"Restoring SyncDlgSuppress: current %x, before none", static_cast<unsigned>(now));
        result = RegDeleteValueW(key.Handle(), kSyncDlgSuppress);
    }
    if (result != ERROR_SUCCESS) {
        ErrorLine(function, __LINE__)(L"failed to restore SyncDlgSuppress: %d", static_cast<int>(result));
    }
}

void ProviderEntry::OnLastProviderShutdown()
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::ProviderEntry::OnLastProviderShutdown", L"");
    try {
        g_StoreContextManager.UnpatchAddrBookWithHandler(true);
    } catch (...) {
        ErrorLine(L"Korvex::Store::ProviderEntry::OnLastProviderShutdown", __LINE__)(L"unpatching the address book failed");
    }
    RestoreOLSendRcvDlg();
}

void ProviderEntry::OnLastProviderReleased()
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::ProviderEntry::OnLastProviderReleased", L"");
    {
        AutoCriticalSection guard(g_csLoad);
        FreeHandle(g_hTransport);
        FreeHandle(g_hConfiguration);
        FreeHandle(g_hEmsmdb);
        FreeHandle(g_hPersonalFolders);
        g_bCompanionsLoaded = false;
    }
    Mapi::CCrashDumper::Uninstantiate();
}

void ProviderEntry::SetForceSaveFlag(bool value)
{
    AutoCriticalSection guard(g_csForceSave);
    g_bForceSave = value;
}

bool ProviderEntry::GetForceSaveFlag()
{
    AutoCriticalSection guard(g_csForceSave);
    return g_bForceSave;
}

bool ProviderEntry::IsSyncEnabledForUser(const wchar_t *profileName)
{
    CLogBlock block(AreaSync, FnInternal, L"IsSyncEnabledForUs", L"");
    if (!Mapi::IsBESKVX()) {
        return true;
    }
    if (!profileName || !*profileName) {
        Note(AreaSync, General)(L"no profile name passed in, defaulting to TRUE");
        return true;
    }
    if (Util::GetApplicationType() == Util::AppTypeCalHelper) {
        return false;
    }
    if (!Mapi::IsBlackBerry() && (Mapi::IsBESManagerProfile(profileName) || Mapi::IsBESServerProfile(profileName))) {
        const std::wstring name = std::wstring(L"PREVENT_SYNC_CALLS__") + profileName;
        if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str())) {
            CloseHandle(event);
            return false;
        }
    }
    return true;
}

bool ProviderEntry::CopyGalDeltaSyncSettingToUser()
{
    Util::RegUtil reg(L"GalDeltaSync", KEY_ALL_ACCESS, 0);
    if (reg.Status() != 0) {
        return false;
    }
    DWORD value = 0;
    DWORD size = sizeof(value);
    reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);
    return reg.SetValue(value) == 0;
}

ProviderEntry::LoadedModules ProviderEntry::Loaded()
{
    AutoCriticalSection guard(g_csLoad);
    return {g_hPersonalFolders, g_hTransport, g_hConfiguration, g_hEmsmdb};
}

LONG ProviderEntry::CallCount() { return g_lCalls; }

}  // namespace Korvex::Store

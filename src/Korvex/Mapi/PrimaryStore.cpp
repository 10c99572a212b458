#include "Mapi/PrimaryStore.h"

#include <psapi.h>

#include <cwchar>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "Base/CStopwatch.h"
#include "Diagnostics/ErrorText.h"
#include "Holders/RegKey.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\PrimaryStore.cpp";

using Util::AutoCriticalSection;
using Util::CriticalSection;
using Util::ScopedBuffer;
using Util::LogBits::AreaGeneral;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

constexpr ULONG kLogonFlags = MAPI_UNICODE | MAPI_NO_MAIL | MAPI_EXTENDED | MAPI_ALLOW_OTHERS | MAPI_NEW_SESSION;
constexpr DWORD kSlowLogonMs = 10000;
constexpr size_t kAddinPathChars = 512;

CriticalSection &EidLock()
{
    static CriticalSection lock;
    return lock;
}

CriticalSection &SessionLock()
{
    static CriticalSection lock;
    return lock;
}

// The primary store's entry id of each profile, as the store provider gave it.
std::map<std::wstring, std::vector<BYTE>> &KeptEids()
{
    static std::map<std::wstring, std::vector<BYTE>> eids;
    return eids;
}

IMAPISession *g_pSession = nullptr;

// Fetches the profile's entry id from the store provider.
HRESULT FetchEid(const wchar_t *profileName, std::vector<BYTE> &eid)
{
    const wchar_t *function = L"Korvex::Mapi::GetPrimaryStore";
    HMODULE module = GetModuleHandleW(L"KVXSTORE32.DLL");
    if (!module) {
        KVX_RPC_COMMENT(AreaMAPI, General)(
            L"could not get the store provider module handle using GetModuleHandle(). Trying in a different method");
        module = OurGetModuleHandle(L"KVXSTORE32.DLL");
    }
    if (!module) {
        KVX_RPC_ERROR(function)(L"could not get the store provider module handle.");
        return E_FAIL;
    }
    auto fetch = reinterpret_cast<GetPrimaryStoreEidFn>(
        reinterpret_cast<void *>(GetProcAddress(module, "GetPrimaryStoreEid")));
    if (!fetch) {
        KVX_RPC_ERROR(function)(L"could not get a pointer to GetPrimaryStoreEid().");
        return E_FAIL;
    }
    BYTE *bytes = nullptr;
    ULONG size = 0;
    HRESULT hr = fetch(&bytes, &size, profileName);
    ScopedBuffer<BYTE> held(bytes);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetPrimaryStoreEid() failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    if (!bytes || size == 0) {
        KVX_RPC_ERROR(function)(L"GetPrimaryStoreEid() gave no entry id");
        return E_FAIL;
    }
    eid.assign(bytes, bytes + size);
    return S_OK;
}

bool BooleanNamedProp(IMsgStore *store, NamedProps::PropIdx index)
{
    if (!store) {
        return false;
    }
    NamedProps *namedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!namedProps) {
        return false;
    }
    SizedSPropTagArray(1, tags) = {1, {NAMED_PROP(index, PT_BOOLEAN, namedProps)}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> values;
    const HRESULT hr = store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, values.Out());
    return hr == S_OK && values && count == 1 && values->ulPropTag == tags.aulPropTag[0] && values->Value.b != 0;
}

bool FileExists(const wchar_t *path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// directory + "\" + module into path when it fits; otherwise path is empty.
bool JoinPath(const std::wstring &directory, const wchar_t *moduleName, wchar_t *path, ULONG size)
{
    const std::wstring joined = directory + L"\\" + moduleName;
    if (joined.size() + 1 > size) {
        path[0] = L'\0';
        return false;
    }
    wmemcpy(path, joined.c_str(), joined.size() + 1);
    return true;
}

// Reads an HKLM value of the client's key whole (any type); false when it is missing.
bool ReadClientValue(HKEY key, const char *name, std::vector<char> &out)
{
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    out.assign(size + 1, '\0');
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(out.data()), &size) != ERROR_SUCCESS) {
        return false;
    }
    out.resize(size + 1);
    out[size] = '\0';
    return true;
}

using FGetComponentPathFn = BOOL(WINAPI *)(LPSTR, LPSTR, LPSTR, DWORD, BOOL);

}  // namespace

HRESULT GetPrimaryStore(IMsgStore **store, const wchar_t *profileName)
{
    const wchar_t *function = L"Korvex::Mapi::GetPrimaryStore";
    CLogBlock block(AreaMAPI, Util::LogBits::FnDetailed, function, L"");
    if (!store) {
        return E_POINTER;
    }
    *store = nullptr;
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profileName);
    if (!support) {
        KVX_RPC_ERROR(function)(L"Failed to get support object from Korvex::Rpc::UserSession");
        return E_FAIL;
    }
    const std::wstring profile =
        profileName && *profileName ? profileName : std::wstring(Rpc::UserSession::GetGlobalProfileName());
    std::vector<BYTE> eid;
    {
        AutoCriticalSection guard(EidLock());
        auto kept = KeptEids().find(profile);
        if (kept == KeptEids().end()) {
            const HRESULT hr = FetchEid(profile.c_str(), eid);
            if (FAILED(hr)) {
                return hr;
            }
            KeptEids()[profile] = eid;
        } else {
            eid = kept->second;
        }
    }
    ULONG type = 0;
    const HRESULT hr = support->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()),
                                          nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN *>(store));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Failed to open store. Error 0x%x", static_cast<unsigned>(hr));
        *store = nullptr;
        AutoCriticalSection guard(EidLock());
        KeptEids().erase(profile);  // an id that does not open is not kept
    }
    return hr;
}

void ForgetPrimaryStoreEids()
{
    AutoCriticalSection guard(EidLock());
    KeptEids().clear();
}

bool IsPrimaryKorvexStore(IMsgStore *store)
{
    return BooleanNamedProp(store, NamedProps::PR_KORVEX_PRIMARY_STORE_IDX);
}

bool IsBESConfigInitialized(IMsgStore *store)
{
    return BooleanNamedProp(store, NamedProps::PR_KORVEX_BES_CONFIG_INITIALIZED);
}

HRESULT GetGlobalMAPISession(Util::ScopedInterface<IMAPISession> &holder)
{
    const wchar_t *function = L"Korvex::Mapi::GetGlobalMAPISession";
    CLogBlock block(AreaGeneral, Util::LogBits::FnInternal, function, L"");
    AutoCriticalSection guard(SessionLock());
    HRESULT hr = S_OK;
    if (g_pSession) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Returning existing MAPI session");
    } else {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Logging onto MAPI...");
        CStopwatch watch;
        hr = MAPILogonEx(0, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(Rpc::UserSession::GetGlobalProfileName())),
                         nullptr, kLogonFlags, &g_pSession);
        const DWORD elapsed = watch.GetElapsedMillisecs();
        KVX_RPC_COMMENT(AreaGeneral, General)(L"... done in %dms", static_cast<int>(elapsed));
        if (FAILED(hr)) {
            wchar_t *name = MapiErrorToString(hr);
            KVX_RPC_ERROR(function)(L"MAPILogonEx failed hr: %s", name);
            delete[] name;
            g_pSession = nullptr;
        }
        if (elapsed > kSlowLogonMs) {
            KVX_RPC_WARNING(function)(L"MAPILogonEx took extended time %dms", static_cast<int>(elapsed));
        }
    }
    if (g_pSession) {
        g_pSession->AddRef();
        holder.Attach(g_pSession);
    } else {
        holder.Reset();
    }
    return hr;
}

void ReleaseGlobalMAPISession()
{
    CLogBlock block(AreaGeneral, Util::LogBits::FnInternal, L"Korvex::Mapi::ReleaseGlobalMAPISession", L"");
    AutoCriticalSection guard(SessionLock());
    if (g_pSession) {
        IMAPISession *session = g_pSession;
        g_pSession = nullptr;
        session->Release();
    }
}

HMODULE OurGetModuleHandle(const wchar_t *moduleName)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnInternal, L"Korvex::Mapi::OurGetModuleHandle", L"");
    if (!moduleName) {
        return nullptr;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Looking for %s module name. enumming process modules", moduleName);
    auto lower = [](std::wstring text) {
        for (wchar_t &c : text) {
            c = static_cast<wchar_t>(towlower(c));
        }
        return text;
    };
    const std::wstring wanted = lower(std::wstring(L"\\") + moduleName);
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                            &needed)) {
        return nullptr;
    }
    const size_t count = std::min<size_t>(needed / sizeof(HMODULE), modules.size());
    for (size_t i = 0; i < count; ++i) {
        wchar_t name[MAX_PATH] = {};
        if (!GetModuleFileNameExW(GetCurrentProcess(), modules[i], name, MAX_PATH)) {
            continue;
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Module name [%s] (0x%08X)", name,
                                           static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(modules[i])));
        if (lower(name).find(wanted) != std::wstring::npos) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Found a match");
            return modules[i];
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"no match - getting next module name");
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"module not found. exiting");
    return nullptr;
}

void InitMAPIDir(char *directory, ULONG size)
{
    if (!directory || size == 0) {
        return;
    }
    directory[0] = '\0';
    char system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    auto useSystem = [&] {
        if (strlen(system) < size) {
            strcpy(directory, system);
        } else {
            directory[0] = '\0';
        }
    };
    HMODULE stub = LoadLibraryA((std::string(system) + "\\mapistub.dll").c_str());
    HMODULE mapi = nullptr;
    FGetComponentPathFn getPath =
        stub ? reinterpret_cast<FGetComponentPathFn>(reinterpret_cast<void *>(GetProcAddress(stub, "FGetComponentPath")))
             : nullptr;
    if (!getPath) {
        mapi = LoadLibraryA((std::string(system) + "\\mapi32.dll").c_str());
        getPath = mapi ? reinterpret_cast<FGetComponentPathFn>(
                             reinterpret_cast<void *>(GetProcAddress(mapi, "FGetComponentPath")))
                       : nullptr;
    }
    bool found = false;
    if (getPath) {
        char component[261] = "{FF1D0740-D227-11D1-A4B0-006008AF820E}";
        std::vector<char> appLcid, officeLcid, componentId;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Clients\\Mail\\Microsoft Outlook", 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            ReadClientValue(key, "MSIApplicationLCID", appLcid);
            ReadClientValue(key, "MSIOfficeLCID", officeLcid);
            if (ReadClientValue(key, "MSIComponentID", componentId) && componentId.size() <= sizeof(component)) {
                memcpy(component, componentId.data(), componentId.size());
                component[sizeof(component) - 1] = '\0';
            }
            RegCloseKey(key);
        }
        auto ask = [&](char *qualifier) {
            return getPath(component, qualifier, directory, size, TRUE) && directory[0] != '\0';
        };
        if (!appLcid.empty() && ask(appLcid.data())) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Got path for mapisvc using MSIComponentID");
            found = true;
        }
        if (!found && !officeLcid.empty()) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Failed to get path for mapisvc.inf using MSIApplicationLCID.");
            if (ask(officeLcid.data())) {
                KVX_RPC_COMMENT(AreaMAPI, General)(L"Got path for mapisvc using MSIOfficeLCID");
                found = true;
            }
        }
        if (!found) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"Failed to get path for mapisvc.inf using MSIOfficeLCID.");
            found = ask(nullptr);
        }
        if (found) {
            directory[size - 1] = '\0';
            if (char *slash = strrchr(directory, '\\')) {
                *slash = '\0';
            }
        }
    }
    if (!found || directory[0] == '\0') {
        useSystem();
    }
    if (mapi) {
        FreeLibrary(mapi);
    }
    if (stub) {
        FreeLibrary(stub);
    }
}

void GetMapiModuleFullPath(const wchar_t *moduleName, wchar_t *path, ULONG size)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnInternal, L"Korvex::Mapi::GetMapiModuleFullPath", L"");
    if (!path || size == 0) {
        return;
    }
    path[0] = L'\0';
    if (!moduleName) {
        return;
    }
    char directory[MAX_PATH] = {};
    InitMAPIDir(directory, MAX_PATH);
    KVX_RPC_COMMENT(AreaMAPI, General)(L"InitMAPIDir returned '%hs' as the path to MAPISVC.INF", directory);
    std::wstring wide(directory, directory + strlen(directory));
    if (JoinPath(wide, moduleName, path, size)) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Looking for '%s' alongside MAPISVC.INF in '%hs'...", moduleName, directory);
        if (FileExists(path)) {
            return;
        }
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"... not found");
    KVX_RPC_COMMENT(AreaMAPI, General)(L"\nTrying to find module using alternative method");
    for (const wchar_t *mapi : {L"MAPI32.DLL", L"MSMAPI32.DLL", L"OLMAPI32.DLL"}) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"\nLooking for '%s' alongside '%s'...", moduleName, mapi);
        HMODULE loaded = GetModuleHandleW(mapi);
        if (!loaded) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"... %s not found", mapi);
            continue;
        }
        std::vector<wchar_t> name(32768);
        const DWORD length = GetModuleFileNameW(loaded, name.data(), static_cast<DWORD>(name.size()));
        std::wstring folder(name.data(), length);
        folder.erase(std::min(folder.size(), folder.rfind(L'\\')));
        if (!JoinPath(folder, moduleName, path, size)) {
            continue;
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"... in '%s'...", path);
        if (FileExists(path)) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"... found :-)");
            return;
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"... not found");
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Alternative method have not found any module");
}

const wchar_t *GetKVXAddinPath()
{
    static const wchar_t *s_path = nullptr;
    static wchar_t s_buffer[kAddinPathChars] = {};
    if (s_path) {
        return s_path;
    }
    const wchar_t *path = L"KVXAddin.dll";
    Util::RegKey key(HKEY_CLASSES_ROOT);
    Util::RegValue value;
    if (key.Open(L"CLSID\\{0AFAD56A-7862-4B6D-8E13-0554C78BBFA6}\\InprocServer32", KEY_READ) == ERROR_SUCCESS &&
        key.QueryValue(nullptr, value) == ERROR_SUCCESS &&
        (value.GetType() == REG_SZ || value.GetType() == REG_EXPAND_SZ)) {
        const wchar_t *text = value.GetString(0);
        const size_t length = text ? wcslen(text) : 0;
        if (length >= kAddinPathChars) {
            KVX_RPC_WARNING(L"Korvex::Mapi::GetKVXAddinPath")(
                L"the registered add-in path is too long (%u characters); using the bare name",
                static_cast<unsigned>(length));
        } else if (length > 0) {
            wmemcpy(s_buffer, text, length + 1);
            path = s_buffer;
        }
    }
    s_path = path;
    return s_path;
}

}  // namespace Korvex::Mapi

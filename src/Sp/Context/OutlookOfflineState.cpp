#include "Context/OutlookOfflineState.h"

#include "Context/MapiOfflineApi.h"

#include <string>

#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\OutlookOfflineState.cpp";

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

}  // namespace

HMODULE LoadHostLibrary(const wchar_t *name)
{
    // The module the host has loaded already, with a reference of the caller's.
    HMODULE module = nullptr;
    if (GetModuleHandleExW(0, name, &module) && module) {
        return module;
    }
    // Else the one in the host's own folder, else the system's; never the current folder's.
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        std::wstring folder(path, length);
        const size_t slash = folder.find_last_of(L"\\/");
        if (slash != std::wstring::npos) {
            const std::wstring candidate = folder.substr(0, slash + 1) + name;
            if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
                module = LoadLibraryExW(candidate.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
                if (module) {
                    return module;
                }
            }
        }
    }
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HRESULT GetOfflineMgr(const wchar_t *profileName, IMAPIOfflineMgr **out)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Store::GetOfflineMgr", std::wstring());
    if (!profileName) {
        return E_INVALIDARG;
    }
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    unsigned char major = 0;
    unsigned char minor = 0;
    Util::GetOutlookVersion(major, minor);
    HMODULE library = LoadHostLibrary(major > 14 ? L"OLMAPI32.DLL" : L"MSMAPI32.DLL");
    if (!library) {
        ErrorLine(L"Korvex::Store::GetOfflineMgr", __LINE__)(L"Failed to load OLMAPI32/MSMAPI32");
        return E_FAIL;
    }
    auto open = reinterpret_cast<HrOpenOfflineObjFn>(reinterpret_cast<void *>(GetProcAddress(library, kHrOpenOfflineObjName)));
    if (!open) {
        ErrorLine(L"Korvex::Store::GetOfflineMgr", __LINE__)(L"Failed to get function address for HrOpenOfflineObj");
        FreeLibrary(library);
        return E_FAIL;
    }
    IMAPIOfflineMgr *offline = nullptr;
    HRESULT hr = open(0, profileName, &kGuidGlobalState, nullptr, &offline);
    if (FAILED(hr) || !offline) {
        ErrorLine(L"Korvex::Store::GetOfflineMgr", __LINE__)(L"HrOpenOfflineObj failed with error 0x%x",
                                                            static_cast<unsigned>(hr));
        FreeLibrary(library);
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = offline->QueryInterface(kIidMAPIOfflineMgr, reinterpret_cast<void **>(out));
    offline->Release();
    FreeLibrary(library);
    return hr;
}

HRESULT GetOutlookState(const wchar_t *profileName, ULONG &state)
{
    if (Util::IsBESKVX()) {
        state = kOfflineStateOnline;
        return S_OK;
    }
    IMAPIOfflineMgr *offline = nullptr;
    HRESULT hr = GetOfflineMgr(profileName, &offline);
    if (FAILED(hr) || !offline) {
        ErrorLine(L"Korvex::Store::GetOutlookState", __LINE__)(L"Failed to get IMAPIOfflineMgr interface. Error 0x%x",
                                                              static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    ULONG current = 0;
    hr = offline->GetCurrentState(&current);
    offline->Release();
    if (SUCCEEDED(hr)) {
        state = current & kOfflineStateMask;
    }
    return hr;
}

bool IsOutlookOffline(const wchar_t *profileName)
{
    if (Util::GetApplicationType() != Util::AppTypeOutlook) {
        return false;
    }
    ULONG state = 0;
    HRESULT hr = GetOutlookState(profileName, state);
    if (FAILED(hr)) {
        ErrorLine(L"Korvex::Store::IsOutlookOffline", __LINE__)(
            L"Failed to determine OL online/offline state. hr:%08X. Assume online", static_cast<unsigned>(hr));
        return false;
    }
    if (state == kOfflineStateOffline) {
        TraceVarArgs(true, true, 0, Warning, kSource, L"Korvex::Store::IsOutlookOffline", __LINE__, false)(
            L"Outlook is OFFLINE");
        return true;
    }
    TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false)(L"Outlook is ONLINE");
    return false;
}

bool SetOutlookOffline(const wchar_t *profileName)
{
    if (Util::GetApplicationType() != Util::AppTypeOutlook) {
        return false;
    }
    IMAPIOfflineMgr *offline = nullptr;
    HRESULT hr = GetOfflineMgr(profileName, &offline);
    if (FAILED(hr) || !offline) {
        ErrorLine(L"Korvex::Store::SetOutlookOffline", __LINE__)(L"Failed to get IMAPIOfflineMgr interface. Error 0x%x",
                                                                static_cast<unsigned>(hr));
        return false;
    }
    hr = offline->SetCurrentState(0, kOfflineStateMask, kOfflineStateOffline, nullptr);
    offline->Release();
    if (FAILED(hr)) {
        ErrorLine(L"Korvex::Store::SetOutlookOffline", __LINE__)(L"SetCurrentState failed. Error 0x%x",
                                                                static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

}  // namespace Korvex::Store

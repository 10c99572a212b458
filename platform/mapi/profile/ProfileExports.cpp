// MAPI32 entry points of profile administration: MAPIAdminProfiles and the MAPI path lookup.
#include <windows.h>
#include <mapix.h>

#include "CProfAdmin.h"
#include "KvxMapiProfiles.h"
#include "ModuleFolder.h"
#include "TextArg.h"
#include "common/HResultError.h"
#include "core/InitState.h"

#include <cstring>

using KvxPlatform::HResultError;

extern "C" HRESULT WINAPI MAPIAdminProfiles(ULONG ulFlags, LPPROFADMIN *lppProfAdmin)
{
    if (!lppProfAdmin) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppProfAdmin = nullptr;
    if (ulFlags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (KvxMapi::ProcessInitState().ThreadsInitialised() == 0) {
        return MAPI_E_NOT_INITIALIZED;
    }
    return HResultError::Guard([&]() -> HRESULT {
        *lppProfAdmin = new KvxMapi::Profiles::CProfAdmin();
        return S_OK;
    });
}

extern "C" BOOL STDAPICALLTYPE FGetComponentPath(LPSTR, LPSTR, LPSTR szDllPath, DWORD cchBufferSize, BOOL)
{
    if (!szDllPath || cchBufferSize == 0) {
        return FALSE;
    }
    const std::string path = KvxMapi::Profiles::NarrowText(KvxMapi::Profiles::ModuleFolder::ModulePath());
    if (path.empty() || path.size() + 1 > cchBufferSize) {
        szDllPath[0] = '\0';
        return FALSE;
    }
    std::memcpy(szDllPath, path.c_str(), path.size() + 1);
    return TRUE;
}

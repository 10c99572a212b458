// MAPI32 entry points of sessions: MAPILogonEx and the record of shown forms.
#include <windows.h>
#include <mapix.h>

#include "CMapiSession.h"
#include "FormRecord.h"
#include "KvxMapiProfiles.h"
#include "common/HResultError.h"
#include "core/InitState.h"
#include "profile/ProfileRegistry.h"
#include "profile/TextArg.h"

#include <mutex>

using KvxMapi::Profiles::ProfileRegistry;
using KvxMapi::Session::CMapiSession;
using KvxMapi::Session::MapiSession;
using KvxPlatform::HResultError;

namespace {

constexpr ULONG kLogonFlags = MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_ALLOW_OTHERS | MAPI_EXPLICIT_PROFILE |
                              MAPI_EXTENDED | MAPI_USE_DEFAULT | MAPI_FORCE_DOWNLOAD | MAPI_SERVICE_UI_ALWAYS |
                              MAPI_NO_MAIL | MAPI_NT_SERVICE | MAPI_PASSWORD_UI | MAPI_TIMEOUT_SHORT | MAPI_UNICODE;

// The session others may share (made with MAPI_ALLOW_OTHERS), while it lasts.
std::mutex g_sharedLock;
std::weak_ptr<MapiSession> g_shared;

}  // namespace

extern "C" HRESULT WINAPI MAPILogonEx(ULONG_PTR ulUIParam, LPTSTR lpszProfileName, LPTSTR, ULONG ulFlags,
                                      LPMAPISESSION *lppSession)
{
    if (!lppSession) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppSession = nullptr;
    if (ulFlags & ~kLogonFlags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    // A service has no user to ask.
    if ((ulFlags & MAPI_NT_SERVICE) && (ulFlags & (MAPI_LOGON_UI | MAPI_PASSWORD_UI))) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (KvxMapi::ProcessInitState().ThreadsInitialised() == 0) {
        return MAPI_E_NOT_INITIALIZED;
    }
    return HResultError::Guard([&]() -> HRESULT {
        if (!(ulFlags & MAPI_NEW_SESSION)) {
            std::lock_guard guard(g_sharedLock);
            if (auto shared = g_shared.lock(); shared && !shared->Ended()) {
                *lppSession = new CMapiSession(shared);
                return S_OK;
            }
        }
        std::wstring name = KvxMapi::Profiles::ArgText(lpszProfileName, ulFlags);
        if (name.empty()) {
            if (ulFlags & (MAPI_USE_DEFAULT | MAPI_LOGON_UI)) {
                name = ProfileRegistry::DefaultProfile();
            }
            // Choosing among several profiles needs the logon dialog, which this MAPI does not have.
            if (name.empty()) {
                return MAPI_E_LOGON_FAILED;
            }
        }
        if (!ProfileRegistry::Exists(name)) {
            return MAPI_E_NOT_FOUND;
        }
        auto session = std::make_shared<MapiSession>(ProfileRegistry::CanonicalName(name), ulFlags);
        session->Start(ulUIParam);
        if (ulFlags & MAPI_ALLOW_OTHERS) {
            std::lock_guard guard(g_sharedLock);
            g_shared = session;
        }
        *lppSession = new CMapiSession(std::move(session));
        return S_OK;
    });
}

STDAPI_(ULONG) KvxShownFormCount(void) { return KvxMapi::Session::FormRecord::Instance().Count(); }

STDAPI KvxGetShownForm(ULONG iForm, KVXSHOWNFORM *lpForm)
{
    if (!lpForm) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return KvxMapi::Session::FormRecord::Instance().Get(iForm, *lpForm) ? S_OK : MAPI_E_NOT_FOUND;
}

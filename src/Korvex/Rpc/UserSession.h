// The per-profile state of an account on the server. So far the class keeps only its static
// services: the MAPI support object that MAPI gave the store provider at logon (one per profile,
// each holding one reference) and the profile that "no profile name" stands for.
//   UserSession::SetSupportObject(profileName, support);   // at logon
//   IMAPISupport *support = UserSession::GetSupportObject(UserSession::GetGlobalProfileName());
// No session exists yet: GetInstance answers null and the server-version questions answer FALSE.
#pragma once

#include <windows.h>
#include <mapispi.h>

#include <map>
#include <string>

#include "KvxExports.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Rpc {

class KVXRPC_API UserSession {
public:
    UserSession() = delete;

    // The session of the profile (null: the global profile), or null when there is none.
    static UserSession *GetInstance(const wchar_t *profileName);
    static UserSession *GetInstance();

    // The global profile name, never null; empty until set. In the BlackBerry agent a name holding
    // "BES_CDO" is not taken.
    static void SetGlobalProfileName(const wchar_t *profileName);
    static void SetGlobalProfileName(const std::wstring &profileName);
    static const wchar_t *GetGlobalProfileName();

    // Keeps the object with one more reference (a null object changes nothing); an object stored
    // before for the profile is released.
    static void SetSupportObject(const wchar_t *profileName, IMAPISupport *support);
    static void SetSupportObject(IMAPISupport *support);
    // The stored object without a reference; a null or empty name means the global profile.
    static IMAPISupport *GetSupportObject(const wchar_t *profileName);
    static IMAPISupport *GetSupportObject();
    // Releases the profile's object and forgets it (null: the global profile).
    static void ReleaseSupportObject(const wchar_t *profileName);
    static void ReleaseSupportObject();
    // Forgets, without releasing, every entry that holds this object.
    static void ReleaseSupportObject(IMAPISupport *support);
    // Releases and forgets them all.
    static void ReleaseSupportObjects();

    // Whether the server is of version 8 or later; FALSE while the process has no session.
    static BOOL IsKXS8orLater();

private:
    static std::wstring ProfileOrGlobal(const wchar_t *profileName);

    static std::wstring m_wsGlobalProfileName;
    static std::map<std::wstring, IMAPISupport *> m_mapMapiSup;
    static Util::CriticalSection s_csMisc;

public:
    // Whether dialogs may be shown, the session's UI bits (bit 0: the profile configuration runs),
    // the window MAPI gave as UI parameter and the open configuration property sheet.
    static void SetUIFlag(int uiFlag);
    static int GetUIFlag();
    static void SetKorvexUIFlag(unsigned int uiFlag);
    static unsigned int GetKorvexUIFlag();
    static void SetUIParam(ULONG uiParam);
    static ULONG GetUIParam();
    static void SetHandleOfConfigPropSheets(HWND sheets);
    static HWND GetHandleOfConfigPropSheets();

private:
    static int m_bUIFlag;
    static unsigned int m_nKorvexUIFlag;
    static ULONG m_hWnd;
    static HWND m_hwndHandleOfConfigPropSheets;
};

}  // namespace Korvex::Rpc

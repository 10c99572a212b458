#include "Rpc/UserSession.h"

#include <cstring>
#include <vector>

#include "Environment/ProcessIdentity.h"
#include "Errors/C_Exception.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Rpc {

namespace {

using Util::LogBits::AreaConn;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\UserSession.cpp";

#define KVX_SESSION_COMMENT KVX_RPC_COMMENT(AreaConn, General)

const wchar_t *Shown(const wchar_t *profileName)
{
    return profileName ? profileName : L"UNKNOWN";
}

}  // namespace

std::wstring UserSession::m_wsGlobalProfileName;
std::map<std::wstring, IMAPISupport *> UserSession::m_mapMapiSup;
Util::CriticalSection UserSession::s_csMisc;

std::wstring UserSession::ProfileOrGlobal(const wchar_t *profileName)
{
    return profileName && *profileName ? std::wstring(profileName) : m_wsGlobalProfileName;
}

UserSession *UserSession::GetInstance(const wchar_t *profileName)
{
    KVX_SESSION_COMMENT(L"profileName = %s", Shown(profileName));
    KVX_SESSION_COMMENT(L"No UserSession found for profile '%s'", Shown(profileName));
    return nullptr;
}

UserSession *UserSession::GetInstance()
{
    KVX_SESSION_COMMENT(L"without profile as argument");
    KVX_SESSION_COMMENT(L"get a user session (NULL)");
    return nullptr;
}

void UserSession::SetGlobalProfileName(const wchar_t *profileName)
{
    const wchar_t *name = profileName ? profileName : L"";
    {
        Util::AutoCriticalSection guard(s_csMisc);
        if (Util::GetApplicationType() == Util::AppTypeBlackBerryAgent && Mapi::IsCDOProfile(name)) {
            KVX_SESSION_COMMENT(L"Supress setting static profile name to %s", name);
        } else {
            m_wsGlobalProfileName = name;
        }
    }
    KVX_SESSION_COMMENT(L"called m_wsProfileName = %s", m_wsGlobalProfileName.c_str());
}

void UserSession::SetGlobalProfileName(const std::wstring &profileName)
{
    SetGlobalProfileName(profileName.c_str());
}

const wchar_t *UserSession::GetGlobalProfileName()
{
    return m_wsGlobalProfileName.c_str();
}

void UserSession::SetSupportObject(const wchar_t *profileName, IMAPISupport *support)
{
    const wchar_t *function = L"Korvex::Rpc::UserSession::SetSupportObject";
    KVX_SESSION_COMMENT(L"called for profile %s with pMapiSup %p", Shown(profileName), support);
    if (!support) {
        return;
    }
    IMAPISupport *replaced = nullptr;
    {
        Util::AutoCriticalSection guard(s_csMisc);
        IMAPISupport *&entry = m_mapMapiSup[ProfileOrGlobal(profileName)];
        if (entry == support) {
            return;
        }
        replaced = entry;
        support->AddRef();
        entry = support;
    }
    if (replaced) {
        KVX_RPC_WARNING(function)(L"Replacing previously stored support object");
        replaced->Release();
    }
}

void UserSession::SetSupportObject(IMAPISupport *support)
{
    SetSupportObject(nullptr, support);
}

IMAPISupport *UserSession::GetSupportObject(const wchar_t *profileName)
{
    KVX_SESSION_COMMENT(L"called for profile %s ", Shown(profileName));
    Util::AutoCriticalSection guard(s_csMisc);
    const std::wstring name = ProfileOrGlobal(profileName);
    const auto found = m_mapMapiSup.find(name);
    if (found == m_mapMapiSup.end() || !found->second) {
        KVX_SESSION_COMMENT(L"ProfileName = %s - pMapiSup = NULL", name.c_str());
        return nullptr;
    }
    KVX_SESSION_COMMENT(L"ProfileName = %s - pMapiSup = %p", name.c_str(), found->second);
    return found->second;
}

IMAPISupport *UserSession::GetSupportObject()
{
    KVX_SESSION_COMMENT(L"called without profilename as argument, m_wsProfileName = %s",
                        m_wsGlobalProfileName.c_str());
    Util::AutoCriticalSection guard(s_csMisc);
    const auto found = m_mapMapiSup.find(m_wsGlobalProfileName);
    if (found == m_mapMapiSup.end() || !found->second) {
        KVX_SESSION_COMMENT(L"UserSession has no support object");
        return nullptr;
    }
    KVX_SESSION_COMMENT(L"pMapiSup = %p", found->second);
    return found->second;
}

void UserSession::ReleaseSupportObject(const wchar_t *profileName)
{
    KVX_SESSION_COMMENT(L"called for profile %s", Shown(profileName));
    IMAPISupport *released = nullptr;
    {
        Util::AutoCriticalSection guard(s_csMisc);
        const auto found = m_mapMapiSup.find(ProfileOrGlobal(profileName));
        if (found == m_mapMapiSup.end()) {
            return;
        }
        released = found->second;
        m_mapMapiSup.erase(found);
    }
    if (released) {
        released->Release();
    }
}

void UserSession::ReleaseSupportObject()
{
    ReleaseSupportObject(static_cast<const wchar_t *>(nullptr));
}

void UserSession::ReleaseSupportObject(IMAPISupport *support)
{
    // Called while MAPI tears the object down: the entries only forget it.
    Util::AutoCriticalSection guard(s_csMisc);
    for (auto it = m_mapMapiSup.begin(); it != m_mapMapiSup.end();) {
        if (it->second == support) {
            KVX_SESSION_COMMENT(L"UserSession raw SupObj cleared");
            it = m_mapMapiSup.erase(it);
        } else {
            ++it;
        }
    }
}

void UserSession::ReleaseSupportObjects()
{
    const wchar_t *function = L"Korvex::Rpc::UserSession::ReleaseSupportObjects";
    std::vector<IMAPISupport *> released;
    {
        Util::AutoCriticalSection guard(s_csMisc);
        for (auto &entry : m_mapMapiSup) {
            if (entry.second) {
                released.push_back(entry.second);
            }
        }
        m_mapMapiSup.clear();
    }
    // The objects are released outside the lock: a release may call back into MAPI.
    const wchar_t frame[] = L"==========================================";
    for (IMAPISupport *support : released) {
        try {
            const ULONG residual = support->Release();
            KVX_SESSION_COMMENT(L"%s", frame);
            KVX_SESSION_COMMENT(L"UserSession pMapiSup %p Released leaving residual refcount %d", support,
                                static_cast<int>(residual));
            KVX_SESSION_COMMENT(L"%s", frame);
        } catch (const Util::C_Exception &) {
            throw;
        } catch (...) {
            KVX_RPC_ERROR(function)(L"Exception while releasing support object");
            return;
        }
    }
}

BOOL UserSession::IsKXS8orLater()
{
    // The server's version is known only to a session, and no session exists yet.
    return FALSE;
}

}  // namespace Korvex::Rpc

namespace Korvex::Rpc {

int UserSession::m_bUIFlag = 0;
unsigned int UserSession::m_nKorvexUIFlag = 0;
ULONG UserSession::m_hWnd = 0;
HWND UserSession::m_hwndHandleOfConfigPropSheets = nullptr;

void UserSession::SetUIFlag(int uiFlag)
{
    KVX_RPC_COMMENT(Util::LogBits::AreaConn, Util::LogBits::General)(L"bUIFlag %d", uiFlag);
    m_bUIFlag = uiFlag;
}

int UserSession::GetUIFlag()
{
    KVX_RPC_COMMENT(Util::LogBits::AreaConn, Util::LogBits::General)(L"%hs - m_bUIFlag = %d",
                                                                      "Korvex::Rpc::UserSession::GetUIFlag", m_bUIFlag);
    return m_bUIFlag;
}

void UserSession::SetKorvexUIFlag(unsigned int uiFlag)
{
    KVX_RPC_COMMENT(Util::LogBits::AreaConn, Util::LogBits::General)(
        L"%hs - called with nUIFlag %d", "Korvex::Rpc::UserSession::SetKorvexUIFlag", uiFlag);
    m_nKorvexUIFlag = uiFlag;
}

unsigned int UserSession::GetKorvexUIFlag()
{
    KVX_RPC_COMMENT(Util::LogBits::AreaConn, Util::LogBits::General)(
        L"%hs - m_nKorvexUIFlag = %d", "Korvex::Rpc::UserSession::GetKorvexUIFlag", m_nKorvexUIFlag);
    return m_nKorvexUIFlag;
}

void UserSession::SetUIParam(ULONG uiParam)
{
    KVX_RPC_COMMENT(Util::LogBits::AreaConn, Util::LogBits::General)(L"ulUIParam %0#10x", uiParam);
    m_hWnd = uiParam;
}

ULONG UserSession::GetUIParam()
{
    KVX_RPC_COMMENT(Util::LogBits::AreaConn, Util::LogBits::General)(L"m_hWnd = %0#10x", m_hWnd);
    return m_hWnd;
}

void UserSession::SetHandleOfConfigPropSheets(HWND sheets)
{
    m_hwndHandleOfConfigPropSheets = sheets;
}

HWND UserSession::GetHandleOfConfigPropSheets()
{
    return m_hwndHandleOfConfigPropSheets;
}

}  // namespace Korvex::Rpc

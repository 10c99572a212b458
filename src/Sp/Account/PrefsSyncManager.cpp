#include "Account/PrefsSyncManager.h"

#include "Account/StubCallLog.h"

namespace Korvex::Sync {

namespace {

volatile LONG g_autoAddResult = S_OK;
volatile LONG g_autoAddValue = TRUE;
volatile LONG g_lastAutoAddSet = FALSE;

}  // namespace

PrefsSyncManager *PrefsSyncManager::GetInstance()
{
    static PrefsSyncManager instance;
    return &instance;
}

HRESULT PrefsSyncManager::GetSenderDetails(Store::IStoreContext *, Rpc::KorvexConnection *, Mapi::MapiWString &,
                                           Mapi::MapiWString &)
{
    StubCallLog::Record("PrefsSyncManager::GetSenderDetails");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::GetKXSPrefs(Store::IStoreContext *, std::map<std::wstring, std::wstring> &)
{
    StubCallLog::Record("PrefsSyncManager::GetKXSPrefs");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::SetKXSPrefs(Store::IStoreContext *, const std::map<std::wstring, std::wstring> &)
{
    StubCallLog::Record("PrefsSyncManager::SetKXSPrefs");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::GetAutoAddInvites(Store::IStoreContext *, BOOL &autoAdd)
{
    StubCallLog::Record("PrefsSyncManager::GetAutoAddInvites");
    HRESULT hr = static_cast<HRESULT>(InterlockedCompareExchange(&g_autoAddResult, 0, 0));
    if (SUCCEEDED(hr)) {
        autoAdd = InterlockedCompareExchange(&g_autoAddValue, 0, 0) ? TRUE : FALSE;
    }
    return hr;
}

HRESULT PrefsSyncManager::SetAutoAddInvites(Store::IStoreContext *, BOOL autoAdd)
{
    StubCallLog::Record("PrefsSyncManager::SetAutoAddInvites");
    InterlockedExchange(&g_lastAutoAddSet, autoAdd ? TRUE : FALSE);
    return S_OK;
}

HRESULT PrefsSyncManager::IsMAPIOOFMsg(IMsgStore *, IMessage *, BOOL &)
{
    StubCallLog::Record("PrefsSyncManager::IsMAPIOOFMsg");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::GetMAPIOOFText(IMessage *, std::wstring &)
{
    StubCallLog::Record("PrefsSyncManager::GetMAPIOOFText");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::SetOOFText(Store::IStoreContext *, const wchar_t *)
{
    StubCallLog::Record("PrefsSyncManager::SetOOFText");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::GetOOFSettings(Store::IStoreContext *, std::wstring &, BOOL &)
{
    StubCallLog::Record("PrefsSyncManager::GetOOFSettings");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::CreateMAPIOOFMsg(IMsgStore *, const wchar_t *, Mapi::CEntryID &)
{
    StubCallLog::Record("PrefsSyncManager::CreateMAPIOOFMsg");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::GetMAPIOOFMsgEID(IMsgStore *, Mapi::CEntryID &)
{
    StubCallLog::Record("PrefsSyncManager::GetMAPIOOFMsgEID");
    return E_NOTIMPL;
}

void PrefsSyncManager::SetAutoAddInvitesAnswer(HRESULT hr, BOOL autoAdd)
{
    InterlockedExchange(&g_autoAddResult, hr);
    InterlockedExchange(&g_autoAddValue, autoAdd ? TRUE : FALSE);
}

BOOL PrefsSyncManager::LastAutoAddInvitesSet() { return InterlockedCompareExchange(&g_lastAutoAddSet, 0, 0); }

}  // namespace Korvex::Sync

/*
 * Keeps what outlives a single GAL run: the store reference, the connection, the named lock and
 * the retry schedule. The constructor goes from the store to its context, on to the profile name
 * and from that to the lock's name; a failed step is logged and leaves the lock unready. After a
 * throttled run HandleThrottledSync asks the user or picks a delay, and ScheduleThrottleRetry
 * stores the due time that IsThrottleRetryDue later consumes. Throttle count and schedule are
 * touched under m_csThrottle, which is not held while the message box is up.
 */
#include "Sync/GalSynchronizerImpl.h"

#include <mapiutil.h>
#include <mapix.h>

#include <algorithm>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Environment/ProcessIdentity.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Rpc/Connection.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedRegKey.h"
#include "ScopedRowSet.h"
#include "Settings/RegUtil.h"
#include "Sync/GalSynchronizer.h"
#include "Sync/Synchronizer.h"
#include "Sync/GalSyncLog.h"
#include "Sync/StoreCompaction.h"
#include "Threading/AutoCriticalSection.h"
#include "Ui/Progress/ProgressTask.h"
#include "Ui/UiSeam.h"

namespace Korvex::Sync {

using namespace Util::LogBits;

namespace {

using namespace GalSyncLog;

constexpr DWORD kDefaultWarnAfter = 5;

}  // namespace

GalSynchronizerImpl::GalSynchronizerImpl(IMAPIProp *store, const std::wstring &idText)
    : m_cplGalSyncLock(L"m_cplGalSyncLock", kLockLevel, 0), m_idText(idText)
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizerImpl::GalSynchronizerImpl";
    if (store && FAILED(store->QueryInterface(IID_IMsgStore, reinterpret_cast<void **>(&m_pStore)))) {
        m_pStore = nullptr;
    }
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Failed to get context for store");
        return;
    }
    std::wstring profile;
    context->GetProfileName(profile);
    IMAPISupport *support = profile.empty() ? nullptr : Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        Error(function, __LINE__)(L"Could not get support object");
        return;
    }
    Mapi::ProfileParams params;
    const HRESULT hr = Mapi::GetProfileParams(support, &params);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not get profile params, hr: %x", static_cast<unsigned>(hr));
        return;
    }
    // The lock takes the name from the profile parameters and falls back to the context's name
    // when that is empty. Processes that resolve the same profile name get the same lock name and
    // so exclude each other.
    NameGalLock(params.wsProfileName.empty() ? profile : std::wstring(params.wsProfileName.c_str()));
}

GalSynchronizerImpl::~GalSynchronizerImpl()
{
    // Closing the handle does not end the thread: the worker must have finished before this point,
    // since it uses the connection, the event and the store given up below.
    if (m_hThread) {
        CloseHandle(m_hThread);
    }
    if (m_hStopEvent) {
        CloseHandle(m_hStopEvent);
    }
    delete m_pConnection;
    if (m_pStore) {
        m_pStore->Release();
    }
}

// Also records the profile name that CompactKDB uses. For a profile "Work" the lock is named
// KORVEX_GAL_LOCK_Work.
bool GalSynchronizerImpl::NameGalLock(const std::wstring &profile)
{
    m_profileName = profile;
    m_cplGalSyncLock.SetNoLog(1);
    m_bGalLockReady = m_cplGalSyncLock.Init((L"KORVEX_GAL_LOCK_" + profile).c_str()) != FALSE;
    if (!m_bGalLockReady) {
        Error(L"Korvex::Sync::GalSynchronizerImpl::GalSynchronizerImpl", __LINE__)(
            L"could not init global sync lock. no global protection");
    }
    return m_bGalLockReady;
}

Util::ScopedInterface<Store::IStoreContext> GalSynchronizerImpl::FindContext() const
{
    Store::IStoreContext *context = nullptr;
    if (!m_pStore || !Store::g_StoreContextManager.GetContextForStore(m_pStore, &context, 0)) {
        context = nullptr;
    }
    return Util::ScopedInterface<Store::IStoreContext>(context);
}

void GalSynchronizerImpl::MakeConnection()
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizer::InitGalSync";
    std::wstring proxy;
    // The address is passed on only under selection 4 with both server and port filled in:
    // "proxy1" and "8080" give "proxy1:8080". Otherwise the connection gets null for it.
    if (m_profileParams.nProxySelection == 4 && !m_profileParams.wsProxyServer.empty() &&
        !m_profileParams.wsProxyPort.empty()) {
        proxy = std::wstring(m_profileParams.wsProxyServer.c_str()) + L":" + m_profileParams.wsProxyPort.c_str();
    }
    Comment()(L" - proxy settings from the user profile:");
    Comment()(L" - nProxySelection: %#x", static_cast<unsigned>(m_profileParams.nProxySelection));
    Comment()(L" - wsProxyServer: %s", m_profileParams.wsProxyServer.c_str());
    Comment()(L" - wsProxyPort: %s", m_profileParams.wsProxyPort.c_str());
    Comment()(L" - proxy (address:port): %s", proxy.c_str());
    // The progress pointer goes with the old connection, since the task was created through it.
    // With an empty server name m_pConnection stays null, which FailProgress and
    // ReportOutOfService allow for.
    delete m_pConnection;
    m_pConnection = nullptr;
    m_pProgressTask = nullptr;
    if (m_profileParams.wsServerName.empty()) {
        Error(function, __LINE__)(L"no server in the profile parameters: no GAL connection");
        return;
    }
    const std::wstring owner = L"GalSynchronizer[" + m_idText + L"]";
    // Asynchronous: the answers are parsed while they arrive.
    m_pConnection = new Rpc::KorvexConnection(owner.c_str(), m_profileParams.wsServerName.c_str(),
                                              m_profileParams.nServerPort, m_profileParams.bUseSecureConnection,
                                              m_profileParams.nProxySelection, proxy.empty() ? nullptr : proxy.c_str(),
                                              TRUE);
    m_pConnection->SetProfileName(m_profileParams.wsProfileName.c_str());
    if (Rpc::Connection *transport = m_pConnection->GetConnection()) {
        transport->SetPurpose(Rpc::CONN_PURPOSE_GAL_SYNC);
    }
}

void GalSynchronizerImpl::FailProgress(const wchar_t *messageKey)
{
    if (m_pConnection) {
        m_pConnection->ReleaseProgressTask(Util::ProgressTask::StatusFailed, messageKey);
    }
    m_pProgressTask = nullptr;
}

// There is one slot: a new call replaces a retry still waiting. prompted says that the user asked
// for this retry, which HandleThrottledSync reads if the retry is throttled too.
void GalSynchronizerImpl::ScheduleThrottleRetry(int seconds, bool full, bool prompted)
{
    Util::AutoCriticalSection guard(m_csThrottle);
    Comment()(L"Scheduling %s retry in %d secs", full ? L"FULL" : L"DELTA", seconds);
    // The sum may wrap past 2^32. At tick 0xFFFFFF00 with 30 s of 1000 ms the due time is 0x7430;
    // IsThrottleRetryDue at tick 0xFFFFFF80 gets a negative signed difference and waits on.
    m_dwRetryDue = GetTickCount() + static_cast<DWORD>(seconds) * GalSynchronizer::GetTiming().secondMs;
    m_bRetryFull = full;
    m_bRetryPrompted = prompted;
    m_bRetryScheduled = true;
}

void GalSynchronizerImpl::ClearScheduleThrottleRetry()
{
    Util::AutoCriticalSection guard(m_csThrottle);
    m_bRetryScheduled = false;
    m_dwRetryDue = 0;
    m_bRetryFull = false;
    m_bRetryPrompted = false;
}

bool GalSynchronizerImpl::IsThrottleRetryDue(bool &full)
{
    Util::AutoCriticalSection guard(m_csThrottle);
    // The tick count wraps: the difference tells whether the due time has come.
    if (!m_bRetryScheduled || static_cast<LONG>(GetTickCount() - m_dwRetryDue) < 0) {
        return false;
    }
    full = m_bRetryFull;
    // Clearing the flag under the lock hands each retry to one caller. m_bRetryPrompted stays as
    // it was, because HandleThrottledSync must still see it when the run that starts now is
    // throttled as well.
    m_bRetryScheduled = false;
    return true;
}

GalSynchronizerImpl::ThrottleState GalSynchronizerImpl::GetThrottleState()
{
    Util::AutoCriticalSection guard(m_csThrottle);
    return {m_uThrottleCount, m_bRetryScheduled, m_dwRetryDue, m_bRetryFull, m_bRetryPrompted};
}

// Counts the throttled run, then schedules one retry: at once if the user says yes, otherwise
// after a delay that grows with the count. The BES edition leaves before counting and schedules
// nothing here.
void GalSynchronizerImpl::HandleThrottledSync(bool full)
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizerImpl::HandleThrottledSync";
    if (Mapi::IsBESKVX()) {
        return;
    }
    DWORD warnAfter = kDefaultWarnAfter;
    {
        Util::RegUtil reg(L"GalSyncThrottleWarnAfter", KEY_READ, 0);
        DWORD size = sizeof(warnAfter);
        if (reg.Status() == 0) {
            reg.QueryValue(reinterpret_cast<BYTE *>(&warnAfter), &size);
        }
    }
    const bool mayAsk = warnAfter != 0;
    const unsigned cap = mayAsk ? warnAfter : kDefaultWarnAfter;
    unsigned count = 0;
    bool prompted = false;
    {
        Util::AutoCriticalSection guard(m_csThrottle);
        ++m_uThrottleCount;
        Warning(function, __LINE__)(L"%d GalSync throttle(s) since last prompt. GalSyncThrottleWarnAfter: %d",
                                    static_cast<int>(m_uThrottleCount), static_cast<int>(warnAfter));
        // Limits the count to the cap. With the setting at 0 it rests at 5, and the delay stays at
        // the last table entry, 960 s.
        m_uThrottleCount = std::min(m_uThrottleCount, cap);
        count = m_uThrottleCount;
        prompted = m_bRetryPrompted;
    }
    // With the default of 5, throttles one to four retry silently and the fifth asks. After a yes,
    // prompted is set, so if that retry is throttled the user is asked again although the count
    // restarted at 0.
    if ((mayAsk && count >= cap) || prompted) {
        Comment()(L"Prompting for throttled GAL sync retry - %s.", full ? L"FULL" : L"DELTA");
        const wchar_t *text = Util::GetLocalizedString(L"MBOX_GALSYNC_THROTTLED");
        const wchar_t *caption = Util::GetLocalizedString(L"MBOX_CAPTION_THROTTLED");
        // The box is shown outside the lock because it can stay up for the whole timeout, and the
        // timer thread needs the lock to look for due retries.
        const int answer = Util::MessageBoxTimeout(MessageBoxOwner(), text ? text : L"", caption ? caption : L"",
                                                   MB_YESNO | MB_ICONEXCLAMATION, 0,
                                                   GalSynchronizer::GetTiming().promptTimeoutMs);
        {
            Util::AutoCriticalSection guard(m_csThrottle);
            m_uThrottleCount = 0;
        }
        if (answer == IDYES) {
            Comment()(L"GAL sync retry NOW selected.");
            ScheduleThrottleRetry(0, full, true);
            return;
        }
        Comment()(L"GAL sync retry declined.");
        count = 0;
    } else {
        Comment()(L"Suppressing prompt + scheduling auto-retry");
    }
    // Counts 1 to 4 give 30, 60, 120 and 480 s, and a refusal, count 0, gives 30 s. With a setting
    // above 6 larger counts occur, and the index is held at the last entry, 960 s.
    const int delay = kRetryDelays[std::min<size_t>(count, std::size(kRetryDelays) - 1)];
    ScheduleThrottleRetry(delay, full, false);
}

// GetModuleFileNameW returns the buffer size when the path is cut off and 0 on failure, so the
// result can be clipped or empty. "C:\Apps\OUTLOOK.EXE" gives "OUTLOOK.EXE".
std::wstring GalSynchronizerImpl::ExecutableName()
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring whole(path, std::min<DWORD>(length, MAX_PATH));
    const size_t slash = whole.find_last_of(L'\\');
    return slash == std::wstring::npos ? whole : whole.substr(slash + 1);
}

void GalSynchronizerImpl::RequestResync(bool full)
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizerImpl::RequestResync";
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Korvex", 0, KEY_SET_VALUE, &raw) != ERROR_SUCCESS) {
        Error(function, __LINE__)(L"Error opening registry key - %s", L"HKEY_CURRENT_USER\\Software\\Korvex");
        return;
    }
    Util::ScopedRegKey key(raw);
    // In OUTLOOK.EXE a full request writes ForceGalSync_OUTLOOK.EXE = 1, a delta request
    // ForceGalSyncDelta_OUTLOOK.EXE = 1. The file name keeps one program's request apart from
    // another's.
    const std::wstring name = (full ? L"ForceGalSync_" : L"ForceGalSyncDelta_") + ExecutableName();
    const DWORD one = 1;
    if (RegSetValueExW(key.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof(one)) ==
        ERROR_SUCCESS) {
        Comment()(L"Requested GAL sync retry");
    } else {
        Error(function, __LINE__)(L"Error setting %s", name.c_str());
    }
}

bool GalSynchronizerImpl::IsStopRequested() const
{
    if (!m_hStopEvent || WaitForSingleObject(m_hStopEvent, 0) != WAIT_OBJECT_0) {
        return false;
    }
    Comment()(L"StopEvent signaled...time to exit");
    return true;
}

void GalSynchronizerImpl::SignalGalSyncCompleted()
{
    const wchar_t *name = Util::GetApplicationType() == Util::AppTypeBlackBerryAgent ? L"Korvex_OLGalSyncCompletedAgent"
                                                                                     : L"Korvex_OLGalSyncCompleted";
    // Made by the program that waits for it: never created here.
    HANDLE event = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    if (!event) {
        return;
    }
    SetEvent(event);
    CloseHandle(event);
}

void GalSynchronizerImpl::ReportOutOfService()
{
    if (!m_pConnection || m_pConnection->GetProgressTask()) {
        return;
    }
    // The task is created just to be failed, which is how the error gets reported; a task already
    // under way is left alone by the test above.
    m_pProgressTask = m_pConnection->CreateProgressTask(Util::ProgressTask::TypeGalDownload, m_idText.c_str(), 0, 0,
                                                        true);
    FailProgress(L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
}

HRESULT GalSynchronizerImpl::CompactKDB()
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Sync::GalSynchronizerImpl::CompactKDB", m_idText);
    return ConfigureStoreCompaction(m_profileName, L"Korvex::Sync::GalSynchronizerImpl::CompactKDB");
}

}  // namespace Korvex::Sync

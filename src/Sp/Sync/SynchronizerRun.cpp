// One sync run of a store: TrySync takes the store's sync lock without waiting and marks the store
// as syncing; PerformSync runs the stages in their fixed order and turns the server's and the
// transport's exceptions into the run's result. Also the store's list of shared-folder links.
#include "Sync/Synchronizer.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <new>

#include "Base/CStopwatch.h"
#include "Context/IStoreContext.h"
#include "Errors/C_Exception.h"
#include "Environment/OutlookEnvironment.h"
#include "Errors/SETranslator.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Mapi/CCrashDumper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/NamedProps.h"
#include "Mapi/PrimaryStore.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/RpcException.h"
#include "Rpc/ServiceException.h"
#include "Rpc/UserSession.h"
#include "Settings/TestMode.h"
#include "Sync/SynchronizerLog.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/AutoCrossProcessLock.h"
#include "Ui/UiSeam.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\SynchronizerRun.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Summary() { return SynchronizerLog::Summary(); }

// WinHTTP's ERROR_WINHTTP_OPERATION_CANCELLED: the request was closed under the run.
constexpr DWORD kRequestCancelled = 12017;

// The first run of any store in the process starts the keyword updater.
volatile LONG g_processStarted = 0;

// An export of the loaded add-in, called without arguments; nothing when the add-in is not loaded
// or lacks it. The add-in is never loaded here.
void CallAddinExport(const char *name)
{
    const wchar_t *path = Mapi::GetKVXAddinPath();
    HMODULE addin = path && *path ? GetModuleHandleW(path) : nullptr;
    if (!addin) {
        return;
    }
    using Export = void(WINAPI *)();
    if (Export call = reinterpret_cast<Export>(reinterpret_cast<void *>(GetProcAddress(addin, name)))) {
        call();
    }
}

}  // namespace

std::wstring FormatText(const wchar_t *format, ...)
{
    std::wstring text(256, L'\0');
    for (;;) {
        va_list args;
        va_start(args, format);
        // The runtime's own form, where %s is a wide text as in the log formats.
        const int length = _vsnwprintf(text.data(), text.size(), format, args);
        va_end(args);
        if (length >= 0 && static_cast<size_t>(length) < text.size()) {
            text.resize(static_cast<size_t>(length));
            return text;
        }
        if (text.size() > (1u << 24)) {
            return std::wstring();
        }
        text.resize(text.size() * 2);
    }
}

void Synchronizer::ResetProcessStarted() { InterlockedExchange(&g_processStarted, 0); }

void Synchronizer::SetSyncInProgressProp(bool running)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::SetSyncInProgressProp";
    if (!m_pInnerStore || !NamedProps()) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = StoreTag(Mapi::NamedProps::PR_KORVEX_SYNC_INPROGRESS, PT_BOOLEAN);
    value.Value.b = running ? TRUE : FALSE;
    const HRESULT hr = HrSetOneProp(m_pInnerStore, &value);
    if (FAILED(hr)) {
        Error(function, __LINE__)(running ? L"Failed to set PR_KORVEX_SYNC_INPROGRESS = TRUE. hr:%08X"
                                          : L"Failed to set PR_KORVEX_SYNC_INPROGRESS = FALSE. hr:%08X",
                                  static_cast<unsigned>(hr));
    }
}

HRESULT Synchronizer::TrySync()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::TrySync";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    HRESULT replaced = S_OK;
    if (TestReplacesRun(replaced)) {
        return replaced;
    }
    if (Mapi::IsSyncDisabled()) {
        const std::wstring plus(47, L'+');
        Comment()(L"%s", plus.c_str());
        Comment()(L"%s", plus.c_str());
        Comment()(L"SYNC ENABLE - all syncing is disabled due to the registry key set");
        Comment()(L"%s", plus.c_str());
        Comment()(L"%s", plus.c_str());
        return S_OK;
    }
    const Stages &stages = TestStages();
    if (!(stages.isSyncAllowed ? stages.isSyncAllowed(*this) : IsSyncAllowed())) {
        Error(function, __LINE__)(L"Syncing is not allowed: %x", static_cast<unsigned>(E_FAIL));
        RecordRunResult(FailureResult(nullptr));
        return E_FAIL;
    }
    DumpTargetSyncStoreInformation(true);
    Util::AutoCrossProcessLock lock(m_cplSyncLock, TRUE);
    if (!lock.GotLock()) {
        Comment()(L"could not get sync lock...some other thread/process is syncing");
        return S_OK;
    }
    CStopwatch watch;
    std::wstring owner = m_accountEmail;
    {
        Util::ScopedInterface<Store::IStoreContext> context = FindContext();
        if (const wchar_t *text = context ? context->GetStoreOwnerEmail() : nullptr) {
            owner = text;
        }
    }
    Summary()(L"StoreSync Start '%s'", owner.c_str());
    if (ShouldReloadAccountInfo()) {
        InitFromProfileParams(0);
        SetReloadAccountInfo(false);
    }
    if (Mapi::IsBESKVX()) {
        Comment()(L"bStarted = %d", static_cast<int>(g_processStarted));
    }
    if (InterlockedCompareExchange(&g_processStarted, 1, 0) == 0) {
        if (Mapi::TagSyncEnabled()) {
            if (stages.startKeywordsUpdater) {
                stages.startKeywordsUpdater();
            }
        } else {
            Comment()(L"TAGSYNC: disabled by configuration option");
        }
    }
    const bool bes = Mapi::IsBESKVX() != FALSE;
    if (!bes) {
        SetSyncInProgressProp(true);
    }
    m_hrRunFailure = S_OK;
    const HRESULT hr = PerformSyncWithHandler();
    // Recorded before the run stops counting as under way, so that a reader never sees a finished
    // run with the report of the one before.
    RecordRunResult(hr == E_FAIL && FAILED(m_hrRunFailure) ? m_hrRunFailure : hr);
    if (!bes) {
        SetSyncInProgressProp(false);
    }
    DumpTargetSyncStoreInformation(false);
    const std::wstring elapsed = watch.GetElapsedString();
    if (hr == S_OK) {
        Summary()(L"StoreSync Success '%s' %s", owner.c_str(), elapsed.c_str());
    } else if (hr == Rpc::E_SYNC_ABORTED) {
        Summary()(L"StoreSync Abort '%s' %s", owner.c_str(), elapsed.c_str());
    } else {
        Summary()(L"StoreSync Fail '%s' %s %08X", owner.c_str(), elapsed.c_str(), static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT Synchronizer::PerformSyncWithHandler()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::PerformSyncWithHandler";
    Comment()(L"In %hs. ", "Korvex::Sync::Synchronizer::PerformSyncWithHandler");
    HRESULT hr = E_FAIL;
    try {
        hr = Util::GuardedCall([this] { return PerformSync(); });
    } catch (Util::C_Exception &e) {
        Mapi::CCrashDumper::FilterAndContinue(e.GetCode(), e.GetPointers());
        Error(function, __LINE__)(L"Got unexpected exception: %x", e.GetCode());
        hr = E_FAIL;
    }
    if (hr == Rpc::E_SYNC_ABORTED) {
        Comment()(L"Sync Aborted");
    }
    return hr;
}

HRESULT Synchronizer::PerformSync()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::PerformSync";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    try {
        const HRESULT hr = PerformSyncStages(context.Get());
        return hr;
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ExcepText());
        HandleMaintenance(context.Get());
        return E_FAIL;
    } catch (const Rpc::ServiceException_PERM_DENIED &) {
        ReportFailedTask(L"ERROR_KORVEX_PERM_DENIED");
        return E_FAIL;
    } catch (const Rpc::RpcException &e) {
        Error(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        m_hrRunFailure = FailureResult(&e);
        const wchar_t *key = Rpc::gConnMgr.IsOffline() ? L"ERROR_KORVEX_OUTLOOK_OFFLINE"
                                                      : L"ERROR_KORVEX_NETWORK_CONNECTION_FAILURE";
        ReportFailedTask(key);
        if (e.ExcepNum() == kRequestCancelled) {
            return Rpc::E_SYNC_ABORTED;
        }
        Rpc::HandleConnectionFailure(MessageBoxOwner(), e);
        return E_FAIL;
    } catch (const std::bad_alloc &) {
        Error(function, __LINE__)(L"We've got memory allocation exception (std::bad_alloc). We have out of memory");
        return E_FAIL;
    }
}

HRESULT Synchronizer::PerformSyncStages(Store::IStoreContext *context)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::PerformSync";
    HRESULT hr = S_OK;
    // A kept answer found damaged on the way resets the state: the run then starts over.
    if (DetectShouldInitialSync() || (!DetectShouldResumeInitialSync() && DetectShouldInitialSync())) {
        ApplyMigrationToken();
        RemoveFixFolderSyncFlag();
        SetSkipPendingDownloadsSearch(true);
        hr = InitialSync(0);
    } else {
        bool initial = false;
        if (DetectShouldResumeInitialSync()) {
            bool ok = true;
            hr = RetryInitialSync(ok);
            if (hr == Rpc::E_SYNC_ABORTED) {
                Comment()(L"Sync was aborted!");
                return hr;
            }
            if (!ok) {
                Error(function, __LINE__)(L"RetryInitialSync failed");
                ResetInitialSyncState();
                RemoveFixFolderSyncFlag();
                hr = InitialSync(0);
                initial = true;
            }
        }
        if (!initial) {
            if (DetectShouldSyncChatFolder()) {
                Comment()(L"removing chats from reserved folder list");
                hr = SyncChatFolder();
                if (SUCCEEDED(hr)) {
                    Comment()(L"SyncChatFolder() succeeded");
                    RemoveShouldSyncChatFolder();
                } else {
                    Error(function, __LINE__)(L"error - SyncChatFolder() failed");
                }
            }
            if (DetectShouldSyncContactPhotos()) {
                Comment()(L"syncing contact photos");
                hr = SyncContactPhotos();
                if (SUCCEEDED(hr)) {
                    Comment()(L"SyncContactPhotos() succeeded");
                    RemoveShouldSyncContactPhotos();
                } else {
                    Error(function, __LINE__)(L"error - SyncContactPhotos() failed");
                    // A plain failure would fail again: the request goes; any other keeps it.
                    if (hr == E_FAIL) {
                        RemoveShouldSyncContactPhotos();
                    }
                }
            }
            hr = DeltaSync(GetConnection());
            if (FAILED(hr)) {
                return hr;
            }
            if (DetectShouldFixFolderSync()) {
                hr = FixFolderSync(0);
                if (hr == S_OK) {
                    RemoveFixFolderSyncFlag();
                }
            } else if (DetectShouldSyncBriefcase()) {
                hr = FixFolderSync(1);
                if (hr == S_OK) {
                    RemoveShouldSyncBriefcase();
                }
            }
            if (!Mapi::IsBESKVX() && (DetectShouldCompactKDB() || Util::IsTesting(L"ForceOfferCompactKDB"))) {
                Comment()(L"ask user if they want to compact KDB");
                hr = CompactKDB();
                if (FAILED(hr)) {
                    Error(function, __LINE__)(L"KDB compact has failed");
                }
            }
            RunPrimaryStoreStages(context);
        }
    }
    Comment()(L"Sync Finished");
    if (context && context->GetMaintenanceMode()) {
        context->SetMaintenanceMode(false);
    }
    return hr;
}

void Synchronizer::RunPrimaryStoreStages(Store::IStoreContext *context)
{
    if (Mapi::IsBESKVX() || Rpc::gConnMgr.IsOffline() || !context || !context->IsPrimaryStore()) {
        return;
    }
    SyncPrefs();
    Comment()(L"Synchronizer::TrySync - SyncWhiteBlackLists");
    SyncWhiteBlackLists();
    SyncPersonas();
    CallAddinExport("DoAutoUpdate");
}

void Synchronizer::ApplyMigrationToken()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::ApplyMigrationToken";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Korvex", 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                      &key) != ERROR_SUCCESS) {
        return;
    }
    // The token is kept per store, under a name with the store's record key; the old single name
    // belongs to the primary store and is used once.
    std::wstring keyed;
    if (m_pInnerStore) {
        LPSPropValue record = nullptr;
        if (SUCCEEDED(HrGetOneProp(m_pInnerStore, PR_RECORD_KEY, &record)) && record &&
            record->ulPropTag == PR_RECORD_KEY) {
            keyed = L"MigrationLastSyncToken_";
            for (ULONG i = 0; i < record->Value.bin.cb; ++i) {
                keyed += FormatText(L"%02X", record->Value.bin.lpb[i]);
            }
        }
        MAPIFreeBuffer(record);
    }
    std::vector<std::wstring> names;
    if (!keyed.empty()) {
        names.push_back(keyed);
    }
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (context && context->IsPrimaryStore()) {
        names.emplace_back(L"MigrationLastSyncToken");
    }
    for (const std::wstring &name : names) {
        wchar_t token[261] = {};
        DWORD size = sizeof token - sizeof(wchar_t);
        // A value of another type or longer than a token is not one.
        const LONG read = RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, token, &size);
        if (read != ERROR_SUCCESS) {
            if (read != ERROR_FILE_NOT_FOUND) {
                Warning(function, __LINE__)(L"could not read %s: %d", name.c_str(), static_cast<int>(read));
                RegDeleteValueW(key, name.c_str());
            }
            continue;
        }
        Comment()(L"Outlook's before migration token is = %s ", token);
        std::wstring newToken;
        DeltaSyncHelper(token, GetConnection(), newToken);
        RegDeleteValueW(key, name.c_str());
        break;
    }
    RegCloseKey(key);
}

void Synchronizer::UpdateShareLinkList(const std::vector<std::wstring> &names, int replace)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::UpdateShareLinkList";
    if (names.empty() || !m_pInnerStore || !NamedProps()) {
        return;
    }
    const ULONG tag = StoreTag(Mapi::NamedProps::PR_KORVEX_LINKS, PT_UNICODE);
    std::wstring text;
    bool merged = false;
    if (!replace) {
        LPSPropValue old = nullptr;
        if (SUCCEEDED(HrGetOneProp(m_pInnerStore, tag, &old)) && old && old->ulPropTag == tag && old->Value.lpszW &&
            *old->Value.lpszW) {
            text = old->Value.lpszW;
            std::vector<std::wstring> known;
            for (size_t from = 0; from < text.size();) {
                const size_t end = text.find(L';', from);
                known.push_back(text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from));
                from = end == std::wstring::npos ? text.size() : end + 1;
            }
            bool added = false;
            for (const std::wstring &name : names) {
                if (std::find(known.begin(), known.end(), name) == known.end()) {
                    text += name + L";";
                    known.push_back(name);
                    added = true;
                }
            }
            merged = true;
            if (!added) {
                MAPIFreeBuffer(old);
                return;
            }
        }
        MAPIFreeBuffer(old);
    }
    if (!merged) {
        text.clear();
        for (const std::wstring &name : names) {
            text += name + L";";
        }
    }
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = text.data();
    HRESULT hr = HrSetOneProp(m_pInnerStore, &value);
    if (SUCCEEDED(hr)) {
        hr = m_pInnerStore->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not write the share link list, hr: %x", static_cast<unsigned>(hr));
    }
    CallAddinExport("FlashLinkStatus");
}

}  // namespace Korvex::Sync

// The synchronizer's gate before a sync, its connections and failed progress entries, the thread of
// delta syncs during an initial sync, the log banners, and the tests the push makes on answers.
#include "Sync/Synchronizer.h"

#include <mapicode.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Environment/OutlookEnvironment.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Requests/AddMsgResponse.h"
#include "Requests/CreateContactResponse.h"
#include "Requests/CreateFolderResponse.h"
#include "Requests/CreateTagResponse.h"
#include "Requests/SaveDocumentResponse.h"
#include "Requests/SetAppointmentResponse.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/UserSession.h"
#include "Sync/CSyncDSDI.h"
#include "Sync/ChangeClock.h"
#include "Sync/ChangeRecord.h"
#include "Sync/FailureReportPlacement.h"
#include "Sync/FailureReports.h"
#include "Sync/SynchronizerLog.h"
#include "Threading/AutoCriticalSection.h"
#include "Ui/UiSeam.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\SynchronizerSupport.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

// The failed-task entry of the progress window.
constexpr int kFailedTaskKind = 32;
constexpr int kFailedTaskStatus = 8;
constexpr DWORD kMaintenanceBoxMs = 30000;

// The "too old" box is shown once per process.
std::atomic<bool> g_serverVersionBoxShown{false};

}  // namespace

HWND MessageBoxOwner()
{
    HWND window = reinterpret_cast<HWND>(Rpc::UserSession::GetUIParam());
    return window && IsWindow(window) ? window : Util::FindClientWindow();
}

Util::ScopedInterface<Store::IStoreContext> Synchronizer::FindContext()
{
    Store::IStoreContext *context = nullptr;
    if (!m_storeEntryId.empty()) {
        SBinary key{static_cast<ULONG>(m_storeEntryId.size()), m_storeEntryId.data()};
        if (!Store::g_StoreContextManager.GetContextForStore(key, &context, 0)) {
            context = nullptr;
        }
    }
    return Util::ScopedInterface<Store::IStoreContext>(context);
}

Mapi::NamedProps *Synchronizer::NamedProps()
{
    return m_pInnerStore ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pInnerStore) : nullptr;
}

bool Synchronizer::IsSyncAllowed()
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::IsSyncAllowed";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> held = FindContext();
    Store::IStoreContext *context = held.Get();
    if (!context) {
        Error(function, __LINE__)(L"Failed to get context for store");
        return false;
    }
    std::wstring profile;
    context->GetProfileName(profile);
    try {
        int supported = FALSE;
        const HRESULT hr = Rpc::UserSession::IsServerVersionSupported(profile.c_str(), supported);
        if (SUCCEEDED(hr) && supported) {
            return true;
        }
        if (SUCCEEDED(hr)) {
            Error(function, __LINE__)(L"SERVER VERSION IS TOO OLD, EXITTING");
            if (!Mapi::IsBESKVX() && !g_serverVersionBoxShown.exchange(true)) {
                Util::UiSeam::ShowMessageBox(MessageBoxOwner(), Util::GetLocalizedString(L"MBOX_SERVER_VERSION_ERROR"),
                                             Util::GetLocalizedString(L"MBOX_CAPTION_SERVER_VERSION_ERROR"),
                                             MB_OK | MB_ICONERROR);
            }
            return false;
        }
        Warning(function, __LINE__)(L"could not ask the server for its version, hr: 0x%x", static_cast<unsigned>(hr));
        if (hr == MAPI_E_NETWORK_ERROR) {
            AddFailedSyncTask(kFailedTaskKind, L"ERROR_KORVEX_NETWORK_CONNECTION_FAILURE");
        }
        return false;
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Warning(function, __LINE__)(L"AccountServiceException_MAINTENANCE_MODE: %s", e.ExcepText());
        AddFailedSyncTask(kFailedTaskKind, L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        HandleMaintenance(context);
        return false;
    } catch (const Rpc::RpcException &e) {
        Warning(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        return false;
    }
}

Rpc::KorvexConnection *Synchronizer::CloneConnection(const wchar_t *label)
{
    Util::AutoCriticalSection lock(m_csSynchronizer);
    if (!m_pConnection) {
        return nullptr;
    }
    return new Rpc::KorvexConnection(label, *m_pConnection, FALSE);
}

void Synchronizer::HandleMaintenance(Store::IStoreContext *context)
{
    if (!context || context->GetMaintenanceMode()) {
        return;
    }
    context->SetMaintenanceMode(true);
    if (!Mapi::IsBESKVX()) {
        const wchar_t *name = context->GetStoreDisplayName();
        const std::wstring text = FormatText(Util::GetLocalizedString(L"MBOX_SYNC_MAINTENANCE"), name ? name : L"");
        Util::MessageBoxTimeout(MessageBoxOwner(), text.c_str(),
                                Util::GetLocalizedString(L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC"), MB_OK | MB_ICONERROR,
                                0, kMaintenanceBoxMs);
    }
}

void Synchronizer::ReportFailedTask(const wchar_t *messageKey)
{
    // The section is re-entrant: AddFailedSyncTask takes it again.
    Util::AutoCriticalSection lock(m_csSynchronizer);
    if (m_pConnection && m_pConnection->GetProgressTask()) {
        m_pConnection->ReleaseProgressTask(kFailedTaskStatus, messageKey);
    } else {
        AddFailedSyncTask(kFailedTaskKind, messageKey);
    }
}

void Synchronizer::AddFailedSyncTask(int kind, const wchar_t *messageKey)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::AddFailedSyncTask";
    Util::AutoCriticalSection lock(m_csSynchronizer);
    if (!m_pConnection) {
        return;
    }
    std::wstring label;
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (context) {
        const wchar_t *name = context->GetStoreDisplayName();
        label = name ? name : L"";
    } else {
        Error(function, __LINE__)(L"Failed to find context for store");
    }
    if (label.empty()) {
        label = m_accountDisplayName;
    }
    m_pConnection->CreateProgressTask(kind, label.c_str(), 1, 0, true);
    m_pConnection->ReleaseProgressTask(kFailedTaskStatus, messageKey);
}

CSyncDSDI *Synchronizer::StartDSDIThread(const wchar_t *text, std::function<bool()> deltaSync)
{
    Util::AutoCriticalSection lock(m_csSynchronizer);
    if (m_pSyncDSDI) {
        return m_pSyncDSDI;
    }
    m_pSyncDSDI = new CSyncDSDI(this, text, std::move(deltaSync));
    if (!m_pSyncDSDI->StartThread()) {
        Error(L"Korvex::Sync::Synchronizer::StartDSDIThread", __LINE__)(L"could not start the DSDI thread");
    }
    return m_pSyncDSDI;
}

void Synchronizer::StopDSDIThread()
{
    CSyncDSDI *thread = nullptr;
    {
        Util::AutoCriticalSection lock(m_csSynchronizer);
        thread = m_pSyncDSDI;
        m_pSyncDSDI = nullptr;
    }
    // Outside the lock: the thread's delta sync may need it while it ends.
    delete thread;
}

void Synchronizer::DumpTargetSyncStoreInformation(bool starting)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::DumpTargetSyncStoreInformation";
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Failed to get context for store");
        return;
    }
    const bool primary = context->IsPrimaryStore() != FALSE;
    const wchar_t *name = context->GetStoreDisplayName();
    const std::wstring plus67(67, L'+');
    const std::wstring blanks(53, L' ');
    const wchar_t *format = starting ? (primary ? L"Syncing primary store '%s'" : L"Syncing delegate store '%s'")
                                     : (primary ? L"Done syncing primary store '%s'" : L"Done syncing delegate store '%s'");
    Comment()(L"");
    Comment()(L"%s%s%s", plus67.c_str(), starting ? L" SYNC STARTING " : L" SYNC FINISHED ", plus67.c_str());
    Comment()((blanks + format).c_str(), name ? name : L"");
    Comment()(L"%s", std::wstring(149, L'+').c_str());
    Comment()(L"");
}

HRESULT Synchronizer::ComposeLocalFailureMessageWithAttachment(const wchar_t *description, const char *mimeText,
                                                              IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::ComposeLocalFailureMessageWithAttachment";
    IMsgStore *target = store ? store : m_pInnerStore;
    const std::wstring text = RedactedReportText(description ? description : L"");
    const std::string mime = mimeText ? mimeText : "";
    std::wstring wideMime(mime.size(), L'\0');
    const int length = mime.empty() ? 0
                                    : MultiByteToWideChar(CP_ACP, 0, mime.data(), static_cast<int>(mime.size()),
                                                          wideMime.data(), static_cast<int>(wideMime.size()));
    wideMime.resize(static_cast<size_t>(length > 0 ? length : 0));
    if (Mapi::IsBESKVX()) {
        wchar_t *prefix = nullptr;
        if (GetFailuresPrefix(&prefix, L"local_failures")) {
            const std::wstring base = prefix;
            Mapi::Memory::FreeBuffer(prefix);
            WriteTextToFile(wideMime.c_str(), (base + L".mime").c_str());
            WriteTextToFile(text.c_str(), (base + L".txt").c_str());
        } else {
            Error(function, __LINE__)(L"could not get the local failures folder information");
        }
        if (Mapi::TurnOffInboxFailures()) {
            return S_OK;
        }
    }
    return PlaceFailureReport(
        target, ReportFolder::LocalFailures, L"Local Failure Notice", text,
        [&](IMessage *message) {
            const HRESULT hr = SetMessageAttachmentText(message, L"sync_message.mime", wideMime);
            if (FAILED(hr)) {
                Error(function, __LINE__)(L"SetMessageAttachmentText() failed, hr: %x", static_cast<unsigned>(hr));
            }
        },
        kSource, function);
}

bool IsTagAlreadyExistsConflict(Rpc::Response *response, ChangeRecord *record)
{
    if (!response || !record || record->ChangeOp() != CO_Create || record->ObjectType() != Mail::Item_Tag) {
        return false;
    }
    auto *fault = dynamic_cast<Rpc::SoapFaultResponse *>(response);
    const wchar_t *code = fault ? fault->ErrorCode() : nullptr;
    if (!code || wcscmp(code, Rpc::MailServiceException::ALREADY_EXISTS) != 0) {
        return false;
    }
    Comment()(L"Tag already exists ... ignoring conflict.  Error text: %s\n", fault->ExcepText());
    return true;
}

HRESULT GetCreatedItemId(ChangeRecord *record, Rpc::Response *response, long &id)
{
    if (!record || !response || dynamic_cast<Rpc::SoapFaultResponse *>(response)) {
        return MAPI_E_NOT_FOUND;
    }
    switch (record->ObjectType()) {
    case Mail::Item_Folder:
        if (auto *created = dynamic_cast<Rpc::CreateFolderResponse *>(response)) {
            id = created->FolderId();
            return S_OK;
        }
        break;
    case Mail::Item_Message:
        if (auto *created = dynamic_cast<Rpc::AddMsgResponse *>(response)) {
            id = created->Id();
            return S_OK;
        }
        break;
    case Mail::Item_Contact:
        if (auto *created = dynamic_cast<Rpc::CreateContactResponse *>(response)) {
            id = created->Id();
            return S_OK;
        }
        break;
    case Mail::Item_Tag:
        if (auto *created = dynamic_cast<Rpc::CreateTagResponse *>(response)) {
            id = created->Id();
            return S_OK;
        }
        break;
    case Mail::Item_Appointment:
    case Mail::Item_Task:
        if (auto *created = dynamic_cast<Rpc::SetAppointmentResponse *>(response)) {
            id = created->ApptDefaultId();
            return S_OK;
        }
        break;
    case Mail::Item_StickyNote:
        if (auto *created = dynamic_cast<Rpc::SaveDocumentResponse *>(response)) {
            id = created->DocId();
            return S_OK;
        }
        break;
    default:
        break;
    }
    return MAPI_E_NOT_FOUND;
}

bool IsWithinMinutes(const SYSTEMTIME &time, ULONG minutes)
{
    FILETIME then{};
    if (!SystemTimeToFileTime(&time, &then)) {
        return false;
    }
    // The clock change times come from.
    const FILETIME now = ChangeClock::Now();
    const LONGLONG thenUnits = static_cast<LONGLONG>((static_cast<ULONGLONG>(then.dwHighDateTime) << 32) | then.dwLowDateTime);
    const LONGLONG nowUnits = static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    const LONGLONG difference = nowUnits - thenUnits;
    Comment()(L"Checking time difference");
    Comment()(L"difference: %lld", difference);
    return difference < static_cast<LONGLONG>(minutes) * 600000000LL;
}

}  // namespace Korvex::Sync

// The local failure report of a change record that could not be prepared for upload.
#include <mapiutil.h>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/KorvexMailItemBase.h"
#include "Mapi/Memory.h"
#include "Rpc/UserSession.h"
#include "Sync/ChangeLog.h"
#include "Sync/ChangeRecord.h"
#include "Sync/FailureReports.h"
#include "Sync/Held.h"
#include "Sync/RecordText.h"

#ifndef KVX_VERSION_TEXT
#define KVX_VERSION_TEXT "1.0.0.0"
#endif

namespace Korvex::Sync {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\LocalFailureReport.cpp";
constexpr const wchar_t kFunction[] = L"Korvex::Sync::AddLocalFailuresMessage";

std::wstring ComputerName()
{
    wchar_t name[16] = {};
    DWORD size = 16;
    return GetComputerNameW(name, &size) ? std::wstring(name) : std::wstring();
}

// The server version line's value: the text before the first blank of the full version, else
// "<Unavailable>"; empty without a session.
std::wstring ServerVersion()
{
    Rpc::UserSession *session = Rpc::UserSession::GetInstance();
    if (!session) {
        return std::wstring();
    }
    const wchar_t *unavailable = Util::GetLocalizedString(L"INFO_UNAVAILABLE");
    std::wstring value = unavailable ? unavailable : L"<Unavailable>";
    Mapi::MapiWString full = session->_GetFullServerVersion();
    size_t blank = full.find(L' ');
    if (!full.empty() && blank != Mapi::MapiWString::npos) {
        value.assign(full.c_str(), blank);
    }
    return value.substr(0, 49);
}

}  // namespace

std::wstring LocalFailureDescription(HRESULT error, const wchar_t *errorSource, const wchar_t *errorDescription,
                                     ChangeRecord *record, SyncType syncType)
{
    std::wstring text = L"Local Failures were detected.  No action is required.\n";
    text += L"This e-mail was generated for technical support purposes.\n\n";
    text += L"Sync Type: ";
    text += syncType == SyncType::Initial ? L"Initial Sync\n" : L"Delta Sync\n";
    std::wstring store;
    if (record && record->GetStoreDisplayName(&store)) {
        text += L"Store: " + store + L"\n\n";
    }
    std::wstring computer = ComputerName();
    if (!computer.empty()) {
        text += L"Computer Name: " + computer + L"\n";
    }
    text += L"KVX Version: " + RecordText::Widen(KVX_VERSION_TEXT, sizeof(KVX_VERSION_TEXT) - 1, CP_ACP) + L"\n";
    if (Rpc::UserSession::GetInstance()) {
        text += L"Server Version: " + ServerVersion() + L"\n";
    }
    if (record && record->ChangeOp() != CO_Create) {
        text += L"Error ID:\n" + std::to_wstring(record->KorvexId()) + L"\n";
    } else {
        text += L"This object does not have an ID, it is a newly created item\n";
    }
    text += L"\n";
    text += L"Error Code: " + std::to_wstring(static_cast<long>(error)) + L"\n";
    text += L"Error Message: " + RecordText::SystemMessage(error) + L"\n\n";
    if (errorSource && *errorSource) {
        text += L"ErrorInfo::GetSource: " + std::wstring(errorSource) + L"\n";
    }
    if (errorDescription && *errorDescription) {
        text += L"ErrorInfo::GetDescription: " + std::wstring(errorDescription) + L"\n";
    }
    return text;
}

HRESULT AddLocalFailuresMessage(HRESULT error, const wchar_t *errorDescription, ChangeRecord *record,
                                IMsgStore *store, SyncType syncType)
{
    const std::wstring description = LocalFailureDescription(error, nullptr, errorDescription, record, syncType);
    const bool bes = Mapi::IsBESKVX() != FALSE;
    const bool noInbox = Mapi::TurnOffInboxFailures() != FALSE;
    if (bes) {
        wchar_t *prefix = nullptr;
        if (GetFailuresPrefix(&prefix, L"local_failures")) {
            std::wstring base = prefix;
            Mapi::Memory::FreeBuffer(prefix);
            WriteSourceMessageToFile(store, record, (base + L".msg").c_str());
            WriteTextToFile(RedactedReportText(description).c_str(), (base + L".txt").c_str());
        }
        if (noInbox) {
            return S_OK;
        }
    }
    Held<Store::IStoreContext> context;
    bool found = bes ? Store::g_StoreContextManager.GetContextForStore(store, context.Put(), 0)
                     : Store::g_StoreContextManager.GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(),
                                                                           context.Put());
    if (!found || !context.p) {
        ChangeLog::Error(kSource, kFunction, __LINE__)(bes ? L"Failed to find context for store"
                                                           : L"Failed to find context for user store");
        return E_FAIL;
    }
    Store::MapiSpecialFolders &folders = context.p->GetSpecialFolders();
    const ULONG target = (!bes && noInbox) ? Store::MapiSpecialFolders::LocalFailures : Store::MapiSpecialFolders::Inbox;
    Held<IMAPIFolder> folder(folders.GetSpecialFolder(target, nullptr, nullptr));
    if (!folder.p) {
        ChangeLog::Error(kSource, kFunction, __LINE__)(L"could not create the message, hr: %x",
                                                       static_cast<unsigned>(MAPI_E_NOT_FOUND));
        return MAPI_E_NOT_FOUND;
    }
    Held<IMessage> message;
    HRESULT hr = folder.p->CreateMessage(nullptr, 0, message.Put());
    if (FAILED(hr) || !message.p) {
        ChangeLog::Error(kSource, kFunction, __LINE__)(L"could not create the message, hr: %x",
                                                       static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = PopulateBaseFailureMessage(message.p, L"Local Failure Notice", description, store);
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, kFunction, __LINE__)(L"PopulateBaseFailureMessage() failed, hr: %x",
                                                       static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT attached = SetMessageAttachmentTextEmbedded(store, message.p, record);
    if (FAILED(attached)) {
        ChangeLog::Error(kSource, kFunction, __LINE__)(L"SetMessageAttachmentTextEmbedded() failed, hr: %x",
                                                       static_cast<unsigned>(attached));
    }
    Mapi::KorvexMailItemBase item(message.p);
    SBinary eid = {0, nullptr};
    item.EntryId(&eid);
    if (bes) {
        DeliverFailuresNotifications(store, &eid);
    } else if (!noInbox && eid.cb) {
        Held<IMAPIFolder> copyTo(folders.GetSpecialFolder(Store::MapiSpecialFolders::LocalFailures, nullptr, nullptr));
        ENTRYLIST list = {1, &eid};
        HRESULT copied = copyTo.p ? folder.p->CopyMessages(&list, nullptr, copyTo.p, 0, nullptr, 0) : MAPI_E_NOT_FOUND;
        if (FAILED(copied)) {
            ChangeLog::Error(kSource, kFunction, __LINE__)(L"CopyMessages() to the secondary folder failed. hr: 0x%x",
                                                           static_cast<unsigned>(copied));
        }
    }
    if (eid.lpb) {
        Mapi::Memory::FreeBuffer(eid.lpb);
    }
    return hr;
}

}  // namespace Korvex::Sync

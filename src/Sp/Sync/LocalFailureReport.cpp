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
#include "Sync/FailureReportPlacement.h"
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

}  // namespace

std::wstring ReportComputerName()
{
    wchar_t name[16] = {};
    DWORD size = 16;
    return GetComputerNameW(name, &size) ? std::wstring(name) : std::wstring();
}

bool GetShortServerVersion(std::wstring &version)
{
    Rpc::UserSession *session = Rpc::UserSession::GetInstance();
    if (!session) {
        return false;
    }
    const wchar_t *unavailable = Util::GetLocalizedString(L"INFO_UNAVAILABLE");
    version = unavailable ? unavailable : L"<Unavailable>";
    Mapi::MapiWString full = session->_GetFullServerVersion();
    size_t blank = full.find(L' ');
    if (!full.empty() && blank != Mapi::MapiWString::npos) {
        version.assign(full.c_str(), blank);
    }
    version = version.substr(0, 49);
    return true;
}

std::wstring ReportVersionLines()
{
    std::wstring text;
    const std::wstring computer = ReportComputerName();
    if (!computer.empty()) {
        text += L"Computer Name: " + computer + L"\n";
    }
    text += L"KVX Version: " + RecordText::Widen(KVX_VERSION_TEXT, sizeof(KVX_VERSION_TEXT) - 1, CP_ACP) + L"\n";
    std::wstring version;
    if (GetShortServerVersion(version)) {
        text += L"Server Version: " + version + L"\n";
    }
    return text;
}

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
    text += ReportVersionLines();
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
    return PlaceFailureReport(store, ReportFolder::LocalFailures, L"Local Failure Notice", description,
                              [&](IMessage *message) {
                                  const HRESULT attached = SetMessageAttachmentTextEmbedded(store, message, record);
                                  if (FAILED(attached)) {
                                      ChangeLog::Error(kSource, kFunction, __LINE__)(
                                          L"SetMessageAttachmentTextEmbedded() failed, hr: %x",
                                          static_cast<unsigned>(attached));
                                  }
                              },
                              kSource, kFunction);
}

}  // namespace Korvex::Sync

#include "Sync/FailureReportPlacement.h"

#include <mapiutil.h>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/KorvexMailItemBase.h"
#include "Mapi/Memory.h"
#include "Rpc/UserSession.h"
#include "Sync/ChangeLog.h"
#include "Sync/FailureReports.h"
#include "Sync/Held.h"

namespace Korvex::Sync {

HRESULT PlaceFailureReport(IMsgStore *store, ReportFolder kind, const std::wstring &subject,
                           const std::wstring &description, const std::function<void(IMessage *)> &attach,
                           const wchar_t *source, const wchar_t *function)
{
    const bool bes = Mapi::IsBESKVX() != FALSE;
    const bool noInbox = Mapi::TurnOffInboxFailures() != FALSE;
    Held<Store::IStoreContext> context;
    const bool found = bes ? Store::g_StoreContextManager.GetContextForStore(store, context.Put(), 0)
                           : Store::g_StoreContextManager.GetPrimaryStoreContext(
                                 Rpc::UserSession::GetGlobalProfileName(), context.Put());
    if (!found || !context.p) {
        ChangeLog::Error(source, function, __LINE__)(bes ? L"Failed to find context for store"
                                                         : L"Failed to find context for user store");
        return E_FAIL;
    }
    Store::MapiSpecialFolders &folders = context.p->GetSpecialFolders();
    const bool warning = kind == ReportFolder::LocalWarnings;
    const ULONG issues = kind == ReportFolder::ServerFailures ? Store::MapiSpecialFolders::ServerFailures
                                                              : Store::MapiSpecialFolders::LocalFailures;
    const ULONG target = (!bes && noInbox) || warning ? issues : Store::MapiSpecialFolders::Inbox;
    Held<IMAPIFolder> folder(folders.GetSpecialFolder(target, nullptr, nullptr));
    if (!folder.p) {
        ChangeLog::Error(source, function, __LINE__)(L"could not create the message, hr: %x",
                                                     static_cast<unsigned>(MAPI_E_NOT_FOUND));
        return MAPI_E_NOT_FOUND;
    }
    Held<IMessage> message;
    HRESULT hr = folder.p->CreateMessage(nullptr, 0, message.Put());
    if (FAILED(hr) || !message.p) {
        ChangeLog::Error(source, function, __LINE__)(L"could not create the message, hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = PopulateBaseFailureMessage(message.p, subject, description, store);
    if (FAILED(hr)) {
        ChangeLog::Error(source, function, __LINE__)(L"PopulateBaseFailureMessage() failed, hr: %x",
                                                     static_cast<unsigned>(hr));
        return hr;
    }
    if (attach) {
        attach(message.p);
    }
    Mapi::KorvexMailItemBase item(message.p);
    SBinary eid = {0, nullptr};
    item.EntryId(&eid);
    if (bes) {
        DeliverFailuresNotifications(store, &eid);
    } else if (!noInbox && !warning && eid.cb) {
        Held<IMAPIFolder> copyTo(folders.GetSpecialFolder(issues, nullptr, nullptr));
        ENTRYLIST list = {1, &eid};
        const HRESULT copied =
            copyTo.p ? folder.p->CopyMessages(&list, nullptr, copyTo.p, 0, nullptr, 0) : MAPI_E_NOT_FOUND;
        if (FAILED(copied)) {
            ChangeLog::Error(source, function, __LINE__)(L"CopyMessages() to the secondary folder failed. hr: 0x%x",
                                                         static_cast<unsigned>(copied));
        }
    }
    if (eid.lpb) {
        Mapi::Memory::FreeBuffer(eid.lpb);
    }
    return hr;
}

}  // namespace Korvex::Sync

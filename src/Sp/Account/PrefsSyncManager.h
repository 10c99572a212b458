// The process-wide manager of the server preferences. Every call is recorded (StubCallLog). The
// out-of-office operations read and write the server's reply preferences over the store's session
// and find or make the Inbox's hidden template message; the auto-add-invites preference answers
// what a test set (true by default); the other preference operations answer E_NOTIMPL.
//   BOOL autoAdd = FALSE;
//   if (SUCCEEDED(PrefsSyncManager::GetInstance()->GetAutoAddInvites(context, autoAdd)) && !autoAdd) ...
//   std::wstring reply;
//   BOOL on = FALSE;
//   hr = PrefsSyncManager::GetInstance()->GetOOFSettings(context, reply, on);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <string>

#include "Mapi/Memory.h"

namespace Korvex::Mapi {
class CEntryID;
}
namespace Korvex::Rpc {
class KorvexConnection;
}
namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Sync {

class PrefsSyncManager {
public:
    static PrefsSyncManager *GetInstance();

    HRESULT GetSenderDetails(Store::IStoreContext *context, Rpc::KorvexConnection *connection,
                             Mapi::MapiWString &displayName, Mapi::MapiWString &address);
    HRESULT GetKXSPrefs(Store::IStoreContext *context, std::map<std::wstring, std::wstring> &prefs);
    HRESULT SetKXSPrefs(Store::IStoreContext *context, const std::map<std::wstring, std::wstring> &prefs);
    HRESULT GetAutoAddInvites(Store::IStoreContext *context, BOOL &autoAdd);
    HRESULT SetAutoAddInvites(Store::IStoreContext *context, BOOL autoAdd);
    HRESULT IsMAPIOOFMsg(IMsgStore *store, IMessage *message, BOOL &isTemplate);
    HRESULT GetMAPIOOFText(IMessage *message, std::wstring &text);
    HRESULT SetOOFText(Store::IStoreContext *context, const wchar_t *text);
    HRESULT GetOOFSettings(Store::IStoreContext *context, std::wstring &replyText, BOOL &enabled);
    HRESULT CreateMAPIOOFMsg(IMsgStore *store, const wchar_t *replyText, Mapi::CEntryID &entryId);
    HRESULT GetMAPIOOFMsgEID(IMsgStore *store, Mapi::CEntryID &entryId);

    // Test switches: the answer of GetAutoAddInvites (S_OK with TRUE by default) and the last
    // value SetAutoAddInvites was given.
    static void SetAutoAddInvitesAnswer(HRESULT hr, BOOL autoAdd);
    static BOOL LastAutoAddInvitesSet();

private:
    PrefsSyncManager() = default;
};

}  // namespace Korvex::Sync

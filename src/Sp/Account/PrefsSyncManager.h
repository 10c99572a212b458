// The process-wide access to the account preferences kept on the server. The server's last
// answer to a preferences request is kept in the store (its XML and the time it came), refreshed
// when it is older than the "PrefsResync" interval, and single preferences are read from it:
// the sender's name and address, the out-of-office reply and whether it is on, and whether the
// server adds invitations to the calendar. Writes go to the server and make the next read
// download again. The out-of-office template the client's rules expect is a hidden message of the
// Inbox; the template operations find, make and read it.
//   std::map<std::wstring, std::wstring> prefs{{L"korvexPrefMailSendReadReceipts", L""}};
//   hr = PrefsSyncManager::GetInstance()->GetKXSPrefs(context, prefs);
//   BOOL on = FALSE;
//   std::wstring reply;
//   hr = PrefsSyncManager::GetInstance()->GetOOFSettings(context, reply, on);
// No lock is taken: two threads that find the cache stale both download; the later write wins.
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

using PrefsMap = std::map<std::wstring, std::wstring>;

class PrefsSyncManager {
public:
    // The value a requested preference gets when the server's answer does not hold it.
    static constexpr const wchar_t *kNoSupportMarker = L"***NO KXS SUPPORT FOR THIS PREF***";

    static PrefsSyncManager *GetInstance();

    // Whether the cached answer is missing or older than the interval.
    bool IsResyncDue(Store::IStoreContext *context);
    // Fetches the fixed list of preferences and keeps the answer; a server or transport failure
    // answers MAPI_W_ERRORS_RETURNED and leaves the cache as it was. connection: copied for the
    // call; null: a copy of the store's synchronizer's.
    HRESULT DownloadFromServer(Store::IStoreContext *context, Rpc::KorvexConnection *connection);
    // DownloadFromServer when a refresh is due, else S_OK.
    HRESULT DoSync(Store::IStoreContext *context, Rpc::KorvexConnection *connection);
    // Every preference of the cached answer (the first value of a name that repeats);
    // MAPI_E_NOT_FOUND before the first download.
    HRESULT ProcessResponse(Store::IStoreContext *context, PrefsMap &prefs);
    // The next DoSync downloads.
    void ForceResync(Store::IStoreContext *context);

    // Fills the value of each requested name (the map's keys); a name the server does not give
    // gets kNoSupportMarker.
    HRESULT GetKXSPrefs(Store::IStoreContext *context, PrefsMap &prefs);
    HRESULT SetKXSPrefs(Store::IStoreContext *context, const PrefsMap &prefs);
    // The names are assigned only where the server has them.
    HRESULT GetSenderDetails(Store::IStoreContext *context, Rpc::KorvexConnection *connection,
                             Mapi::MapiWString &displayName, Mapi::MapiWString &address);
    HRESULT GetOOFSettings(Store::IStoreContext *context, std::wstring &replyText, BOOL &enabled);
    HRESULT SetOOFText(Store::IStoreContext *context, const wchar_t *text);
    HRESULT GetAutoAddInvites(Store::IStoreContext *context, BOOL &autoAdd);
    HRESULT SetAutoAddInvites(Store::IStoreContext *context, BOOL autoAdd);

    // The template message of the store's Inbox (store: the wrapped store).
    HRESULT GetMAPIOOFMsgEID(IMsgStore *store, Mapi::CEntryID &entryId);
    HRESULT CreateMAPIOOFMsg(IMsgStore *store, const wchar_t *replyText, Mapi::CEntryID &entryId);
    // The message's body in whole characters.
    HRESULT GetMAPIOOFText(IMessage *message, std::wstring &text);
    HRESULT IsMAPIOOFMsg(IMsgStore *store, IMessage *message, BOOL &isTemplate);

private:
    PrefsSyncManager() = default;
    // DoSync and ProcessResponse; S_OK when the map holds an answer's preferences.
    HRESULT ReadPrefs(Store::IStoreContext *context, Rpc::KorvexConnection *connection, PrefsMap &prefs,
                      const wchar_t *function);
};

}  // namespace Korvex::Sync

// One background logon of a parent store: a MAPI session (the shared one of the BES agent's
// profile, or one of its own), the store opened through it and kept for the request's life, and
// the event signalled when the attempt is over. Whoever runs it (the store-logon thread or a pool
// job) holds one reference, which Execute releases.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <string>

#include "Com/ComRefCounted.h"
#include "Context/IExecutionBridge.h"
#include "IRefCountedObject.h"
#include "Mapi/CEntryID.h"

namespace Korvex::Store {

class StoreLogonRequest : public Util::ComRefCounted<Util::IRefCountedObject>, public IExecutionBridge {
public:
    // Takes the event over; a shared session gets one more reference.
    StoreLogonRequest(HANDLE completionEvent, const wchar_t *profileName, const SBinary &parentEntryId,
                      IMAPISession *sharedSession);
    ~StoreLogonRequest() override;

    void Execute() override;
    // A job that never ran: the attempt is over without a store.
    void Abandon() override;

    HANDLE Event() const { return m_hCompletionEvent; }
    IMAPISession *Session() const { return m_pSession; }
    IMsgStore *Store() const { return m_pStore; }

    // The flags of every background logon.
    static constexpr ULONG kLogonFlags = MAPI_UNICODE | MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE | MAPI_NEW_SESSION;

private:
    HANDLE m_hCompletionEvent;
    std::wstring m_strProfileName;
    Mapi::CEntryID m_parentEntryId;
    IMAPISession *m_pSession = nullptr;
    IMsgStore *m_pStore = nullptr;
};

}  // namespace Korvex::Store

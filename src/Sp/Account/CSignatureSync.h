// The signature synchroniser of a primary store, as a stand-in: counted, it records its calls
// (StubCallLog) and syncs nothing.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <string>

#include "Com/ComRefCounted.h"
#include "IRefCountedObject.h"

namespace Korvex::Rpc {
class KorvexConnection;
class UserSession;
}  // namespace Korvex::Rpc

namespace Korvex::Sync {

class CSignatureSync : public Util::ComRefCounted<Util::IRefCountedObject> {
public:
    CSignatureSync(Rpc::UserSession *session, IMAPISupport *support);

    // S_OK without work.
    HRESULT SyncSignatures(BOOL push, BOOL pull, BOOL force, Rpc::KorvexConnection *connection, IMsgStore *innerStore,
                           const std::wstring &profileName);

protected:
    ~CSignatureSync() override;

private:
    Rpc::UserSession *m_pSession;
    IMAPISupport *m_pSupport;
};

}  // namespace Korvex::Sync

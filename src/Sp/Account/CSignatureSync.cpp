#include "Account/CSignatureSync.h"

#include "Account/StubCallLog.h"

namespace Korvex::Sync {

CSignatureSync::CSignatureSync(Rpc::UserSession *session, IMAPISupport *support)
    : m_pSession(session), m_pSupport(support)
{
    StubCallLog::Born("CSignatureSync");
}

CSignatureSync::~CSignatureSync() { StubCallLog::Died("CSignatureSync"); }

HRESULT CSignatureSync::SyncSignatures(BOOL, BOOL, BOOL, Rpc::KorvexConnection *, IMsgStore *, const std::wstring &)
{
    StubCallLog::Record("CSignatureSync::SyncSignatures");
    return S_OK;
}

}  // namespace Korvex::Sync

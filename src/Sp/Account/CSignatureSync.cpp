#include "Account/CSignatureSync.h"

#include <cwchar>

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

void CSignatureSync::AddSigSyncFailure(const std::wstring &name, const std::wstring &reason, BOOL push, BOOL content)
{
    m_failures.push_back(SigSyncFailure{name, reason, push, content});
}

void CSignatureSync::CheckSigSyncResult(HRESULT hr, const wchar_t *userText, const wchar_t *logText,
                                        const wchar_t *function, int line, BOOL fatal, BOOL content)
{
    if (FAILED(hr)) {
        wchar_t message[1024];
        swprintf(message, 1024, L"%ls. hr: %08X", logText ? logText : L"", static_cast<unsigned>(hr));
        AddSigSyncFailure(L"", userText ? userText : L"", TRUE, content);
        std::wstring name = function ? function : L"";
        const size_t colon = name.rfind(L"::");
        if (colon != std::wstring::npos) {
            name.erase(0, colon + 2);
        }
        if (fatal) {
            throw SigSyncExceptionFatal(message, name, line);
        }
        throw SigSyncException(message, name, line);
    }
}

void CSignatureSync::ThrowSigSyncError(const wchar_t *userText, const wchar_t *logText, const wchar_t *function,
                                       int line, BOOL fatal, BOOL content)
{
    CheckSigSyncResult(E_FAIL, userText, logText, function, line, fatal, content);
    throw SigSyncException(logText ? logText : L"", function ? function : L"", line);
}

}  // namespace Korvex::Sync

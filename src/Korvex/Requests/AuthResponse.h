// The answer to a sign-in: the authentication token, its lifetime, the session id, and whether
// the server asks for a second factor. The token and the session id are secrets: never logged.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API AuthResponse : public Response {
public:
    explicit AuthResponse(IXMLDOMDocument2 *document);
    // A copy shares the document and holds its own copies of the texts.
    AuthResponse(const AuthResponse &other);
    AuthResponse &operator=(const AuthResponse &other);
    ~AuthResponse() override;

    // Null when the answer lacks them.
    const wchar_t *AuthToken() const { return m_pszAuthToken; }
    const wchar_t *LifeTime() const { return m_pszLifeTime; }
    const wchar_t *SessionId() const { return m_pszSessionId; }
    // 1 when twoFactorAuthRequired reads "true" in any case, else 0.
    int TwoFactorAuthRequired() const { return m_bTwoFactorAuthRequired; }

private:
    void Read();
    void Free();

    wchar_t *m_pszAuthToken = nullptr;
    wchar_t *m_pszLifeTime = nullptr;
    wchar_t *m_pszSessionId = nullptr;
    int m_bTwoFactorAuthRequired = 0;
};

}  // namespace Korvex::Rpc

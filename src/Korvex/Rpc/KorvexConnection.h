// The connection of one profile's session: a main connection (and, in the multi-user BES edition,
// an administration connection) bound to the profile's UserSession. It turns answers into
// response objects, signs in again once when the server reports an authentication fault and
// resends, and lets the request classes rename a document the server already holds.
//   KorvexConnection connection(L"Sync", server, port, secure, proxyFlags, proxy, FALSE);
//   Response *answer = nullptr;
//   connection.SendRequestSynchronousKC(request, &answer, __FUNCTIONW__, __LINE__);
//   Response::Manager::DeleteResponse(answer);
#pragma once

#include <windows.h>
#include <objidl.h>

#include <memory>
#include <string>

#include "KvxExports.h"
#include "Logging/KorObj.h"
#include "Mapi/Memory.h"

namespace Korvex::Util {
class ProgressTask;
}

namespace Korvex::Rpc {

class Connection;
class Request;
class RpcException;
class Response;
class UserSession;

class KVXRPC_API KorvexConnection : public Util::KorObj {
public:
    // Picks a new document name for a request the server answered ALREADY_EXISTS; TRUE to resend.
    using DocumentNameFixer = BOOL (*)(Request &request);
    static constexpr int kDocumentRenames = 15;

    KorvexConnection(const wchar_t *owner, const wchar_t *server, unsigned port, BOOL secure, DWORD proxyFlags,
                     const wchar_t *proxyServer, BOOL asynchronous);
    KorvexConnection(const wchar_t *owner, const KorvexConnection &source, BOOL asynchronous);
    KorvexConnection(const KorvexConnection &) = delete;
    KorvexConnection &operator=(const KorvexConnection &) = delete;
    ~KorvexConnection();

    // The answer belongs to the caller (Response::Manager::DeleteResponse). Throws the fault
    // classes that callers tell apart, a second authentication fault as SoapFaultResponse, and
    // what the exchange throws.
    void SendRequestSynchronousKC(Request &request, Response **answer, const wchar_t *function, int line);
    // The asynchronous post on the main connection, and the asynchronous GET on the administration
    // connection when there is one (else the main); the streams are the caller's to release.
    void SendRequestAsyncKC(Request &request, HANDLE stopEvent, ISequentialStream **stream, const wchar_t *function,
                            int line);
    void DoGetAsyncKC(const wchar_t *headers, const wchar_t *path, HANDLE stopEvent, ISequentialStream **stream,
                      const wchar_t *function, int line);

    // ---- Downloads and uploads (KorvexConnectionTransfer.cpp).
    // A GET over the administration connection when there is one, else the main one; the
    // answer as Connection::DoGetSynchronous gives it.
    void DoGetSynchronousKC(const wchar_t *headers, const wchar_t *url, void **body, int *bodySize,
                            IStream **bodyStream, bool *bodyInStream, bool convertLineEnds, const wchar_t *caller,
                            int line);
    // The same with the session's token as the cookie: a 401 renews the token (at most 4 times),
    // a "DoSFilter" refusal is retried 15 times a second apart.
    void DoGetSynchronousUsingSessAuthTokKC(UserSession &session, wchar_t *url, void **body, int *bodySize,
                                            IStream **bodyStream, bool *bodyInStream, bool convertLineEnds,
                                            const wchar_t *caller, int line);
    // An upload with the session's token: 1 with the server's upload id (new[], the caller
    // deletes it), 0 when it could not be sent. Throws FileUploadFaultException for a refusal.
    int DoPutSynchronousKC(IStream *file, unsigned size, wchar_t *url, wchar_t **uploadId, char *filePartHeader,
                           const wchar_t *caller, int line);
    // An image document of the Briefcase written to a local file, and a local image stored there
    // under a name (a document of that name is replaced); 1 on success.
    int GetImgFileFromKXS(const std::wstring &name, const std::wstring &localPath);
    int PersistImgFileToKXS(const std::wstring &localPath, const std::wstring &name);
    // The path of a Briefcase document: its name is one percent-encoded segment; false for a
    // name holding "/", "\" or "..", or none.
    static bool BriefcasePath(const std::wstring &name, std::wstring &path);
    // The content type an image is stored with, by its file's extension.
    static const wchar_t *ImageContentTypeOf(const std::wstring &localPath);

    // False for an answer that is no fault. Maintenance, ALREADY_EXISTS, PERM_DENIED and
    // MUST_RESYNC are thrown as their classes, then everything when throwAlways is set; an
    // authentication fault invalidates the session's token (true), any other is thrown.
    static bool CheckForErrorAndReAuthIfReqd(Response *response, int throwAlways, UserSession *session);

    // The renamers of "SaveDocumentRequest" and "ItemActionRequest" (null: none); the previous one.
    static DocumentNameFixer SetSaveDocumentNameFixer(DocumentNameFixer fixer);
    static DocumentNameFixer SetActionDocumentNameFixer(DocumentNameFixer fixer);

    // -1 unless the body is an HTML error page; its title after "Error " goes to title.
    static int ParseHtmlError(const char *body, std::string &title);

    const wchar_t *GetProfileName() const { return _wsProfileName.c_str(); }
    void SetProfileName(const wchar_t *name);
    UserSession *GetSession() const { return _pSession; }
    Connection *GetConnection() const { return _pConn.get(); }
    Connection *GetAdminConnection() const { return _pAdminConn.get(); }

    void SetConnTimeouts(int connectSecs, int sendSecs, int receiveSecs);
    BOOL IsAsynchronous() const;
    const wchar_t *GetServer() const;
    Util::ProgressTask *GetProgressTask();
    Util::ProgressTask *CreateProgressTask(int taskType, const wchar_t *text, int stepMinimum, int stepMaximum,
                                           bool countItems);
    void ReleaseProgressTask(int result, const wchar_t *messageKey);
    void SetSurrogateProgressTask(Util::ProgressTask *task);
    void SetShouldLogBody(bool shouldLog);
    void SetAllowConnectEvenWhenOLOffline(bool allow);
    void SetCertTrustDlgAllowed(BOOL allowed);
    void SetCurrentUser(const wchar_t *user);
    void CloseRequest();

private:
    void InitKorvexConnection(const wchar_t *server, unsigned port, BOOL secure, DWORD proxyFlags,
                              const wchar_t *proxyServer, BOOL asynchronous);
    bool CheckForErrorAndReAuthIfReqdKC(Response *response, int throwAlways);
    Response *SendOnce(Request &request, const wchar_t *function, int line);

    std::unique_ptr<Connection> _pConn;
    std::unique_ptr<Connection> _pAdminConn;
    UserSession *_pSession = nullptr;
    Mapi::MapiWString _wsProfileName;
    int _nKConnNum = 0;
    // What a clone copies of the source.
    DWORD _dwProxyFlags = 0;
    std::wstring _wsProxyServer;

    static int m_cKorvexConnections;
};

// After a failed exchange: an SSL mismatch outside the BES edition tells the user that the
// connection settings may be wrong and switches Outlook offline (the switch's result); 1 otherwise.
KVXRPC_API long HandleConnectionFailure(HWND window, const RpcException &exception);

}  // namespace Korvex::Rpc

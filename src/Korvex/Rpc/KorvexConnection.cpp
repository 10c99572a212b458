/*
 * Sends requests for one profile and turns the answers into Response objects, trying again where a
 * second attempt can succeed. Both constructors set the id text and then call
 * InitKorvexConnection, which creates the connections and binds them to the profile's UserSession.
 * A synchronous request passes through SendOnce and then the fault check, which throws, asks for
 * one resend after invalidating the token, or lets the answer through. A name clash loops back
 * once a fixer has altered the request. Asynchronous requests skip those steps, and the small
 * setters pass straight on to the connections.
 */
#include "Rpc/KorvexConnection.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "Environment/OutlookEnvironment.h"
#include "KorvexTrace.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/OOMUtil.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/AdminConnection.h"
#include "Rpc/Connection.h"
#include "Rpc/EmptyRequestException.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/Request.h"
#include "Rpc/RpcException.h"
#include "Rpc/ServiceException.h"
#include "Rpc/UserSession.h"
#include "Rpc/UserSessionParts.h"
#include "ScopedInterface.h"
#include "Ui/UiSeam.h"

namespace Korvex::Rpc {

namespace {

using Util::LogBits::AreaConn;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\KorvexConnection.cpp";

// Shared by all KorvexConnection objects, not held per connection. While one is null, a name clash
// on its kind of request goes straight to the caller.
KorvexConnection::DocumentNameFixer g_saveDocumentFixer = nullptr;
KorvexConnection::DocumentNameFixer g_actionFixer = nullptr;

bool CallNamed(const Request &request, const wchar_t *name)
{
    // A request without a call name matches nothing. The comparison is ordinal and ignores case,
    // so the user's locale has no influence on it.
    const wchar_t *call = request.CallName();
    return call && CompareStringOrdinal(call, -1, name, -1, TRUE) == CSTR_EQUAL;
}

// Throws the fault as its own class when it is one of them.
template <class Fault>
void ThrowIf(Response *response)
{
    // The fault is copied because the response itself is destroyed by its owner while the stack
    // unwinds. Throwing it as Fault gives the exception the static type that catch clauses look
    // for.
    if (auto *fault = dynamic_cast<Fault *>(response)) {
        throw Fault(*fault);
    }
}

}  // namespace

int KorvexConnection::m_cKorvexConnections = 0;

KorvexConnection::KorvexConnection(const wchar_t *owner, const wchar_t *server, unsigned port, BOOL secure,
                                   DWORD proxyFlags, const wchar_t *proxyServer, BOOL asynchronous)
{
    // The counter only goes up, so a number seen in the log is not handed out again after its
    // connection has gone.
    _nKConnNum = ++m_cKorvexConnections;
    wchar_t text[256];
    swprintf(text, 256, L"#%d, p:%p owner: '%ls'", _nKConnNum, static_cast<void *>(this), owner ? owner : L"");
    SetIdText(text);
    InitKorvexConnection(server, port, secure, proxyFlags, proxyServer, asynchronous);
}

KorvexConnection::KorvexConnection(const wchar_t *owner, const KorvexConnection &source, BOOL asynchronous)
{
    _nKConnNum = ++m_cKorvexConnections;
    wchar_t text[256];
    swprintf(text, 256, L"#%d, '%ls' cloned from '%ls' p:%p", _nKConnNum, owner ? owner : L"", source.GetIdText(),
             static_cast<void *>(this));
    SetIdText(text);
    // Has to precede InitKorvexConnection, which falls back to the global profile when the name is
    // empty; the clone could then be bound to a different session than its source.
    _wsProfileName = source._wsProfileName;
    // Server and port are taken from the live main connection, so the clone starts from the port
    // the session may have put there.
    const Connection &main = *source._pConn;
    InitKorvexConnection(main.GetServer(), main.GetPort(), main.IsSecure(), source._dwProxyFlags,
                         source._wsProxyServer.c_str(), asynchronous);
}

KorvexConnection::~KorvexConnection()
{
    // The main connection goes first. Left to the implicit destruction, the members would go in
    // reverse order of declaration, the administration connection before the main one.
    _pConn.reset();
    _pAdminConn.reset();
}

void KorvexConnection::InitKorvexConnection(const wchar_t *server, unsigned port, BOOL secure, DWORD proxyFlags,
                                            const wchar_t *proxyServer, BOOL asynchronous)
{
    _dwProxyFlags = proxyFlags;
    _wsProxyServer = proxyServer ? proxyServer : L"";
    // The id text becomes part of the Connection's owner name, which is why the constructors call
    // SetIdText before this method.
    const std::wstring owner = L"KorvexConnection[" + std::wstring(GetIdText()) + L"]";
    _pConn = std::make_unique<Connection>(owner.c_str(), server, port, secure, proxyFlags, proxyServer, asynchronous);
    if (_wsProfileName.empty()) {
        _wsProfileName = UserSession::GetGlobalProfileName();
    }
    _pSession = UserSession::GetInstance(_wsProfileName.c_str());
    if (_pSession) {
        _pConn->SetSession(_pSession);
        // The session's port wins over the argument, and 0 counts as unset: with 443 passed in, a
        // session port of 8443 gives 8443, a session port of 0 leaves 443.
        _pConn->SetPort(_pSession->Port() ? _pSession->Port() : port);
    }
    // In the other editions _pAdminConn stays null, and the methods that use it test for that. The
    // administration connection is created secure whatever the secure argument says.
    if (Mapi::IsBESKVX() && !Mapi::IsSingleUserBESKVX()) {
        const unsigned adminPort = _pSession ? _pSession->AdminPort() : port;
        _pAdminConn = std::make_unique<AdminConnection>(server, adminPort, TRUE, proxyFlags, proxyServer);
        if (_pSession) {
            _pAdminConn->SetSession(_pSession);
        }
        _pAdminConn->SetPort(adminPort);
    }
}

void KorvexConnection::SetProfileName(const wchar_t *name)
{
    // Changes the name only. _pSession and the sessions already given to the connections stay the
    // ones found during construction.
    _wsProfileName = name ? name : L"";
}

KorvexConnection::DocumentNameFixer KorvexConnection::SetSaveDocumentNameFixer(DocumentNameFixer fixer)
{
    DocumentNameFixer previous = g_saveDocumentFixer;
    g_saveDocumentFixer = fixer;
    return previous;
}

KorvexConnection::DocumentNameFixer KorvexConnection::SetActionDocumentNameFixer(DocumentNameFixer fixer)
{
    DocumentNameFixer previous = g_actionFixer;
    g_actionFixer = fixer;
    return previous;
}

bool KorvexConnection::CheckForErrorAndReAuthIfReqd(Response *response, int throwAlways, UserSession *session)
{
    const wchar_t *const function = L"Korvex::Rpc::KorvexConnection::CheckForErrorAndReAuthIfReqd";
    auto *fault = dynamic_cast<SoapFaultResponse *>(response);
    if (!fault) {
        return false;
    }
    // These come first because callers catch them by class. Further down a fault is thrown as a
    // plain SoapFaultResponse, which cuts off the derived type and would, for instance, hide a
    // name clash from the rename loop in SendRequestSynchronousKC.
    ThrowIf<AccountServiceException_MAINTENANCE_MODE>(response);
    ThrowIf<MailServiceException_MAINTENANCE>(response);
    ThrowIf<MailServiceException_ALREADY_EXISTS>(response);
    ThrowIf<ServiceException_PERM_DENIED>(response);
    ThrowIf<MailServiceException_MUST_RESYNC>(response);
    // Set for the answer to a resend, so that a second authentication fault ends in an exception
    // and not in another round of token renewal.
    if (throwAlways) {
        throw SoapFaultResponse(*fault);
    }
    const bool expired = dynamic_cast<ServiceException_AUTH_EXPIRED *>(response) != nullptr;
    if (expired || dynamic_cast<AccountServiceException_AUTH_FAILED *>(response) ||
        dynamic_cast<AccountServiceException_CHANGE_PASSWORD *>(response)) {
        KVX_RPC_WARNING(function)(L"soap response got exception, error code (%s)", fault->ErrorCode());
        // With no session there is no token to renew. The result is false although the response is
        // a fault, so SendRequestSynchronousKC then hands that fault to its caller as the answer.
        if (!session) {
            return false;
        }
        session->InvalidateAuthToken(expired ? TRUE : FALSE);
        return true;
    }
    KVX_RPC_ERROR(function)(L"the error (%s) can not be handled here.", fault->ErrorCode());
    throw SoapFaultResponse(*fault);
}

bool KorvexConnection::CheckForErrorAndReAuthIfReqdKC(Response *response, int throwAlways)
{
    return CheckForErrorAndReAuthIfReqd(response, throwAlways, _pSession);
}

Response *KorvexConnection::SendOnce(Request &request, const wchar_t *function, int line)
{
    Util::ScopedInterface<IXMLDOMDocument2> document;
    _pConn->SendRequestSynchronous(request, &document.m_pHeld, function, line);
    return Response::Manager::NewResponse(document.Get());
}

void KorvexConnection::SendRequestSynchronousKC(Request &request, Response **answer, const wchar_t *function, int line)
{
    *answer = nullptr;
    if (!request.HasCallElement()) {
        KVX_RPC_ERROR(L"Korvex::Rpc::KorvexConnection::SendRequestSynchronousKC")(
            L"request without a call element not sent (caller %s:%d)", function ? function : L"", line);
        throw EmptyRequestException();
    }
    // Counts the resends after a rename over the whole call. With 15 allowed there can be 16
    // rounds: the sixteenth ALREADY_EXISTS finds the counter at 0 and is thrown on.
    int renames = kDocumentRenames;
    for (;;) {
        try {
            OwnedResponse response(SendOnce(request, function, line));
            // True means the token was invalidated and the same request is worth sending again.
            // The second check throws on any fault, which limits a round to two exchanges.
            if (CheckForErrorAndReAuthIfReqdKC(response.get(), FALSE)) {
                response.reset(SendOnce(request, function, line));
                CheckForErrorAndReAuthIfReqdKC(response.get(), TRUE);
            }
            *answer = response.release();
            return;
        } catch (const MailServiceException_ALREADY_EXISTS &) {
            // The fixer changes the request in place, so the next round sends the new name. A
            // FALSE from it, or a call that has no fixer, leaves the clash to the caller.
            DocumentNameFixer fixer = CallNamed(request, L"SaveDocumentRequest") ? g_saveDocumentFixer
                                      : CallNamed(request, L"ItemActionRequest") ? g_actionFixer
                                                                                 : nullptr;
            if (fixer && fixer(request) && renames-- != 0) {
                continue;
            }
            throw;
        }
    }
}

int KorvexConnection::ParseHtmlError(const char *body, std::string &title)
{
    // The match is case-sensitive and starts at the first byte. A page titled "Error 404 Not
    // Found" sets title to "404 Not Found" and returns 404. A title without a leading number
    // returns 0, so callers have to compare with -1 to recognise an error page.
    if (!body || strncmp(body, "<html>", 6) != 0) {
        return -1;
    }
    const char *start = strstr(body, "<title>Error ");
    if (!start) {
        return -1;
    }
    start += strlen("<title>Error ");
    const char *end = strstr(start, "</title>");
    if (!end) {
        return -1;
    }
    title.assign(start, end);
    return atoi(title.c_str());
}

void KorvexConnection::SetConnTimeouts(int connectSecs, int sendSecs, int receiveSecs)
{
    _pConn->SetConnTimeouts(connectSecs, sendSecs, receiveSecs);
}

BOOL KorvexConnection::IsAsynchronous() const
{
    return _pConn->IsAsynchronous();
}

const wchar_t *KorvexConnection::GetServer() const
{
    return _pConn->GetServer();
}

Util::ProgressTask *KorvexConnection::GetProgressTask()
{
    // The BES edition reports no task here, although CreateProgressTask still passes through to
    // the connection.
    return Mapi::IsBESKVX() ? nullptr : _pConn->GetProgressTask();
}

Util::ProgressTask *KorvexConnection::CreateProgressTask(int taskType, const wchar_t *text, int stepMinimum,
                                                         int stepMaximum, bool countItems)
{
    return _pConn->CreateProgressTask(taskType, text, stepMinimum, stepMaximum, countItems);
}

void KorvexConnection::ReleaseProgressTask(int result, const wchar_t *messageKey)
{
    _pConn->ReleaseProgressTask(result, messageKey);
}

void KorvexConnection::SetSurrogateProgressTask(Util::ProgressTask *task)
{
    if (_pConn) {
        _pConn->SetSurrogateProgressTask(task);
    }
}

void KorvexConnection::SetShouldLogBody(bool shouldLog)
{
    if (_pConn) {
        _pConn->SetShouldLogBody(shouldLog);
    }
}

void KorvexConnection::SetAllowConnectEvenWhenOLOffline(bool allow)
{
    _pConn->SetAllowConnectEvenWhenOLOffline(allow);
}

void KorvexConnection::SetCertTrustDlgAllowed(BOOL allowed)
{
    KVX_RPC_COMMENT(AreaConn, General)(L"Setting CertTrustDlgAllowed allowed: %d", allowed);
    _pConn->SetCertTrustDlgAllowed(allowed);
}

void KorvexConnection::SetCurrentUser(const wchar_t *user)
{
    _pConn->SetCurrentUser(user);
    if (_pAdminConn) {
        _pAdminConn->SetCurrentUser(user);
    }
}

void KorvexConnection::CloseRequest()
{
    _pConn->CloseRequest();
    if (_pAdminConn) {
        _pAdminConn->CloseRequest();
    }
}

void KorvexConnection::SendRequestAsyncKC(Request &request, HANDLE stopEvent, ISequentialStream **stream,
                                          const wchar_t *function, int line)
{
    // Nothing on this path checks for faults, renews the token or renames a document; whoever
    // reads the stream has to deal with a fault in the answer.
    _pConn->SendRequestAsynchronous(request, stopEvent, stream, function, line);
}

void KorvexConnection::DoGetAsyncKC(const wchar_t *headers, const wchar_t *path, HANDLE stopEvent,
                                    ISequentialStream **stream, const wchar_t *function, int line)
{
    Connection *connection = _pAdminConn ? _pAdminConn.get() : _pConn.get();
    connection->DoGetAsynchronous(headers, path, stopEvent, stream, nullptr, function, line);
}

long HandleConnectionFailure(HWND window, const RpcException &exception)
{
    // 1 is the result whenever Outlook's mode is left alone. Outlook already being offline is
    // checked before the message box, so the user is not warned about a switch that is not needed.
    if (!exception.IsSSLExcep() || Mapi::IsBESKVX()) {
        return 1;
    }
    KVX_RPC_COMMENT(AreaConn, General)(L"Possible Connection type mismatch");
    if (Util::IsOutlookOfflineExport(UserSession::GetGlobalProfileName())) {
        KVX_RPC_COMMENT(AreaConn, General)(L"Outlook is in offline mode. do not need to do anything else");
        return 1;
    }
    const wchar_t *text = Util::GetLocalizedString(L"MBOX_CONNSETMISMATCH");
    const wchar_t *caption = Util::GetLocalizedString(L"MBOX_CAPTION_CONNSETMISMATCH");
    Util::UiSeam::ShowMessageBox(window, text ? text : L"", caption ? caption : L"", MB_OK | MB_ICONWARNING);
    return Mapi::SwitchOutlookToOfflineMode(0);
}

}  // namespace Korvex::Rpc

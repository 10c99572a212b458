// Connection: what the log and the request traces get of each exchange. Every header and body is
// masked first (HttpSecrets); bodies go to the log only while the connection logs bodies and the
// logger's HTTP level is on.
#include "Diagnostics/EventTrace.h"
#include "Logging/KVXLogging.h"
#include "KorvexTrace.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/HttpSecrets.h"
#include "Logging/TraceBuf.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ConnectionLogging.cpp";

namespace LogBits = Util::LogBits;

constexpr size_t kLongBodyLog = 49152;
constexpr size_t kShortBodyLog = 512;
// The level the request traces are written at.
constexpr UCHAR kTraceLevel = 4;

#define KVX_HTTP_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::Http)

}  // namespace

bool Connection::ShouldLogHttp() const
{
    return _bShouldLogBody && g_logger.IsLoggingEnabledW() && g_logger.GetLogDetailCmntHTTP();
}

bool Connection::HidesDeviceId() const
{
    return m_bTlsHidePasswordFlag.GetValue() != 0;
}

void Connection::SetHidePasswordFlagForAuthRequests(const Request &request)
{
    m_bTlsHidePasswordFlag.SetValue(IsSignIn(request) ? 1 : 0);
}

void Connection::ClearHidePasswordFlagForAuthRequests()
{
    m_bTlsHidePasswordFlag.SetValue(0);
}

void Connection::LogStart(bool request)
{
    if (request) {
        KVX_HTTP_COMMENT(L"\n\n================================= REQUEST %d http stream start "
                         L"=============================================",
                         static_cast<int>(_lRequestNum));
    } else {
        KVX_HTTP_COMMENT(L"\n--------------------------------- RESPONSE %d http stream start "
                         L"--------------------------------------------",
                         static_cast<int>(_lRequestNum));
    }
}

void Connection::LogEnd(bool request)
{
    KVX_HTTP_COMMENT(L"\n- - - - - - - - - - - - - - - - - %s %d http stream end - - - - - - - - - - - - - - - - - - - - - - "
                     L"- - \n\n",
                     request ? L"REQUEST" : L"RESPONSE", static_cast<int>(_lRequestNum));
    if (!request) {
        gConnMgr.LogConnectionStats();
    }
}

void Connection::LogBody(const char *body, size_t length, bool longBody)
{
    if (!body || length == 0 || !ShouldLogHttp()) {
        return;
    }
    const size_t limit = longBody ? kLongBodyLog : kShortBodyLog;
    const bool cut = length > limit;
    // A secret cut off at the limit is masked up to the cut.
    LogMaskedBody(HttpSecrets::Masked(body, cut ? limit : length, HttpSecrets::Copy::Log, HidesDeviceId()), cut);
}

void Connection::LogMaskedBody(const std::string &shown, bool cut)
{
    g_logger.ResetPrettyPrintTagIndent();
    KVX_HTTP_COMMENT(L"\n----------- HTTP Body -----------");
    TraceBuf(LogBits::AreaConn, LogBits::Http)(shown.data(), shown.size());
    if (cut) {
        KVX_HTTP_COMMENT(L"## LOGGING TRUNCATED ##");
    }
}

void Connection::LogBodyUTF8(const char *body, size_t length)
{
    LogBody(body, length, true);
}

void Connection::LogAllHeaders(const std::wstring &headers)
{
    if (!ShouldLogHttp()) {
        return;
    }
    const std::wstring shown = HttpSecrets::Masked(headers.data(), headers.size(), HttpSecrets::Copy::Log, false);
    KVX_HTTP_COMMENT(L"\n---------- HTTP Headers ----------");
    KVX_HTTP_COMMENT(L"%s", shown.c_str());
}

bool Connection::ShouldTrace()
{
    return Util::RPCTraceActive(kTraceLevel);
}

void Connection::TraceBody(const char *body, size_t length, bool request, ULONG piece)
{
    // Masking copies and scans the whole body: only for a trace that takes it.
    if (!body || length == 0 || !ShouldTrace()) {
        return;
    }
    TraceMaskedBody(HttpSecrets::Masked(body, length, HttpSecrets::Copy::Trace, HidesDeviceId()), request, piece);
}

void Connection::TraceMaskedBody(const std::string &shown, bool request, ULONG piece)
{
    if (shown.empty()) {
        return;
    }
    const BYTE *bytes = reinterpret_cast<const BYTE *>(shown.data());
    const ULONG size = static_cast<ULONG>(shown.size());
    if (request) {
        Util::TraceGenericRPCRequest(kTraceLevel, _pwszCurrentUser, bytes, size, _lRequestNum, piece);
    } else {
        Util::TraceGenericRPCResponse(kTraceLevel, _pwszCurrentUser, bytes, size, _lRequestNum, piece);
    }
}

void Connection::TraceBodyUTF8(const char *body, size_t length, bool request)
{
    TraceBody(body, length, request, 0);
}

void Connection::TraceAllHeaders(const std::wstring &headers, bool request)
{
    if (!ShouldTrace()) {
        return;
    }
    const std::wstring shown = HttpSecrets::Masked(headers.data(), headers.size(), HttpSecrets::Copy::Trace, false);
    const ULONG number = static_cast<ULONG>(_lRequestNum);
    if (request) {
        Util::TraceRPCRequestHeaders(kTraceLevel, _pwszCurrentUser, shown.c_str(), number);
    } else {
        Util::TraceRPCResponseHeaders(kTraceLevel, _pwszCurrentUser, shown.c_str(), number);
    }
}

}  // namespace Korvex::Rpc

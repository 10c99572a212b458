/*
 * Finds the server of one transport variant and exchanges HTTP messages with it through WinHTTP.
 * The constructor reads the ports and scheme from that variant's port file in the state folder,
 * and throws when the file or a required entry is missing. Request and Control then only choose
 * port and security before both go through Exchange, which opens a new session for the one call
 * and reports WinHTTP failures in the Reply instead of throwing.
 */
#include "TestServer.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace Korvex::Test {

namespace {

// The base name of the variant's port file: Tls reads ca.port, for example.
const char *VariantName(TestServer::Transport transport)
{
    switch (transport) {
    case TestServer::Transport::Plain: return "none";
    case TestServer::Transport::Tls: return "ca";
    case TestServer::Transport::SelfSigned: return "self-signed";
    case TestServer::Transport::WrongHost: return "wrong-host";
    case TestServer::Transport::Expired: return "expired";
    }
    return "none";
}

// Takes one key=value pair per line, split at the first '=', so a value may itself hold one; lines
// without it are skipped and a repeated key keeps its last value.
std::map<std::string, std::string> ReadPortFile(const std::wstring &path)
{
    std::ifstream in{std::filesystem::path(path)};
    if (!in) {
        throw std::runtime_error("no test server port file (is the WINE fixture up?)");
    }
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

// Owns one WinHTTP handle and closes it once; copying is off because two owners would close it
// twice. Null is allowed and left alone.
class Handle {
public:
    explicit Handle(HINTERNET handle = nullptr) : m_handle(handle) {}
    ~Handle()
    {
        if (m_handle) {
            WinHttpCloseHandle(m_handle);
        }
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HINTERNET get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HINTERNET m_handle;
};

std::wstring QueryHeader(HINTERNET request, DWORD which)
{
    DWORD size = 0;
    // Asks for the size first: with no buffer the call fails and gives the bytes needed,
    // terminator included. An absent header fails with another error and gives an empty string.
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return {};
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    // On success size leaves out the terminator: "text/xml" needs 18 bytes at first and 16 now, so
    // nine characters shrink to eight.
    value.resize(size / sizeof(wchar_t));
    return value;
}

}  // namespace

std::wstring WinePathFromUnix(const std::string &unixPath)
{
    std::wstring path = L"Z:";
    for (char c : unixPath) {
        // "/tmp/a" becomes Z:\tmp\a. Going through unsigned char keeps bytes from 0x80 up from
        // being sign-extended.
        path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return path;
}

std::wstring TestServer::StateFolder()
{
    const char *state = std::getenv("KVX_TEST_SERVER_STATE");
    if (!state) {
        throw std::runtime_error("KVX_TEST_SERVER_STATE is not set (run the test through kvx-wine)");
    }
    return WinePathFromUnix(state);
}

std::string TestServer::UniqueSuffix()
{
    // Fixed at the first call, so later names in this process differ by the counter alone.
    static const unsigned long long s_started = GetTickCount64();
    static unsigned s_count = 0;
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(s_started) + "-" + std::to_string(++s_count);
}

TestServer::TestServer(Transport transport)
{
    std::string variant = VariantName(transport);
    auto values = ReadPortFile(StateFolder() + L"\\" + std::wstring(variant.begin(), variant.end()) + L".port");
    // A missing entry makes at throw, while the proxy and alternative ports below are optional and
    // stay 0.
    m_port = static_cast<unsigned short>(std::stoi(values.at("port")));
    m_controlPort = static_cast<unsigned short>(std::stoi(values.at("control_port")));
    if (values.count("proxy_port")) {
        m_proxyPort = static_cast<unsigned short>(std::stoi(values.at("proxy_port")));
    }
    if (values.count("alt_port")) {
        m_altPort = static_cast<unsigned short>(std::stoi(values.at("alt_port")));
    }
    m_secure = values.at("scheme") == "https";
}

std::wstring TestServer::BaseUrl() const
{
    return std::wstring(m_secure ? L"https://" : L"http://") + m_host + L":" + std::to_wstring(m_port);
}

TestServer::Reply TestServer::Request(const std::wstring &method, const std::wstring &path, const std::string &body,
                                      const std::wstring &contentType, const std::wstring &headers) const
{
    return Exchange(m_host, m_port, m_secure, method, path, body, contentType, headers);
}

TestServer::Reply TestServer::Control(const std::wstring &method, const std::wstring &path,
                                      const std::string &json) const
{
    return Exchange(m_host, m_controlPort, false, method, path, json, L"application/json");
}

TestServer::Reply TestServer::Exchange(const std::wstring &host, unsigned short port, bool secure,
                                       const std::wstring &method, const std::wstring &path, const std::string &body,
                                       const std::wstring &contentType, const std::wstring &extraHeaders)
{
    Reply reply;
    // Declared in this order so that they close in reverse: request, connection, session. A step
    // whose predecessor failed is skipped, and the last-error value still tells of the one that
    // failed.
    Handle session(WinHttpOpen(L"KorvexTest/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    Handle connection(session ? WinHttpConnect(session.get(), host.c_str(), port, 0) : nullptr);
    Handle request(connection ? WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   secure ? WINHTTP_FLAG_SECURE : 0)
                              : nullptr);
    if (!request) {
        reply.error = GetLastError();
        return reply;
    }
    // Without a body no Content-Type line is sent; the caller's extra lines follow and must bring
    // their own line ends.
    std::wstring headers = (body.empty() ? std::wstring() : L"Content-Type: " + contentType + L"\r\n") + extraHeaders;
    if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()), const_cast<char *>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        reply.error = GetLastError();
        return reply;
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    reply.status = status;
    std::wstring type = QueryHeader(request.get(), WINHTTP_QUERY_CONTENT_TYPE);
    reply.contentType.assign(type.begin(), type.end());
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) {
            reply.error = GetLastError();
            break;
        }
        if (available == 0) {
            break;
        }
        // The body grows by what is announced and is cut to what was read: 100 bytes held, 50
        // announced and 30 read leave 130. A failed read keeps the 100, with error set beside the
        // status already stored.
        size_t at = reply.body.size();
        reply.body.resize(at + available);
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), reply.body.data() + at, available, &read)) {
            reply.error = GetLastError();
            reply.body.resize(at);
            break;
        }
        reply.body.resize(at + read);
    }
    return reply;
}

}  // namespace Korvex::Test

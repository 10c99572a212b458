// The loopback test server (tests/server) as a test under Wine sees it. The WINE fixture starts one
// server per transport variant for the whole run; a test resets the mailbox it needs through the
// control endpoint.
#pragma once

#include <string>

namespace Korvex::Test {

class TestServer {
public:
    enum class Transport { Plain, Tls, SelfSigned, WrongHost, Expired };

    struct Reply {
        unsigned long status = 0;  // 0: no answer (the error is in `error`)
        unsigned long error = 0;   // the WinHTTP error when the exchange failed
        std::string contentType;
        std::string body;
    };

    explicit TestServer(Transport transport = Transport::Plain);

    const std::wstring &Host() const { return m_host; }
    unsigned short Port() const { return m_port; }
    unsigned short ControlPort() const { return m_controlPort; }
    // The Basic-auth proxy (its PAC file is "http://127.0.0.1:<proxy port>/proxy.pac") and the
    // second service port that certificate sign-in redirects to; 0 when the server has none.
    unsigned short ProxyPort() const { return m_proxyPort; }
    unsigned short AltPort() const { return m_altPort; }
    bool Secure() const { return m_secure; }
    // "http://127.0.0.1:<port>" or "https://...".
    std::wstring BaseUrl() const;

    // One request to the service port; secure variants use TLS. Further header lines ("Cookie:
    // KX_AUTH_TOKEN=...\r\n") go as they are.
    Reply Request(const std::wstring &method, const std::wstring &path, const std::string &body = {},
                  const std::wstring &contentType = L"application/soap+xml; charset=utf-8",
                  const std::wstring &headers = {}) const;
    // One request to the control endpoint (plain HTTP), JSON in and out.
    Reply Control(const std::wstring &method, const std::wstring &path, const std::string &json = {}) const;

    // Where the fixture keeps its state, as a Windows path.
    static std::wstring StateFolder();
    // A part for account names that no earlier process of this server used: the process id with
    // the time of the first call (Wine gives later processes the same ids) and a counter.
    static std::string UniqueSuffix();

private:
    static Reply Exchange(const std::wstring &host, unsigned short port, bool secure, const std::wstring &method,
                          const std::wstring &path, const std::string &body, const std::wstring &contentType,
                          const std::wstring &extraHeaders = {});

    std::wstring m_host = L"127.0.0.1";
    unsigned short m_port = 0;
    unsigned short m_controlPort = 0;
    unsigned short m_proxyPort = 0;
    unsigned short m_altPort = 0;
    bool m_secure = false;
};

// A Unix path of the build machine as Wine sees it (Z: is the Unix root).
std::wstring WinePathFromUnix(const std::string &unixPath);

}  // namespace Korvex::Test

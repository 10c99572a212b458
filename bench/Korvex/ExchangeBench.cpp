// The synchronous exchange against the loopback test server, measured in one run against what it
// is made of: a raw WinHTTP transfer of the same answer followed by MSXML's loadXML of the same
// text. Answers of 1, 10 and 50 MB must take at most 1.5 times that sum with a peak of private
// bytes at most 6 times the answer; 1 KB answers at most twice a raw round trip (transfer and
// load). Needs the test servers (run through kvx-wine with them started). The peak of MSXML's
// loadXML alone (its text included) is printed beside the exchange's: the exchange holds nothing
// else while the document loads, so that peak is the least it can reach.
#include <windows.h>
#include <winhttp.h>
#include <psapi.h>
#include <msxml2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>

#include "Requests/AuthRequest.h"
#include "Requests/AuthResponse.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionSession.h"
#include "Rpc/Dom.h"
#include "Rpc/Response.h"
#include "Rpc/RpcException.h"
#include "ServerScript.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Korvex;

constexpr DWORD kMB = 1024 * 1024;

class BenchSession : public Rpc::ConnectionSession {
public:
    BenchSession(std::wstring server, std::wstring token) : m_server(std::move(server)), m_token(std::move(token)) {}
    const wchar_t *Server() override { return m_server.c_str(); }
    unsigned Port() override { return 0; }
    const wchar_t *AuthToken() override { return m_token.c_str(); }
    BOOL SetNoSession() override { return FALSE; }

private:
    std::wstring m_server;
    std::wstring m_token;
};

// The largest private commit seen while the object lives, above what there was at its start.
class PeakPrivateBytes {
public:
    PeakPrivateBytes() : m_base(Current()), m_peak(m_base)
    {
        m_sampler = std::thread([this] {
            while (!m_stop.load()) {
                const SIZE_T now = Current();
                SIZE_T seen = m_peak.load();
                while (now > seen && !m_peak.compare_exchange_weak(seen, now)) {
                }
                Sleep(1);
            }
        });
    }
    ~PeakPrivateBytes() { Stop(); }
    SIZE_T Stop()
    {
        if (m_sampler.joinable()) {
            m_stop = true;
            m_sampler.join();
        }
        return m_peak.load() > m_base ? m_peak.load() - m_base : 0;
    }

private:
    static SIZE_T Current()
    {
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof(counters);
        GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                             sizeof(counters));
        return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
    }

    SIZE_T m_base;
    std::atomic<SIZE_T> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_sampler;
};

std::string Narrow(const std::wstring &text)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}

// What the exchange is made of, without it: one keep-alive session, the same envelope and cookie,
// the answer read into memory, then loaded into a new document.
class RawExchange {
public:
    RawExchange(const Test::TestServer &server, const std::wstring &token) : m_token(token)
    {
        // The user agent holds this process's tag, so that the injections reach this transfer too.
        const std::string tag = Test::ServerScript::AgentTag();
        const std::wstring agent = L"raw " + std::wstring(tag.begin(), tag.end()) + L"0";
        m_session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
        m_connect = WinHttpConnect(m_session, server.Host().c_str(), server.Port(), 0);
        Rpc::NoOpRequest noOp;
        noOp.SetAuthTokenNode(token.c_str());
        m_body = Narrow(Rpc::Dom::Xml(noOp.GetDocument()));
    }
    ~RawExchange()
    {
        WinHttpCloseHandle(m_connect);
        WinHttpCloseHandle(m_session);
    }

    // Seconds of the transfer alone and of transfer and load, and the peak of private bytes that
    // the load alone takes (its text included); false when either failed.
    bool Run(double &transfer, double &total, bool load, SIZE_T *loadPeak = nullptr)
    {
        const auto start = Clock::now();
        HINTERNET request = WinHttpOpenRequest(m_connect, L"POST", L"/service/soap/NoOpRequest", nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
        const std::wstring headers =
            L"Cookie: KX_AUTH_TOKEN=" + m_token + L"\r\nContent-Type: application/soap+xml; charset=utf-8";
        std::string answer;
        bool ok = request && WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1), m_body.data(),
                                                static_cast<DWORD>(m_body.size()), static_cast<DWORD>(m_body.size()),
                                                0) &&
                  WinHttpReceiveResponse(request, nullptr);
        DWORD length = 0;
        DWORD size = sizeof(length);
        if (ok && WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                      WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX)) {
            answer.reserve(length);
        }
        for (DWORD available = 0; ok && WinHttpQueryDataAvailable(request, &available) && available;) {
            const size_t at = answer.size();
            answer.resize(at + available);
            DWORD read = 0;
            ok = WinHttpReadData(request, answer.data() + at, available, &read) != FALSE;
            answer.resize(at + read);
        }
        WinHttpCloseHandle(request);
        transfer = std::chrono::duration<double>(Clock::now() - start).count();
        if (ok && load) {
            std::optional<PeakPrivateBytes> memory;
            if (loadPeak) {
                memory.emplace();
            }
            const int chars = MultiByteToWideChar(CP_UTF8, 0, answer.data(), static_cast<int>(answer.size()), nullptr, 0);
            BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
            MultiByteToWideChar(CP_UTF8, 0, answer.data(), static_cast<int>(answer.size()), text, chars);
            IXMLDOMDocument2 *document = nullptr;
            VARIANT_BOOL parsed = VARIANT_FALSE;
            if (SUCCEEDED(Rpc::Dom::CreateDocument(&document)) && document) {
                document->put_async(VARIANT_FALSE);
                document->loadXML(text, &parsed);
                document->Release();
            }
            SysFreeString(text);
            ok = parsed == VARIANT_TRUE;
            if (loadPeak) {
                *loadPeak = memory->Stop();
            }
        }
        total = std::chrono::duration<double>(Clock::now() - start).count();
        return ok;
    }

private:
    std::wstring m_token;
    std::string m_body;
    HINTERNET m_session = nullptr;
    HINTERNET m_connect = nullptr;
};

// Seconds of one exchange through the connection; false when it failed.
bool Ours(Rpc::Connection &connection, double &seconds)
{
    Rpc::NoOpRequest noOp;
    IXMLDOMDocument2 *answer = nullptr;
    const auto start = Clock::now();
    try {
        connection.SendRequestSynchronous(noOp, &answer, L"ExchangeBench", __LINE__);
    } catch (const Rpc::RpcException &e) {
        std::printf("%ls %lu: %ls\n", e.ExcepType(), e.ExcepNum(), e.ExcepText());
        return false;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    IXMLDOMElement *root = nullptr;
    const bool parsed = answer && answer->get_documentElement(&root) == S_OK && root;
    if (root) {
        root->Release();
    }
    if (answer) {
        answer->Release();
    }
    return parsed;
}

std::wstring SignIn(Rpc::Connection &connection)
{
    Rpc::AuthRequest auth(L"rpc-user@korvex.test", L"rpc-user-secret", L"127.0.0.1", nullptr, 0, nullptr);
    IXMLDOMDocument2 *answer = nullptr;
    connection.SendRequestSynchronous(auth, &answer, L"ExchangeBench", __LINE__);
    Rpc::Response *response = Rpc::Response::Manager::NewResponse(answer);
    auto *signedIn = dynamic_cast<Rpc::AuthResponse *>(response);
    std::wstring token = signedIn && signedIn->AuthToken() ? signedIn->AuthToken() : L"";
    Rpc::Response::Manager::DeleteResponse(response);
    answer->Release();
    return token;
}

}  // namespace

int wmain()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = 0;
    try {
        Test::ServerScript script;
        const Test::TestServer &server = script.Server();
        Test::TestServer::Reply seeded = server.Control(
            L"POST", L"/seed", "{\"accounts\": [{\"name\": \"rpc-user@korvex.test\", \"password\": \"rpc-user-secret\"}]}");
        if (seeded.status != 200) {
            std::printf("the test server cannot be seeded\n");
            return 1;
        }
        Rpc::Connection connection(L"bench", server.Host().c_str(), server.Port(), FALSE, 1, nullptr, FALSE);
        BenchSession session(server.Host(), SignIn(connection));
        connection.SetSession(&session);
        RawExchange raw(server, session.AuthToken());

        // Small answers: many round trips, the means compared.
        constexpr int kRounds = 200;
        double ours = 0;
        double rawTotal = 0;
        for (int i = 0; i < kRounds; ++i) {
            double one = 0;
            double transfer = 0;
            double both = 0;
            if (!Ours(connection, one) || !raw.Run(transfer, both, true)) {
                std::printf("a small exchange failed\n");
                return 1;
            }
            ours += one;
            rawTotal += both;
        }
        const double smallRatio = ours / rawTotal;
        std::printf("1 KB: exchange %.3f ms, raw round trip %.3f ms, ratio %.2f (limit 2.0) %s\n",
                    ours * 1000 / kRounds, rawTotal * 1000 / kRounds, smallRatio, smallRatio <= 2.0 ? "ok" : "SLOW");
        result |= smallRatio <= 2.0 ? 0 : 2;

        for (unsigned megabytes : {1u, 10u, 50u}) {
            const DWORD size = megabytes * kMB;
            const std::string pad = "{\"call\": \"NoOpRequest\", \"pad_to\": " + std::to_string(size) + "}";
            const int runs = megabytes < 50 ? 3 : 2;
            double bestOurs = 1e9;
            double bestRaw = 1e9;
            double bestTransfer = 1e9;
            SIZE_T peak = 0;
            SIZE_T rawPeak = 0;
            // Timed runs first, with nothing else running in the process; then one run of each
            // with the memory sampled.
            for (int run = 0; run < runs; ++run) {
                script.Inject(pad);
                double one = 0;
                if (!Ours(connection, one)) {
                    std::printf("the %u MB exchange failed\n", megabytes);
                    return 1;
                }
                script.Inject(pad);
                double transfer = 0;
                double both = 0;
                if (!raw.Run(transfer, both, true)) {
                    std::printf("the raw %u MB transfer failed\n", megabytes);
                    return 1;
                }
                bestOurs = std::min(bestOurs, one);
                bestRaw = std::min(bestRaw, both);
                bestTransfer = std::min(bestTransfer, transfer);
            }
            {
                script.Inject(pad);
                double one = 0;
                PeakPrivateBytes memory;
                const bool ok = Ours(connection, one);
                peak = memory.Stop();
                script.Inject(pad);
                double transfer = 0;
                double both = 0;
                if (!ok || !raw.Run(transfer, both, true, &rawPeak)) {
                    std::printf("the %u MB memory run failed\n", megabytes);
                    return 1;
                }
            }
            const double ratio = bestOurs / bestRaw;
            const double memoryRatio = static_cast<double>(peak) / size;
            std::printf("%u MB: exchange %.2f s, raw transfer %.2f s + load %.2f s, ratio %.2f (limit 1.5) %s; "
                        "peak private bytes %.1f MB = %.1fx the body (limit 6) %s; loadXML alone %.1f MB = %.1fx\n",
                        megabytes, bestOurs, bestTransfer, bestRaw - bestTransfer, ratio, ratio <= 1.5 ? "ok" : "SLOW",
                        peak / double(kMB), memoryRatio, memoryRatio <= 6.0 ? "ok" : "TOO MUCH", rawPeak / double(kMB),
                        static_cast<double>(rawPeak) / size);
            result |= (ratio <= 1.5 ? 0 : 2) | (memoryRatio <= 6.0 ? 0 : 4);
        }
    } catch (const std::exception &e) {
        std::printf("failed: %s\n", e.what());
        result = 1;
    }
    CoUninitialize();
    return result;
}

// The push of 1,000 metadata edits (a message flagged in a folder mapped to the server's Inbox)
// against the loopback test server, against a raw WinHTTP round trip of the same requests on one
// keep-alive connection in the same run: the cost per record at most twice the round trip. The
// same requests through a connection alone are shown beside them. Each run changes the flags on
// the server (they are cleared in between). Needs the test servers (run through kvx-wine with
// them started).
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "IdMap/IdMapper.h"
#include "Mapi/ItemTags.h"
#include "Requests/ActionRequest.h"
#include "Rpc/Dom.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/UserSession.h"
#include "ServerScript.h"
#include "Sync/ChangeList.h"
#include "SynchronizerFixture.h"
#include "TempDir.h"

namespace {

using namespace Korvex;
using namespace Korvex::Test::ChangeTracking;
using Clock = std::chrono::steady_clock;

// Seeds an account on the test server with kRecords messages, builds a local store whose messages
// carry the same server ids, and records one edit for each. It then sends equivalent update
// requests three ways, timing each: prepared bodies through RawPosts, requests through a
// KorvexConnection, and the recorded edits through PushClientChanges. The server's flags are
// cleared after the first and second rounds, so each round starts from the same state. The exit
// code compares only the push with the raw posts; the middle figure is printed for information.
constexpr int kRecords = 1000;
constexpr double kGoal = 2.0;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Copies each wide character into a single char, which keeps the text intact only while it is
// ASCII.
std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

// The requests without the push: one keep-alive session, the same documents with the same token.
class RawPosts {
public:
    // The session and connection handles live as long as the object, and each Post opens only a
    // request on them. That lets WinHTTP reuse one connection instead of connecting again for each
    // body.
    RawPosts(const Test::TestServer &server, const std::wstring &token) : m_token(token)
    {
        const std::string tag = Test::ServerScript::AgentTag();
        const std::wstring agent = L"raw " + std::wstring(tag.begin(), tag.end()) + L"0";
        m_session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
        m_connect = WinHttpConnect(m_session, server.Host().c_str(), server.Port(), 0);
    }
    ~RawPosts()
    {
        // Handles are closed child first: the connection was opened from the session.
        WinHttpCloseHandle(m_connect);
        WinHttpCloseHandle(m_session);
    }
    // Sends one body and waits for its answer. Each step runs only while ok is still true, so the
    // first failure skips the rest, and any status other than 200 counts as failure. The request
    // handle is closed on every path.
    bool Post(const std::string &body)
    {
        HINTERNET request = WinHttpOpenRequest(m_connect, L"POST", L"/service/soap/MsgActionRequest", nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
        const std::wstring headers =
            L"Cookie: KX_AUTH_TOKEN=" + m_token + L"\r\nContent-Type: application/soap+xml; charset=utf-8";
        // A header length of -1 tells WinHTTP to measure the zero-terminated string itself. The
        // body is handed over whole, so the optional length and the total length are the same.
        bool ok = request &&
                  WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1), const_cast<char *>(body.data()),
                                     static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) &&
                  WinHttpReceiveResponse(request, nullptr);
        DWORD status = 0;
        DWORD size = sizeof(status);
        // WINHTTP_QUERY_FLAG_NUMBER makes WinHTTP write the status as a DWORD instead of text,
        // which is why size starts as sizeof(status).
        ok = ok && WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                       WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) &&
             status == 200;
        std::string answer;
        // The answer is read to its end although its text is not used, since a connection can be
        // reused only once the response has been drained. The buffer grows by what is available
        // and is cut back to what arrived: 500 available and 300 read leaves at + 300 bytes.
        for (DWORD available = 0; ok && WinHttpQueryDataAvailable(request, &available) && available;) {
            const size_t at = answer.size();
            answer.resize(at + available);
            DWORD read = 0;
            ok = WinHttpReadData(request, answer.data() + at, available, &read) != FALSE;
            answer.resize(at + read);
        }
        WinHttpCloseHandle(request);
        return ok;
    }

private:
    std::wstring m_token;
    HINTERNET m_session = nullptr;
    HINTERNET m_connect = nullptr;
};

// Picks message ids out of the mailbox listing by pattern, not with a JSON parser. An id counts
// only when the next key is "kind" with the value "message", so "id": 257, "kind": "message"
// yields 257 and an entry of another kind is passed over. It depends on that key order and on the
// single space after each colon.
std::vector<long> SeededIds(const Test::TestServer &server, const std::wstring &account)
{
    const Test::TestServer::Reply box = server.Control(L"GET", L"/mailbox?account=" + account);
    std::vector<long> ids;
    const std::regex id("\"id\": (\\d+),\\s*\"kind\": \"message\"");
    for (std::sregex_iterator it(box.body.begin(), box.body.end(), id), last; it != last; ++it) {
        ids.push_back(std::stol((*it)[1].str()));
    }
    return ids;
}

}  // namespace

int wmain()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!StartChangeMapi()) {
        std::printf("MAPI did not start\n");
        return 2;
    }
    int result = 0;
    {
        Test::ServerScript script;
        const Test::TestServer &server = script.Server();
        // The process id keeps accounts of benches running at the same time apart on a shared
        // server.
        const std::string account = "push-bench-" + std::to_string(GetCurrentProcessId()) + "@korvex.test";
        std::string messages;
        for (int i = 0; i < kRecords; ++i) {
            messages += std::string(i ? ", " : "") + "{\"folder\": \"Inbox\", \"subject\": \"m" + std::to_string(i) +
                        "\", \"body\": \"x\"}";
        }
        if (server.Control(L"POST", L"/seed",
                           "{\"accounts\": [{\"name\": \"" + account + "\", \"password\": \"secret\", \"messages\": [" +
                               messages + "]}]}")
                .status != 200) {
            std::printf("the test server cannot be seeded\n");
            return 1;
        }
        const std::wstring wideAccount(account.begin(), account.end());
        const std::vector<long> ids = SeededIds(server, wideAccount);
        Test::TempDir dir;
        OpenedStore s;
        // Every later figure is divided by kRecords and each id gets one local message, so the run
        // goes on only if the listing returned exactly that many ids.
        if (ids.size() != kRecords || !s.Open(dir.Path() / L"bench.kdb")) {
            std::printf("the store did not open or the server holds %u messages\n", static_cast<unsigned>(ids.size()));
            return 3;
        }
        IMsgStore *store = s.Store();
        KeepStoreSupport(s.pst, store);
        Rpc::UserSession *session =
            Rpc::UserSession::CreateInstance(kProfile, wideAccount.c_str(), L"secret", server.Host().c_str(),
                                             server.Port(), FALSE, 1, nullptr, false, 0, FALSE);
        Mapi::ProfileParams params;
        params.bPrimaryStore = TRUE;
        params.wsProfileName = kProfile;
        params.wsServerName = server.Host().c_str();
        params.nServerPort = server.Port();
        params.nProxySelection = 1;
        params.wsEmailAddress = wideAccount.c_str();
        // Reference counted: the AddRef here is matched by the Release at the end of the block.
        auto *sync = new Sync::Synchronizer(store);
        sync->AddRef();
        sync->InitSynchronizer(params);
        // A missing session or token becomes an empty string, because a std::wstring must not be
        // built from a null pointer.
        const std::wstring token = session && session->AuthToken() ? session->AuthToken() : L"";

        // The local Inbox and its messages, each flagged and recorded as a metadata edit.
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
        // Tags of named properties are assigned per store, so the tag is looked up in this store
        // and cannot be a constant.
        const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
        auto setId = [&](IMAPIProp *object, long id) {
            SPropValue v{};
            v.ulPropTag = idTag;
            v.Value.l = id;
            object->SetProps(1, &v, nullptr);
            object->SaveChanges(KEEP_OPEN_READWRITE);
        };
        KvxPstTest::ComPtr<IMAPIFolder> inbox = P::NewFolder(s.ipm.Get(), L"Server Inbox");
        // The folder's server id goes both on the object as a property and into the id map, before
        // any message is created in it.
        setId(inbox.Get(), 2);
        Mapi::IdMapper *mapper = s.context->GetIdMapper();
        mapper->Put(2, inbox.Get(), 1);
        std::printf("recording %d edits ...\n", kRecords);
        std::vector<std::string> bodies;
        for (long id : ids) {
            KvxPstTest::ComPtr<IMessage> m = P::NewMessage(inbox.Get());
            SPropValue values[3] = {};
            values[0].ulPropTag = PR_MESSAGE_CLASS_W;
            values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
            values[1].ulPropTag = idTag;
            values[1].Value.l = id;
            values[2].ulPropTag = Mapi::kPrFlagStatus;
            values[2].Value.l = 2;
            m->SetProps(3, values, nullptr);
            m->SaveChanges(KEEP_OPEN_READWRITE);
            mapper->Put(id, m.Get(), 1);
            Bytes eid = P::EntryIdOf(m.Get());
            // An SBinary holds a count and a pointer, not the bytes, so the entry ID stays in a
            // named local that outlives the call using it.
            SBinary bin = Bin(eid);
            // Leaves one recorded edit per message, which is why the push is later expected to
            // report kRecords.
            Sync::ChangeManager(store).EditMetaData(&bin, FALSE);
            // The same request as the record's, with the session's token in its header.
            Mail::MessageFlags flags;
            flags.FromString(L"fd");
            Rpc::ActionRequest request(Mail::Item_Message, id, Rpc::ActionRequest::OP_UPDATE, nullptr, nullptr, flags,
                                       FALSE);
            // The token has to be in the document before it is turned into text. Building the text
            // here also keeps that work out of the timed raw loop.
            request.SetAuthTokenNode(token.c_str());
            bodies.push_back(Narrow(Rpc::Dom::Xml(request.GetDocument())));
        }
        // The raw requests first, then the flags cleared on the server again: the push's requests
        // change as much on the server as the raw ones did.
        RawPosts raw(server, token);
        bool rawOk = true;
        const auto rawStarted = Clock::now();
        for (const std::string &body : bodies) {
            // Post stands on the left of && so that it runs even after an earlier failure; the
            // other way round, the remaining bodies would be skipped and the time would cover
            // fewer requests.
            rawOk = raw.Post(body) && rawOk;
        }
        const double posts = Seconds(rawStarted);
        std::string clear;
        for (long id : ids) {
            clear += std::string(clear.empty() ? "" : ", ") + "{\"op\": \"flags\", \"id\": " + std::to_string(id) +
                     ", \"flags\": \"\"}";
        }
        // Clears all messages in a single control request, outside the timed sections. It is
        // called after the raw posts and again after the connection round.
        auto clearFlags = [&] {
            return server.Control(L"POST", L"/change", "{\"account\": \"" + account + "\", \"ops\": [" + clear + "]}")
                       .status == 200;
        };
        rawOk = clearFlags() && rawOk;
        // The same requests through a connection like the push's, without the push's store work.
        double exchanged = 0;
        {
            // Opened before the clock starts. Unlike the raw loop, the loop below builds each
            // request inside the timed part.
            Rpc::KorvexConnection connection(L"PushBench", *sync->GetConnection(), FALSE);
            Mail::MessageFlags flags;
            flags.FromString(L"fd");
            const auto exchangeStarted = Clock::now();
            for (long id : ids) {
                Rpc::ActionRequest request(Mail::Item_Message, id, Rpc::ActionRequest::OP_UPDATE, nullptr, nullptr, flags,
                                           FALSE);
                // Starts as null because success is judged by whether an answer was filled in.
                // Each answer is handed back before the next request.
                Rpc::Response *answer = nullptr;
                connection.SendRequestSynchronousKC(request, &answer, L"PushBench", __LINE__);
                rawOk = answer != nullptr && rawOk;
                Rpc::Response::Manager::DeleteResponse(answer);
            }
            exchanged = Seconds(exchangeStarted);
        }
        rawOk = clearFlags() && rawOk;
        int pushed = 0;
        const auto started = Clock::now();
        const HRESULT hr = sync->PushClientChanges(&pushed, sync->GetConnection());
        const double push = Seconds(started);
        // A failure in any of the three rounds makes the times incomparable, so no ratio is
        // printed and the exit code is 1.
        if (FAILED(hr) || pushed != kRecords || !rawOk) {
            std::printf("the push failed (0x%x, %d of %d pushed) or a raw post did\n", static_cast<unsigned>(hr), pushed,
                        kRecords);
            result = 1;
        } else {
            // Both totals cover the same number of requests, so their quotient is also the ratio
            // per record. A push of 3.0 s against posts of 2.0 s gives 1.50, printed as 3.00 ms
            // and 2.00 ms per record.
            const double ratio = push / posts;
            std::printf("push of %d edits: %.2f ms per record; raw round trip of the same requests %.2f ms; "
                        "ratio %.2f (goal %.1fx)%s; the requests through the connection alone %.2f ms\n",
                        kRecords, push * 1000 / kRecords, posts * 1000 / kRecords, ratio, kGoal,
                        ratio <= kGoal ? "" : "  ABOVE GOAL", exchanged * 1000 / kRecords);
            result = ratio <= kGoal ? 0 : 4;
        }
        // The synchronizer is released before the shared sessions, and both while the store is
        // still open.
        sync->Release();
        Rpc::UserSession::ReleaseSharedSessions();
    }
    MAPIUninitialize();
    CoUninitialize();
    return result;
}

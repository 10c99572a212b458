// The zip download reader and the multipart upload, each measured in one run against what it is
// made of. The reader walks 10,000 entries of 2 KB and 3 entries of 20 MB (deflated, with data
// descriptors) from memory, against raw zlib inflation of the same compressed bytes from memory:
// at most 2 and 1.3 times; its peak of private bytes must not grow with the number of entries
// (1,000 against 10,000 entries: at most 1 MB apart). The upload of 50 MB through the connection
// runs against a raw WinHTTP POST of a body of the same size to the same endpoint, written in
// pieces of the connection's write size: at most 1.3 times. The upload needs the test servers
// (run through kvx-wine with them started).
#include <windows.h>
#include <winhttp.h>
#include <psapi.h>
#include <objidl.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Requests/AuthRequest.h"
#include "Requests/AuthResponse.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionSession.h"
#include "Rpc/Response.h"
#include "Rpc/Rfc1876Helper.h"
#include "Rpc/RpcException.h"
#include "Rpc/ZipInputStream.h"
#include "ServerScript.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Korvex;

// Both units are DWORD, so products are 32-bit. The largest one here, 50 * kMB, is 52,428,800 and
// fits.
constexpr DWORD kKB = 1024;
constexpr DWORD kMB = 1024 * 1024;

// The least a connection needs of a session: the server's name and the token from SignIn. Both
// strings are never changed after construction, so the pointers handed out stay valid as long as
// the session lives.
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

// Commit charge of this process. PrivateUsage is preferred, and PagefileUsage stands in when it is
// 0. The structure starts zeroed, so a failed query gives 0 and not garbage.
SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                         sizeof(counters));
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// The largest private commit seen while the object lives, above what there was at its start.
class PeakPrivateBytes {
public:
    // Members are initialized in the order of their declaration, so m_base is ready when m_peak
    // copies it. The thread starts in the body, when everything it reads has been set.
    PeakPrivateBytes() : m_base(PrivateBytes()), m_peak(m_base)
    {
        m_sampler = std::thread([this] {
            while (!m_stop.load()) {
                const SIZE_T now = PrivateBytes();
                SIZE_T seen = m_peak.load();
                // When the exchange fails, seen is reloaded with the current peak, and the loop
                // ends once now is no longer larger.
                while (now > seen && !m_peak.compare_exchange_weak(seen, now)) {
                }
                // Samples about once a millisecond at best, so a shorter spike between two samples
                // can be missed.
                Sleep(1);
            }
        });
    }
    // Destroying a thread that can still be joined ends the process, so the sampler is stopped
    // here if nobody called Stop.
    ~PeakPrivateBytes() { Stop(); }
    // May be called more than once: after the first call the thread is no longer joinable and the
    // same figure is returned. The join comes before the peak is read, so the last sample is
    // included.
    SIZE_T Stop()
    {
        if (m_sampler.joinable()) {
            m_stop = true;
            m_sampler.join();
        }
        return m_peak.load() > m_base ? m_peak.load() - m_base : 0;
    }

private:
    SIZE_T m_base;
    std::atomic<SIZE_T> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_sampler;
};

// A read-only stream over bytes it does not own.
class BytesStream : public ISequentialStream {
public:
    // Keeps a reference to the string, which must therefore outlive the stream and stay unchanged
    // while it is read.
    BytesStream(const std::string &bytes) : m_bytes(bytes) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (iid == IID_IUnknown || iid == IID_ISequentialStream) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // A plain counter, not an atomic one, so AddRef and Release must not run on two threads at
    // once.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied first because m_refs no longer exists after the delete.
        const ULONG left = --m_refs;
        if (!left) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Read(void *data, ULONG count, ULONG *read) override
    {
        // m_at never passes the end, so the subtraction cannot wrap. With 10 bytes left, a request
        // for 16 copies 10 and returns S_FALSE; a request for exactly 10 returns S_OK, and the
        // next one gives 0 bytes and S_FALSE.
        const size_t n = std::min<size_t>(count, m_bytes.size() - m_at);
        memcpy(data, m_bytes.data() + m_at, n);
        m_at += n;
        if (read) {
            *read = static_cast<ULONG>(n);
        }
        return n < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override { return E_NOTIMPL; }

private:
    // Private, so the stream can only be created with new and only Release can destroy it.
    virtual ~BytesStream() = default;
    const std::string &m_bytes;
    size_t m_at = 0;
    // Starts with the creator's own reference, which WalkZip drops once the reader has the stream.
    ULONG m_refs = 1;
};

// Zip fields are little-endian. Writing byte by byte gives that order on any machine.
void Put16(std::string &out, unsigned value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first, so 0x04034b50 becomes the bytes 50 4B 03 04, which begin with "PK".
void Put32(std::string &out, unsigned long value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, (value >> 16) & 0xFFFF);
}

std::string RawDeflate(const std::string &data)
{
    z_stream z{};
    // Negative window bits make zlib write bare deflate data without its own header and checksum,
    // which is the form a zip entry holds.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible output, so a single deflate call with Z_FINISH can
    // complete the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Text that compresses like mail does: words from a small vocabulary in varying order, lines of
// about 70 characters, LF line ends.
std::string MailText(size_t size, unsigned seed)
{
    static const char *const kWords[] = {"meeting", "the", "report", "for", "tomorrow", "please", "find",
                                         "attached", "budget", "quarter", "review", "and", "regards", "team",
                                         "schedule", "update", "project", "with", "draft", "notes"};
    std::string out;
    // The loop can pass size by at most one word and its separator, 9 characters with this
    // vocabulary, so the string never has to grow.
    out.reserve(size + 80);
    // Unsigned arithmetic wraps, and the same seed gives the same text in each run, which keeps
    // runs comparable.
    unsigned state = seed * 2654435761u + 1;
    size_t line = 0;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        // Takes the word from the upper bits, because the low bits of such a generator repeat
        // after a short period.
        const char *word = kWords[(state >> 16) % 20];
        out += word;
        line += strlen(word);
        // Tested after the word is added, so no word is split: lines end at 71 to 79 characters.
        if (line > 70) {
            out += '\n';
            line = 0;
        } else {
            out += ' ';
            ++line;
        }
    }
    // Cuts to the exact size, possibly in the middle of a word.
    out.resize(size);
    return out;
}

// A zip of deflated entries with data descriptors, and the compressed bytes of each entry.
struct Archive {
    std::string bytes;
    // Offsets and not pointers, because bytes is reallocated while the archive grows.
    std::vector<std::pair<size_t, size_t>> compressed;  // offset and length in bytes
    // Uncompressed lengths, with the same index as compressed; RawInflate sizes its buffer from
    // them.
    std::vector<size_t> sizes;
};

// Writes each entry as local header, name, deflated data and data descriptor, and notes where the
// compressed data lies so that RawInflate can work on the very same bytes.
Archive MakeArchive(unsigned entries, size_t size)
{
    Archive archive;
    std::vector<std::string> texts;
    // At most 16 different texts are generated and then used in turn, so entry 17 has the text of
    // entry 1. This keeps the preparation of 10,000 entries short.
    for (unsigned i = 0; i < (entries < 16 ? entries : 16); ++i) {
        texts.push_back(MailText(size, i));
    }
    for (unsigned i = 0; i < entries; ++i) {
        const std::string &data = texts[i % texts.size()];
        const std::string body = RawDeflate(data);
        const std::string name = std::to_string(i + 1) + ".eml";
        const unsigned long crc = crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
        std::string &out = archive.bytes;
        Put32(out, 0x04034b50);
        Put16(out, 20);
        // Bit 3 of the flags says that the CRC and both lengths follow the data. The three 32-bit
        // fields below are therefore 0, and a reader has to find the end of the entry from the
        // deflate stream itself.
        Put16(out, 8);
        // Compression method 8 is deflate.
        Put16(out, 8);
        Put16(out, 0);
        Put16(out, 0);
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, 0);
        Put16(out, static_cast<unsigned>(name.size()));
        Put16(out, 0);
        out += name;
        // Taken after the name and before the body is appended, when the size of the archive is
        // the offset of the first compressed byte.
        archive.compressed.emplace_back(out.size(), body.size());
        archive.sizes.push_back(data.size());
        out += body;
        // The data descriptor: signature, CRC-32 of the uncompressed data, compressed length,
        // uncompressed length. The order is fixed by the zip format.
        Put32(out, 0x08074b50);
        Put32(out, crc);
        Put32(out, static_cast<unsigned long>(body.size()));
        Put32(out, static_cast<unsigned long>(data.size()));
    }
    // The end record is a 4-byte signature and 18 zero bytes, 22 in all. No central directory is
    // written, so the archive suits a reader that goes forward from one local header to the next.
    Put32(archive.bytes, 0x06054b50);
    archive.bytes.append(18, '\0');
    return archive;
}

// Seconds of the walk through the reader; the entry count it saw.
double WalkZip(const std::string &bytes, unsigned &entries)
{
    const auto start = Clock::now();
    auto *source = new BytesStream(bytes);
    Rpc::ZipInputStream *zip = Rpc::ZipInputStream::CreateZipInputStream(source, nullptr, 0);
    // Drops the creator's reference, leaving the stream to the reader's own until zip->Release().
    source->Release();
    entries = 0;
    while (Rpc::ZipEntry *entry = zip->GetNextEntry()) {
        int size = 0;
        // Asks for the data in memory first and for a stream only when there is none. An entry
        // that offers neither is not counted, and ZipRun then reports the difference.
        if (entry->GetMimeData(&size) || entry->GetMimeStream(&size)) {
            ++entries;
        }
    }
    // An error text resets the count to 0, so a walk that broke off cannot pass for a complete
    // one.
    if (*zip->GetErrorText()) {
        std::printf("the walk ended early: %ls\n", zip->GetErrorText());
        entries = 0;
    }
    zip->Release();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of inflating each entry's compressed bytes from memory into one buffer of its size, and
// a CRC-32 of what came out (the reader checks each entry's).
double RawInflate(const Archive &archive)
{
    const auto start = Clock::now();
    // Shared by all entries, so with entries of equal size memory is allocated only once and the
    // baseline is hardly charged for it.
    std::vector<Bytef> out;
    for (size_t i = 0; i < archive.compressed.size(); ++i) {
        out.resize(archive.sizes[i]);
        z_stream z{};
        // Must match the -15 of RawDeflate, as the data has no zlib header to read the window size
        // from.
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(archive.bytes.data() + archive.compressed[i].first));
        z.avail_in = static_cast<uInt>(archive.compressed[i].second);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // The buffer has exactly the uncompressed size, so one call with Z_FINISH can inflate the
        // entire entry.
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        // volatile keeps the compiler from dropping a checksum that nobody reads.
        volatile uLong crc = crc32(0, out.data(), static_cast<uInt>(out.size()));
        (void)crc;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns 0 within the limit, 2 when too slow and 1 when entries are missing. In the last case
// peakOut is left untouched.
int ZipRun(unsigned entries, size_t size, double limit, SIZE_T *peakOut = nullptr)
{
    const Archive archive = MakeArchive(entries, size);
    double best = 1e9;
    double bestRaw = 1e9;
    // The best of three runs counts, since other activity on the machine can only add time. Reader
    // and baseline take turns, so both meet similar conditions.
    for (int run = 0; run < 3; ++run) {
        unsigned seen = 0;
        best = std::min(best, WalkZip(archive.bytes, seen));
        if (seen != entries) {
            std::printf("the reader gave %u of %u entries\n", seen, entries);
            return 1;
        }
        bestRaw = std::min(bestRaw, RawInflate(archive));
    }
    SIZE_T peak = 0;
    {
        // A walk of its own, so that the sampling thread does not disturb the timed ones. The
        // archive is already in memory and belongs to the base, so its size does not show in the
        // peak.
        PeakPrivateBytes memory;
        unsigned seen = 0;
        WalkZip(archive.bytes, seen);
        peak = memory.Stop();
    }
    if (peakOut) {
        *peakOut = peak;
    }
    // 0.30 s against 0.20 s gives 1.5, which passes a limit of 2.0 but returns 2 under one of 1.3.
    const double ratio = best / bestRaw;
    std::printf("zip %u x %zu KB: reader %.3f s, raw inflation %.3f s, ratio %.2f (limit %.1f) %s; "
                "peak private bytes %.1f MB\n",
                entries, static_cast<size_t>(size / kKB), best, bestRaw, ratio, limit, ratio <= limit ? "ok" : "SLOW",
                peak / double(kMB));
    return ratio <= limit ? 0 : 2;
}

// Signs in with the account that UploadRun seeds and returns its token, or an empty string when
// the answer is of another kind or carries none.
std::wstring SignIn(Rpc::Connection &connection)
{
    Rpc::AuthRequest auth(L"rpc-user@korvex.test", L"rpc-user-secret", L"127.0.0.1", nullptr, 0, nullptr);
    IXMLDOMDocument2 *answer = nullptr;
    connection.SendRequestSynchronous(auth, &answer, L"ZipTransferBench", __LINE__);
    Rpc::Response *response = Rpc::Response::Manager::NewResponse(answer);
    auto *signedIn = dynamic_cast<Rpc::AuthResponse *>(response);
    // The token is copied before the response that owns it is deleted.
    std::wstring token = signedIn && signedIn->AuthToken() ? signedIn->AuthToken() : L"";
    Rpc::Response::Manager::DeleteResponse(response);
    answer->Release();
    return token;
}

// The same multipart body the connection sends, with a fixed boundary, for the raw POST.
std::string MultipartBody(const std::string &boundary, const std::string &file)
{
    // Each delimiter is the boundary with two more dashes in front, and the last one has two
    // behind as well. The boundary used here starts with dashes itself, so a delimiter line begins
    // with four.
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"requestId\"\r\n\r\nbench\r\n--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bench.bin\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n";
    body += file;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

// Seconds of a raw POST of the body in writes of the given size; false when it failed.
bool RawPost(const Test::TestServer &server, const std::wstring &token, const std::string &boundary,
             const std::string &body, DWORD writeSize, double &seconds)
{
    const std::string tag = Test::ServerScript::AgentTag();
    const std::wstring agent = L"raw " + std::wstring(tag.begin(), tag.end()) + L"0";
    HINTERNET session =
        WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connect = WinHttpConnect(session, server.Host().c_str(), server.Port(), 0);
    // WinHttpConnect only makes a handle and opens no socket, so the TCP connection is still part
    // of the measured time.
    const auto start = Clock::now();
    HINTERNET request = WinHttpOpenRequest(connect, L"POST", L"/service/upload?fmt=raw", nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    const std::wstring headers = L"Cookie: KX_AUTH_TOKEN=" + token +
                                 L"\r\nContent-Type: multipart/form-data; boundary=" +
                                 std::wstring(boundary.begin(), boundary.end());
    // A header length of -1 lets WinHTTP measure the zero-terminated text. The total length is
    // announced here without data, and the loop below must then write exactly that many bytes.
    bool ok = request && WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA,
                                            0, static_cast<DWORD>(body.size()), 0);
    for (size_t at = 0; ok && at < body.size();) {
        // The last piece is whatever remains. A write that takes fewer bytes than asked counts as
        // a failure, because at moves on by the whole piece.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(writeSize, body.size() - at));
        DWORD written = 0;
        ok = WinHttpWriteData(request, body.data() + at, piece, &written) && written == piece;
        at += piece;
    }
    ok = ok && WinHttpReceiveResponse(request, nullptr);
    std::string answer;
    // Zero available bytes mark the end of the reply. The string is enlarged for each block and
    // then cut to what was really read.
    for (DWORD available = 0; ok && WinHttpQueryDataAvailable(request, &available) && available;) {
        const size_t at = answer.size();
        answer.resize(at + available);
        DWORD read = 0;
        ok = WinHttpReadData(request, answer.data() + at, available, &read) != FALSE;
        answer.resize(at + read);
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The endpoint's result is judged by the text of the reply, and rfind from position 0 tests
    // only its start.
    ok = ok && answer.rfind("200,", 0) == 0;
    // Failures above go through ok and never return early, so the handles are closed on each path,
    // the request before its parents.
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connect);
    WinHttpCloseHandle(session);
    return ok;
}

// Seconds of the connection's upload of the file from a memory stream; false when it failed.
bool OursPost(Rpc::Connection &connection, const std::wstring &token, const std::string &file, double &seconds)
{
    IStream *stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    stream->Write(file.data(), static_cast<ULONG>(file.size()), &written);
    LARGE_INTEGER zero{};
    // Writing left the position at the end; the upload has to begin with the first byte.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Gives the call a writable buffer of its own, so the caller's token cannot change between
    // runs.
    std::wstring tokenCopy = token;
    wchar_t url[] = L"/service/upload?fmt=raw";
    void *answer = nullptr;
    int answerSize = 0;
    const auto start = Clock::now();
    int sent = 0;
    // After an exception sent is still 0, so the function reports failure but goes on to release
    // the stream.
    try {
        sent = connection.DoPutSynchronous(tokenCopy.data(), stream, static_cast<unsigned>(file.size()), url, nullptr,
                                           &answer, &answerSize, L"ZipTransferBench", __LINE__);
    } catch (const Rpc::RpcException &e) {
        std::printf("%ls %lu: %ls\n", e.ExcepType(), e.ExcepNum(), e.ExcepText());
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The size is tested before memcmp, so no more is compared than the answer holds.
    const bool ok = sent == 1 && answer && answerSize > 4 && memcmp(answer, "200,", 4) == 0;
    // The answer belongs to the caller; deleting a null pointer does nothing.
    delete[] static_cast<char *>(answer);
    stream->Release();
    return ok;
}

// Seeds the account, signs in and then compares the two ways of uploading, best of three each.
// Returns 1 when a step fails, 2 when the connection is too slow and 0 otherwise.
int UploadRun()
{
    Test::ServerScript script;
    const Test::TestServer &server = script.Server();
    Test::TestServer::Reply seeded = server.Control(
        L"POST", L"/seed", "{\"accounts\": [{\"name\": \"rpc-user@korvex.test\", \"password\": \"rpc-user-secret\"}]}");
    if (seeded.status != 200) {
        std::printf("the test server cannot be seeded\n");
        return 1;
    }
    Rpc::Connection connection(L"bench", server.Host().c_str(), server.Port(), FALSE, 1, nullptr, FALSE);
    // SignIn uses the connection before it has a session, since the token that the session must
    // hold comes from that very request.
    BenchSession session(server.Host(), SignIn(connection));
    connection.SetSession(&session);
    const std::string file = MailText(50 * kMB, 7);
    const std::string boundary = "--B-00=_0123456789abcdefghij";
    // Built once, outside the timed part, so the raw POST is not charged for assembling its body.
    const std::string body = MultipartBody(boundary, file);
    // The raw POST writes pieces of the connection's own write size ("MaxWriteSize"): what is
    // measured is the connection's work, not WinHTTP's cost per write. Writes of 1 MiB are shown
    // beside it for comparison.
    const DWORD writeSize = connection.GetMaxWriteSize();
    double best = 1e9;
    double bestRaw = 1e9;
    double bestLargeWrites = 1e9;
    for (int run = 0; run < 3; ++run) {
        double ours = 0;
        double raw = 0;
        double largeWrites = 0;
        if (!OursPost(connection, session.AuthToken(), file, ours)) {
            std::printf("the upload failed\n");
            return 1;
        }
        if (!RawPost(server, session.AuthToken(), boundary, body, writeSize, raw) ||
            !RawPost(server, session.AuthToken(), boundary, body, kMB, largeWrites)) {
            std::printf("the raw POST failed\n");
            return 1;
        }
        best = std::min(best, ours);
        bestRaw = std::min(bestRaw, raw);
        bestLargeWrites = std::min(bestLargeWrites, largeWrites);
    }
    // Compares only with the POST that uses the connection's write size. The time for 1 MB writes
    // is printed but does not affect the result.
    const double ratio = best / bestRaw;
    std::printf("upload 50 MB: connection %.2f s, raw POST in %lu KB writes %.2f s, ratio %.2f (limit 1.3) %s; "
                "raw POST in 1 MB writes %.2f s\n",
                best, static_cast<unsigned long>(writeSize / kKB), bestRaw, ratio, ratio <= 1.3 ? "ok" : "SLOW",
                bestLargeWrites);
    return ratio <= 1.3 ? 0 : 2;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // With --zip the upload is left out, and the rest runs without a server.
    const bool zipOnly = argc > 1 && wcscmp(argv[1], L"--zip") == 0;
    int result = 0;
    try {
        SIZE_T fewer = 0;
        SIZE_T more = 0;
        // The results are combined as bits: 1 for a failure, 2 for too slow, 4 for memory that
        // grows. A slow reader whose memory also grows therefore exits with 6.
        result |= ZipRun(1000, 2 * kKB, 2.0, &fewer);
        result |= ZipRun(10000, 2 * kKB, 2.0, &more);
        // Only growth counts; a lower peak with 10,000 entries is fine. With 3.0 MB at 1,000
        // entries, up to 4.0 MB pass.
        const bool flat = more <= fewer + kMB;
        std::printf("peak private bytes 1,000 entries %.1f MB, 10,000 entries %.1f MB (at most 1 MB apart) %s\n",
                    fewer / double(kMB), more / double(kMB), flat ? "ok" : "GROWS");
        result |= flat ? 0 : 4;
        // The limit is tighter than for small entries because the fixed cost of an entry is spread
        // over 20 MB here and over only 2 KB there.
        result |= ZipRun(3, 20 * kMB, 1.3);
        if (!zipOnly) {
            result |= UploadRun();
        }
    } catch (const std::exception &e) {
        std::printf("failed: %s\n", e.what());
        // Replaces the bits gathered so far, as an aborted run has no complete verdict.
        result = 1;
    }
    CoUninitialize();
    return result;
}

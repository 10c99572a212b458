#include "Sync/SyncAnswer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Com/ComRefCounted.h"
#include "Logging/CLogBlock.h"
#include "Rpc/Connection.h"
#include "Rpc/Dom.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Request.h"
#include "Rpc/Response.h"
#include "Rpc/TempFileStream.h"
#include "Rpc/WinHttpException.h"
#include "Sync/SynchronizerLog.h"
#include "Xml/MsxmlGuids.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\SyncAnswer.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }

constexpr ULONG kReadPiece = 64u << 10;
// A fault is small: more than this is not read into a document.
constexpr ULONG kMaxFaultBytes = 1u << 20;
constexpr DWORD kHttpOk = 200;

// The seek of a read-only stream of size bytes whose position is at: a target past the end stops
// at the end.
HRESULT SeekWithin(LARGE_INTEGER move, DWORD origin, ULONGLONG size, ULONGLONG &at, ULARGE_INTEGER *position)
{
    const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                          : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(at)
                                                      : static_cast<LONGLONG>(size);
    const LONGLONG target = base + move.QuadPart;
    if (target < 0 || origin > STREAM_SEEK_END) {
        return STG_E_INVALIDFUNCTION;
    }
    at = std::min<ULONGLONG>(static_cast<ULONGLONG>(target), size);
    if (position) {
        position->QuadPart = at;
    }
    return S_OK;
}

// A read-only stream over the bytes an answer keeps in memory.
class MemoryAnswerStream : public ReadOnlyStream {
public:
    explicit MemoryAnswerStream(const std::vector<char> &bytes) : m_bytes(bytes) {}

    HRESULT STDMETHODCALLTYPE Read(void *buffer, ULONG count, ULONG *read) override
    {
        const size_t left = m_bytes.size() - m_at;
        const ULONG n = static_cast<ULONG>(std::min<size_t>(left, count));
        if (n) {
            memcpy(buffer, m_bytes.data() + m_at, n);
        }
        m_at += n;
        if (read) {
            *read = n;
        }
        return n < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) override
    {
        ULONGLONG at = m_at;
        const HRESULT hr = SeekWithin(move, origin, m_bytes.size(), at, position);
        m_at = static_cast<size_t>(at);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG *stat, DWORD) override
    {
        if (!stat) {
            return E_POINTER;
        }
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_bytes.size();
        return S_OK;
    }

private:
    const std::vector<char> &m_bytes;
    size_t m_at = 0;
};

// A read-only window over another stream: the prefix bytes, then length bytes from offset. Each
// window keeps its own position and seeks the source before every read, so windows over one
// source may be read one after the other.
class WindowStream : public ReadOnlyStream {
public:
    WindowStream(IStream *source, ULONGLONG offset, ULONGLONG length, const std::string &prefix)
        : m_source(source), m_offset(offset), m_length(length), m_prefix(prefix)
    {
        m_source->AddRef();
    }
    HRESULT STDMETHODCALLTYPE Read(void *buffer, ULONG count, ULONG *read) override
    {
        ULONG done = 0;
        char *to = static_cast<char *>(buffer);
        const ULONGLONG total = m_prefix.size() + m_length;
        if (m_at < m_prefix.size() && count > 0) {
            const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(m_prefix.size() - m_at, count));
            memcpy(to, m_prefix.data() + m_at, n);
            m_at += n;
            done += n;
        }
        if (done < count && m_at < total) {
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(m_offset + (m_at - m_prefix.size()));
            HRESULT hr = m_source->Seek(at, STREAM_SEEK_SET, nullptr);
            const ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(total - m_at, count - done));
            ULONG got = 0;
            if (SUCCEEDED(hr)) {
                hr = m_source->Read(to + done, want, &got);
            }
            if (FAILED(hr)) {
                if (read) {
                    *read = done;
                }
                return hr;
            }
            m_at += got;
            done += got;
        }
        if (read) {
            *read = done;
        }
        return done < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) override
    {
        return SeekWithin(move, origin, m_prefix.size() + m_length, m_at, position);
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG *stat, DWORD) override
    {
        if (!stat) {
            return E_POINTER;
        }
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_prefix.size() + m_length;
        return S_OK;
    }

protected:
    ~WindowStream() override { m_source->Release(); }

private:
    IStream *m_source;
    ULONGLONG m_offset;
    ULONGLONG m_length;
    std::string m_prefix;
    ULONGLONG m_at = 0;
};

// Keeps the reader's first error text.
class ErrorCollector : public Util::ComRefCounted<ISAXErrorHandler> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (!out) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_ISAXErrorHandler) {
            *out = static_cast<ISAXErrorHandler *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE error(ISAXLocator *locator, const wchar_t *message, HRESULT code) override
    {
        Keep(locator, message, code);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE fatalError(ISAXLocator *locator, const wchar_t *message, HRESULT code) override
    {
        Keep(locator, message, code);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ignorableWarning(ISAXLocator *, const wchar_t *, HRESULT) override { return S_OK; }

    std::wstring text;

private:
    void Keep(ISAXLocator *locator, const wchar_t *message, HRESULT code)
    {
        if (!text.empty()) {
            return;
        }
        int line = 0;
        int column = 0;
        if (locator) {
            locator->getLineNumber(&line);
            locator->getColumnNumber(&column);
        }
        wchar_t where[64];
        swprintf(where, 64, L" (line %d, column %d, 0x%08X)", line, column, static_cast<unsigned>(code));
        text = std::wstring(message ? message : L"parse error") + where;
    }
};

// The answer's bytes as text, for a small fault answer.
std::wstring Utf8Text(const std::string &bytes)
{
    if (bytes.empty()) {
        return std::wstring();
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    }
    return text;
}

struct ResponseDeleter {
    void operator()(Rpc::Response *response) const { Rpc::Response::Manager::DeleteResponse(response); }
};

}  // namespace

SyncAnswer::SyncAnswer(ULONG memoryBound) : m_memoryBound(memoryBound) {}

SyncAnswer::~SyncAnswer() = default;

void SyncAnswer::Clear()
{
    m_memory.clear();
    m_memory.shrink_to_fit();
    m_file.Reset();
    m_source.Reset();
    m_sourceOffset = 0;
    m_sourcePrefix.clear();
    m_size = 0;
    m_prolog.Clear();
    m_parseError.clear();
}

HRESULT SyncAnswer::Append(const void *bytes, ULONG count)
{
    if (count == 0) {
        return S_OK;
    }
    const char *from = static_cast<const char *>(bytes);
    m_prolog.Feed(from, count);
    if (!m_file && m_memory.size() + count <= m_memoryBound) {
        m_memory.insert(m_memory.end(), from, from + count);
        m_size += count;
        return S_OK;
    }
    if (!m_file) {
        HRESULT hr = Rpc::TempFileStream::Open(m_file.Out());
        if (FAILED(hr) || !m_file) {
            return FAILED(hr) ? hr : E_FAIL;
        }
        if (!m_memory.empty()) {
            ULONG written = 0;
            hr = m_file->Write(m_memory.data(), static_cast<ULONG>(m_memory.size()), &written);
            if (FAILED(hr) || written != m_memory.size()) {
                return FAILED(hr) ? hr : STG_E_MEDIUMFULL;
            }
        }
        m_memory.clear();
        m_memory.shrink_to_fit();
    }
    ULONG written = 0;
    const HRESULT hr = m_file->Write(from, count, &written);
    if (FAILED(hr) || written != count) {
        return FAILED(hr) ? hr : STG_E_MEDIUMFULL;
    }
    m_size += count;
    return S_OK;
}

HRESULT SyncAnswer::Spool(ISequentialStream *source)
{
    if (!source) {
        return E_POINTER;
    }
    std::unique_ptr<char[]> piece(new char[kReadPiece]);
    for (;;) {
        ULONG read = 0;
        const HRESULT hr = source->Read(piece.get(), kReadPiece, &read);
        if (FAILED(hr)) {
            return hr;
        }
        const HRESULT kept = Append(piece.get(), read);
        if (FAILED(kept)) {
            return kept;
        }
        if (hr == S_FALSE || read == 0) {
            return S_OK;
        }
    }
}

HRESULT SyncAnswer::Adopt(IStream *source, ULONGLONG offset, ULONGLONG length, const std::string &prefix)
{
    if (!source) {
        return E_POINTER;
    }
    Clear();
    source->AddRef();
    m_source.Attach(source);
    m_sourceOffset = offset;
    m_sourcePrefix = prefix;
    // What a pass reads: the prefix, then the window.
    m_size = prefix.size() + length;
    // The prolog is read from the window as a pass reads it.
    Util::ScopedInterface<IStream> window;
    HRESULT hr = OpenStream(window.Out());
    std::unique_ptr<char[]> piece(new char[kReadPiece]);
    while (SUCCEEDED(hr) && !m_prolog.Done()) {
        ULONG read = 0;
        hr = window->Read(piece.get(), kReadPiece, &read);
        if (FAILED(hr) || read == 0) {
            break;
        }
        m_prolog.Feed(piece.get(), read);
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT SyncAnswer::OpenStream(IStream **stream)
{
    if (!stream) {
        return E_POINTER;
    }
    *stream = nullptr;
    if (m_source) {
        auto *window = new WindowStream(m_source.Get(), m_sourceOffset, m_size - m_sourcePrefix.size(), m_sourcePrefix);
        window->AddRef();
        *stream = window;
        return S_OK;
    }
    if (m_file) {
        LARGE_INTEGER start{};
        const HRESULT hr = m_file->Seek(start, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        m_file->AddRef();
        *stream = m_file.Get();
        return S_OK;
    }
    auto *memory = new MemoryAnswerStream(m_memory);
    memory->AddRef();
    *stream = memory;
    return S_OK;
}

bool SyncAnswer::HasDoctype() const
{
    return m_prolog.HasDoctype();
}

HRESULT SyncAnswer::Parse(ISAXContentHandler *handler, const std::vector<SaxFilter *> &filters)
{
    const wchar_t *function = L"Korvex::Sync::SyncAnswer::Parse";
    m_parseError.clear();
    if (!handler) {
        return E_POINTER;
    }
    if (HasDoctype()) {
        m_parseError = L"the answer declares a document type; refused";
        Error(function, __LINE__)(L"%s", m_parseError.c_str());
        return E_SYNC_ANSWER_DOCTYPE;
    }
    Util::ScopedInterface<ISAXXMLReader> reader;
    HRESULT hr = CreateAnswerReader(reader.Out());
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not create the SAX reader, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // The chain: reader -> first filter -> ... -> handler.
    ISAXContentHandler *next = handler;
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        (*it)->SetNext(next);
        next = *it;
    }
    auto *errors = new ErrorCollector;
    errors->AddRef();
    reader->putErrorHandler(errors);
    hr = reader->putContentHandler(next);
    Util::ScopedInterface<IStream> stream;
    if (SUCCEEDED(hr)) {
        hr = OpenStream(stream.Out());
    }
    if (SUCCEEDED(hr)) {
        VARIANT input;
        VariantInit(&input);
        input.vt = VT_UNKNOWN;
        input.punkVal = stream.Get();
        hr = reader->parse(input);
    }
    reader->putContentHandler(nullptr);
    reader->putErrorHandler(nullptr);
    m_parseError = errors->text;
    errors->Release();
    if (FAILED(hr) && m_parseError.empty()) {
        m_parseError = L"the parse stopped";
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"sync answer parse failed, hr: 0x%x: %s", static_cast<unsigned>(hr),
                                  m_parseError.c_str());
    }
    return hr;
}

HRESULT SyncAnswer::Receive(Rpc::KorvexConnection &connection, Rpc::Request &request, HANDLE stopEvent,
                            SyncAnswer &answer)
{
    const wchar_t *function = L"Korvex::Sync::SyncAnswer::Receive";
    for (int attempt = 0;; ++attempt) {
        answer.Clear();
        Util::ScopedInterface<ISequentialStream> stream;
        connection.SendRequestAsyncKC(request, stopEvent, stream.Out(), function, __LINE__);
        if (!stream) {
            throw Rpc::WinHttpException(Rpc::RpcException::kCannotConnect, FALSE);
        }
        const HRESULT hr = answer.Spool(stream.Get());
        stream.Reset();
        Rpc::Connection *transport = connection.GetConnection();
        if (hr == Rpc::E_SYNC_ABORTED) {
            return hr;
        }
        if (FAILED(hr)) {
            const DWORD error = transport ? transport->GetLastWinHttpErrAsync() : 0;
            Error(function, __LINE__)(L"the answer ended with 0x%x, WinHTTP error %u", static_cast<unsigned>(hr),
                                      static_cast<unsigned>(error));
            throw Rpc::WinHttpException(error ? error : static_cast<DWORD>(ERROR_WINHTTP_CONNECTION_ERROR), FALSE);
        }
        const DWORD status = transport ? transport->GetLastHttpStatusCode() : kHttpOk;
        if (status == kHttpOk) {
            return S_OK;
        }
        // Not a sync answer: a fault (or no SOAP at all), made into its exception as the
        // synchronous exchange makes it.
        std::string bytes;
        Util::ScopedInterface<IStream> body;
        if (answer.Size() <= kMaxFaultBytes && SUCCEEDED(answer.OpenStream(body.Out()))) {
            bytes.resize(static_cast<size_t>(answer.Size()));
            ULONG read = 0;
            body->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
            bytes.resize(read);
        }
        Util::ScopedInterface<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (SUCCEEDED(Rpc::Dom::CreateDocument(document.Out())) && document) {
            BSTR text = SysAllocString(Utf8Text(bytes).c_str());
            document->loadXML(text, &loaded);
            SysFreeString(text);
        }
        if (loaded != VARIANT_TRUE) {
            throw Rpc::WinHttpException(ERROR_WINHTTP_INVALID_SERVER_RESPONSE, FALSE);
        }
        std::unique_ptr<Rpc::Response, ResponseDeleter> response(Rpc::Response::Manager::NewResponse(document.Get()));
        // An authentication fault renews the session's token once and sends again.
        if (Rpc::KorvexConnection::CheckForErrorAndReAuthIfReqd(response.get(), attempt > 0, connection.GetSession()) &&
            attempt == 0) {
            continue;
        }
        return S_OK;
    }
}

}  // namespace Korvex::Sync

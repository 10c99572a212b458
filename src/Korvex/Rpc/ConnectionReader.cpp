// Connection::ReadResponseSynchronous: the answer of the open request, held in memory up to 1 MB
// and spilled to a temporary file stream beyond, with LF turned into CR LF where asked, logged and
// traced with its secrets masked, and counted for progress.
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Diagnostics/ErrorText.h"
#include "KorvexTrace.h"
#include "Rpc/Connection.h"
#include "Rpc/CrLfConverter.h"
#include "Rpc/PieceMasker.h"
#include "Rpc/TempFileStream.h"
#include "Rpc/WinHttpException.h"
#include "ScopedInterface.h"
#include "Settings/TestMode.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ConnectionReader.cpp";
const wchar_t kSelf[] = L"Korvex::Rpc::Connection::ReadResponseSynchronous";

namespace LogBits = Util::LogBits;

constexpr DWORD kFirstBufferWithoutLength = 131072;
constexpr DWORD kGrownBuffer = 524288;
// Of each spilled piece the log shows this much.
constexpr size_t kSpilledPieceLog = 1000;

// A Content-Length of decimal digits that fits 32 bits.
bool ParseContentLength(const std::wstring &text, DWORD &value)
{
    if (text.empty() || text.size() > 10) {
        return false;
    }
    unsigned long long parsed = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return false;
        }
        parsed = parsed * 10 + static_cast<unsigned>(c - L'0');
    }
    if (parsed > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<DWORD>(parsed);
    return true;
}

bool HasBareLineFeed(const char *bytes, DWORD n)
{
    for (DWORD i = 0; i < n; ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
            return true;
        }
    }
    return false;
}

// The bytes held between reads: at most kMaxInMemoryAnswer, two zero bytes to spare.
class AnswerBuffer {
public:
    bool Reserve(DWORD capacity)
    {
        std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<size_t>(capacity) + 2]);
        if (!grown) {
            return false;
        }
        if (m_held) {
            memcpy(grown.get(), m_data.get(), m_held);
        }
        m_data = std::move(grown);
        m_capacity = capacity;
        return true;
    }
    char *Data() const { return m_data.get(); }
    DWORD Held() const { return m_held; }
    DWORD Capacity() const { return m_capacity; }
    DWORD Room() const { return m_capacity - m_held; }
    void Add(DWORD n) { m_held += n; }
    void Empty() { m_held = 0; }
    void Terminate()
    {
        m_data[m_held] = '\0';
        m_data[m_held + 1] = '\0';
    }
    char *Release()
    {
        m_held = 0;
        m_capacity = 0;
        return m_data.release();
    }

private:
    std::unique_ptr<char[]> m_data;
    DWORD m_held = 0;
    DWORD m_capacity = 0;
};

}  // namespace

bool Connection::ReadResponseSynchronous(char **answer, DWORD *length, IStream **spill, bool *spilled, bool lfToCrLf,
                                         bool logBody)
{
    LogStart(false);
    std::wstring headers;
    if (GenerateHeadersBuffer(FALSE, headers)) {
        LogAllHeaders(headers);
        TraceAllHeaders(headers, false);
    }

    std::wstring lengthText;
    DWORD lengthError = 0;
    DWORD contentLength = 0;
    bool hasLength = QueryHeader(WINHTTP_QUERY_CONTENT_LENGTH, nullptr, lengthText, nullptr, &lengthError);
    if (hasLength && !ParseContentLength(lengthText, contentLength)) {
        hasLength = false;
        lengthError = ERROR_INVALID_DATA;  // a length that is no number counts as none
    }
    unsigned long long first = kFirstBufferWithoutLength;
    if (hasLength) {
        KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(L"Content-length in http response header: %s",
                                                             lengthText.c_str());
        first = static_cast<unsigned long long>(contentLength) + 256;
        ReportProgress(0, contentLength);
    } else {
        KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(L"WinHttpQueryHeaders(CONTENT_LENGTH) returned %s",
                                                             WinHTTPErrorToString(lengthError));
    }
    ProgTaskNewXferStarting(contentLength);

    AnswerBuffer buffer;
    if (!buffer.Reserve(static_cast<DWORD>(first < kMaxInMemoryAnswer ? first : kMaxInMemoryAnswer))) {
        KVX_RPC_ERROR(kSelf)(L"pResponseBuffer is NULL. Out of memory!!");
        LogEnd(false);
        return false;
    }

    const bool logPieces = ShouldLogHttp();
    const bool tracePieces = ShouldTrace();
    PieceMasker traceMasker(HttpSecrets::Copy::Trace, HidesDeviceId());
    PieceMasker logMasker(HttpSecrets::Copy::Log, HidesDeviceId());
    CrLfConverter converter;
    std::vector<char> converted;
    Util::ScopedInterface<IStream> stream;
    DWORD rawTotal = 0;
    DWORD convertedTotal = 0;
    ULONG piece = 0;

    // One piece of a spilled answer: masked into the log and the trace, converted, written.
    auto spillPiece = [&](const char *data, DWORD n, bool last) -> bool {
        if (logPieces && (piece == 0 || logBody)) {
            std::string shown = logMasker.Feed(data, n);
            if (last) {
                shown += logMasker.Finish();
            }
            const bool cut = shown.size() > kSpilledPieceLog;
            LogMaskedBody(cut ? shown.substr(0, kSpilledPieceLog) : shown, cut);
        }
        if (tracePieces) {
            std::string traced = traceMasker.Feed(data, n);
            if (last) {
                traced += traceMasker.Finish();
            }
            TraceMaskedBody(traced, false, piece);
        }
        ++piece;
        const char *out = data;
        size_t outLength = n;
        if (lfToCrLf) {
            converted.resize(CrLfConverter::MaxOutput(n));
            outLength = converter.Convert(data, n, converted.data());
            out = converted.data();
        }
        ULONG written = 0;
        HRESULT hr = stream->Write(out, static_cast<ULONG>(outLength), &written);
        if (FAILED(hr) || written != outLength) {
            KVX_RPC_ERROR(kSelf)(L"failed to write to FileStream: %x", static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
            return false;
        }
        convertedTotal += static_cast<DWORD>(outLength);
        ProgTaskXferData(rawTotal);
        ReportProgress(rawTotal, convertedTotal);
        return true;
    };

    for (;;) {
        if (Util::IsTesting(L"ThrottleWinHTTPReads")) {
            Sleep(500);
        }
        DWORD available = 0;
        if (!WrapWinHttpQueryDataAvailable(&available, kSelf, __LINE__)) {
            const DWORD error = GetLastError();
            LogEnd(false);
            throw WinHttpException(error, FALSE);
        }
        if (available == 0) {
            break;
        }
        if (static_cast<unsigned long long>(buffer.Held()) + available > kMaxInMemoryAnswer && buffer.Held() > 0) {
            if (!stream) {
                KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(L"Max in-mem size %d exceeded -> switching to file",
                                                                     static_cast<int>(kMaxInMemoryAnswer));
                HRESULT hr = TempFileStream::Open(&stream.m_pHeld);
                if (FAILED(hr) || !stream) {
                    KVX_RPC_ERROR(kSelf)(L"failed to OpenStreamOnFile call: %x", static_cast<unsigned>(hr));
                    LogEnd(false);
                    return false;
                }
            }
            if (!spillPiece(buffer.Data(), buffer.Held(), false)) {
                LogEnd(false);
                return false;
            }
            buffer.Empty();
        }
        if (buffer.Capacity() < kMaxInMemoryAnswer &&
            static_cast<unsigned long long>(buffer.Held()) + available > buffer.Capacity()) {
            const DWORD grown = buffer.Held() + available <= kGrownBuffer ? kGrownBuffer : kMaxInMemoryAnswer;
            if (!buffer.Reserve(grown)) {
                KVX_RPC_ERROR(kSelf)(L"pNewResponseBuffer is NULL. Out of memory!!");
                LogEnd(false);
                return false;
            }
        }
        DWORD read = 0;
        const DWORD want = available < buffer.Room() ? available : buffer.Room();
        if (!WrapWinHttpReadData(buffer.Data() + buffer.Held(), want, &read, kSelf, __LINE__)) {
            const DWORD error = GetLastError();
            LogEnd(false);
            throw WinHttpException(error, FALSE);
        }
        if (read == 0) {
            break;
        }
        buffer.Add(read);
        rawTotal += read;
        KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::Detailed)(L"%d bytes this buffer. (%d total)", static_cast<int>(read),
                                                              static_cast<int>(rawTotal));
        ProgTaskXferData(rawTotal);
    }

    buffer.Terminate();
    std::unique_ptr<char[]> kept;
    DWORD keptLength = 0;
    if (stream) {
        if (!spillPiece(buffer.Data(), buffer.Held(), true)) {
            LogEnd(false);
            return false;
        }
        HRESULT hr = stream->Commit(STGC_DEFAULT);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(kSelf)(L"failed to commit the FileStream: %x", static_cast<unsigned>(hr));
            LogEnd(false);
            return false;
        }
        keptLength = convertedTotal;
    } else {
        if (logBody) {
            LogBody(buffer.Data(), buffer.Held(), true);
        }
        TraceBody(buffer.Data(), buffer.Held(), false, 0);
        keptLength = buffer.Held();
        if (lfToCrLf && HasBareLineFeed(buffer.Data(), buffer.Held())) {
            kept.reset(new (std::nothrow) char[CrLfConverter::MaxOutput(buffer.Held())]);
            if (!kept) {
                KVX_RPC_ERROR(kSelf)(L"pNewResponseBuffer is NULL. Out of memory!!");
                LogEnd(false);
                return false;
            }
            keptLength = static_cast<DWORD>(converter.Convert(buffer.Data(), buffer.Held(), kept.get()));
            kept[keptLength] = '\0';
            kept[keptLength + 1] = '\0';
        } else {
            kept.reset(buffer.Release());
        }
        convertedTotal = keptLength;
    }

    KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(L"Total bytes read from wire this response: %d",
                                                         static_cast<int>(rawTotal));
    ProgTaskXferData(rawTotal);
    ReportProgress(rawTotal, convertedTotal);
    if (hasLength && contentLength != rawTotal) {
        KVX_RPC_WARNING(kSelf)(L"ContentLength (%d) does not match bytes read from wire (%d)!",
                               static_cast<int>(contentLength), static_cast<int>(rawTotal));
        if (rawTotal < contentLength) {
            // The connection ended inside the body: what came is not the answer.
            AnalyzeErrQueryDataAvailable(ERROR_WINHTTP_CONNECTION_ERROR, kSelf, __LINE__);
            LogEnd(false);
            throw WinHttpException(ERROR_WINHTTP_CONNECTION_ERROR, FALSE);
        }
    }
    LogEnd(false);
    *length = keptLength;
    *spilled = stream.Get() != nullptr;
    *spill = nullptr;
    *answer = nullptr;
    if (stream) {
        *spill = stream.Get();
        stream.m_pHeld = nullptr;
    } else {
        *answer = kept.release();
    }
    return true;
}

}  // namespace Korvex::Rpc

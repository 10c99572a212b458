#include "Convert/MimeStreamEdits.h"

#include <cstring>

#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Rpc/TempFileStream.h"
#include "ScopedInterface.h"

namespace Korvex::Mail::MimeStreamEdits {

namespace {

using Util::ScopedInterface;

const wchar_t kSource[] = L"Convert/MimeStreamEdits";

constexpr ULONG kChunk = 4096;
constexpr ULONGLONG kMemoryLimit = 1000001;

HRESULT SeekTo(IStream *stream, ULONGLONG offset)
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    return stream->Seek(at, STREAM_SEEK_SET, nullptr);
}

HRESULT CopyBytes(IStream *from, IStream *to, ULONGLONG count)
{
    if (count == 0) {
        return S_OK;
    }
    ULARGE_INTEGER bytes{};
    bytes.QuadPart = count;
    ULARGE_INTEGER read{}, written{};
    HRESULT hr = from->CopyTo(to, bytes, &read, &written);
    if (SUCCEEDED(hr) && (read.QuadPart != count || written.QuadPart != count)) {
        hr = STG_E_READFAULT;
    }
    return hr;
}

}  // namespace

bool ReadHeaderBlock(IStream *stream, std::string &headers, const wchar_t *function)
{
    headers.clear();
    if (FAILED(SeekTo(stream, 0))) {
        return false;
    }
    const size_t limit = Mapi::GetMaxMimeBufferSize();
    char chunk[kChunk];
    for (;;) {
        ULONG read = 0;
        if (FAILED(stream->Read(chunk, kChunk, &read))) {
            return false;
        }
        const size_t searchFrom = headers.size() > 3 ? headers.size() - 3 : 0;
        headers.append(chunk, read);
        size_t end = headers.find("\r\n\r\n", searchFrom);
        size_t blank = 4;
        const size_t lf = headers.find("\n\n", searchFrom);
        if (lf != std::string::npos && (end == std::string::npos || lf < end)) {
            end = lf;
            blank = 2;
        }
        // A text that begins with its blank line has no headers.
        if (headers.compare(0, 2, "\r\n") == 0) {
            end = 0;
            blank = 2;
        } else if (!headers.empty() && headers[0] == '\n') {
            end = 0;
            blank = 1;
        }
        if (end != std::string::npos && end + blank <= limit) {
            headers.resize(end + blank);
            return true;
        }
        if (end != std::string::npos || headers.size() > limit) {
            KVX_RPC_WARNING(function)(L"MIME header block is larger than %u bytes, not repaired",
                                      static_cast<unsigned>(limit));
            return false;
        }
        if (read == 0) {
            return true;
        }
    }
}

HRESULT ReadAll(IStream *stream, ULONG size, std::string &text)
{
    text.assign(size, '\0');
    HRESULT hr = SeekTo(stream, 0);
    ULONG total = 0;
    while (SUCCEEDED(hr) && total < size) {
        ULONG read = 0;
        hr = stream->Read(text.data() + total, size - total, &read);
        if (read == 0) {
            break;
        }
        total += read;
    }
    text.resize(total);
    return hr;
}

HRESULT InsertAt(IStream *stream, ULONGLONG offset, const std::string &text)
{
    STATSTG stat{};
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        return hr;
    }
    const ULONGLONG oldSize = stat.cbSize.QuadPart;
    if (oldSize > 0xFFFFFFFFULL || offset > oldSize) {
        return S_FALSE;
    }
    ScopedInterface<IStream> scratch;
    hr = oldSize < kMemoryLimit ? CreateStreamOnHGlobal(nullptr, TRUE, scratch.Out()) : Rpc::TempFileStream::Open(scratch.Out());
    if (FAILED(hr)) {
        return hr;
    }
    ULARGE_INTEGER newSize{};
    newSize.QuadPart = oldSize + text.size();
    if (FAILED(hr = scratch->SetSize(newSize)) || FAILED(hr = SeekTo(stream, 0)) ||
        FAILED(hr = CopyBytes(stream, scratch.Get(), offset)) ||
        FAILED(hr = scratch->Write(text.data(), static_cast<ULONG>(text.size()), nullptr)) ||
        FAILED(hr = CopyBytes(stream, scratch.Get(), oldSize - offset)) || FAILED(hr = SeekTo(stream, 0)) ||
        FAILED(hr = SeekTo(scratch.Get(), 0))) {
        return hr;
    }
    hr = CopyBytes(scratch.Get(), stream, newSize.QuadPart);
    if (SUCCEEDED(hr)) {
        stream->SetSize(newSize);
    }
    return hr;
}

HRESULT Rewrite(IStream *stream, const std::string &text)
{
    HRESULT hr = SeekTo(stream, 0);
    if (SUCCEEDED(hr)) {
        hr = stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
    }
    if (SUCCEEDED(hr)) {
        ULARGE_INTEGER size{};
        size.QuadPart = text.size();
        stream->SetSize(size);
    }
    const HRESULT seek = SeekTo(stream, 0);
    return FAILED(hr) ? hr : seek;
}

}  // namespace Korvex::Mail::MimeStreamEdits

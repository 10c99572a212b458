#include "MimeOut.h"

#include "common/HResultError.h"
#include "mimepp/Base64Encoder.h"
#include "mimepp/QuotedPrintableEncoder.h"

#include <climits>

namespace KvxConvSess {

namespace {

constexpr size_t kLineBytes = 57;

}  // namespace

void MimeOut::Write(const char *data, size_t length)
{
    while (length > 0) {
        const ULONG n = length > (1u << 30) ? (1u << 30) : static_cast<ULONG>(length);
        ULONG written = 0;
        KvxPlatform::HResultError::Check(m_stream->Write(data, n, &written));
        if (written == 0) {
            KvxPlatform::HResultError::Check(STG_E_MEDIUMFULL);
        }
        data += written;
        length -= written;
    }
}

void MimeOut::Base64(const std::string &bytes)
{
    const mimepp::Base64Encoder encoder;
    for (size_t at = 0; at < bytes.size(); at += kSliceBytes) {
        const size_t n = bytes.size() - at < kSliceBytes ? bytes.size() - at : kSliceBytes;
        const mimepp::String encoded = encoder.encode(mimepp::String(bytes.data() + at, n));
        Write(encoded.data(), encoded.length());
    }
}

bool MimeOut::Base64From(IStream *source)
{
    const mimepp::Base64Encoder encoder;
    std::string slice(kSliceBytes, '\0');
    size_t filled = 0;
    bool ok = true;
    for (;;) {
        ULONG read = 0;
        const HRESULT hr = source->Read(&slice[filled], static_cast<ULONG>(kSliceBytes - filled), &read);
        if (FAILED(hr)) {
            ok = false;
            read = 0;
        }
        filled += read;
        const bool last = read == 0;
        // Whole lines only until the end, so that the lines of every slice join up.
        const size_t take = last ? filled : filled / kLineBytes * kLineBytes;
        if (take > 0 && (last || filled == kSliceBytes)) {
            const mimepp::String encoded = encoder.encode(mimepp::String(slice.data(), take));
            Write(encoded.data(), encoded.length());
            slice.erase(0, take);
            slice.resize(kSliceBytes);
            filled -= take;
        }
        if (last) {
            return ok;
        }
    }
}

bool MimeOut::CopyFrom(IStream *source)
{
    std::string slice(kSliceBytes, '\0');
    for (;;) {
        ULONG read = 0;
        if (FAILED(source->Read(slice.data(), static_cast<ULONG>(slice.size()), &read))) {
            return false;
        }
        if (read == 0) {
            return true;
        }
        Write(slice.data(), read);
    }
}

std::string MimeOut::Base64Text(const std::string &bytes)
{
    mimepp::Base64Encoder encoder;
    encoder.setMaxLineLen(0);
    encoder.setSuppressFinalNewline(true);
    const mimepp::String encoded = encoder.encode(mimepp::String(bytes.data(), bytes.size()));
    return std::string(encoded.data(), encoded.length());
}

void MimeOut::QuotedPrintable(const std::string &bytes)
{
    const mimepp::String encoded = mimepp::QuotedPrintableEncoder().encode(mimepp::String(bytes.data(), bytes.size()));
    Write(encoded.data(), encoded.length());
}

}  // namespace KvxConvSess

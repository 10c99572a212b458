#include "TransferDecoder.h"

#include "mimepp/Base64Decoder.h"
#include "mimepp/QuotedPrintableDecoder.h"

namespace KvxConvSess {

namespace {

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void DecodeBase64(const mimepp::String &body, const TransferDecoder::Sink &sink, size_t sliceBytes)
{
    const mimepp::Base64Decoder decoder;
    const size_t n = body.length();
    size_t start = 0;
    while (start < n) {
        // A slice ends after a whole number of groups of four characters; the first "=" ends the
        // data, as it does for the whole text.
        size_t end = start;
        size_t count = 0;
        bool padded = false;
        while (end < n && !(count >= sliceBytes && count % 4 == 0)) {
            const char c = body[end++];
            if (c == '=') {
                padded = true;
                break;
            }
            if (IsBase64Char(c)) {
                ++count;
            }
        }
        const mimepp::String bytes = decoder.decode(body.substr(start, end - start));
        if (!bytes.empty()) {
            sink(bytes.data(), bytes.length());
        }
        if (padded) {
            return;
        }
        start = end;
    }
}

void DecodeQuotedPrintable(const mimepp::String &body, const TransferDecoder::Sink &sink, size_t sliceBytes)
{
    const mimepp::QuotedPrintableDecoder decoder;
    const size_t n = body.length();
    size_t start = 0;
    while (start < n) {
        // Slices end at line ends: escapes, soft breaks and trailing blanks belong to one line.
        size_t end = start + sliceBytes < n ? body.find('\n', start + sliceBytes) : mimepp::String::npos;
        end = end == mimepp::String::npos ? n : end + 1;
        const mimepp::String bytes = decoder.decode(body.substr(start, end - start));
        if (!bytes.empty()) {
            sink(bytes.data(), bytes.length());
        }
        start = end;
    }
}

}  // namespace

bool TransferDecoder::CanDecode(Encoding encoding)
{
    return encoding != mimepp::TransferEncodingType::kUnknown;
}

void TransferDecoder::Decode(const mimepp::String &body, Encoding encoding, const Sink &sink, size_t sliceBytes)
{
    sliceBytes = sliceBytes < 4 ? 4 : sliceBytes;
    switch (encoding) {
    case mimepp::TransferEncodingType::kBase64:
        DecodeBase64(body, sink, sliceBytes);
        return;
    case mimepp::TransferEncodingType::kQuotedPrintable:
        DecodeQuotedPrintable(body, sink, sliceBytes);
        return;
    default:
        for (size_t at = 0; at < body.length(); at += sliceBytes) {
            const size_t length = body.length() - at < sliceBytes ? body.length() - at : sliceBytes;
            sink(body.data() + at, length);
        }
        return;
    }
}

std::string TransferDecoder::Decode(const mimepp::String &body, Encoding encoding)
{
    std::string out;
    Decode(body, encoding, [&](const char *data, size_t length) { out.append(data, length); });
    return out;
}

}  // namespace KvxConvSess

// The MIME text as it is written into the caller's stream: plain text, and bodies encoded on the
// way (base64 a slice at a time, so that a large attachment is never held twice).
#pragma once

#include <windows.h>
#include <objidl.h>

#include <string>

namespace KvxConvSess {

class MimeOut {
public:
    explicit MimeOut(IStream *stream) : m_stream(stream) {}

    // Failures of the stream are thrown as HResultError.
    void Write(const std::string &text) { Write(text.data(), text.size()); }
    void Write(const char *data, size_t length);
    void Base64(const std::string &bytes);
    // The stream's bytes from its current position, in base64; false when a read failed (what
    // was read is written, and the encoding stays well formed).
    bool Base64From(IStream *source);
    // The stream's bytes as they are; false when a read failed.
    bool CopyFrom(IStream *source);
    void QuotedPrintable(const std::string &bytes);
    // The bytes in base64 on one line, without a line break (for header values).
    static std::string Base64Text(const std::string &bytes);

    // Bytes read at a time from a source stream: whole base64 lines of 57 bytes.
    static constexpr size_t kSliceBytes = 57 * 18396;

private:
    IStream *m_stream;  // borrowed
};

}  // namespace KvxConvSess

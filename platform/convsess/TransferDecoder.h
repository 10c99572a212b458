// The bytes of a body under its Content-Transfer-Encoding, whole or a slice at a time.
#pragma once

#include "mimepp/String.h"
#include "mimepp/TransferEncodingType.h"

#include <functional>
#include <string>

namespace KvxConvSess {

class TransferDecoder {
public:
    using Encoding = mimepp::TransferEncodingType::EncodingEnum;
    using Sink = std::function<void(const char *data, size_t length)>;

    // 7bit, 8bit, binary, quoted-printable, base64 and none; an unknown name cannot be decoded.
    static bool CanDecode(Encoding encoding);
    // Hands the decoded bytes to sink in slices of about sliceBytes, each decoded exactly as the
    // whole text would be (base64 groups and quoted-printable lines are never cut).
    static void Decode(const mimepp::String &body, Encoding encoding, const Sink &sink,
                       size_t sliceBytes = kSliceBytes);
    static std::string Decode(const mimepp::String &body, Encoding encoding);

    static constexpr size_t kSliceBytes = 1 << 20;
};

}  // namespace KvxConvSess

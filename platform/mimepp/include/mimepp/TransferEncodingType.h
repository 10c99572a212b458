// The body of a Content-Transfer-Encoding field.
#pragma once

#include "mimepp/FieldBody.h"

namespace mimepp {

class MIMEPP_API TransferEncodingType : public FieldBody {
public:
    enum EncodingEnum : int {
        kNull = 0,  // no value
        kUnknown = 1,
        k7Bit = 2,
        k8Bit = 3,
        kQuotedPrintable = 4,
        kBase64 = 5,
        kBinary = 6,
    };

    TransferEncodingType();
    TransferEncodingType(const TransferEncodingType &other);
    ~TransferEncodingType() override;
    std::unique_ptr<FieldBody> clone() const override;

    // Read from the text each time (case-insensitive, comments ignored).
    EncodingEnum asEnum() const;
    // Sets the text to the encoding's name ("7bit", "quoted-printable", "base64", ...).
    void fromEnum(EncodingEnum encoding);
};

}  // namespace mimepp

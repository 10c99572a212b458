// The body of a Content-Disposition field: inline or attachment, and parameters.
#pragma once

#include "mimepp/ParameterizedBody.h"

namespace mimepp {

class MIMEPP_API DispositionType : public ParameterizedBody {
public:
    enum DispositionEnum : int {
        kNull = 0,  // no value
        kUnknown = 1,
        kInline = 2,
        kAttachment = 3,
    };

    DispositionType();
    DispositionType(const DispositionType &other);
    ~DispositionType() override;
    std::unique_ptr<FieldBody> clone() const override;

    const String &type() const { return m_type; }
    void setType(const String &type);
    DispositionEnum asEnum() const;
    void fromEnum(DispositionEnum disposition);

    // The "filename" parameter.
    String filename() const;
    void setFilename(const String &filename, const String &charset = String());

    void parse() override;
    void assemble() override;

private:
    String m_type;
};

}  // namespace mimepp

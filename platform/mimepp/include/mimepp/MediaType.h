// The body of a Content-Type field: type, subtype and parameters.
#pragma once

#include "mimepp/ParameterizedBody.h"

namespace mimepp {

class MIMEPP_API MediaType : public ParameterizedBody {
public:
    enum TypeEnum : int {
        kNull = 0,  // no type
        kUnknown = 1,
        kText = 2,
        kImage = 3,
        kAudio = 4,
        kVideo = 5,
        kApplication = 6,
        kMessage = 7,
        kMultipart = 8,
        kModel = 9,
        kFont = 10,
    };

    MediaType();
    MediaType(const MediaType &other);
    ~MediaType() override;
    std::unique_ptr<FieldBody> clone() const override;

    const String &type() const { return m_type; }
    void setType(const String &type);
    const String &subtype() const { return m_subtype; }
    void setSubtype(const String &subtype);
    TypeEnum typeAsEnum() const;

    // The "name" parameter.
    String name() const;
    void setName(const String &name, const String &charset = String());
    // The "boundary" parameter of a multipart type.
    String boundary() const;
    void setBoundary(const String &boundary);
    // Sets a new boundary that no other call of this process gives.
    void createBoundary();

    void parse() override;
    // A type left empty is written as text/plain.
    void assemble() override;

private:
    String m_type;
    String m_subtype;
};

}  // namespace mimepp

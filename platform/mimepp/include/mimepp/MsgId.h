// The body of a Message-ID or Content-ID field: "<local@domain>".
#pragma once

#include "mimepp/FieldBody.h"

namespace mimepp {

class MIMEPP_API MsgId : public FieldBody {
public:
    MsgId();
    MsgId(const MsgId &other);
    ~MsgId() override;
    std::unique_ptr<FieldBody> clone() const override;

    // The parts around the last "@" inside the angle brackets (the whole id when there is no
    // "@"); an id written without brackets is read up to the first white space.
    const String &localPart() const { return m_localPart; }
    void setLocalPart(const String &localPart);
    const String &domain() const { return m_domain; }
    void setDomain(const String &domain);

    void parse() override;
    void assemble() override;

private:
    String m_localPart;
    String m_domain;
};

}  // namespace mimepp

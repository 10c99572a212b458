// One mailbox: an optional display name and the address local-part@domain.
#pragma once

#include "mimepp/Address.h"

namespace mimepp {

class MIMEPP_API Mailbox : public Address {
public:
    Mailbox();
    Mailbox(const Mailbox &other);
    ~Mailbox() override;
    std::unique_ptr<FieldBody> clone() const override;
    bool isGroup() const override { return false; }

    // The display name as written (quotes removed, encoded words kept); for an address written
    // the obsolete way, "addr (Name)", the comment.
    const String &displayName() const { return m_displayName; }
    // The display name with its encoded words decoded, in UTF-8.
    String displayNameUtf8() const;
    // Written as it is when plain ASCII (quoted when it needs quotes), else as UTF-8 encoded words.
    void setDisplayNameUtf8(const String &name);
    const String &localPart() const { return m_localPart; }
    void setLocalPart(const String &localPart);
    const String &domain() const { return m_domain; }
    void setDomain(const String &domain);
    // An obsolete source route ("@a,@b"), kept when present.
    const String &route() const { return m_route; }

    void parse() override;
    void assemble() override;

private:
    String m_displayName;
    String m_localPart;
    String m_domain;
    String m_route;
};

}  // namespace mimepp

// A named group of mailboxes: "name: a, b;".
#pragma once

#include "mimepp/Address.h"
#include "mimepp/MailboxList.h"

namespace mimepp {

class MIMEPP_API Group : public Address {
public:
    Group();
    Group(const Group &other);
    ~Group() override;
    std::unique_ptr<FieldBody> clone() const override;
    bool isGroup() const override { return true; }

    const String &groupName() const { return m_groupName; }
    String groupNameUtf8() const;
    void setGroupNameUtf8(const String &name);
    MailboxList &mailboxList() { return m_mailboxList; }
    const MailboxList &mailboxList() const { return m_mailboxList; }

    void parse() override;
    void assemble() override;

private:
    String m_groupName;
    MailboxList m_mailboxList;
};

}  // namespace mimepp

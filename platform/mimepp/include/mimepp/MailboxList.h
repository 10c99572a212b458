// A list of mailboxes (From, or any text of addresses read as mailboxes).
#pragma once

#include <memory>
#include <vector>

#include "mimepp/FieldBody.h"
#include "mimepp/Mailbox.h"

namespace mimepp {

// The members of groups in the text are read as mailboxes of the list.
class MIMEPP_API MailboxList : public FieldBody {
public:
    MailboxList();
    MailboxList(const MailboxList &other);
    ~MailboxList() override;
    std::unique_ptr<FieldBody> clone() const override;

    size_t numMailboxes() const { return m_mailboxes.size(); }
    // index < numMailboxes()
    Mailbox &mailboxAt(size_t index) { return *m_mailboxes[index]; }
    const Mailbox &mailboxAt(size_t index) const { return *m_mailboxes[index]; }
    void addMailbox(std::unique_ptr<Mailbox> mailbox);
    std::unique_ptr<Mailbox> removeMailboxAt(size_t index);

    void parse() override;
    // The mailboxes joined by ", " (unchanged ones as they were written).
    void assemble() override;

private:
    std::vector<std::unique_ptr<Mailbox>> m_mailboxes;
};

}  // namespace mimepp

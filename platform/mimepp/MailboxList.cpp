// Mailbox lists.
#include "mimepp/MailboxList.h"

#include "AddressParser.h"

namespace mimepp {

// Keeps the mailboxes of a list as owned children in text order. Parsing flattens groups, so their
// members stand in the list like any other mailbox, and assembling joins the mailbox texts with
// commas and folds the result. Adding or removing a mailbox marks the list, and an unmarked list
// keeps its text.
MailboxList::MailboxList() = default;

// Copies each mailbox, so the two lists share none, and makes this list the parent of the copies.
MailboxList::MailboxList(const MailboxList &other) : FieldBody(other)
{
    for (const auto &m : other.m_mailboxes) {
        m_mailboxes.push_back(std::make_unique<Mailbox>(*m));
        m_mailboxes.back()->setParent(this);
    }
}

MailboxList::~MailboxList() = default;

std::unique_ptr<FieldBody> MailboxList::clone() const
{
    return std::make_unique<MailboxList>(*this);
}

void MailboxList::addMailbox(std::unique_ptr<Mailbox> mailbox)
{
    if (!mailbox) {
        return;
    }
    mailbox->setParent(this);
    m_mailboxes.push_back(std::move(mailbox));
    setModified();
}

// The caller becomes the owner, and the cleared parent cuts the mailbox off from this list. A bad
// index gives null without a change mark.
std::unique_ptr<Mailbox> MailboxList::removeMailboxAt(size_t index)
{
    if (index >= m_mailboxes.size()) {
        return nullptr;
    }
    std::unique_ptr<Mailbox> m = std::move(m_mailboxes[index]);
    m_mailboxes.erase(m_mailboxes.begin() + static_cast<std::ptrdiff_t>(index));
    m->setParent(nullptr);
    setModified();
    return m;
}

void MailboxList::parse()
{
    m_mailboxes.clear();
    auto add = [this](const AddressParser::Mailbox &parsed) {
        auto m = std::make_unique<Mailbox>();
        m->setParent(this);
        // The child gets its own slice of the text and that slice's start as offset, so its
        // absolute position can be computed. The mailbox then parses the slice itself.
        loadChild(*m, m_string.substr(parsed.start, parsed.end - parsed.start), parsed.start);
        m->parse();
        m_mailboxes.push_back(std::move(m));
    };
    for (const AddressParser::Address &a : AddressParser::Parse(m_string)) {
        if (a.isGroup) {
            for (const AddressParser::Mailbox &member : a.members) {
                add(member);
            }
        } else {
            add(a.mailbox);
        }
    }
    markParsed();
}

void MailboxList::assemble()
{
    if (!m_isModified) {
        return;
    }
    String text;
    for (auto &m : m_mailboxes) {
        m->assemble();
        // Depends on the text so far, so no comma comes before the first mailbox text.
        if (!text.empty()) {
            text.append(", ");
        }
        text.append(m->getString());
    }
    m_string = fold(text);
    markParsed();
}

}  // namespace mimepp

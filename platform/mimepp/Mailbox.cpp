// Mailboxes.
#include "mimepp/Mailbox.h"

#include "AddressParser.h"
#include "mimepp/Charset.h"
#include "HeaderText.h"

namespace mimepp {

// Holds one address as display name, local part, domain and route. Parsing fills these parts from
// the address parser, and assembling writes them back with or without angle brackets. The display
// name is kept in its header form, and the two UTF-8 methods convert on the way out and in.
// Setters only mark the change; the text follows with the next assemble.
Mailbox::Mailbox() = default;
Mailbox::Mailbox(const Mailbox &other) = default;
Mailbox::~Mailbox() = default;

std::unique_ptr<FieldBody> Mailbox::clone() const
{
    return std::make_unique<Mailbox>(*this);
}

String Mailbox::displayNameUtf8() const
{
    return HeaderText::DecodeToUtf8(m_displayName);
}

void Mailbox::setDisplayNameUtf8(const String &name)
{
    // An ASCII name is stored as given; any other is stored as encoded words, which
    // displayNameUtf8 turns back.
    m_displayName = Charset::IsAscii(name) ? name : HeaderText::EncodeUtf8Words(name);
    setModified();
}

void Mailbox::setLocalPart(const String &localPart)
{
    m_localPart = localPart;
    setModified();
}

void Mailbox::setDomain(const String &domain)
{
    m_domain = domain;
    setModified();
}

void Mailbox::parse()
{
    m_displayName.clear();
    m_localPart.clear();
    m_domain.clear();
    m_route.clear();
    std::vector<AddressParser::Address> list = AddressParser::Parse(m_string);
    for (const AddressParser::Address &a : list) {
        // The first usable address wins. A group stands for its first member, and an empty group
        // is passed over. If nothing is found, all parts stay empty.
        const AddressParser::Mailbox *m = a.isGroup ? (a.members.empty() ? nullptr : &a.members[0]) : &a.mailbox;
        if (m) {
            m_displayName = m->displayName;
            m_localPart = m->localPart;
            m_domain = m->domain;
            m_route = m->route;
            break;
        }
    }
    markParsed();
}

void Mailbox::assemble()
{
    if (!m_isModified) {
        return;
    }
    String address = AddressParser::FormatLocalPart(m_localPart);
    if (!m_domain.empty()) {
        address.append("@").append(m_domain);
    }
    String phrase = AddressParser::FormatPhrase(m_displayName);
    if (phrase.empty() && m_route.empty()) {
        m_string = address;
    } else {
        String text = phrase;
        if (!text.empty()) {
            text += ' ';
        }
        text.append("<");
        if (!m_route.empty()) {
            text.append(m_route).append(":");
        }
        text.append(address).append(">");
        m_string = text;
    }
    markParsed();
}

}  // namespace mimepp

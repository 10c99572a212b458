// Groups of mailboxes.
#include "mimepp/Group.h"

#include "AddressParser.h"
#include "mimepp/Charset.h"
#include "HeaderText.h"

namespace mimepp {

Group::Group()
{
    m_mailboxList.setParent(this);
}

Group::Group(const Group &other)
    : Address(other), m_groupName(other.m_groupName), m_mailboxList(other.m_mailboxList)
{
    m_mailboxList.setParent(this);
}

Group::~Group() = default;

std::unique_ptr<FieldBody> Group::clone() const
{
    return std::make_unique<Group>(*this);
}

String Group::groupNameUtf8() const
{
    return HeaderText::DecodeToUtf8(m_groupName);
}

void Group::setGroupNameUtf8(const String &name)
{
    m_groupName = Charset::IsAscii(name) ? name : HeaderText::EncodeUtf8Words(name);
    setModified();
}

void Group::parse()
{
    m_groupName.clear();
    size_t from = m_string.length();
    size_t to = m_string.length();
    for (const AddressParser::Address &a : AddressParser::Parse(m_string)) {
        if (a.isGroup) {
            m_groupName = a.groupName;
            from = a.membersStart;
            to = a.membersEnd < from ? from : a.membersEnd;
            break;
        }
    }
    loadChild(m_mailboxList, m_string.substr(from, to - from), from);
    m_mailboxList.parse();
    markParsed();
}

void Group::assemble()
{
    if (!m_isModified) {
        return;
    }
    m_mailboxList.assemble();
    String text = AddressParser::FormatPhrase(m_groupName);
    text.append(":");
    if (!m_mailboxList.getString().empty()) {
        text.append(" ").append(m_mailboxList.getString());
    }
    text.append(";");
    m_string = text;
    markParsed();
}

}  // namespace mimepp

// Message and content identifiers.
#include "mimepp/MsgId.h"

#include "Lexer.h"

namespace mimepp {

// Splits an identifier into the parts around its "@" and writes it back in angle brackets. Parsing
// also takes an identifier without brackets, and after a change the assembled text has them in
// either case.
MsgId::MsgId() = default;
MsgId::MsgId(const MsgId &other) = default;
MsgId::~MsgId() = default;

std::unique_ptr<FieldBody> MsgId::clone() const
{
    return std::make_unique<MsgId>(*this);
}

void MsgId::setLocalPart(const String &localPart)
{
    m_localPart = localPart;
    setModified();
}

void MsgId::setDomain(const String &domain)
{
    m_domain = domain;
    setModified();
}

void MsgId::parse()
{
    const String &s = m_string;
    size_t pos = 0;
    Lexer::SkipCfws(s, pos);
    String id;
    if (pos < s.length() && s[pos] == '<') {
        size_t close = s.find('>', pos + 1);
        // Without a closing bracket the identifier runs to the end of the text.
        size_t end = close == String::npos ? s.length() : close;
        id = Lexer::Unfold(s.substr(pos + 1, end - pos - 1));
    } else {
        size_t start = pos;
        // A bare identifier ends at white space or at a comment.
        while (pos < s.length() && !Lexer::IsFws(s[pos]) && s[pos] != '(') {
            ++pos;
        }
        id = s.substr(start, pos - start);
    }
    // Splits at the last "@": "a@b@c" gives "a@b" and "c". Without one, everything is the local
    // part.
    size_t at = id.rfind('@');
    if (at == String::npos) {
        m_localPart = id;
        m_domain.clear();
    } else {
        m_localPart = id.substr(0, at);
        m_domain = id.substr(at + 1);
    }
    markParsed();
}

void MsgId::assemble()
{
    if (!m_isModified) {
        return;
    }
    m_string = "<" + m_localPart + (m_domain.empty() ? String() : "@" + m_domain) + ">";
    markParsed();
}

}  // namespace mimepp

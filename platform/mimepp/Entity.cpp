// Entities: splitting the header block from the body and joining them again.
#include "mimepp/Entity.h"

#include "Lexer.h"

namespace mimepp {

namespace {

bool IsBlankLineAt(const String &s, size_t pos)
{
    return pos < s.length() &&
           (s[pos] == '\n' || (s[pos] == '\r' && (pos + 1 == s.length() || s[pos + 1] == '\n')));
}

// Whether a body written right after the header block, without a blank line, would be read as
// part of the header block or lose its first line break.
bool NeedsSeparator(const String &body, bool hasHeaders)
{
    if (body.empty()) {
        return false;
    }
    if (IsBlankLineAt(body, 0) || (hasHeaders && Lexer::IsWsp(body[0]))) {
        return true;
    }
    size_t end = Lexer::LineEnd(body, 0);
    return Lexer::IsFieldLine(body.data(), end);
}

}  // namespace

Entity::Entity() : m_separator("\r\n")
{
    m_headers.setParent(this);
    m_body.setParent(this);
}

Entity::Entity(const Entity &other)
    : MessageComponent(other), m_headers(other.m_headers), m_body(other.m_body),
      m_separator(other.m_separator)
{
    m_headers.setParent(this);
    m_body.setParent(this);
    placeChild(m_body, other.m_body.offset());
}

Entity::~Entity() = default;

int Entity::depth() const
{
    int d = 0;
    for (const MessageComponent *p = m_parent; p; p = p->parent()) {
        if (dynamic_cast<const Entity *>(p)) {
            ++d;
        }
    }
    return d;
}

String Entity::lineBreak() const
{
    if (!m_separator.empty()) {
        return m_separator;
    }
    const String &h = m_headers.getString();
    size_t lf = h.find('\n');
    if (lf != String::npos) {
        return lf > 0 && h[lf - 1] == '\r' ? String("\r\n") : String("\n");
    }
    return "\r\n";
}

void Entity::parse()
{
    getString();
    // The body takes the text in place: its bytes are not copied.
    String s = std::move(m_string);
    releaseText();
    const size_t n = s.length();
    size_t pos = 0;
    bool inField = false;
    size_t separatorEnd = String::npos;
    while (pos < n) {
        size_t end = Lexer::LineEnd(s, pos);
        if (IsBlankLineAt(s, pos)) {
            separatorEnd = end;
            break;
        }
        if (inField && Lexer::IsWsp(s[pos])) {
            pos = end;
            continue;
        }
        if (!Lexer::IsFieldLine(s.data() + pos, end - pos) && !(pos == 0 && Lexer::IsEnvelopeLine(s))) {
            break;
        }
        inField = true;
        pos = end;
    }
    loadChild(m_headers, s.substr(0, pos), 0);
    m_headers.parse();
    size_t bodyStart = separatorEnd == String::npos ? pos : separatorEnd;
    m_separator = s.substr(pos, bodyStart - pos);
    s.erase(0, bodyStart);
    loadChild(m_body, std::move(s), bodyStart);
    m_body.parse();
    markParsed();
}

String Entity::joinText() const
{
    const String &headers = m_headers.getString();
    const String &body = m_body.getString();
    String text;
    text.reserve(headers.length() + m_separator.length() + body.length());
    text.append(headers).append(m_separator).append(body);
    return text;
}

void Entity::assemble()
{
    if (!m_isModified) {
        return;
    }
    // The body first: a multipart body may give the headers a boundary.
    m_body.assemble();
    m_headers.assemble();
    const String &body = m_body.getString();
    if (m_separator.empty() && NeedsSeparator(body, !m_headers.getString().empty())) {
        m_separator = lineBreak();
    }
    const String &headers = m_headers.getString();
    if (!headers.empty() && headers[headers.length() - 1] != '\n' &&
        (!m_separator.empty() || !body.empty())) {
        m_headers.terminateLastField();
    }
    String text;
    text.reserve(m_headers.getString().length() + m_separator.length() + body.length());
    text.append(m_headers.getString()).append(m_separator);
    placeChild(m_body, text.length());
    text.append(body);
    placeChild(m_headers, 0);
    setText(std::move(text));
    markParsed();
}

}  // namespace mimepp

// Header fields and the table of typed bodies by field name.
#include "mimepp/Field.h"

#include "Lexer.h"
#include "mimepp/AddressList.h"
#include "mimepp/DateTime.h"
#include "mimepp/DispositionType.h"
#include "mimepp/Mailbox.h"
#include "mimepp/MailboxList.h"
#include "mimepp/MediaType.h"
#include "mimepp/MsgId.h"
#include "mimepp/Stamp.h"
#include "mimepp/Text.h"
#include "mimepp/TransferEncodingType.h"

namespace mimepp {

namespace {

using BodyMaker = std::unique_ptr<FieldBody> (*)();

template <typename T>
std::unique_ptr<FieldBody> Make()
{
    return std::make_unique<T>();
}

struct FieldKind {
    const char *name;
    BodyMaker make;
};

const FieldKind kFieldKinds[] = {
    {"content-type", &Make<MediaType>},
    {"content-transfer-encoding", &Make<TransferEncodingType>},
    {"content-disposition", &Make<DispositionType>},
    {"content-id", &Make<MsgId>},
    {"message-id", &Make<MsgId>},
    {"resent-message-id", &Make<MsgId>},
    {"date", &Make<DateTime>},
    {"resent-date", &Make<DateTime>},
    {"received", &Make<Stamp>},
    {"from", &Make<MailboxList>},
    {"resent-from", &Make<MailboxList>},
    {"sender", &Make<Mailbox>},
    {"resent-sender", &Make<Mailbox>},
    {"to", &Make<AddressList>},
    {"cc", &Make<AddressList>},
    {"bcc", &Make<AddressList>},
    {"reply-to", &Make<AddressList>},
    {"resent-to", &Make<AddressList>},
    {"resent-cc", &Make<AddressList>},
    {"resent-bcc", &Make<AddressList>},
};

BodyMaker MakerFor(const String &name)
{
    for (const FieldKind &k : kFieldKinds) {
        if (Strcasecmp(name, k.name) == 0) {
            return k.make;
        }
    }
    return &Make<Text>;
}

// Keeps folds (one line break before a space or tab); any other line break becomes a fold and
// line breaks at the end go away.
String Sanitize(const String &body)
{
    size_t i = 0;
    const size_t n = body.length();
    while (i < n && body[i] != '\r' && body[i] != '\n') {
        ++i;
    }
    if (i == n) {
        return body;
    }
    String out;
    out.reserve(n + 8);
    out.append(body.data(), i);
    while (i < n) {
        char c = body[i];
        if (c != '\r' && c != '\n') {
            out += c;
            ++i;
            continue;
        }
        size_t run = i;
        while (i < n && (body[i] == '\r' || body[i] == '\n')) {
            ++i;
        }
        if (i == n) {
            break;
        }
        String breaks = body.substr(run, i - run);
        bool fold = Lexer::IsWsp(body[i]);
        if (fold && (breaks == "\r\n" || breaks == "\n")) {
            out.append(breaks);
        } else {
            out.append("\r\n", 2);
            if (!fold) {
                out += ' ';
            }
        }
    }
    return out;
}

}  // namespace

Field::Field() : m_lineBreak("\r\n"), m_renamed(true), m_body(std::make_unique<Text>())
{
    m_body->setParent(this);
    m_isModified = true;
}

Field::Field(const String &name)
    : m_name(name), m_lineBreak("\r\n"), m_renamed(true), m_body(MakerFor(name)())
{
    m_body->setParent(this);
    m_isModified = true;
}

Field::Field(const String &name, const String &bodyText) : Field(name)
{
    loadChild(*m_body, bodyText, 0);
    m_body->parse();
    m_isModified = true;
}

Field::Field(const Field &other)
    : MessageComponent(other), m_name(other.m_name), m_prefix(other.m_prefix),
      m_lineBreak(other.m_lineBreak), m_parsedBody(other.m_parsedBody), m_renamed(other.m_renamed),
      m_body(other.m_body->clone())
{
    m_body->setParent(this);
}

Field::~Field() = default;

std::unique_ptr<Field> Field::clone() const
{
    return std::make_unique<Field>(*this);
}

void Field::setFieldName(const String &name)
{
    if (name == m_name) {
        setModified();
        return;
    }
    BodyMaker maker = MakerFor(name);
    if (maker != MakerFor(m_name)) {
        std::unique_ptr<FieldBody> body = maker();
        body->setParent(this);
        loadChild(*body, m_body->getString(), 0);
        body->parse();
        m_body = std::move(body);
    }
    m_name = name;
    m_renamed = true;
    setModified();
}

void Field::setFieldBody(std::unique_ptr<FieldBody> body)
{
    if (!body) {
        body = MakerFor(m_name)();
    }
    m_body = std::move(body);
    m_body->setParent(this);
    setModified();
}

void Field::parse()
{
    const String &s = m_string;
    size_t end = s.length() - Lexer::BreakLength(s, 0, s.length());
    m_lineBreak = s.substr(end);
    // An mbox envelope line holds colons in its time but is no "name: body" field.
    size_t colon = offset() == 0 && Lexer::IsEnvelopeLine(s) ? String::npos : s.find(':');
    size_t bodyStart = end;
    size_t nameEnd = end;
    if (colon != String::npos && colon < end) {
        nameEnd = colon;
        bodyStart = colon + 1;
        while (bodyStart < end && Lexer::IsFws(s[bodyStart])) {
            ++bodyStart;
        }
    }
    while (nameEnd > 0 && Lexer::IsFws(s[nameEnd - 1])) {
        --nameEnd;
    }
    m_name = s.substr(0, nameEnd);
    m_prefix = s.substr(0, bodyStart);
    m_renamed = false;
    m_body = MakerFor(m_name)();
    m_body->setParent(this);
    m_parsedBody = s.substr(bodyStart, end - bodyStart);
    loadChild(*m_body, m_parsedBody, bodyStart);
    m_body->parse();
    markParsed();
}

void Field::assemble()
{
    if (!m_isModified) {
        return;
    }
    m_body->assemble();
    const String &text = m_body->getString();
    String body = text == m_parsedBody ? text : Sanitize(text);
    String prefix = m_renamed ? m_name + ": " : m_prefix;
    String field;
    field.reserve(prefix.length() + body.length() + m_lineBreak.length());
    field.append(prefix).append(body).append(m_lineBreak);
    m_string = field;
    markParsed();
}

void Field::ensureLineBreak()
{
    if (m_lineBreak.empty()) {
        m_lineBreak = "\r\n";
        m_string.append("\r\n", 2);
    }
}

}  // namespace mimepp

// Bodies: multipart splitting with exact delimiters, embedded messages, rebuilding.
#include "mimepp/Body.h"

#include "Lexer.h"
#include "mimepp/BodyPart.h"
#include "mimepp/Entity.h"
#include "mimepp/Headers.h"
#include "mimepp/MediaType.h"
#include "mimepp/Message.h"
#include "mimepp/TransferEncodingType.h"

namespace mimepp {

namespace {

constexpr int kMaxDepth = 40;

bool IsIdentityEncoding(const Headers &headers)
{
    const Field *f = headers.findField("Content-Transfer-Encoding");
    const auto *cte = f ? dynamic_cast<const TransferEncodingType *>(&f->fieldBody()) : nullptr;
    if (!cte) {
        return true;
    }
    auto e = cte->asEnum();
    return e == TransferEncodingType::kNull || e == TransferEncodingType::k7Bit ||
           e == TransferEncodingType::k8Bit || e == TransferEncodingType::kBinary;
}

// A part without Content-Type in a multipart/digest is a message/rfc822 (RFC 2046 5.1.5).
bool InDigest(const Entity &part)
{
    const auto *container = dynamic_cast<const Body *>(part.parent());
    const auto *owner = container ? dynamic_cast<const Entity *>(container->parent()) : nullptr;
    const Field *f = owner ? owner->headers().findField("Content-Type") : nullptr;
    const auto *type = f ? dynamic_cast<const MediaType *>(&f->fieldBody()) : nullptr;
    return type && type->typeAsEnum() == MediaType::kMultipart && Strcasecmp(type->subtype(), "digest") == 0;
}

}  // namespace

Body::Body() : m_isMultipart(false), m_closeMissing(false) {}

Body::Body(const Body &other)
    : MessageComponent(other), m_delimiters(other.m_delimiters), m_boundary(other.m_boundary),
      m_lineBreak(other.m_lineBreak), m_preamble(other.m_preamble), m_epilogue(other.m_epilogue),
      m_close(other.m_close), m_isMultipart(other.m_isMultipart), m_closeMissing(other.m_closeMissing)
{
    for (const auto &p : other.m_parts) {
        m_parts.push_back(p->clone());
        m_parts.back()->setParent(this);
        placeChild(*m_parts.back(), p->offset());
    }
    if (other.m_message) {
        m_message = other.m_message->clone();
        m_message->setParent(this);
    }
}

Body::~Body() = default;

Entity *Body::entity() const
{
    return dynamic_cast<Entity *>(m_parent);
}

void Body::clearParts()
{
    m_parts.clear();
    m_delimiters.clear();
    m_message.reset();
    m_boundary.clear();
    m_lineBreak.clear();
    m_preamble.clear();
    m_epilogue.clear();
    m_close.clear();
    m_isMultipart = false;
    m_closeMissing = false;
}

void Body::parse()
{
    getString();
    clearParts();
    Entity *e = entity();
    if (e && e->depth() < kMaxDepth) {
        const Field *f = e->headers().findField("Content-Type");
        const auto *type = f ? dynamic_cast<const MediaType *>(&f->fieldBody()) : nullptr;
        if (type && type->typeAsEnum() == MediaType::kMultipart) {
            String boundary = type->boundary();
            if (!boundary.empty()) {
                parseMultipart(boundary);
                releaseText();
            }
        } else if (((type && type->typeAsEnum() == MediaType::kMessage &&
                     Strcasecmp(type->subtype(), "rfc822") == 0) ||
                    (!f && InDigest(*e))) &&
                   IsIdentityEncoding(e->headers())) {
            m_message = std::make_unique<Message>();
            m_message->setParent(this);
            loadChild(*m_message, std::move(m_string), 0);
            releaseText();
            m_message->parse();
        }
    }
    markParsed();
}

void Body::parseMultipart(const String &boundary)
{
    const String &s = m_string;
    const size_t n = s.length();
    const String dash = "--" + boundary;
    m_isMultipart = true;
    m_boundary = boundary;
    size_t pos = 0;
    size_t consumed = 0;        // end of the last delimiter line
    size_t delimiterStart = 0;  // start of the delimiter lines since the last part
    bool first = true;
    for (;;) {
        size_t i = s.find(dash, pos);
        if (i == String::npos) {
            break;
        }
        pos = i + 1;
        if (i > 0 && s[i - 1] != '\n') {
            continue;
        }
        size_t j = i + dash.length();
        bool close = j + 2 <= n && s[j] == '-' && s[j + 1] == '-';
        if (!close) {
            size_t k = j;
            while (k < n && Lexer::IsWsp(s[k])) {
                ++k;
            }
            bool lineEnds = k == n || s[k] == '\n' || (s[k] == '\r' && (k + 1 == n || s[k + 1] == '\n'));
            if (!lineEnds) {
                continue;
            }
        }
        size_t lineEnd = Lexer::LineEnd(s, i);
        // The line break before a delimiter belongs to the delimiter.
        size_t pre = i;
        if (pre > consumed && s[pre - 1] == '\n') {
            --pre;
            if (pre > consumed && s[pre - 1] == '\r') {
                --pre;
            }
        }
        if (first) {
            m_preamble = s.substr(0, pre);
            size_t breakLen = Lexer::BreakLength(s, i, lineEnd);
            m_lineBreak = breakLen ? s.substr(lineEnd - breakLen, breakLen) : String("\r\n");
            delimiterStart = pre;
        } else if (pre > consumed) {
            m_delimiters.push_back(s.substr(delimiterStart, consumed - delimiterStart));
            auto part = std::make_unique<BodyPart>();
            part->setParent(this);
            loadChild(*part, s.substr(consumed, pre - consumed), consumed);
            part->parse();
            m_parts.push_back(std::move(part));
            delimiterStart = pre;
        }
        // else: nothing between two delimiter lines is no part; the delimiters stay joined.
        if (close) {
            m_close = s.substr(delimiterStart, lineEnd - delimiterStart);
            m_epilogue = s.substr(lineEnd);
            return;
        }
        consumed = lineEnd;
        pos = lineEnd;
        first = false;
    }
    m_closeMissing = true;
    if (first) {
        m_preamble = s;
        return;
    }
    if (consumed == n) {
        // Delimiters and nothing after them: no last part, the delimiters are kept as its close.
        m_close = s.substr(delimiterStart);
        return;
    }
    m_delimiters.push_back(s.substr(delimiterStart, consumed - delimiterStart));
    auto part = std::make_unique<BodyPart>();
    part->setParent(this);
    loadChild(*part, s.substr(consumed), consumed);
    part->parse();
    m_parts.push_back(std::move(part));
}

String Body::boundaryForAssembly()
{
    Entity *e = entity();
    if (!e) {
        if (m_boundary.empty()) {
            MediaType type;
            type.createBoundary();
            m_boundary = type.boundary();
        }
        return m_boundary;
    }
    MediaType &type = e->headers().contentType();
    if (!type.isModified()) {
        type.parse();  // its text may have been set without a parse
    }
    if (type.typeAsEnum() != MediaType::kMultipart) {
        type.setType("multipart");
        type.setSubtype("mixed");
    }
    if (type.boundary().empty()) {
        type.createBoundary();
    }
    return type.boundary();
}

void Body::assemble()
{
    if (!m_isModified) {
        return;
    }
    if (m_message) {
        m_message->assemble();
        setText(m_message->getString());
        placeChild(*m_message, 0);
        markParsed();
        return;
    }
    if (m_parts.empty() && !m_isMultipart) {
        markParsed();
        return;
    }
    String boundary = boundaryForAssembly();
    bool keepRaw = boundary == m_boundary;
    String lineBreak = m_lineBreak.empty() ? String("\r\n") : m_lineBreak;
    String dash = "--" + boundary;

    size_t total = m_preamble.length() + m_epilogue.length() + m_close.length() + 16;
    for (size_t k = 0; k < m_parts.size(); ++k) {
        m_parts[k]->assemble();
        total += m_parts[k]->getString().length() + dash.length() + 4;
    }
    String out;
    out.reserve(total);
    out.append(m_preamble);
    for (size_t k = 0; k < m_parts.size(); ++k) {
        if (keepRaw && k < m_delimiters.size() && !m_delimiters[k].empty()) {
            out.append(m_delimiters[k]);
        } else {
            if (k > 0 || !m_preamble.empty()) {
                out.append(lineBreak);
            }
            out.append(dash).append(lineBreak);
        }
        placeChild(*m_parts[k], out.length());
        out.append(m_parts[k]->getString());
    }
    if (keepRaw && !m_close.empty()) {
        out.append(m_close);
    } else if (!keepRaw || !m_closeMissing) {
        out.append(lineBreak).append(dash).append("--").append(lineBreak);
    }
    out.append(m_epilogue);
    setText(std::move(out));
    markParsed();
}

String Body::joinText() const
{
    if (m_message) {
        return m_message->getString();
    }
    // A multipart as parsed: every delimiter and the close stand as they were read.
    size_t total = m_preamble.length() + m_close.length() + m_epilogue.length();
    for (size_t k = 0; k < m_parts.size(); ++k) {
        total += m_parts[k]->getString().length() + (k < m_delimiters.size() ? m_delimiters[k].length() : 0);
    }
    String out;
    out.reserve(total);
    out.append(m_preamble);
    for (size_t k = 0; k < m_parts.size(); ++k) {
        if (k < m_delimiters.size()) {
            out.append(m_delimiters[k]);
        }
        out.append(m_parts[k]->getString());
    }
    out.append(m_close).append(m_epilogue);
    return out;
}

size_t Body::numBodyParts() const
{
    return m_parts.size();
}

BodyPart &Body::bodyPartAt(size_t index)
{
    return *m_parts[index];
}

const BodyPart &Body::bodyPartAt(size_t index) const
{
    return *m_parts[index];
}

void Body::addBodyPart(std::unique_ptr<BodyPart> part)
{
    if (!part) {
        return;
    }
    getString();
    part->setParent(this);
    m_parts.push_back(std::move(part));
    m_delimiters.resize(m_parts.size());
    setModified();
}

std::unique_ptr<BodyPart> Body::removeBodyPartAt(size_t index)
{
    if (index >= m_parts.size()) {
        return nullptr;
    }
    getString();
    std::unique_ptr<BodyPart> part = std::move(m_parts[index]);
    m_parts.erase(m_parts.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < m_delimiters.size()) {
        bool wasFirstWithoutBreak = index == 0 && m_delimiters[0].length() > 0 && m_delimiters[0][0] == '-';
        m_delimiters.erase(m_delimiters.begin() + static_cast<std::ptrdiff_t>(index));
        if (wasFirstWithoutBreak && !m_delimiters.empty()) {
            m_delimiters[0].clear();  // the new first delimiter starts the body without a break
        }
    }
    part->setParent(nullptr);
    setModified();
    return part;
}

void Body::setPreamble(const String &preamble)
{
    getString();
    m_preamble = preamble;
    setModified();
}

void Body::setEpilogue(const String &epilogue)
{
    getString();
    m_epilogue = epilogue;
    setModified();
}

Message *Body::message()
{
    return m_message.get();
}

const Message *Body::message() const
{
    return m_message.get();
}

void Body::setMessage(std::unique_ptr<Message> message)
{
    getString();
    m_message = std::move(message);
    if (m_message) {
        m_message->setParent(this);
    }
    setModified();
}

}  // namespace mimepp

// Content-Type bodies.
#include "mimepp/MediaType.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "Lexer.h"

namespace mimepp {

namespace {

// Reads a content type into type, subtype and parameters and writes it back. Type names are
// matched against a fixed table to give an enum value, while name and boundary are ordinary
// parameters reached through the shared parameter methods. New boundaries draw on a counter shared
// by the whole process.
struct TypeName {
    const char *name;
    MediaType::TypeEnum code;
};

const TypeName kTypeNames[] = {
    {"text", MediaType::kText},          {"image", MediaType::kImage},
    {"audio", MediaType::kAudio},        {"video", MediaType::kVideo},
    {"application", MediaType::kApplication}, {"message", MediaType::kMessage},
    {"multipart", MediaType::kMultipart}, {"model", MediaType::kModel},
    {"font", MediaType::kFont},
};

// Ends a type or subtype at white space, the slash, the parameter list or a comment.
bool IsTypeEnd(char c)
{
    return Lexer::IsFws(c) || c == '/' || c == ';' || c == '(';
}

// Atomic, so threads that create boundaries at the same time get different serials.
std::atomic<unsigned> g_boundaryCount{0};

}  // namespace

MediaType::MediaType() = default;
MediaType::MediaType(const MediaType &other) = default;
MediaType::~MediaType() = default;

std::unique_ptr<FieldBody> MediaType::clone() const
{
    return std::make_unique<MediaType>(*this);
}

void MediaType::setType(const String &type)
{
    m_type = type;
    setModified();
}

void MediaType::setSubtype(const String &subtype)
{
    m_subtype = subtype;
    setModified();
}

// Distinguishes a missing type (kNull) from one that is not in the table (kUnknown).
MediaType::TypeEnum MediaType::typeAsEnum() const
{
    if (m_type.empty()) {
        return kNull;
    }
    for (const TypeName &t : kTypeNames) {
        if (Strcasecmp(m_type, t.name) == 0) {
            return t.code;
        }
    }
    return kUnknown;
}

String MediaType::name() const
{
    return parameterValue("name");
}

void MediaType::setName(const String &name, const String &charset)
{
    setParameterValue("name", name, charset);
}

String MediaType::boundary() const
{
    return parameterValue("boundary");
}

void MediaType::setBoundary(const String &boundary)
{
    setParameterValue("boundary", boundary, String());
}

// The text has 25 characters: a prefix of 5, then 8, 8 and 4 hex digits from process id, timer and
// serial. Only the low 16 bits of the serial are printed; the high bits are mixed into the timer
// value. Serial 65537 prints 0001 and flips the lowest timer bit.
void MediaType::createBoundary()
{
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    unsigned serial = ++g_boundaryCount;
    char text[64];
    std::snprintf(text, sizeof text, "=_kvx%08lx%08lx%04x", ::GetCurrentProcessId(),
                  static_cast<unsigned long>(counter.LowPart ^ (serial >> 16)), serial & 0xFFFF);
    setBoundary(text);
}

void MediaType::parse()
{
    const String &s = m_string;
    size_t pos = 0;
    // Comments and blanks may stand before the type and on both sides of the slash.
    Lexer::SkipCfws(s, pos);
    size_t start = pos;
    while (pos < s.length() && !IsTypeEnd(s[pos])) {
        ++pos;
    }
    m_type = s.substr(start, pos - start);
    // Cleared here because without a slash nothing below sets it.
    m_subtype.clear();
    Lexer::SkipCfws(s, pos);
    if (pos < s.length() && s[pos] == '/') {
        ++pos;
        Lexer::SkipCfws(s, pos);
        start = pos;
        while (pos < s.length() && !IsTypeEnd(s[pos])) {
            ++pos;
        }
        m_subtype = s.substr(start, pos - start);
    }
    // For "text/plain; charset=x" pos stands at the ";" by now.
    parseParameters(pos);
    markParsed();
}

void MediaType::assemble()
{
    if (!m_isModified) {
        return;
    }
    // Without a type the default is written and the subtype is not looked at.
    String text = m_type.empty() ? String("text/plain") : m_type + "/" + m_subtype;
    text.append(assembleParameters());
    m_string = fold(text);
    markParsed();
}

}  // namespace mimepp

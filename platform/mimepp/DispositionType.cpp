// Content-Disposition bodies.
#include "mimepp/DispositionType.h"

#include "Lexer.h"

namespace mimepp {

namespace {

struct DispositionName {
    const char *name;
    DispositionType::DispositionEnum code;
};

const DispositionName kDispositionNames[] = {
    {"inline", DispositionType::kInline},
    {"attachment", DispositionType::kAttachment},
};

}  // namespace

DispositionType::DispositionType() = default;
DispositionType::DispositionType(const DispositionType &other) = default;
DispositionType::~DispositionType() = default;

std::unique_ptr<FieldBody> DispositionType::clone() const
{
    return std::make_unique<DispositionType>(*this);
}

void DispositionType::setType(const String &type)
{
    m_type = type;
    setModified();
}

DispositionType::DispositionEnum DispositionType::asEnum() const
{
    if (m_type.empty()) {
        return kNull;
    }
    for (const DispositionName &d : kDispositionNames) {
        if (Strcasecmp(m_type, d.name) == 0) {
            return d.code;
        }
    }
    return kUnknown;
}

void DispositionType::fromEnum(DispositionEnum disposition)
{
    for (const DispositionName &d : kDispositionNames) {
        if (d.code == disposition) {
            setType(d.name);
            return;
        }
    }
    setType(String());
}

String DispositionType::filename() const
{
    return parameterValue("filename");
}

void DispositionType::setFilename(const String &filename, const String &charset)
{
    setParameterValue("filename", filename, charset);
}

void DispositionType::parse()
{
    size_t pos = 0;
    Lexer::SkipCfws(m_string, pos);
    size_t start = pos;
    while (pos < m_string.length() && !Lexer::IsFws(m_string[pos]) && m_string[pos] != ';' &&
           m_string[pos] != '(') {
        ++pos;
    }
    m_type = m_string.substr(start, pos - start);
    parseParameters(pos);
    markParsed();
}

void DispositionType::assemble()
{
    if (!m_isModified) {
        return;
    }
    String text = m_type.empty() ? String("attachment") : m_type;
    text.append(assembleParameters());
    m_string = fold(text);
    markParsed();
}

}  // namespace mimepp

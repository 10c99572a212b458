// Plain field bodies and folding of built texts.
#include "mimepp/FieldBody.h"

#include "mimepp/Field.h"

namespace mimepp {

namespace {

constexpr size_t kFoldWidth = 78;

}  // namespace

FieldBody::FieldBody() = default;
FieldBody::FieldBody(const FieldBody &other) = default;
FieldBody::~FieldBody() = default;

void FieldBody::parse()
{
    markParsed();
}

void FieldBody::assemble()
{
    markParsed();
}

std::unique_ptr<FieldBody> FieldBody::clone() const
{
    return std::make_unique<FieldBody>(*this);
}

String FieldBody::fold(const String &text) const
{
    const Field *field = dynamic_cast<const Field *>(m_parent);
    size_t column = field ? field->fieldName().length() + 2 : 0;
    if (column + text.length() <= kFoldWidth) {
        return text;
    }
    String out;
    out.reserve(text.length() + text.length() / 32 + 8);
    size_t pos = 0;
    const size_t n = text.length();
    while (pos < n) {
        // The next word: its leading spaces and the text up to the next space.
        size_t end = pos;
        while (end < n && text[end] == ' ') {
            ++end;
        }
        while (end < n && text[end] != ' ') {
            ++end;
        }
        size_t wordLen = end - pos;
        if (column > 0 && column + wordLen > kFoldWidth && text[pos] == ' ' && !out.empty()) {
            out.append("\r\n", 2);
            column = 0;
        }
        out.append(text.data() + pos, wordLen);
        size_t lf = end;
        while (lf > pos && text[lf - 1] != '\n') {
            --lf;
        }
        column = lf > pos ? end - lf : column + wordLen;
        pos = end;
    }
    return out;
}

}  // namespace mimepp

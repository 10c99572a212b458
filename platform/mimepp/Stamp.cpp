// Received fields.
#include "mimepp/Stamp.h"

namespace mimepp {

// Splits its text at the last semicolon: what follows is the date, held as a child whose parent is
// this object, and what precedes stays as written.
Stamp::Stamp()
{
    m_date.setParent(this);
}

Stamp::Stamp(const Stamp &other) : FieldBody(other), m_date(other.m_date)
{
    m_date.setParent(this);
}

Stamp::~Stamp() = default;

std::unique_ptr<FieldBody> Stamp::clone() const
{
    return std::make_unique<Stamp>(*this);
}

void Stamp::parse()
{
    size_t semi = m_string.rfind(';');
    String dateText = semi == String::npos ? String() : m_string.substr(semi + 1);
    // Without a semicolon the date is empty and placed at the end of the text.
    loadChild(m_date, dateText, semi == String::npos ? m_string.length() : semi + 1);
    m_date.parse();
    markParsed();
}

void Stamp::assemble()
{
    if (!m_isModified) {
        return;
    }
    // The date's text must be current before it is joined to the clauses.
    m_date.assemble();
    size_t semi = m_string.rfind(';');
    String clauses = semi == String::npos ? m_string : m_string.substr(0, semi);
    m_string = clauses + "; " + m_date.getString();
    markParsed();
}

}  // namespace mimepp

/*
 * Holds a value as a list of components, each a list of strings, and joins them with ";" and ","
 * on output. The raw flag applies to the whole value and decides whether ToString escapes the
 * strings or copies them.
 */
#include "Convert/VStructuredValue.h"

#include "Convert/ContentLine.h"

namespace IcalVcard {

VStructuredValue::~VStructuredValue() = default;

void VStructuredValue::SetText(bool raw, std::string_view text)
{
    m_bRaw = raw;
    m_components.clear();
    m_components.emplace_back().emplace_back(text);
}

void VStructuredValue::AddComponent(std::string_view text)
{
    // Builds a component of exactly one string. An empty text is still a string, so the component
    // keeps its ";" in ToString.
    m_components.emplace_back(1, std::string(text));
}

void VStructuredValue::GetText(std::string &text) const
{
    if (m_components.empty() || m_components.front().empty()) {
        text.clear();
    } else {
        text = m_components.front().front();
    }
}

void VStructuredValue::ToString(bool escapeLineBreaks, std::string &text) const
{
    text.clear();
    text.reserve(kMaxLineBytes * m_components.size());
    for (std::size_t position = 0; position < m_components.size(); ++position) {
        const std::vector<std::string> &strings = m_components[position];
        if (strings.empty()) {
            continue;
        }
        // The test uses the index, not what has been written so far, so an empty string in the
        // first place still gives ";Zoe".
        if (position > 0) {
            text += ';';
        }
        for (std::size_t i = 0; i < strings.size(); ++i) {
            if (i > 0) {
                text += ',';
            }
            if (m_bRaw) {
                text += strings[i];
            } else {
                text += escapeLineBreaks ? EscapeText(strings[i]) : EscapeTextKeepLines(strings[i]);
            }
        }
    }
}

}  // namespace IcalVcard

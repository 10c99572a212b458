/*
 * Turns vCard or iCalendar text into a list of properties and back. Parse joins physical lines
 * into one logical line and hands each finished one to VProperty::Parse. ToVCard only supplies a
 * fixed header and trailer to ToText, which lets each property write itself in list order.
 */
#include "Convert/VPropertyList.h"

#include "Convert/ContentLine.h"

namespace IcalVcard {

namespace {

constexpr char kVCardHeader[] = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
constexpr char kVCardTrailer[] = "END:VCARD\r\n";

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

}  // namespace

HRESULT VPropertyList::Parse(std::string_view text)
{
    // The logical line being gathered; an empty one holds no property.
    std::string logical;
    // A logical line is known to be complete only when the next one starts, so this runs at each
    // unindented line and once more after the loop. At the first line nothing is gathered yet,
    // which counts as success.
    auto takeLogical = [&]() {
        if (logical.empty()) {
            return true;
        }
        VProperty property;
        if (FAILED(property.Parse(logical))) {
            return false;
        }
        m_properties.push_back(std::move(property));
        return true;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsLineBreak(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view physical = text.substr(i, end - i);
        i = end;
        // front() needs a non-empty line, and the skip above ensures one. "NOTE:ab", a line break
        // and " c" give "NOTE:abc".
        if (physical.front() == ' ' || physical.front() == '\t') {
            logical.append(physical.substr(1));
            continue;
        }
        if (!takeLogical()) {
            return E_FAIL;
        }
        logical.assign(physical);
    }
    return takeLogical() ? S_OK : E_FAIL;
}

void VPropertyList::ToText(bool escapeLineBreaks, std::string_view header, std::string_view trailer,
                           std::string &text) const
{
    text.clear();
    text.reserve(header.size() + kMaxLineBytes * m_properties.size() + trailer.size());
    text += header;
    std::string line;
    for (const VProperty &property : m_properties) {
        property.ToString(escapeLineBreaks, line);
        text += line;
        text += "\r\n";
    }
    text += trailer;
}

void VPropertyList::ToVCard(bool escapeLineBreaks, std::string &text) const
{
    ToText(escapeLineBreaks, kVCardHeader, kVCardTrailer, text);
}

}  // namespace IcalVcard

#include "Convert/VProperty.h"

#include "Convert/ContentLine.h"

namespace IcalVcard {

VProperty::VProperty(std::string_view name, std::string_view value) : m_name(name)
{
    m_value.SetValue(value);
}

VProperty::VProperty(std::string_view name, std::string_view value, std::string_view bareParameter)
    : VProperty(name, value)
{
    AddParameter(bareParameter, {});
}

void VProperty::AddParameter(std::string_view name, std::string_view value, bool quoted)
{
    m_parameters.emplace_back(name, value, quoted);
}

void VProperty::ToString(bool escapeLineBreaks, std::string &text) const
{
    std::string line;
    line.reserve(kMaxLineBytes);
    line += m_name;
    for (const VParameter &parameter : m_parameters) {
        line += ';';
        line += parameter.Name();
        // A quoted empty value keeps its quotes, so that it reads back the same.
        if (parameter.IsQuoted()) {
            line += "=\"";
            line += parameter.Value();
            line += '"';
        } else if (!parameter.Value().empty()) {
            line += '=';
            line += parameter.Value();
        }
    }
    line += ':';
    std::string value;
    m_value.ToString(escapeLineBreaks, value);
    line += value;
    text = FoldLine(line);
}

HRESULT VProperty::Parse(std::string_view line)
{
    *this = VProperty();
    const std::size_t first = line.find_first_of(";:");
    if (first == std::string_view::npos) {
        return E_FAIL;
    }
    std::size_t cursor = first;
    while (cursor < line.size() && line[cursor] == ';') {
        ParseParameter(line, cursor);
    }
    if (cursor >= line.size()) {
        *this = VProperty();
        return E_FAIL;
    }
    m_name.assign(line.substr(0, first));
    m_value.SetText(true, line.substr(cursor + 1));
    return S_OK;
}

HRESULT VProperty::ParseParameter(std::string_view line, std::size_t &cursor)
{
    if (cursor >= line.size() || line[cursor] != ';') {
        return E_FAIL;
    }
    const std::size_t start = ++cursor;
    bool quoted = false;
    for (; cursor < line.size(); ++cursor) {
        const char c = line[cursor];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ';' || c == ':')) {
            break;
        }
    }
    const std::string_view text = line.substr(start, cursor - start);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        AddParameter(text, {});
        return S_OK;
    }
    std::string_view value = text.substr(equals + 1);
    const bool inQuotes = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    if (inQuotes) {
        value = value.substr(1, value.size() - 2);
    }
    AddParameter(text.substr(0, equals), value, inQuotes);
    return S_OK;
}

}  // namespace IcalVcard

// One parameter of a content line: a name and a value that may be empty, and whether the value
// is written between double quotes. Names and values are written as stored, never escaped.
#pragma once

#include <string>
#include <string_view>

namespace IcalVcard {

class VParameter {
public:
    VParameter() = default;
    VParameter(std::string_view name, std::string_view value, bool quoted = false)
        : m_bQuoted(quoted), m_name(name), m_value(value)
    {
    }

    bool IsQuoted() const { return m_bQuoted; }
    const std::string &Name() const { return m_name; }
    const std::string &Value() const { return m_value; }

private:
    bool m_bQuoted = false;
    std::string m_name;
    std::string m_value;
};

}  // namespace IcalVcard

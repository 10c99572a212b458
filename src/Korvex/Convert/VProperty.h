// One content line: a name, its parameters in the order they were added (duplicates stay) and a
// value. Parsing keeps everything as written: names and parameters are not case-folded and the
// value is stored raw, so a parsed line is written back the same.
//   VProperty attendee;
//   if (SUCCEEDED(attendee.Parse("ATTENDEE;CN=\"Doe; Ann\":mailto:ann@x.test"))) {
//       attendee.AddParameter("RSVP", "TRUE");
//       attendee.ToString(true, line);  // folded, without a line end
//   }
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Convert/VParameter.h"
#include "Convert/VStructuredValue.h"
#include "KvxExports.h"

namespace IcalVcard {

class KVXRPC_API VProperty {
public:
    VProperty() = default;
    // A non-raw single value.
    VProperty(std::string_view name, std::string_view value);
    // The same with a parameter that has a name and no value (written as the name alone).
    VProperty(std::string_view name, std::string_view value, std::string_view bareParameter);

    void AddParameter(std::string_view name, std::string_view value) { AddParameter(name, value, false); }
    void AddParameter(std::string_view name, std::string_view value, bool quoted);

    // The whole line folded (FoldLine), without a line end: the name, ";" and each parameter
    // (name alone when its value is empty and unquoted, else name=value or name="value"), ":" and
    // the value's text.
    void ToString(bool escapeLineBreaks, std::string &text) const;

    // One logical (unfolded) line: the name up to the first ";" or ":", the parameters, and after
    // the ":" that ends them the raw value. E_FAIL for a line without ";" or ":" and for
    // parameters not followed by ":" (the property is then empty).
    HRESULT Parse(std::string_view line);
    // One parameter, with the cursor on the ";" before it; the cursor ends on the ";" or ":" after
    // it (outside double quotes) or at the end of the line. A value in double quotes loses them and
    // is marked quoted.
    HRESULT ParseParameter(std::string_view line, std::size_t &cursor);

    const std::string &Name() const { return m_name; }
    VStructuredValue &Value() { return m_value; }
    const VStructuredValue &Value() const { return m_value; }
    const std::vector<VParameter> &Parameters() const { return m_parameters; }

private:
    std::string m_name;
    VStructuredValue m_value;
    std::vector<VParameter> m_parameters;
};

}  // namespace IcalVcard

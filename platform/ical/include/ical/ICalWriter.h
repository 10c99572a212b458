// Builds iCalendar text one content line at a time: "NAME;PARAM=value:value" with CR LF line ends,
// folded at 75 octets (never inside a UTF-8 sequence).
//   ICalWriter w;
//   w.Begin("VCALENDAR");
//   w.Text("SUMMARY", "Lunch, then talk");           // escaped TEXT value
//   w.Line("ATTENDEE", {{"CN", "Bob"}}, "mailto:bob@example.com");
//   w.End("VCALENDAR");
//   std::string text = w.Str();
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace KvxIcal {

class ICalWriter {
public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    void Begin(const std::string &component) { Line("BEGIN", {}, component); }
    void End(const std::string &component) { Line("END", {}, component); }
    // A property whose value is written as given (URIs, dates, numbers); line breaks and NULs
    // in it are dropped, so no value can start a line of its own.
    void Line(const std::string &name, const Params &params, const std::string &value);
    // A property of type TEXT (UTF-8), escaped.
    void Text(const std::string &name, const std::string &utf8, const Params &params = {});
    const std::string &Str() const { return m_text; }

    // Backslash, comma and semicolon escaped, line breaks (CR LF, CR or LF) as "\n", NUL dropped.
    static std::string EscapeText(const std::string &utf8);
    // A parameter value: quoted when it holds ":", ";" or ","; double quotes and control
    // characters (which a parameter value cannot hold) dropped.
    static std::string ParamValue(const std::string &utf8);
    // The content line folded at 75 octets with CR LF and one blank; ends with CR LF.
    static std::string Fold(const std::string &line);

private:
    std::string m_text;
};

}  // namespace KvxIcal

#include "ical/ICalWriter.h"

namespace KvxIcal {

namespace {

constexpr size_t kLineOctets = 75;

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string WithoutBreaks(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0') {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string ICalWriter::EscapeText(const std::string &utf8)
{
    std::string out;
    out.reserve(utf8.size() + 8);
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        switch (c) {
        case '\\':
        case ',':
        case ';':
            out += '\\';
            out += c;
            break;
        case '\r':
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') {
                ++i;
            }
            out += "\\n";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\0':
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string ICalWriter::ParamValue(const std::string &utf8)
{
    std::string out;
    bool quote = false;
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || u < 0x20 || u == 0x7F) {
            continue;
        }
        quote = quote || c == ':' || c == ';' || c == ',';
        out += c;
    }
    return quote ? "\"" + out + "\"" : out;
}

std::string ICalWriter::Fold(const std::string &line)
{
    std::string out;
    out.reserve(line.size() + line.size() / kLineOctets * 3 + 2);
    size_t at = 0;
    size_t room = kLineOctets;
    while (line.size() - at > room) {
        size_t cut = at + room;
        while (cut > at + 1 && IsContinuation(line[cut])) {
            --cut;
        }
        out.append(line, at, cut - at);
        out += "\r\n ";
        at = cut;
        room = kLineOctets - 1;  // the blank that starts a continuation line counts
    }
    out.append(line, at, std::string::npos);
    out += "\r\n";
    return out;
}

void ICalWriter::Line(const std::string &name, const Params &params, const std::string &value)
{
    std::string line = name;
    for (const auto &[key, paramValue] : params) {
        line += ";" + key + "=" + ParamValue(paramValue);
    }
    line += ":" + WithoutBreaks(value);
    m_text += Fold(line);
}

void ICalWriter::Text(const std::string &name, const std::string &utf8, const Params &params)
{
    Line(name, params, EscapeText(utf8));
}

}  // namespace KvxIcal

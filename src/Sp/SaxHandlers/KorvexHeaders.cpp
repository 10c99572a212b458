#include "SaxHandlers/KorvexHeaders.h"

#include <json/json.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\KorvexHeaders.cpp";

constexpr std::string_view kProductPrefix = "X-Korvex-";
constexpr std::string_view kAntivirusPrefix = "x-antivirus:";
constexpr std::string_view kAntivirus = "x-antivirus: AVG for E-mail";
constexpr std::string_view kIntendedFor = "X-Korvex-Calendar-Intended-For: ";
constexpr std::string_view kShare = "Content-Type: xml/x-korvex-share";
constexpr std::string_view kReturnPath = "Return-Path: ";

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The line's value after the header name, without the line's carriage return.
std::string ValueAfter(std::string_view line, std::string_view name)
{
    std::string_view value = line.substr(name.size());
    if (!value.empty() && value.back() == '\r') {
        value.remove_suffix(1);
    }
    return std::string(value);
}

struct ProductHeader {
    std::string_view name;
    std::string KorvexHeaders::*field;
};

const ProductHeader kProductHeaders[] = {
    {"X-Korvex-Tags: ", &KorvexHeaders::tags},
    {"X-Korvex-Tag-Names: ", &KorvexHeaders::tagNames},
    {"X-Korvex-Conv: ", &KorvexHeaders::conversation},
    {"X-Korvex-Received: ", &KorvexHeaders::received},
    {"X-Korvex-Flags: ", &KorvexHeaders::flags},
};

std::unique_ptr<Json::CharReader> Reader()
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

bool ParseObject(const std::string &meta, Json::Value &root)
{
    std::string errors;
    return Reader()->parse(meta.data(), meta.data() + meta.size(), &root, &errors) && root.isObject();
}

}  // namespace

int ParseSomeKorvexHeaders(const char *head, size_t length, bool primaryStore, bool besEdition, KorvexHeaders &out)
{
    if (!head) {
        return 1;
    }
    const std::string_view text(head, strnlen(head, length));
    if (primaryStore) {
        const size_t at = text.find(kShare);
        if (at != std::string_view::npos) {
            SynchronizerLog::Comment()(L"Found x-korvex-share at %d/%d", static_cast<int>(at),
                                       static_cast<int>(text.size()));
            out.share = true;
        }
    }
    bool seen[std::size(kProductHeaders)] = {};
    bool intendedSeen = false;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        const std::string_view line = text.substr(from, end == std::string_view::npos ? end : end - from);
        if (!out.returnPath && line.find(kReturnPath) != std::string_view::npos) {
            out.returnPath = true;
        }
        // The server's block ends at the first line that is not its own.
        if (!StartsWith(line, kProductPrefix) && !StartsWith(line, kAntivirusPrefix)) {
            break;
        }
        if (StartsWith(line, kAntivirus)) {
            out.antivirus = true;
        } else if (!intendedSeen && StartsWith(line, kIntendedFor)) {
            intendedSeen = true;
            out.intendedFor = ValueAfter(line, kIntendedFor);
        } else {
            for (size_t i = 0; i < std::size(kProductHeaders); ++i) {
                if (!seen[i] && StartsWith(line, kProductHeaders[i].name)) {
                    seen[i] = true;
                    out.*kProductHeaders[i].field = ValueAfter(line, kProductHeaders[i].name);
                    break;
                }
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        from = end + 1;
    }
    if (besEdition && !out.intendedFor.empty()) {
        SynchronizerLog::Error(kSource, L"Korvex::Sync::SaxHandlers::ParseSomeKorvexHeaders", __LINE__)(
            L"found X-Korvex-Calendar-Intended-For in the message header - ignoring this messsage on BES");
        return 0;
    }
    return out.flags.find('x') == std::string::npos ? 1 : 0;
}

std::string JsonTagNamesToHeaderForm(const std::string &names)
{
    std::string out;
    out.reserve(names.size() + 8);
    for (size_t i = 0; i < names.size(); ++i) {
        const char c = names[i];
        if (c == '\\' && i + 1 < names.size() && names[i + 1] == ':') {
            out += ':';
            ++i;
        } else if (c == ':') {
            out += ',';
        } else if (c == ',' || c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

bool GetKorvexHeadersFromJSON(const std::string &meta, KorvexHeaders &out)
{
    Json::Value root;
    if (!ParseObject(meta, root)) {
        SynchronizerLog::Comment()(L"Failed to parse JSON");
        return false;
    }
    for (const std::string &name : root.getMemberNames()) {
        const Json::Value &value = root[name];
        if (name == "FlagStr" && value.isString()) {
            out.flags = value.asString();
        } else if (name == "TagStr" && value.isString()) {
            out.tags = value.asString();
        } else if (name == "date" && value.isInt64()) {
            out.received = std::to_string(value.asLargestInt()) + "000";
        } else if (name == "parent_id" && value.isInt64()) {
            out.conversation = std::to_string(value.asLargestInt());
        } else if (name == "TagNames" && value.isString()) {
            out.tagNames = JsonTagNamesToHeaderForm(value.asString());
        }
    }
    return true;
}

bool JsonMetaId(const std::string &meta, long &id)
{
    Json::Value root;
    if (!ParseObject(meta, root)) {
        return false;
    }
    const Json::Value &value = root["id"];
    if (!value.isInt64()) {
        return false;
    }
    const Json::LargestInt number = value.asLargestInt();
    if (number < std::numeric_limits<long>::min() || number > std::numeric_limits<long>::max()) {
        return false;
    }
    id = static_cast<long>(number);
    return true;
}

}  // namespace Korvex::Sync::SaxHandlers

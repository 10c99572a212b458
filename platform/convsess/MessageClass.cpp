#include "MessageClass.h"

#include "PartHeaders.h"
#include "TransferDecoder.h"

#include "mimepp/BodyPart.h"

#include <cctype>
#include <vector>

namespace KvxConvSess {

namespace {

std::string Lower(std::string text)
{
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Trim(const std::string &text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(start, end - start);
}

// The values of the "name:" lines of a report's fields, in lower case.
std::vector<std::string> FieldValues(const std::string &text, const std::string &name)
{
    std::vector<std::string> values;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = Lower(text.substr(pos, end - pos));
        if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() && line[name.size()] == ':') {
            values.push_back(Trim(line.substr(name.size() + 1)));
        }
        pos = end + 1;
    }
    return values;
}

// The decoded text of the first part of that type in the report.
std::string ReportPart(const mimepp::Message &message, const char *subtype)
{
    const mimepp::Body &body = message.body();
    for (size_t i = 0; i < body.numBodyParts(); ++i) {
        const mimepp::BodyPart &part = body.bodyPartAt(i);
        const PartHeaders h = PartHeaders::Of(part);
        if (h.Is("message", subtype)) {
            return TransferDecoder::Decode(part.body().getString(), h.encoding);
        }
    }
    return std::string();
}

}  // namespace

std::wstring MessageClass::OfDeliveryStatus(const std::string &status)
{
    const std::vector<std::string> actions = FieldValues(status, "action");
    bool delivered = !actions.empty();
    for (const std::string &action : actions) {
        delivered = delivered && action.compare(0, 9, "delivered") == 0;
    }
    return delivered ? L"REPORT.IPM.Note.DR" : L"REPORT.IPM.Note.NDR";
}

std::wstring MessageClass::OfDisposition(const std::string &notification)
{
    const std::vector<std::string> dispositions = FieldValues(notification, "disposition");
    if (!dispositions.empty()) {
        // "manual-action/MDN-sent-manually; deleted/error": the type follows the ";".
        const std::string &value = dispositions.front();
        const size_t semicolon = value.find(';');
        std::string type = Trim(semicolon == std::string::npos ? std::string() : value.substr(semicolon + 1));
        type = type.substr(0, type.find('/'));
        if (type == "deleted" || type == "denied") {
            return L"REPORT.IPM.Note.IPNNRN";
        }
    }
    return L"REPORT.IPM.Note.IPNRN";
}

std::wstring MessageClass::Of(const mimepp::Message &message)
{
    const PartHeaders h = PartHeaders::Of(message);
    if (h.Is("multipart", "signed")) {
        return L"IPM.Note.SMIME.MultipartSigned";
    }
    if (h.Is("application", "pkcs7-mime") || h.Is("application", "x-pkcs7-mime")) {
        return L"IPM.Note.SMIME";
    }
    if (h.Is("multipart", "report")) {
        const std::string reportType = PartHeaders::TypeParameter(message, "report-type");
        if (reportType == "delivery-status") {
            return OfDeliveryStatus(ReportPart(message, "delivery-status"));
        }
        if (reportType == "disposition-notification") {
            return OfDisposition(ReportPart(message, "disposition-notification"));
        }
    }
    return L"IPM.Note";
}

}  // namespace KvxConvSess

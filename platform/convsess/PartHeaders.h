// What the converter reads of a part's header block: its media type, charset, transfer encoding,
// disposition, file name and content ids.
#pragma once

#include "TransferDecoder.h"

#include "mimepp/Entity.h"

#include <string>

namespace KvxConvSess {

struct PartHeaders {
    std::string type;     // lower case; "text" when the part has no Content-Type
    std::string subtype;  // lower case; "plain" for text without a subtype
    mimepp::String charset;
    bool hasCharset = false;
    TransferDecoder::Encoding encoding = mimepp::TransferEncodingType::kNull;
    std::wstring disposition;  // "attachment", "inline" or empty, lower case
    std::wstring fileName;     // cleaned: Content-Disposition filename, else Content-Type name
    std::wstring contentId;    // without its angle brackets
    std::wstring contentLocation;

    static PartHeaders Of(const mimepp::Entity &entity);
    std::string MimeTag() const { return type + "/" + subtype; }
    bool Is(const char *t, const char *s) const { return type == t && subtype == s; }
    // Meant as a file, not as the text of the message.
    bool IsAttachment() const { return disposition == L"attachment" || !fileName.empty(); }
    // A parameter of the Content-Type in lower case ("" when absent).
    static std::string TypeParameter(const mimepp::Entity &entity, const char *name);
};

}  // namespace KvxConvSess

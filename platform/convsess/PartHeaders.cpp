#include "PartHeaders.h"

#include "FileNames.h"
#include "TextCodec.h"

#include "mimepp/DispositionType.h"
#include "mimepp/MediaType.h"
#include "mimepp/Parameter.h"

#include <cctype>

namespace KvxConvSess {

namespace {

std::string LowerTrim(const mimepp::String &text)
{
    std::string out;
    for (size_t i = 0; i < text.length(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isspace(c)) {
            out += static_cast<char>(std::tolower(c));
        }
    }
    return out;
}

// A parameter value as text: RFC 2231 values by their charset, others with their encoded words.
std::wstring ParameterText(const mimepp::Parameter &p)
{
    if (!p.charset().empty() && TextCodec::CodePageOf(p.charset()) != 0) {
        return TextCodec::Utf8(p.valueUtf8());
    }
    return TextCodec::Header(p.value());
}

const mimepp::Parameter *FindParameter(const mimepp::Headers &headers, const char *field, const char *name)
{
    const mimepp::Field *f = headers.findField(field);
    const auto *body = f ? dynamic_cast<const mimepp::ParameterizedBody *>(&f->fieldBody()) : nullptr;
    return body ? body->findParameter(name) : nullptr;
}

std::wstring Unbracketed(std::wstring id)
{
    while (!id.empty() && (id.front() == L' ' || id.front() == L'\t')) {
        id.erase(0, 1);
    }
    while (!id.empty() && (id.back() == L' ' || id.back() == L'\t')) {
        id.pop_back();
    }
    if (id.size() >= 2 && id.front() == L'<' && id.back() == L'>') {
        id = id.substr(1, id.size() - 2);
    }
    return id;
}

}  // namespace

std::string PartHeaders::TypeParameter(const mimepp::Entity &entity, const char *name)
{
    const mimepp::Parameter *p = FindParameter(entity.headers(), "Content-Type", name);
    return p ? LowerTrim(p->value()) : std::string();
}

PartHeaders PartHeaders::Of(const mimepp::Entity &entity)
{
    PartHeaders h;
    const mimepp::Headers &headers = entity.headers();
    const mimepp::Field *typeField = headers.findField("Content-Type");
    const auto *type = typeField ? dynamic_cast<const mimepp::MediaType *>(&typeField->fieldBody()) : nullptr;
    if (type && !type->type().empty()) {
        h.type = LowerTrim(type->type());
        h.subtype = LowerTrim(type->subtype());
    } else {
        h.type = "text";
    }
    if (h.subtype.empty()) {
        h.subtype = h.type == "text" ? "plain" : "octet-stream";
    }
    if (const mimepp::Parameter *charset = FindParameter(headers, "Content-Type", "charset")) {
        h.charset = charset->value();
        h.hasCharset = !LowerTrim(h.charset).empty();
    }
    if (const mimepp::Field *f = headers.findField("Content-Transfer-Encoding")) {
        if (const auto *cte = dynamic_cast<const mimepp::TransferEncodingType *>(&f->fieldBody())) {
            h.encoding = cte->asEnum();
        }
    }
    if (const mimepp::Field *f = headers.findField("Content-Disposition")) {
        if (const auto *d = dynamic_cast<const mimepp::DispositionType *>(&f->fieldBody())) {
            const std::string text = LowerTrim(d->type());
            h.disposition.assign(text.begin(), text.end());
        }
    }
    const mimepp::Parameter *name = FindParameter(headers, "Content-Disposition", "filename");
    if (!name || FileNames::Clean(ParameterText(*name)).empty()) {
        name = FindParameter(headers, "Content-Type", "name");
    }
    if (name) {
        h.fileName = FileNames::Clean(ParameterText(*name));
    }
    if (const mimepp::Field *f = headers.findField("Content-ID")) {
        h.contentId = Unbracketed(TextCodec::Header(f->fieldBody().getString()));
    }
    if (const mimepp::Field *f = headers.findField("Content-Location")) {
        h.contentLocation = Unbracketed(TextCodec::Header(f->fieldBody().getString()));
    }
    return h;
}

}  // namespace KvxConvSess

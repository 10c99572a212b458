#include "FileNames.h"

#include <cwctype>

namespace KvxConvSess {

namespace {

bool IsShortNameChar(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'-';
}

struct TypeExtension {
    const char *type;
    const wchar_t *extension;
};

const TypeExtension kTypeExtensions[] = {
    {"text/plain", L".txt"},        {"text/html", L".htm"},         {"text/calendar", L".ics"},
    {"text/enriched", L".txt"},     {"text/rfc822-headers", L".txt"}, {"text/x-vcard", L".vcf"},
    {"text/vcard", L".vcf"},        {"image/jpeg", L".jpg"},        {"image/png", L".png"},
    {"image/gif", L".gif"},         {"image/bmp", L".bmp"},         {"image/tiff", L".tif"},
    {"application/pdf", L".pdf"},   {"application/zip", L".zip"},   {"message/rfc822", L".eml"},
    {"message/delivery-status", L".txt"}, {"message/disposition-notification", L".txt"},
    {"application/pkcs7-mime", L".p7m"}, {"application/pkcs7-signature", L".p7s"},
    {"application/ms-tnef", L".dat"},
};

}  // namespace

std::wstring FileNames::Clean(const std::wstring &name)
{
    std::wstring last;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) {
            end = name.size();
        }
        std::wstring component;
        for (size_t i = start; i < end; ++i) {
            if (name[i] >= 0x20 && name[i] != 0x7F && !(name[i] >= 0x80 && name[i] < 0xA0)) {
                component += name[i];
            }
        }
        if (component != L".." && component != L"." && !component.empty()) {
            last = component;
        }
        start = end + 1;
    }
    while (!last.empty() && (last.back() == L' ' || last.back() == L'.')) {
        last.pop_back();
    }
    size_t lead = 0;
    while (lead < last.size() && last[lead] == L' ') {
        ++lead;
    }
    return last.substr(lead);
}

std::wstring FileNames::Extension(const std::wstring &name)
{
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0 || dot + 1 == name.size()) {
        return std::wstring();
    }
    return name.substr(dot);
}

std::wstring FileNames::ShortName(const std::wstring &name)
{
    const std::wstring extension = Extension(name);
    const std::wstring base = name.substr(0, name.size() - extension.size());
    std::wstring shortBase;
    bool shortened = false;
    for (wchar_t c : base) {
        const wchar_t upper = static_cast<wchar_t>(std::towupper(c));
        if (IsShortNameChar(upper)) {
            shortBase += upper;
        } else {
            shortened = true;
        }
    }
    if (shortBase.size() > 8) {
        shortened = true;
    }
    if (shortened) {
        shortBase = shortBase.substr(0, 6) + L"~1";
    }
    std::wstring shortExtension;
    for (size_t i = 1; i < extension.size() && shortExtension.size() < 3; ++i) {
        const wchar_t upper = static_cast<wchar_t>(std::towupper(extension[i]));
        if (IsShortNameChar(upper)) {
            shortExtension += upper;
        }
    }
    return shortExtension.empty() ? shortBase : shortBase + L"." + shortExtension;
}

std::wstring FileNames::ExtensionOf(const std::string &mimeType)
{
    for (const TypeExtension &t : kTypeExtensions) {
        if (mimeType == t.type) {
            return t.extension;
        }
    }
    return L".dat";
}

std::string FileNames::TypeOf(const std::wstring &name)
{
    std::wstring extension = Extension(name);
    for (wchar_t &c : extension) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    if (extension.empty()) {
        return std::string();
    }
    const TypeExtension more[] = {{"image/jpeg", L".jpeg"}, {"text/html", L".html"}, {"text/xml", L".xml"},
                                  {"application/msword", L".doc"}, {"application/vnd.ms-excel", L".xls"}};
    for (const TypeExtension &t : more) {
        if (extension == t.extension) {
            return t.type;
        }
    }
    for (const TypeExtension &t : kTypeExtensions) {
        // Types whose bodies have rules of their own are never guessed from a name.
        const std::string type = t.type;
        if (extension == t.extension && type.compare(0, 8, "message/") != 0 && extension != L".dat") {
            return type;
        }
    }
    return std::string();
}

}  // namespace KvxConvSess

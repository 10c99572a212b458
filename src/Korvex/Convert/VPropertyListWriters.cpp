// The vCard writers of VPropertyList: one property per call, each component one string.
#include "Convert/VPropertyList.h"

#include <cstdio>

#include "Convert/ContentLine.h"
#include "mimepp/Base64Encoder.h"

namespace IcalVcard {

namespace {

// A null must not reach std::string_view or HasNonAscii, which need a terminated text.
const char *OrEmpty(const char *text)
{
    return text ? text : "";
}

// Address and label types are optional.
bool HasType(const char *type)
{
    return type && *type;
}

}  // namespace

// The writers all end here, directly or through AddBase64. The component count decides the number
// of ";" in the output, so a null component still takes its place as an empty string.
void VPropertyList::AddTexts(const char *name, std::initializer_list<const char *> components,
                             std::initializer_list<VParameter> parameters)
{
    VStructuredValue value;
    bool nonAscii = false;
    for (const char *component : components) {
        value.AddComponent(OrEmpty(component));
        nonAscii = nonAscii || HasNonAscii(OrEmpty(component));
    }
    // The constructor takes a single string, so the property starts with an empty value and the
    // finished list of components is moved in afterwards.
    VProperty property(name, {});
    property.Value() = std::move(value);
    for (const VParameter &parameter : parameters) {
        property.AddParameter(parameter.Name(), parameter.Value(), parameter.IsQuoted());
    }
    if (nonAscii) {
        property.AddParameter("CHARSET", "utf-8");
    }
    m_properties.push_back(std::move(property));
}

// Encodes first and adds the property only when that worked, so an exception from the encoder
// leaves the list as it was.
void VPropertyList::AddBase64(const char *name, const BYTE *data, std::size_t size,
                              std::initializer_list<VParameter> parameters)
{
    std::string encoded;
    try {
        mimepp::Base64Encoder encoder;
        // The encoder must not break lines itself: a break would become part of the value, while
        // folding is left to ToString.
        encoder.setMaxLineLen(0x7FFFFFFF);
        encoder.setSuppressFinalNewline(true);
        // A null pointer counts as zero bytes whatever size says, so the property is then added
        // with an empty value.
        const mimepp::String text =
            encoder.encode(mimepp::String(reinterpret_cast<const char *>(data), data ? size : 0));
        encoded.assign(text.data(), text.length());
    } catch (...) {
        return;
    }
    // Base64 is plain ASCII, so no CHARSET is added. The pointer stays valid because encoded
    // outlives the call.
    AddTexts(name, {encoded.c_str()}, parameters);
}

void VPropertyList::AddFormattedName(const char *text)
{
    AddTexts("FN", {text}, {});
}

void VPropertyList::AddName(const char *family, const char *given, const char *additional, const char *prefix,
                            const char *suffix)
{
    // All five places are written even when empty: family "Ames" and given "Zoe" with the rest
    // null give "Ames;Zoe;;;".
    AddTexts("N", {family, given, additional, prefix, suffix}, {});
}

void VPropertyList::AddNickname(const char *text)
{
    AddTexts("NICKNAME", {text}, {});
}

void VPropertyList::AddBirthday(const FILETIME &time)
{
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    // The null zone means the machine's current one. The day can shift: 23:30 UTC on 4 May is 5
    // May in a zone two hours ahead.
    if (!FileTimeToSystemTime(&time, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return;
    }
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.wYear, local.wMonth, local.wDay);
    AddTexts("BDAY", {date}, {});
}

void VPropertyList::AddRevision(const FILETIME &time)
{
    SYSTEMTIME utc{};
    if (!FileTimeToSystemTime(&time, &utc)) {
        return;
    }
    // A stamp such as 20240504T233000Z takes 16 characters and the terminator.
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02dZ", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                  utc.wMinute, utc.wSecond);
    AddTexts("REV", {stamp}, {});
}

void VPropertyList::AddOrganization(const char *company, const char *department)
{
    // The department keeps its component when null, so the value then ends in ";".
    AddTexts("ORG", {company, department}, {});
}

void VPropertyList::AddTitle(const char *text)
{
    AddTexts("TITLE", {text}, {});
}

void VPropertyList::AddRole(const char *text)
{
    AddTexts("ROLE", {text}, {});
}

void VPropertyList::AddWorkUrl(const char *text)
{
    AddTexts("URL", {text}, {{"TYPE", "WORK"}});
}

void VPropertyList::AddHomeUrl(const char *text)
{
    AddTexts("URL", {text}, {{"TYPE", "HOME"}});
}

void VPropertyList::AddNote(const char *text)
{
    AddTexts("NOTE", {text}, {});
}

void VPropertyList::AddEmail(const char *text)
{
    AddTexts("EMAIL", {text}, {{"TYPE", "INTERNET"}});
}

void VPropertyList::AddPreferredEmail(const char *text)
{
    // This is one TYPE parameter whose value holds the comma, not two parameters.
    AddTexts("EMAIL", {text}, {{"TYPE", "INTERNET,PREF"}});
}

void VPropertyList::AddWorkPhone(const char *text)
{
    AddTexts("TEL", {text}, {{"TYPE", "WORK,VOICE"}});
}

void VPropertyList::AddHomePhone(const char *text)
{
    AddTexts("TEL", {text}, {{"TYPE", "HOME,VOICE"}});
}

void VPropertyList::AddWorkFax(const char *text)
{
    AddTexts("TEL", {text}, {{"TYPE", "WORK,FAX"}});
}

void VPropertyList::AddHomeFax(const char *text)
{
    AddTexts("TEL", {text}, {{"TYPE", "HOME,FAX"}});
}

void VPropertyList::AddCellPhone(const char *text)
{
    AddTexts("TEL", {text}, {{"TYPE", "CELL,VOICE"}});
}

void VPropertyList::AddPager(const char *text)
{
    AddTexts("TEL", {text}, {{"TYPE", "PAGER"}});
}

void VPropertyList::AddAddress(const char *type, const char *postOfficeBox, const char *extended, const char *street,
                               const char *locality, const char *region, const char *postalCode, const char *country)
{
    // The order of the seven parts is fixed by position, not by name, and differs from no argument
    // order above. Naming the list keeps its array alive for both calls below.
    const std::initializer_list<const char *> parts = {postOfficeBox, extended, street, locality,
                                                        region,        postalCode, country};
    // Without this test a null or empty type would still add a TYPE parameter.
    if (HasType(type)) {
        AddTexts("ADR", parts, {{"TYPE", type}});
    } else {
        AddTexts("ADR", parts, {});
    }
}

void VPropertyList::AddLabel(const char *type, const char *text)
{
    if (HasType(type)) {
        AddTexts("LABEL", {text}, {{"TYPE", type}});
    } else {
        AddTexts("LABEL", {text}, {});
    }
}

void VPropertyList::AddKey(const BYTE *certificate, std::size_t size)
{
    // X509 has an empty value, which ToString writes as the name alone when it is unquoted.
    AddBase64("KEY", certificate, size, {{"X509", ""}, {"ENCODING", "b"}});
}

void VPropertyList::AddPhoto(const BYTE *image, std::size_t size, const char *format)
{
    // A null format leaves the TYPE parameter in place with an empty value.
    AddBase64("PHOTO", image, size, {{"ENCODING", "b"}, {"TYPE", OrEmpty(format)}});
}

void VPropertyList::AddDefaultPostalAddress(int number)
{
    // The longest int, -2147483648, needs 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    AddTexts("X-MS-OL-DEFAULT-POSTAL-ADDRESS", {text}, {});
}

}  // namespace IcalVcard

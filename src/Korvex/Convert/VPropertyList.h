// An ordered list of content lines: parsed from vCard or iCalendar text (values kept raw, so the
// lines can be inspected, changed and written back), or built by the vCard writers below, and
// written as text with one folded line per property.
//   IcalVcard::VPropertyList card;
//   card.AddFormattedName("Zo\xC3\xAB Ames");  // FN;CHARSET=utf-8:...
//   card.AddPreferredEmail("zoe@example.com");
//   std::string text;
//   card.ToVCard(true, text);                   // BEGIN:VCARD ... END:VCARD
#pragma once

#include <windows.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Convert/VProperty.h"
#include "KvxExports.h"

namespace IcalVcard {

class KVXRPC_API VPropertyList {
public:
    // Appends the properties of the text. Lines end at any run of CR and LF; a line that begins
    // with a space or a tab continues the one before (without that character). The text is only
    // read. E_FAIL at the first line that does not parse; the properties before it stay.
    HRESULT Parse(std::string_view text);
    // A terminated text (null: nothing).
    HRESULT Parse(const char *text) { return Parse(text ? std::string_view(text) : std::string_view()); }

    // The header, each property's ToString and "\r\n", then the trailer.
    void ToText(bool escapeLineBreaks, std::string_view header, std::string_view trailer, std::string &text) const;
    // ToText between "BEGIN:VCARD\r\nVERSION:3.0\r\n" and "END:VCARD\r\n".
    void ToVCard(bool escapeLineBreaks, std::string &text) const;

    std::vector<VProperty> &Properties() { return m_properties; }
    const std::vector<VProperty> &Properties() const { return m_properties; }
    void Add(VProperty property) { m_properties.push_back(std::move(property)); }

    // The vCard writers. Texts are UTF-8; a text with a byte of 0x80 or above adds CHARSET=utf-8
    // after the other parameters. A null text counts as empty. Values are escaped on output.
    void AddFormattedName(const char *text);
    void AddName(const char *family, const char *given, const char *additional, const char *prefix,
                 const char *suffix);
    void AddNickname(const char *text);
    // The date of the UTC time in the machine's zone; nothing for a time that does not convert.
    void AddBirthday(const FILETIME &time);
    // The UTC date and time; nothing for a time that does not convert.
    void AddRevision(const FILETIME &time);
    void AddOrganization(const char *company, const char *department);
    void AddTitle(const char *text);
    void AddRole(const char *text);
    void AddWorkUrl(const char *text);
    void AddHomeUrl(const char *text);
    void AddNote(const char *text);
    void AddEmail(const char *text);
    void AddPreferredEmail(const char *text);
    void AddWorkPhone(const char *text);
    void AddHomePhone(const char *text);
    void AddWorkFax(const char *text);
    void AddHomeFax(const char *text);
    void AddCellPhone(const char *text);
    void AddPager(const char *text);
    // TYPE=type only when a type is given ("WORK", "HOME,PREF", "POSTAL", ...).
    void AddAddress(const char *type, const char *postOfficeBox, const char *extended, const char *street,
                    const char *locality, const char *region, const char *postalCode, const char *country);
    void AddLabel(const char *type, const char *text);
    // The bytes in Base64 on one line (folded like any line); nothing when they cannot be encoded.
    void AddKey(const BYTE *certificate, std::size_t size);
    void AddPhoto(const BYTE *image, std::size_t size, const char *format);
    void AddDefaultPostalAddress(int number);

private:
    // A property of one string per component, with the parameters and, for non-ASCII texts, CHARSET.
    void AddTexts(const char *name, std::initializer_list<const char *> components,
                  std::initializer_list<VParameter> parameters);
    void AddBase64(const char *name, const BYTE *data, std::size_t size, std::initializer_list<VParameter> parameters);

    std::vector<VProperty> m_properties;
};

}  // namespace IcalVcard

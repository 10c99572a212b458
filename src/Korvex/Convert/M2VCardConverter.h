// An Outlook contact as vCard 3.0 text, for a contact that travels attached to a mail.
//   M2VCardConverter converter(contact);
//   std::wstring name; std::string vcard;
//   if (SUCCEEDED(converter.Convert(name, vcard))) attach(name + L".vcf", vcard);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "Convert/VPropertyList.h"
#include "KvxExports.h"
#include "Mapi/NamedProps.h"

namespace Korvex::Mapi {

class KVXRPC_API M2VCardConverter {
public:
    explicit M2VCardConverter(IMessage *contact);
    M2VCardConverter(const M2VCardConverter &) = delete;
    M2VCardConverter &operator=(const M2VCardConverter &) = delete;
    ~M2VCardConverter();

    // The vCard text and the name to call it by (the display name, else the nickname). On a
    // failure both are left as they were.
    HRESULT Convert(std::wstring &name, std::string &vcard);

    static constexpr ULONG cFixedTags = 38;
    static constexpr ULONG cNamedTags = 16;

protected:
    void InitPropTags();
    HRESULT AddNote(IcalVcard::VPropertyList &list, const SPropValue &body);
    HRESULT AddX509Certificates(IcalVcard::VPropertyList &list, const SPropValue &certificates);
    HRESULT AddPhoto(IcalVcard::VPropertyList &list, const SPropValue &hasPicture);

private:
    IMessage *m_contact;
    NamedProps *m_namedProps;
    SizedSPropTagArray(cNamedTags, m_namedTags);
};

}  // namespace Korvex::Mapi

// Texts that several calls write: tag lists joined as the server reads them, decimal numbers,
// colours, and the tag attribute a session's capabilities choose.
//   RequestTexts::JoinNames(names);      // L"a\\,b,c" for {L"a,b", L"c"}
//   RequestTexts::Rgb(0x00112233);       // L"#332211"
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

#include "KvxExports.h"
#include "Mapi/ItemTags.h"

namespace Korvex::Rpc {

class KVXRPC_API RequestTexts {
public:
    RequestTexts() = delete;

    // Colour value that writes no rgb.
    static constexpr unsigned long kNoColor = 0xFFFFFFFF;

    // Ids in decimal joined by ","; null or empty gives an empty text.
    static std::wstring JoinIds(const Mail::TagIdList *ids);
    // Names joined by ","; a "," or "\" inside a name is preceded by "\".
    static std::wstring JoinNames(const Mail::TagNameList *names);
    static std::wstring Decimal(long long value);
    // "#RRGGBB" from the colour's lowest byte, second byte and third byte.
    static std::wstring Rgb(unsigned long color);

    // What the current session reports; every capability is off without a session.
    struct Capabilities {
        BOOL tagNames = FALSE;
        BOOL tagIds = FALSE;
        BOOL kxs8 = FALSE;
    };
    static Capabilities SessionCapabilities();

    // Which tag attribute a call writes: names win when the server takes them; ids only when it
    // takes ids and idsAllowed is set. Empty texts write nothing. Returns the attribute written
    // (L"tn", L"t") or null.
    static const wchar_t *SetTags(IXMLDOMElement *element, const Capabilities &caps, const std::wstring &names,
                                  const std::wstring &ids, bool idsAllowed);
};

}  // namespace Korvex::Rpc

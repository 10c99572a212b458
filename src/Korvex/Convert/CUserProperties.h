// The property definition stream that lists a contact's user-defined fields for Outlook's field
// chooser (version 0x0103): a header of version and count, then one definition per field.
//   CUserProperties::WriteHeader(stream);        // a new stream: count 1
//   CUserProperties::WriteField(stream, L"hobby");
//   CUserProperties::AddField(stream, L"shoeSize");  // an existing stream: count + 1, appended
// Every function answers S_OK or E_FAIL and logs the step that failed.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Mail {

class KVXRPC_API CUserProperties {
public:
    CUserProperties() = delete;

    static HRESULT WriteHeader(IStream *stream);
    // The definition at the current position: 30 + 5L bytes for a name of L ASCII characters.
    static HRESULT WriteField(IStream *stream, const wchar_t *name);
    static HRESULT AddField(IStream *stream, const wchar_t *name);

    // A definition's length bytes hold 255: longer names (in UTF-16 units, or in bytes of the
    // system code page) get a value but no definition.
    static bool CanDefine(const wchar_t *name);

    static constexpr WORD cVersion = 0x0103;
};

}  // namespace Korvex::Mail

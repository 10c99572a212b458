// A GUID value: account ids, folder ids and MAPI UIDs, printed in lower case without braces.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <cstddef>

#include "Base/BoolConvertible.h"
#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API Guid : public GUID, public BoolConvertible<Guid> {
public:
    // Characters toString writes, with the terminator.
    static constexpr std::size_t cchText = 37;

    Guid();  // all zero
    Guid(const GUID &guid);
    // The UID's bytes in stored order become the text's bytes.
    explicit Guid(const MAPIUID &uid);
    // Text with or without braces and dashes between byte pairs; all zero when it does not parse.
    explicit Guid(const char *text);
    explicit Guid(const wchar_t *text);

    Guid(const Guid &other) = default;
    Guid &operator=(const Guid &other);
    Guid &operator=(const GUID &guid);

    operator MAPIUID() const;

    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; a buffer shorter than cchText gets an empty text.
    const char *toString(char *buffer, std::size_t chars) const;
    const wchar_t *toString(wchar_t *buffer, std::size_t chars) const;

    // True when all 16 bytes are 0.
    bool operator!() const;
};

}  // namespace Korvex::Util

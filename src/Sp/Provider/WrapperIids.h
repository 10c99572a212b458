// Interface identifiers the wrappers answer that the platform headers do not declare.
#pragma once

#include <windows.h>

namespace Korvex::Store {

// The raw form of a message, which Outlook asks the store's messages for.
inline constexpr IID IID_IMessageRaw = {0x0002038A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace Korvex::Store

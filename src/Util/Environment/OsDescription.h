// The one-line description of the operating system in the log header, for example
// "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit".
#pragma once

#include <string>

namespace Korvex::Util {

class OsDescription {
public:
    // Empty when the system is not of the NT family from version 5 on.
    static std::wstring Build();
};

}  // namespace Korvex::Util

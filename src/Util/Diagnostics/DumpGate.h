// Whether the diagnostic dumps build their text: the comment levels of the logger that are
// switched on. Every dump asks before it builds a single text (or calls into MAPI), so that with
// the detail switches off a dump costs one test.
#pragma once

#include <windows.h>

#include <functional>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API DumpGate {
public:
    // The given comment-level bits that are switched on (0 when none is).
    static DWORD CommentLevels(DWORD levels);
    // The logger's properties detail switch (comment level 0x0400).
    static bool PropsDetail();

    // Replaces the answer of CommentLevels for every thread and returns the previous query; an
    // empty query restores the logger's own. For hosts and tests that drive the dumps directly.
    using Query = std::function<DWORD(DWORD levels)>;
    static Query SetQuery(Query query);
};

}  // namespace Korvex::Util

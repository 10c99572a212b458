// Flags of the calling thread, 0 in a new thread:
//   - ignore-changes: set while the thread writes to the local store on the system's own behalf;
//     the store's folder and message objects then record no change for the user;
//   - in-dispatchable-wait: set while the thread pumps messages inside DispatchableWait.
// The getters answer 1 when the flag is set, else 0.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

KVXTOOLS_API int GetIgnoreChangesFlag();
KVXTOOLS_API void SetIgnoreChangesFlag(int value);
KVXTOOLS_API int Get_InDispatchableWait();
KVXTOOLS_API void Set_InDispatchableWait(int value);

// Sets the ignore-changes flag for its scope. Sections nest: the flag stays set until the
// outermost one ends, so a helper with a section of its own, called inside another, does not
// let the rest of the caller's writes count as the user's.
class KVXTOOLS_API IgnoreChangesSection {
public:
    IgnoreChangesSection();
    ~IgnoreChangesSection();
    IgnoreChangesSection(const IgnoreChangesSection &) = delete;
    IgnoreChangesSection &operator=(const IgnoreChangesSection &) = delete;
};

}  // namespace Korvex::Util

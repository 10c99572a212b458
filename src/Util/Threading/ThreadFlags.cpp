#include "Threading/ThreadFlags.h"

namespace Korvex::Util {

namespace {
// The ignore-changes flag is a count: SetIgnoreChangesFlag makes it 0 or 1, each open section adds one.
thread_local int t_ignoreChanges = 0;
thread_local int t_inDispatchableWait = 0;
}  // namespace

int GetIgnoreChangesFlag() { return t_ignoreChanges != 0 ? 1 : 0; }

void SetIgnoreChangesFlag(int value) { t_ignoreChanges = value != 0 ? 1 : 0; }

int Get_InDispatchableWait() { return t_inDispatchableWait != 0 ? 1 : 0; }

void Set_InDispatchableWait(int value) { t_inDispatchableWait = value; }

IgnoreChangesSection::IgnoreChangesSection() { ++t_ignoreChanges; }

IgnoreChangesSection::~IgnoreChangesSection()
{
    if (t_ignoreChanges > 0) {
        --t_ignoreChanges;
    }
}

}  // namespace Korvex::Util

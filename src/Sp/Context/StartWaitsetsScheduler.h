// The delayed start of the waitsets after Outlook's start-up. Nothing is scheduled yet: the
// waitsets do not run, so cancelling the start does nothing.
#pragma once

namespace Korvex::Store {

class StartWaitsetsScheduler {
public:
    void UnscheduleStartWaitSets() {}
};

}  // namespace Korvex::Store

// A unit of work that a pool job runs. Store contexts and store logon requests implement it; a
// job holds one reference of theirs, which Execute releases, or Abandon when the job never ran.
#pragma once

namespace Korvex::Store {

struct IExecutionBridge {
    virtual void Execute() = 0;
    virtual void Abandon() {}
    virtual ~IExecutionBridge() = default;
};

}  // namespace Korvex::Store

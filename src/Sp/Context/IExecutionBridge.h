// A unit of work that a pool job runs: Execute, then the object is deleted through the virtual
// destructor. Store contexts and store logon requests implement it.
#pragma once

namespace Korvex::Store {

struct IExecutionBridge {
    virtual void Execute() = 0;
    virtual ~IExecutionBridge() = default;
};

}  // namespace Korvex::Store

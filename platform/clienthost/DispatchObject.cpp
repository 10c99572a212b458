#include "DispatchObject.h"

namespace KvxClient {

void ApplyFault(const HostRecord::Fault &fault)
{
    if (fault.accessViolation) {
        // In the caller's frame, as a fault inside the real client's member would reach it.
        RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
    }
}

}  // namespace KvxClient

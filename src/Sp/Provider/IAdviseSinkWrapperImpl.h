// The forwarding wrapper of an advise sink: OnNotify names the calling thread for the log as the
// spooler's and forwards.
// It takes over its creator's reference on the inner object; every method forwards inside a log
// block and returns the inner result unchanged.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>
#include <mapispi.h>

#include "Com/ComWrapper.h"

namespace Korvex::Store::Wrappers {

class IAdviseSinkWrapperImpl : public Util::ComWrapper<IMAPIAdviseSink, IID_IMAPIAdviseSink> {
public:
    explicit IAdviseSinkWrapperImpl(IMAPIAdviseSink *inner);
    ~IAdviseSinkWrapperImpl() override;

    MAPI_IMAPIADVISESINK_METHODS(override)
};

}  // namespace Korvex::Store::Wrappers

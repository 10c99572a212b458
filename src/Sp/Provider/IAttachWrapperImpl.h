// The forwarding wrapper of an attachment.
// It takes over its creator's reference on the inner object; every method forwards inside a log
// block and returns the inner result unchanged.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>
#include <mapispi.h>

#include "Com/ComWrapper.h"
#include "Logging/LogBits.h"

namespace Korvex::Store::Wrappers {

class IAttachWrapperImpl : public Util::ComWrapper<IAttach, IID_IAttachment, IID_IMAPIProp> {
public:
    explicit IAttachWrapperImpl(IAttach *inner);
    ~IAttachWrapperImpl() override;

    MAPI_IMAPIPROP_METHODS(override)
protected:
    // The area and the function level of the methods' log blocks.
    static constexpr DWORD kCallArea = Util::LogBits::AreaMAPI;
    static constexpr DWORD kCallLevel = Util::LogBits::FnAPI;
};

}  // namespace Korvex::Store::Wrappers

// The forwarding wrapper of a message: OpenProperty logs the tag and the interface, SetProps the values.
// It takes over its creator's reference on the inner object; every method forwards inside a log
// block and returns the inner result unchanged.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>
#include <mapispi.h>

#include "Com/ComWrapper.h"
#include "Logging/LogBits.h"
#include "Provider/WrapperIids.h"

namespace Korvex::Store::Wrappers {

class IMessageWrapperImpl : public Util::ComWrapper<IMessage, IID_IMessage, IID_IMAPIProp, IID_IMessageRaw> {
public:
    explicit IMessageWrapperImpl(IMessage *inner);
    ~IMessageWrapperImpl() override;

    MAPI_IMAPIPROP_METHODS(override)
    MAPI_IMESSAGE_METHODS(override)
protected:
    // The area and the function level of the methods' log blocks.
    static constexpr DWORD kCallArea = Util::LogBits::AreaGeneral;
    static constexpr DWORD kCallLevel = Util::LogBits::FnDetailed;
};

}  // namespace Korvex::Store::Wrappers

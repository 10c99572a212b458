// The forwarding wrapper of a table: GetRowCount, SeekRow and QueryPosition log their values.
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

class IMAPITableWrapperImpl : public Util::ComWrapper<IMAPITable, IID_IMAPITable> {
public:
    explicit IMAPITableWrapperImpl(IMAPITable *inner);
    ~IMAPITableWrapperImpl() override;

    MAPI_IMAPITABLE_METHODS(override)
protected:
    // The area and the function level of the methods' log blocks.
    static constexpr DWORD kCallArea = Util::LogBits::AreaGeneral;
    static constexpr DWORD kCallLevel = Util::LogBits::FnDetailed;
};

}  // namespace Korvex::Store::Wrappers

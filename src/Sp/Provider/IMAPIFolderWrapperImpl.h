// The forwarding wrapper of a folder: OpenProperty and CreateFolder log their arguments.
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

class IMAPIFolderWrapperImpl : public Util::ComWrapper<IMAPIFolder, IID_IMAPIFolder, IID_IMAPIContainer, IID_IMAPIProp> {
public:
    explicit IMAPIFolderWrapperImpl(IMAPIFolder *inner);
    ~IMAPIFolderWrapperImpl() override;

    MAPI_IMAPIPROP_METHODS(override)
    MAPI_IMAPICONTAINER_METHODS(override)
    MAPI_IMAPIFOLDER_METHODS(override)
protected:
    // The area and the function level of the methods' log blocks.
    static constexpr DWORD kCallArea = Util::LogBits::AreaGeneral;
    static constexpr DWORD kCallLevel = Util::LogBits::FnDetailed;
};

}  // namespace Korvex::Store::Wrappers

// What the libraries read about the Outlook installed for this user.
#pragma once

#include "KvxExports.h"

namespace Korvex::Util {

// From HKCR\Outlook.Application\CurVer ("Outlook.Application.16" gives 16.0); 11.0 when Outlook's
// registration is missing. Read on every call.
KVXTOOLS_API void GetOutlookVersion(unsigned char &major, unsigned char &minor);

}  // namespace Korvex::Util

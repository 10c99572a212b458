// One server account as a look-up by name or id found it: its id, its mail host and its name.
// Filled by UserSession::GetUserAccountInfo and handed to the store provider.
#pragma once

#include <windows.h>

#include "Mapi/Memory.h"

namespace Korvex::Rpc {

struct UserInfo {
    GUID accountId = {};
    Mapi::MapiWString mailHost;
    Mapi::MapiWString accountName;
};

}  // namespace Korvex::Rpc

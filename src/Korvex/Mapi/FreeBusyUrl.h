// Outlook's Internet free/busy URL pointed at the server's free/busy service, and the setting that
// says on which items Outlook's local rules may run.
//   FixFBUrl(session.Port(), session.IsSecure(), server, token);   // after each sign-in
//   RULES_FIRE_ON rules = GetLocalRulesSettings(TRUE);
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

struct RULES_FIRE_ON {
    BOOL bDelegateItems;  // rules run on items of delegate stores
    BOOL bReadItems;      // rules run on items already read
};

// Writes Outlook's "Read URL" (unless "BypassFBConfig" is set): the server's free/busy service for
// %name%@%server% from a week ago over the months Outlook publishes. Outlook before 2013 gets the
// token in the URL (it needs it to read the data); later versions only when
// "IncludeAuthInOL2013FBURL" is set. The token never reaches the log.
KVXRPC_API void FixFBUrl(int port, BOOL secure, const wchar_t *server, const wchar_t *authToken);

// The flags of the last reload (both FALSE before the first); reload reads "LocalRulesControl"
// (bit 0: delegate items, bit 1: read items).
KVXRPC_API RULES_FIRE_ON GetLocalRulesSettings(BOOL reload);

}  // namespace Korvex::Mapi

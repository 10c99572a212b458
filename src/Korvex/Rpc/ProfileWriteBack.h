// What a sign-in writes back into the MAPI profile of the session: the credentials the user
// entered and the secure mail port the server named. Failures are logged and change nothing else.
//   UpdateProfile(account, password, emailAddress, session->KorvexId(), session->GetSessionProfileName());
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Rpc {

// In the service's section: the account and e-mail address, and the password protected for the
// user when the profile stores passwords (else it is removed). A profile made for another account
// (PR_KORVEX_USER_ID) gets nothing: the user is told and Outlook's window is closed.
KVXRPC_API void UpdateProfile(const wchar_t *account, const wchar_t *password, const wchar_t *emailAddress,
                              const GUID &accountId, const wchar_t *profileName);
KVXRPC_API void UpdateSecureMailPortInProfile(unsigned port, const wchar_t *profileName);

}  // namespace Korvex::Rpc

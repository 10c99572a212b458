// Where a failure report message goes and how it is made there: the Inbox with a copy in the
// Sync Issues folder of its kind, or that folder alone when the user turned Inbox failures off
// (in the BES edition the failing store's own Inbox, with a new-mail notification and no copy);
// a warning always in Local Failures alone.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <functional>
#include <string>

namespace Korvex::Sync {

// A warning goes into Local Failures alone, whatever the Inbox setting.
enum class ReportFolder { LocalFailures, ServerFailures, LocalWarnings };

// Creates the message in its folder, fills it as a base failure message and lets attach add the
// attachments; then the notification or the copy. The HRESULT of the last step; the failure of
// any step is logged under function.
HRESULT PlaceFailureReport(IMsgStore *store, ReportFolder kind, const std::wstring &subject,
                           const std::wstring &description, const std::function<void(IMessage *)> &attach,
                           const wchar_t *source, const wchar_t *function);

}  // namespace Korvex::Sync

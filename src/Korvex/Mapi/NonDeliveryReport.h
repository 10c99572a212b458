// Non-delivery reports: a report from the system administrator in the given folder, carrying the
// failed message embedded, its failed recipients and, after a server fault, the fault text as
// "error_report.xml". A report that cannot be completed is deleted again.
//   IMessage *report = nullptr;
//   if (SUCCEEDED(HrCreateNonDeliveryReport(inbox, failed, recipients, &report))) {
//       HrAddNDRBody(report, body);
//       report->Release();
//   }
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

KVXRPC_API HRESULT HrCreateNonDeliveryReport(IMAPIFolder *folder, IMessage *failed, ADRLIST *recipients,
                                             IMessage **report);
// PR_BODY_W, saved; S_OK and nothing done for a null report.
KVXRPC_API HRESULT HrAddNDRBody(IMessage *report, wchar_t *body);

}  // namespace Korvex::Mapi

// The item kind of a message class. The first matching rule decides; every comparison ignores case.
//   MsgClassToItemType(L"IPM.DistList")         -> Item_Contact
//   MsgClassToItemType(L"REPORT.IPM.Note.NDR")  -> Item_Unknown
// "IPM.Post" is a message only for a server of version 8 or later; the one-argument form asks the
// process's user session.
#pragma once

#include <windows.h>

#include "KvxExports.h"
#include "Mapi/MailItemType.h"

namespace Korvex::Mapi {

KVXRPC_API Mail::MailItemType MsgClassToItemType(const wchar_t *messageClass);
KVXRPC_API Mail::MailItemType MsgClassToItemType(const wchar_t *messageClass, BOOL serverIs8OrLater);

}  // namespace Korvex::Mapi

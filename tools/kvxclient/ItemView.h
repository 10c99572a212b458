// One item as MAPI gives it (show), the helpers that open items by their hex entry id, and the
// named properties the client reads and writes.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <string>
#include <vector>

#include "common/ComPtr.h"

namespace KvxClient {

// The property sets of the named properties the client uses.
extern const GUID kPsetAppointment;
extern const GUID kPsetAddress;
extern const GUID kPsetCommon;

// The tag of a named property of the object (made when create is set); 0 when it has none.
ULONG NamedTag(IMAPIProp *object, const GUID &set, LONG id, ULONG type, bool create = false);
// The same for a string name.
ULONG NamedTag(IMAPIProp *object, const GUID &set, const wchar_t *name, ULONG type);
// A binary property, read through a stream when it is too large for GetProps; empty when absent.
std::vector<BYTE> ReadBinary(IMAPIProp *object, ULONG tag);

KvxPlatform::ComPtr<IMessage> OpenItem(IMsgStore *store, const std::wstring &hexId, bool modify);
void PrintItem(IMsgStore *store, const std::wstring &hexId);

}  // namespace KvxClient

// Reading and writing the few properties the object model shows, over MAPI's property calls.
#pragma once

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <memory>
#include <string>

#include "HexText.h"
#include "common/ComPtr.h"

namespace KvxClient {

using KvxPlatform::ComPtr;

struct MapiFree {
    void operator()(void *buffer) const { MAPIFreeBuffer(buffer); }
};
using PropBuffer = std::unique_ptr<SPropValue, MapiFree>;

// The property, or null when the object lacks it (or gives it as an error).
PropBuffer GetProp(IMAPIProp *object, ULONG tag);
std::wstring TextProp(IMAPIProp *object, ULONG unicodeTag);
Bytes BinaryProp(IMAPIProp *object, ULONG tag);
long LongProp(IMAPIProp *object, ULONG tag, long fallback);
bool BoolProp(IMAPIProp *object, ULONG tag, bool fallback);
void SetProp(IMAPIProp *object, const SPropValue &value);

// The tag of a named property in the object's store (PR_NULL when the name is not known there,
// unless create is set).
ULONG NamedTag(IMAPIProp *object, const GUID &set, LONG id, ULONG type, bool create = false);
ULONG NamedTag(IMAPIProp *object, const GUID &set, const wchar_t *name, ULONG type, bool create = false);

// Opens an entry of the store with best access; throws HResultError.
ComPtr<IUnknown> OpenEntry(IMsgStore *store, const Bytes &entryId, ULONG *type = nullptr);

// The public property sets the object model reads.
extern const GUID kPsetidCommon;
extern const GUID kPsetidAppointment;
extern const GUID kPsPublicStrings;

}  // namespace KvxClient

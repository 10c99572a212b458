// Reads and writes the properties and named-property map of one object (message, recipient,
// attachment) as streams of a compound-file storage:
//   "__props"  count, then per value: tag, and the value (fixed bytes; strings and binaries with their
//              length; multi-valued types with their count)
//   "__names"  count, then per name: GUID, kind, id, text length and text
// Recipients live in sub-storages "__recip_XXXXXXXX", attachments in "__attach_XXXXXXXX".
#pragma once

#include "PropStore.h"

#include <objbase.h>

#include <vector>

namespace KvxMapi {

class MsgStorage {
public:
    static HRESULT WriteProps(IStorage *stg, const std::vector<const SPropValue *> &values);
    static HRESULT ReadProps(IStorage *stg, std::vector<BYTE> &arena, std::vector<SPropValue> &values);
    static HRESULT WriteNames(IStorage *stg, const std::vector<PropStore::Name> &names);
    static HRESULT ReadNames(IStorage *stg, std::vector<PropStore::Name> &names);
    static std::wstring SubName(const wchar_t *prefix, ULONG number);
    // Numbers of the sub-storages whose names start with prefix.
    static std::vector<ULONG> SubStorages(IStorage *stg, const wchar_t *prefix);
};

}  // namespace KvxMapi

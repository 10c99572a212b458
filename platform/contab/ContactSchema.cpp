#include "ContactSchema.h"

#include <mapicode.h>
#include <mapix.h>

namespace KvxContab {

namespace {

// PSETID_Address {00062004-0000-0000-C000-000000000046}
const GUID kAddressSet = {0x00062004, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Per slot: display name, address type, address, original display name.
constexpr LONG kSlotIds[ContactSchema::kSlots][4] = {
    {0x8080, 0x8082, 0x8083, 0x8084}, {0x8090, 0x8092, 0x8093, 0x8094}, {0x80A0, 0x80A2, 0x80A3, 0x80A4}};
constexpr LONG kMembersId = 0x8055;

}  // namespace

ContactSchema ContactSchema::Resolve(IMAPIProp *object)
{
    constexpr int kCount = kSlots * 4 + 1;
    MAPINAMEID names[kCount]{};
    LPMAPINAMEID list[kCount]{};
    for (int i = 0; i < kCount; ++i) {
        names[i].lpguid = const_cast<GUID *>(&kAddressSet);
        names[i].ulKind = MNID_ID;
        names[i].Kind.lID = i < kSlots * 4 ? kSlotIds[i / 4][i % 4] : kMembersId;
        list[i] = &names[i];
    }
    ContactSchema schema;
    LPSPropTagArray tags = nullptr;
    if (FAILED(object->GetIDsFromNames(kCount, list, 0, &tags)) || !tags || tags->cValues != kCount) {
        MAPIFreeBuffer(tags);
        return schema;
    }
    auto tag = [&](int i, ULONG type) {
        const ULONG t = tags->aulPropTag[i];
        return PROP_TYPE(t) == PT_ERROR || PROP_ID(t) == 0 ? PR_NULL : PROP_TAG(type, PROP_ID(t));
    };
    for (int s = 0; s < kSlots; ++s) {
        schema.slots[s].display = tag(s * 4, PT_UNICODE);
        schema.slots[s].type = tag(s * 4 + 1, PT_UNICODE);
        schema.slots[s].address = tag(s * 4 + 2, PT_UNICODE);
        schema.slots[s].original = tag(s * 4 + 3, PT_UNICODE);
    }
    schema.members = tag(kSlots * 4, PT_MV_BINARY);
    MAPIFreeBuffer(tags);
    return schema;
}

}  // namespace KvxContab

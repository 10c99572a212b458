// The tags of the contact properties the provider reads, in one store: the three e-mail slots of
// PSETID_Address (display name, address type, address, original display name) and the members of
// a distribution list. A name the store has never seen has no tag there (PR_NULL): no item has it.
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace KvxContab {

struct ContactSchema {
    static constexpr int kSlots = 3;
    struct Slot {
        ULONG display = PR_NULL;
        ULONG type = PR_NULL;
        ULONG address = PR_NULL;
        ULONG original = PR_NULL;
    };
    Slot slots[kSlots];
    ULONG members = PR_NULL;

    // Looks the names up through the object's GetIDsFromNames (a folder or message of the store).
    static ContactSchema Resolve(IMAPIProp *object);
};

}  // namespace KvxContab

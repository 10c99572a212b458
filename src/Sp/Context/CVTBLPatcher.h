// Replaces slots of the virtual function table that an object shares with every object of its
// class in the process, remembers what they held, and puts them back. A patch table names the
// interface and the slots with their replacements, ended by a pair without a function:
//   const VtblPatchTable table = {&IID_IAddrBook, {{14, (void *)Hook_OpenEntry}, {0, nullptr}}};
//   hr = CVTBLPatcher::PatchClass(book, &table);            // S_OK patched, S_FALSE already so
//   auto original = (OpenEntryFn)CVTBLPatcher::GetOriginalMethod(self, 14);
//   CVTBLPatcher::UnPatchClass(book, &table, false);        // S_OK restored, S_FALSE not patched
// One record per patched class table, in a process-wide map under one lock.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace Korvex::Store {

struct VtblSlotPatch {
    ULONG slot;
    void *method;
};

// At most eight slots; the list ends at the first pair whose method is null.
struct VtblPatchTable {
    const IID *iid;
    VtblSlotPatch slots[9];
};

class CVTBLPatcher {
public:
    CVTBLPatcher() = delete;

    // S_OK when patched, S_FALSE when this patch is in place already, E_INVALIDARG for a null
    // object or table, E_FAIL when the table cannot be made writable or no record allocated.
    static HRESULT PatchClass(IUnknown *object, const VtblPatchTable *table);
    // S_OK when restored, S_FALSE when the class table is not patched, E_INVALIDARG for a null
    // object or table, E_FAIL when the table cannot be made writable (the patch then stays, with
    // its record). lockHeld skips the lock (the library's unload and the last context's removal).
    static HRESULT UnPatchClass(IUnknown *object, const VtblPatchTable *table, bool lockHeld);
    // What the slot held before the patch, for the replacement to call; null when not patched.
    static void *GetOriginalMethod(const void *object, ULONG slot);
};

}  // namespace Korvex::Store

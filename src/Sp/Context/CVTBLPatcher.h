// Replaces methods in the virtual table that an object shares with every object of its class in
// the process, and puts them back. A patch table names the interface whose table is patched and
// the slots with their replacements, ended by a slot 0:
//   const VtblPatchTable table = {&IID_IAddrBook, {{14, (void *)Hook_OpenEntry}, {0, nullptr}}};
//   hr = CVTBLPatcher::Instance().Patch(book, &table, 0);        // 0 patched, 1 already patched
//   auto original = (OpenEntryFn)CVTBLPatcher::Instance().OriginalSlot(self, 14);
//   CVTBLPatcher::Instance().Unpatch(book, &table, false);       // 0 restored, 1 nothing patched
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <vector>

#include "Threading/CriticalSection.h"

namespace Korvex::Store {

struct VtblSlotPatch {
    int slot;
    void *method;
};

// At most eight slots; the list ends at the first slot 0.
struct VtblPatchTable {
    const IID *iid;
    VtblSlotPatch slots[9];
};

class CVTBLPatcher {
public:
    CVTBLPatcher() = default;
    CVTBLPatcher(const CVTBLPatcher &) = delete;
    CVTBLPatcher &operator=(const CVTBLPatcher &) = delete;

    // The process's patcher, the one the context manager's hooks use.
    static CVTBLPatcher &Instance();

    // 0 patched, 1 already patched with this table, E_INVALIDARG for a null object or table,
    // E_FAIL when the table's memory cannot be made writable; the object's own QueryInterface
    // failure when it does not answer the table's interface.
    HRESULT Patch(IUnknown *object, const VtblPatchTable *table, ULONG flags);
    // 0 restored, 1 when this table patched nothing in the object's class. withoutLock skips the
    // patcher's lock (the library's unload, where no other thread may hold it).
    HRESULT Unpatch(IUnknown *object, const VtblPatchTable *table, bool withoutLock);
    // The method the patch replaced in the class of object (the interface pointer the hook was
    // called on); null when that slot is not patched.
    void *OriginalSlot(const void *object, int slot);

private:
    struct Record {
        void **vtable;
        const VtblPatchTable *table;
        std::vector<VtblSlotPatch> originals;
    };

    static void **VtableOf(const void *object) { return *static_cast<void **const *>(object); }
    // The interface pointer of the table's interface, one reference; null when not answered.
    static HRESULT InterfaceOf(IUnknown *object, const VtblPatchTable *table, IUnknown **out);
    static bool WriteSlots(void **vtable, const std::vector<VtblSlotPatch> &values);
    HRESULT UnpatchLocked(IUnknown *object, const VtblPatchTable *table);

    Util::CriticalSection m_lock;
    std::vector<Record> m_records;
};

}  // namespace Korvex::Store

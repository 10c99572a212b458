#include "Context/CVTBLPatcher.h"

#include <map>

#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Store {

namespace {

constexpr const wchar_t *kSource = L"..\\src\\Sp\\VTBLPatch";

// One patched class table: the interface and what the slots 0 to highest held before.
// The saved functions follow the record in the same allocation.
struct PatchRecord {
    const IID *iid;
    ULONG highest;
    void **Saved() { return reinterpret_cast<void **>(this + 1); }
};

// The lock lives as long as the library.
struct PatchLock {
    CRITICAL_SECTION section;
    PatchLock() { InitializeCriticalSectionAndSpinCount(&section, 0); }
    ~PatchLock() { DeleteCriticalSection(&section); }
};

PatchLock g_patchLock;
std::map<void **, PatchRecord *> g_patches;

class LockScope {
public:
    explicit LockScope(bool take) : m_taken(take)
    {
        if (m_taken) {
            EnterCriticalSection(&g_patchLock.section);
        }
    }
    ~LockScope()
    {
        if (m_taken) {
            LeaveCriticalSection(&g_patchLock.section);
        }
    }
    LockScope(const LockScope &) = delete;
    LockScope &operator=(const LockScope &) = delete;

private:
    bool m_taken;
};

void **ClassTableOf(const void *object) { return *static_cast<void **const *>(object); }

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

ULONG HighestSlot(const VtblPatchTable *table)
{
    ULONG highest = 0;
    for (const VtblSlotPatch &pair : table->slots) {
        if (!pair.method) {
            break;
        }
        highest = pair.slot > highest ? pair.slot : highest;
    }
    return highest;
}

// The writable form of a page protection, keeping its execute right for code that shares the page.
DWORD Writable(const void *at)
{
    MEMORY_BASIC_INFORMATION info{};
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (VirtualQuery(at, &info, sizeof(info)) && (info.Protect & executable)) {
        return PAGE_EXECUTE_READWRITE;
    }
    return PAGE_READWRITE;
}

// Slots 0 to highest, pointer-sized each, writable for the call; the protection is put back after.
template <class Write>
bool WriteSlots(void **classTable, ULONG highest, const wchar_t *function, Write write)
{
    const SIZE_T size = (static_cast<SIZE_T>(highest) + 1) * sizeof(void *);
    DWORD old = 0;
    if (!VirtualProtect(classTable, size, Writable(classTable), &old)) {
        ErrorLine(function, __LINE__)(L"VirtualProtect failed: 0x%08X\n", static_cast<unsigned>(GetLastError()));
        return false;
    }
    write();
    DWORD ignored = 0;
    VirtualProtect(classTable, size, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), classTable, size);
    return true;
}

}  // namespace

HRESULT CVTBLPatcher::PatchClass(IUnknown *object, const VtblPatchTable *table)
{
    const wchar_t *function = L"CVTBLPatcher::PatchClass";
    if (!object || !table || !table->iid) {
        return E_INVALIDARG;
    }
    void **classTable = ClassTableOf(object);
    LockScope guard(true);
    PatchRecord *&entry = g_patches[classTable];
    if (entry) {
        const VtblSlotPatch &first = table->slots[0];
        if (IsEqualIID(*entry->iid, *table->iid) && first.method && classTable[first.slot] == first.method) {
            return S_FALSE;
        }
        TraceVarArgs(true, false, Util::LogBits::AreaGeneral, Util::LogBits::General, nullptr, nullptr, 0, false)(
            L"Patch overridden, re-patching\n");
        LocalFree(entry);
        entry = nullptr;
    }
    const ULONG highest = HighestSlot(table);
    auto *record = static_cast<PatchRecord *>(
        LocalAlloc(LMEM_ZEROINIT, sizeof(PatchRecord) + (static_cast<SIZE_T>(highest) + 1) * sizeof(void *)));
    if (!record) {
        return E_FAIL;
    }
    record->iid = table->iid;
    record->highest = highest;
    const bool written = WriteSlots(classTable, highest, function, [&] {
        for (const VtblSlotPatch &pair : table->slots) {
            if (!pair.method) {
                break;
            }
            record->Saved()[pair.slot] = classTable[pair.slot];
            classTable[pair.slot] = pair.method;
        }
    });
    if (!written) {
        LocalFree(record);
        return E_FAIL;
    }
    entry = record;
    return S_OK;
}

HRESULT CVTBLPatcher::UnPatchClass(IUnknown *object, const VtblPatchTable *table, bool lockHeld)
{
    const wchar_t *function = L"CVTBLPatcher::UnPatchClass";
    if (!object || !table) {
        return E_INVALIDARG;
    }
    void **classTable = ClassTableOf(object);
    LockScope guard(!lockHeld);
    auto found = g_patches.find(classTable);
    if (found == g_patches.end() || !found->second) {
        return S_FALSE;
    }
    PatchRecord *record = found->second;
    const bool written = WriteSlots(classTable, record->highest, function, [&] {
        for (const VtblSlotPatch &pair : table->slots) {
            if (!pair.method) {
                break;
            }
            if (pair.slot <= record->highest && record->Saved()[pair.slot]) {
                classTable[pair.slot] = record->Saved()[pair.slot];
            }
        }
    });
    if (!written) {
        // The slots still call the replacements, which need the record.
        return E_FAIL;
    }
    g_patches.erase(found);
    LocalFree(record);
    return S_OK;
}

void *CVTBLPatcher::GetOriginalMethod(const void *object, ULONG slot)
{
    if (!object) {
        return nullptr;
    }
    void **classTable = ClassTableOf(object);
    LockScope guard(true);
    auto found = g_patches.find(classTable);
    if (found == g_patches.end() || !found->second || slot > found->second->highest) {
        return nullptr;
    }
    return found->second->Saved()[slot];
}

}  // namespace Korvex::Store

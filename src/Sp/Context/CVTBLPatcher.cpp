#include "Context/CVTBLPatcher.h"

#include <algorithm>

#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

namespace {

// The writable form of a page protection, keeping its execute right.
DWORD WritableProtection(DWORD protection)
{
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (protection & executable) ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
}

}  // namespace

CVTBLPatcher &CVTBLPatcher::Instance()
{
    static CVTBLPatcher patcher;
    return patcher;
}

HRESULT CVTBLPatcher::InterfaceOf(IUnknown *object, const VtblPatchTable *table, IUnknown **out)
{
    *out = nullptr;
    void *asked = nullptr;
    HRESULT hr = object->QueryInterface(*table->iid, &asked);
    if (FAILED(hr) || !asked) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    *out = static_cast<IUnknown *>(asked);
    return S_OK;
}

// Makes the span of the slots writable, writes them all and puts the protection back; nothing is
// written when the span cannot be made writable.
bool CVTBLPatcher::WriteSlots(void **vtable, const std::vector<VtblSlotPatch> &values)
{
    if (values.empty()) {
        return true;
    }
    int low = values.front().slot;
    int high = low;
    for (const VtblSlotPatch &value : values) {
        low = std::min(low, value.slot);
        high = std::max(high, value.slot);
    }
    void *start = vtable + low;
    SIZE_T size = static_cast<SIZE_T>(high - low + 1) * sizeof(void *);
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(start, &info, sizeof(info))) {
        return false;
    }
    DWORD old = 0;
    if (!VirtualProtect(start, size, WritableProtection(info.Protect), &old)) {
        return false;
    }
    for (const VtblSlotPatch &value : values) {
        vtable[value.slot] = value.method;
    }
    DWORD ignored = 0;
    VirtualProtect(start, size, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), start, size);
    return true;
}

HRESULT CVTBLPatcher::Patch(IUnknown *object, const VtblPatchTable *table, ULONG)
{
    if (!object || !table || !table->iid) {
        return E_INVALIDARG;
    }
    IUnknown *face = nullptr;
    HRESULT hr = InterfaceOf(object, table, &face);
    if (FAILED(hr)) {
        return hr;
    }
    void **vtable = VtableOf(face);
    face->Release();

    Util::AutoCriticalSection guard(m_lock);
    for (const Record &record : m_records) {
        if (record.vtable == vtable && record.table == table) {
            return 1;
        }
    }
    Record record{vtable, table, {}};
    std::vector<VtblSlotPatch> replacements;
    for (const VtblSlotPatch &slot : table->slots) {
        if (slot.slot == 0) {
            break;
        }
        record.originals.push_back({slot.slot, vtable[slot.slot]});
        replacements.push_back(slot);
    }
    if (!WriteSlots(vtable, replacements)) {
        return E_FAIL;
    }
    m_records.push_back(std::move(record));
    return 0;
}

HRESULT CVTBLPatcher::UnpatchLocked(IUnknown *object, const VtblPatchTable *table)
{
    IUnknown *face = nullptr;
    if (FAILED(InterfaceOf(object, table, &face))) {
        return 1;
    }
    void **vtable = VtableOf(face);
    face->Release();
    auto found = std::find_if(m_records.begin(), m_records.end(), [&](const Record &record) {
        return record.vtable == vtable && record.table == table;
    });
    if (found == m_records.end()) {
        return 1;
    }
    if (!WriteSlots(vtable, found->originals)) {
        return E_FAIL;
    }
    m_records.erase(found);
    return 0;
}

HRESULT CVTBLPatcher::Unpatch(IUnknown *object, const VtblPatchTable *table, bool withoutLock)
{
    if (!object || !table || !table->iid) {
        return E_INVALIDARG;
    }
    if (withoutLock) {
        return UnpatchLocked(object, table);
    }
    Util::AutoCriticalSection guard(m_lock);
    return UnpatchLocked(object, table);
}

void *CVTBLPatcher::OriginalSlot(const void *object, int slot)
{
    if (!object) {
        return nullptr;
    }
    void **vtable = VtableOf(object);
    Util::AutoCriticalSection guard(m_lock);
    for (const Record &record : m_records) {
        if (record.vtable != vtable) {
            continue;
        }
        for (const VtblSlotPatch &original : record.originals) {
            if (original.slot == slot) {
                return original.method;
            }
        }
    }
    return nullptr;
}

}  // namespace Korvex::Store

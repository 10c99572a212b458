// The properties of one object in memory, by property id, with what changed since they were read
// from the file (so that a save writes only those).
#pragma once

#include "Cell.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace KvxPst {

class PropBag {
public:
    const Cell *Find(ULONG id) const;
    void Set(ULONG id, Cell cell);
    void Remove(ULONG id);
    // A value read from the file (not a change).
    void Load(ULONG id, Cell cell) { m_cells[id] = std::move(cell); }
    const std::map<ULONG, Cell> &Cells() const { return m_cells; }
    const std::set<ULONG> &Dirty() const { return m_dirty; }
    const std::set<ULONG> &Deleted() const { return m_deleted; }
    bool Changed() const { return !m_dirty.empty() || !m_deleted.empty(); }
    void MarkClean();
    // Every value counts as changed (an object written for the first time, or rewritten whole).
    void MarkAllDirty();
    size_t Bytes() const;

private:
    std::map<ULONG, Cell> m_cells;
    std::set<ULONG> m_dirty;
    std::set<ULONG> m_deleted;
};

}  // namespace KvxPst

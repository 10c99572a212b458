/*
 * Holds an object's values with the ids set or removed since the last MarkClean; Set and Remove
 * move an id between the two sets.
 */
#include "PropBag.h"

namespace KvxPst {

const Cell *PropBag::Find(ULONG id) const
{
    auto it = m_cells.find(id);
    return it == m_cells.end() ? nullptr : &it->second;
}

void PropBag::Set(ULONG id, Cell cell)
{
    m_cells[id] = std::move(cell);
    m_dirty.insert(id);
    m_deleted.erase(id);
}

void PropBag::Remove(ULONG id)
{
    // An id without a value isn't recorded, so removing it doesn't make the bag count as changed.
    if (m_cells.erase(id)) {
        m_deleted.insert(id);
    }
    m_dirty.erase(id);
}

void PropBag::MarkClean()
{
    m_dirty.clear();
    m_deleted.clear();
}

void PropBag::MarkAllDirty()
{
    for (const auto &[id, cell] : m_cells) {
        m_dirty.insert(id);
    }
}

size_t PropBag::Bytes() const
{
    size_t n = 0;
    for (const auto &[id, cell] : m_cells) {
        n += cell.Size();
    }
    return n;
}

}  // namespace KvxPst

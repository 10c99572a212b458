/*
 * Keeps raw record pointers in a vector that frees them with the list, so a pointer from ChangeAt
 * lives no longer than the list, unless Release or Take has moved the record out.
 */
#include "Sync/ChangeList.h"

#include <algorithm>

#include "Sync/ChangeRecord.h"

namespace Korvex::Sync {

ChangeList::~ChangeList()
{
    for (ChangeRecord *record : m_records) {
        delete record;
    }
}

void ChangeList::Add(ChangeRecord *record)
{
    if (record) {
        m_records.push_back(record);
    }
}

int ChangeList::NumChanges() const { return static_cast<int>(m_records.size()); }

ChangeRecord *ChangeList::ChangeAt(int index) const { return m_records[static_cast<size_t>(index)]; }

void ChangeList::Take(ChangeList *other)
{
    if (!other || other == this) {
        return;
    }
    m_records.insert(m_records.end(), other->m_records.begin(), other->m_records.end());
    // Emptied so that the two destructors do not both delete the same records.
    other->m_records.clear();
}

void ChangeList::Sort() { std::sort(m_records.begin(), m_records.end(), ChangeRecord::Greater); }

ChangeRecord *ChangeList::Release(int index)
{
    ChangeRecord *record = m_records[static_cast<size_t>(index)];
    m_records.erase(m_records.begin() + index);
    return record;
}

}  // namespace Korvex::Sync

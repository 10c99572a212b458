// An ordered list of change records that owns them: its destructor deletes every record it holds.
//   ChangeList *changes = manager.GetAllLocalChanges();
//   for (int i = 0; i < changes->NumChanges(); ++i) DumpChangeRecord(changes->ChangeAt(i));
//   delete changes;
#pragma once

#include <vector>

#include "KvxExports.h"
#include "NonCopyable.h"

namespace Korvex::Sync {

class ChangeRecord;

class KVXSTORE_API ChangeList : public Util::NonCopyable {
public:
    ChangeList() = default;
    ~ChangeList();

    void Add(ChangeRecord *record);
    int NumChanges() const;
    // No bounds check: callers stay below NumChanges().
    ChangeRecord *ChangeAt(int index) const;
    // Moves every record of the other list to the end of this one.
    void Take(ChangeList *other);
    // Ascending by ChangeRecord::Greater.
    void Sort();
    // Hands the record at the index to the caller and removes it from the list.
    ChangeRecord *Release(int index);

private:
    std::vector<ChangeRecord *> m_records;
};

}  // namespace Korvex::Sync

// Notes the server ids of the items a sync answer names (messages, contacts, notes, appointments,
// tasks), passing every element on: when the answer cannot be applied to its end, or an item of it
// is given up on the way, the push holds back the local edits and moves of those items, which would
// otherwise go over a server change the store has not seen.
#pragma once

#include <set>

#include "Sync/ForwardingSaxFilter.h"

namespace Korvex::Sync {

class AnsweredItemsFilter : public ForwardingSaxFilter {
public:
    AnsweredItemsFilter() = default;

    const std::set<long> &Ids() const { return m_ids; }

protected:
    void Restart() override { m_ids.clear(); }
    bool DropElement(const wchar_t *localName, int cchLocalName, ISAXAttributes *attributes) override;

private:
    std::set<long> m_ids;
};

}  // namespace Korvex::Sync

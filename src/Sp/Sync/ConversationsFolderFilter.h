// Keeps the server's "Conversations" folder out of a sync answer: the first folder element of that
// name is dropped with everything inside it, so that no handler sees it.
#pragma once

#include "Sync/ForwardingSaxFilter.h"

namespace Korvex::Sync {

class ConversationsFolderFilter : public ForwardingSaxFilter {
public:
    ConversationsFolderFilter() = default;

    bool Dropped() const { return m_bDropped; }

protected:
    void Restart() override { m_bDropped = false; }
    bool DropElement(const wchar_t *localName, int cchLocalName, ISAXAttributes *attributes) override;

private:
    bool m_bDropped = false;
};

}  // namespace Korvex::Sync

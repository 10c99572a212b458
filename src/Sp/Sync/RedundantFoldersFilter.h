// The agent's initial sync downloads only the folders it serves: of every folder but Inbox, Sent,
// Contacts, Drafts, Calendar, Emailed Contacts, Tasks, the notes folders and contact folders, the
// item lists (m, appt, cn, task and doc elements directly inside it) are left out of the answer.
#pragma once

#include <vector>

#include "Sync/ForwardingSaxFilter.h"

namespace Korvex::Sync {

class RedundantFoldersFilter : public ForwardingSaxFilter {
public:
    RedundantFoldersFilter() = default;

    HRESULT STDMETHODCALLTYPE endElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                         int cchLocalName, const wchar_t *qName, int cchQName) override;

protected:
    void Restart() override
    {
        m_folders.clear();
        m_inside.clear();
    }
    bool DropElement(const wchar_t *localName, int cchLocalName, ISAXAttributes *attributes) override;

private:
    // Whether each open folder keeps its items, innermost last.
    std::vector<bool> m_folders;
    // The depth of elements inside the innermost folder that are not folders (0: directly in it).
    std::vector<int> m_inside;
};

}  // namespace Korvex::Sync

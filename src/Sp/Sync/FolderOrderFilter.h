// Puts the system folders first in the create-folders pass of an initial sync: the folders below
// the mailbox root ("USER_ROOT") reach the handler with the first folder of each id from 2 to 16
// ahead, in id order, and the others after them as the answer lists them. Only the folder
// hierarchy is kept for that (folder, acl, grant and link elements): the item lists of the folders
// are left out, so what the filter holds grows with the number of folders, not of items.
#pragma once

#include <string>
#include <vector>

#include "Sync/ForwardingSaxFilter.h"
#include "Sync/SaxAttributeList.h"

namespace Korvex::Sync {

class FolderOrderFilter : public ForwardingSaxFilter {
public:
    FolderOrderFilter() = default;

    HRESULT STDMETHODCALLTYPE startElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                           int cchLocalName, const wchar_t *qName, int cchQName,
                                           ISAXAttributes *attributes) override;
    HRESULT STDMETHODCALLTYPE endElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                         int cchLocalName, const wchar_t *qName, int cchQName) override;
    HRESULT STDMETHODCALLTYPE characters(const wchar_t *chars, int cchChars) override;
    HRESULT STDMETHODCALLTYPE ignorableWhitespace(const wchar_t *chars, int cchChars) override;

    // The number of element starts held at most during the last pass.
    size_t HeldAtMost() const { return m_heldAtMost; }

protected:
    void Restart() override;

private:
    struct Event {
        bool start;
        std::wstring uri;
        std::wstring localName;
        std::wstring qName;
        std::vector<SaxAttributeList::Attribute> attributes;
    };
    // One folder below the root with everything kept of it.
    struct Child {
        std::wstring id;
        std::vector<Event> events;
    };
    static bool Kept(const wchar_t *localName, int cchLocalName);
    HRESULT Replay();

    // Depth of the root folder's element (0: not inside it), and the depth now.
    int m_rootDepth = 0;
    int m_depth = 0;
    bool m_rootSeen = false;
    // Inside a dropped element below the root: its depth below it, plus one.
    int m_skipDepth = 0;
    std::vector<Child> m_children;
    size_t m_held = 0;
    size_t m_heldAtMost = 0;
};

}  // namespace Korvex::Sync

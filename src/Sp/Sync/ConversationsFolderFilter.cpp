#include "Sync/ConversationsFolderFilter.h"

#include "SaxHandlers/SyncSAXHandler.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

bool ConversationsFolderFilter::DropElement(const wchar_t *localName, int cchLocalName, ISAXAttributes *attributes)
{
    std::wstring name;
    if (m_bDropped || !Named(localName, cchLocalName, L"folder") ||
        !SaxHandlers::FindSaxAttribute(attributes, L"name", name) || name != L"Conversations") {
        return false;
    }
    SynchronizerLog::Comment()(L"Conversations folder is found");
    m_bDropped = true;
    return true;
}

}  // namespace Korvex::Sync

/*
 * Looks at each element on its way through, puts the positive id of an item into a set, where
 * repeats merge, and returns false so that the element is passed on.
 */
#include "Sync/AnsweredItemsFilter.h"

#include <cwchar>

#include "SaxHandlers/SyncSAXHandler.h"

namespace Korvex::Sync {

bool AnsweredItemsFilter::DropElement(const wchar_t *localName, int cchLocalName, ISAXAttributes *attributes)
{
    static const wchar_t *const kItems[] = {L"m", L"chat", L"cn", L"doc", L"appt", L"task"};
    for (const wchar_t *item : kItems) {
        std::wstring id;
        if (Named(localName, cchLocalName, item) && SaxHandlers::FindSaxAttribute(attributes, L"id", id)) {
            wchar_t *end = nullptr;
            const long value = std::wcstol(id.c_str(), &end, 10);
            // Text without a leading number leaves end at the start and is not noted.
            if (end != id.c_str() && value > 0) {
                m_ids.insert(value);
            }
            break;
        }
    }
    return false;
}

}  // namespace Korvex::Sync

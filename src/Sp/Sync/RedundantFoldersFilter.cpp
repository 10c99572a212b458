#include "Sync/RedundantFoldersFilter.h"

#include <cwchar>
#include <string>

#include "Locale/KorvexLocale.h"
#include "SaxHandlers/SyncSAXHandler.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

namespace {

bool KeepsItems(ISAXAttributes *attributes)
{
    std::wstring id;
    std::wstring name;
    std::wstring view;
    SaxHandlers::FindSaxAttribute(attributes, L"id", id);
    SaxHandlers::FindSaxAttribute(attributes, L"name", name);
    SaxHandlers::FindSaxAttribute(attributes, L"view", view);
    SynchronizerLog::Comment()(L"Processing folder id=%s, name=%s", id.c_str(), name.c_str());
    for (const wchar_t *kept : {L"2", L"5", L"7", L"8", L"10", L"13", L"15"}) {
        if (id == kept) {
            return true;
        }
    }
    const wchar_t *local = Util::GetLocalizedString(L"notes");
    const wchar_t *neutral = Util::GetNeutralString(L"notes");
    return (local && _wcsicmp(name.c_str(), local) == 0) || (neutral && _wcsicmp(name.c_str(), neutral) == 0) ||
           _wcsicmp(view.c_str(), L"contact") == 0;
}

}  // namespace

bool RedundantFoldersFilter::DropElement(const wchar_t *localName, int cchLocalName, ISAXAttributes *attributes)
{
    if (Named(localName, cchLocalName, L"folder")) {
        m_folders.push_back(KeepsItems(attributes));
        m_inside.push_back(0);
        return false;
    }
    if (m_folders.empty()) {
        return false;
    }
    if (m_inside.back() == 0 && !m_folders.back()) {
        for (const wchar_t *list : {L"m", L"appt", L"cn", L"task", L"doc"}) {
            if (Named(localName, cchLocalName, list)) {
                SynchronizerLog::Comment()(L"Removing mail:%s elements", list);
                return true;
            }
        }
    }
    ++m_inside.back();
    return false;
}

HRESULT RedundantFoldersFilter::endElement(const wchar_t *namespaceUri, int cchNamespaceUri,
                                           const wchar_t *localName, int cchLocalName, const wchar_t *qName,
                                           int cchQName)
{
    if (Dropping() == 0 && !m_folders.empty()) {
        if (m_inside.back() > 0) {
            --m_inside.back();
        } else if (Named(localName, cchLocalName, L"folder")) {
            m_folders.pop_back();
            m_inside.pop_back();
        }
    }
    return ForwardingSaxFilter::endElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName);
}

}  // namespace Korvex::Sync

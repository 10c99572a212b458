#include "Locale/CLocalizedMenu.h"

#include <string>

#include "Locale/KorvexLocale.h"
#include "Locale/LocalizedTable.h"

namespace Korvex::Util {

void CLocalizedMenuItem::OnLocalize(HMENU menu)
{
    if (!m_pszKey) {
        return;
    }
    // Reading needs no more than a bounded buffer (the item's old text may be cut there); the new
    // text is handed over whole, so no text is ever written into a buffer too small for it.
    wchar_t current[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STRING;
    info.dwTypeData = current;
    info.cch = static_cast<UINT>(std::size(current));
    if (!GetMenuItemInfoW(menu, m_uId, FALSE, &info)) {
        return;
    }
    std::wstring text = GetLocalizedString(m_pszKey);
    MENUITEMINFOW update{};
    update.cbSize = sizeof(update);
    update.fMask = MIIM_STRING;
    update.dwTypeData = text.data();
    update.cch = static_cast<UINT>(text.size());
    SetMenuItemInfoW(menu, m_uId, FALSE, &update);
}

CLocalizedMenu::~CLocalizedMenu()
{
    LocalizedTable::DeleteEntries(m_ppItems, m_uCount);
}

int CLocalizedMenu::Localize(HMENU menu)
{
    return LocalizedTable::LocalizeEntries(m_ppItems, m_uCount, menu);
}

}  // namespace Korvex::Util

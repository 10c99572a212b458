// A menu's localisation table: items found by command id get the texts of their keys.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API CLocalizedMenuItem {
public:
    CLocalizedMenuItem(unsigned int id, const wchar_t *key) : m_uId(id), m_pszKey(key) {}
    virtual ~CLocalizedMenuItem() = default;
    // An item that cannot be read is left as it is. The text is set whole, however long.
    virtual void OnLocalize(HMENU menu);

private:
    unsigned int m_uId;
    const wchar_t *m_pszKey;
};

class KVXTOOLS_API CLocalizedMenu {
public:
    // The array stays the caller's; the items in it become the table's.
    CLocalizedMenu(CLocalizedMenuItem **items, unsigned int count) : m_ppItems(items), m_uCount(count) {}
    virtual ~CLocalizedMenu();
    CLocalizedMenu(const CLocalizedMenu &) = delete;
    CLocalizedMenu &operator=(const CLocalizedMenu &) = delete;

    virtual int Localize(HMENU menu);

private:
    CLocalizedMenuItem **m_ppItems;
    unsigned int m_uCount;
};

}  // namespace Korvex::Util

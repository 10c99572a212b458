#include "Locale/CLocalizedDialog.h"

#include "Locale/LocalizedTable.h"

namespace Korvex::Util {

CLocalizedDialog::~CLocalizedDialog()
{
    LocalizedTable::DeleteEntries(m_ppControls, m_uCount);
}

int CLocalizedDialog::Localize(HWND dialog)
{
    return LocalizedTable::LocalizeEntries(m_ppControls, m_uCount, dialog);
}

}  // namespace Korvex::Util

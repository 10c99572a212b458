// A dialog's localisation table: its localised controls, declared once and statically,
//   static CLocalizedControl *s_controls[] = {new CLocalizedCapion(L"SYNC_PROGRESS_CAPTION"), ...};
//   static CLocalizedDialog s_table(s_controls, std::size(s_controls));
// and applied by the dialog procedure on WM_INITDIALOG: s_table.Localize(dialog).
#pragma once

#include <windows.h>

#include "KvxExports.h"
#include "Locale/CLocalizedControl.h"

namespace Korvex::Util {

class KVXTOOLS_API CLocalizedDialog {
public:
    // The array stays the caller's; the controls in it become the table's.
    CLocalizedDialog(CLocalizedControl **controls, unsigned int count) : m_ppControls(controls), m_uCount(count) {}
    virtual ~CLocalizedDialog();
    // The table owns its controls: a copy would free them twice.
    CLocalizedDialog(const CLocalizedDialog &) = delete;
    CLocalizedDialog &operator=(const CLocalizedDialog &) = delete;

    // Sets every declared text again (a combo box gets its entries appended again); returns 0.
    virtual int Localize(HWND dialog);

private:
    CLocalizedControl **m_ppControls;
    unsigned int m_uCount;
};

}  // namespace Korvex::Util

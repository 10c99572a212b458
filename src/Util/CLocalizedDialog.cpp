#include "CLocalizedDialog.h"

namespace Korvex::Util {

CLocalizedDialog::~CLocalizedDialog()
{
    if (!m_ppControls) {
        return;
    }
    for (unsigned int i = 0; i < m_uCount; ++i) {
        delete m_ppControls[i];
        m_ppControls[i] = nullptr;
    }
}

int CLocalizedDialog::Localize(HWND dialog)
{
    if (!m_ppControls) {
        return 0;
    }
    for (unsigned int i = 0; i < m_uCount; ++i) {
        if (m_ppControls[i]) {
            m_ppControls[i]->OnLocalize(dialog);
        }
    }
    return 0;
}

}  // namespace Korvex::Util

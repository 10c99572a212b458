#include "Locale/CLocalizedControl.h"

#include "Locale/KorvexLocale.h"

namespace Korvex::Util {

void CLocalizedLabel::OnLocalize(HWND dialog)
{
    if (!m_pszKey) {
        return;
    }
    HWND control = GetDlgItem(dialog, static_cast<int>(m_uId));
    if (IsWindow(control)) {
        SetWindowTextW(control, GetLocalizedString(m_pszKey));
    }
}

void CLocalizedCapion::OnLocalize(HWND dialog)
{
    if (m_pszKey && IsWindow(dialog)) {
        SetWindowTextW(dialog, GetLocalizedString(m_pszKey));
    }
}

void CLocalizedComboBox::OnLocalize(HWND dialog)
{
    if (!m_ppszKeys || m_uCount == 0) {
        return;
    }
    HWND box = GetDlgItem(dialog, static_cast<int>(m_uId));
    if (!IsWindow(box)) {
        return;
    }
    for (unsigned int i = 0; i < m_uCount; ++i) {
        const wchar_t *text = m_ppszKeys[i] ? GetLocalizedString(m_ppszKeys[i]) : L"";
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
}

}  // namespace Korvex::Util

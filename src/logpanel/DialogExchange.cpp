#include "DialogExchange.h"

namespace Korvex::LogPanel {

void DialogExchange::Check(int id, int &value) const
{
    HWND control = GetDlgItem(m_dialog, id);
    if (!control) {
        return;
    }
    if (m_saving) {
        value = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    } else {
        SendMessageW(control, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

void DialogExchange::Text(int id, std::wstring &value) const
{
    HWND control = GetDlgItem(m_dialog, id);
    if (!control) {
        return;
    }
    if (m_saving) {
        const int length = GetWindowTextLengthW(control);
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        const int copied = GetWindowTextW(control, text.data(), length + 1);
        text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
        value = text;
    } else {
        SetWindowTextW(control, value.c_str());
    }
}

}  // namespace Korvex::LogPanel

// Moves values between a dialog's controls and the members of its class, one call per control:
// check boxes as 0/1, edits as their text. Saving takes the controls' states into the members,
// otherwise the members are shown.
//   DialogExchange dx(window, true);
//   dx.Check(IDC_ENABLE_LOGGING, m_enabled);
//   dx.Text(IDC_LOG_PATH, m_directory);
#pragma once

#include <windows.h>

#include <string>

namespace Korvex::LogPanel {

class DialogExchange {
public:
    DialogExchange(HWND dialog, bool saving) : m_dialog(dialog), m_saving(saving) {}

    bool Saving() const { return m_saving; }
    void Check(int id, int &value) const;
    void Text(int id, std::wstring &value) const;

private:
    HWND m_dialog;
    bool m_saving;
};

}  // namespace Korvex::LogPanel

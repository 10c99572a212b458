// What the window hook of the configuration sheet learns from the windows its thread creates,
// apart from the hook itself: the sheet (the first dialog window), the "Preserve transport
// headers" check box (by its localised title), the OK, Cancel and Apply buttons (by their neutral
// titles, letter case aside), when those three are to be relabelled (at the first creation after
// the last of them), and which windows get a client edge (every "RichEdit20W").
//   ConfigSheetWatch watch(preserveText, okText, cancelText, applyText);
//   ConfigSheetWatch::Step step = watch.OnCreate({window, className, title, exStyle});
#pragma once

#include <windows.h>

#include <string>

namespace Korvex::Cfg {

class ConfigSheetWatch {
public:
    struct Window {
        HWND handle = nullptr;
        std::wstring className;
        std::wstring title;
        DWORD exStyle = 0;
    };
    // What the hook does for a window being created.
    struct Step {
        bool sheetFound = false;     // the window is the sheet
        bool relabel = false;        // OK, Cancel and Apply take the localised texts now
        bool addClientEdge = false;  // the window gets WS_EX_CLIENTEDGE
    };

    // The localised title of "Preserve transport headers" and the neutral titles of the buttons.
    ConfigSheetWatch(std::wstring preserveTitle, std::wstring okTitle, std::wstring cancelTitle,
                     std::wstring applyTitle);

    Step OnCreate(const Window &window);

    HWND Sheet() const { return m_sheet; }
    HWND PreserveHeaders() const { return m_preserve; }
    HWND Ok() const { return m_ok; }
    HWND Cancel() const { return m_cancel; }
    HWND Apply() const { return m_apply; }
    bool Relabelled() const { return m_relabelled; }

private:
    std::wstring m_preserveTitle;
    std::wstring m_okTitle;
    std::wstring m_cancelTitle;
    std::wstring m_applyTitle;
    HWND m_sheet = nullptr;
    HWND m_preserve = nullptr;
    HWND m_ok = nullptr;
    HWND m_cancel = nullptr;
    HWND m_apply = nullptr;
    bool m_relabelled = false;
};

}  // namespace Korvex::Cfg

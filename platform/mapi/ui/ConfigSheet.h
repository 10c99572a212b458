// IMAPISupport::DoConfigPropsheet: a display table's pages shown as a modal property sheet
// (PropertySheetW) over a property object, owned by the caller's window and captioned with its
// title, opening on its top page, announced through the window seam as "mapi.configsheet"
// (KvxMapiConfigSheet.h gives the controls' ids).
// - The sheet advises on the table (fnevTableModified) for its whole life, reads every row
//   (DisplayRowReader) and groups them into pages (SheetLayout); a row that does not hold
//   together is MAPI_E_INVALID_PARAMETER and no window is made.
// - Each page is an in-memory template (PageTemplate); its values, buttons, OK and Apply follow
//   ConfigSheetSession. An edit takes at most ulNumCharsAllowed characters and refuses typed or
//   pasted characters outside its filter (CharFilter).
// - A row notification (SheetAdviseSink) makes its control read its value or state again and
//   take the row's new flags, after the notifying call has returned.
// - OK and Apply save; a refused or failed save keeps the sheet open with the seam's message box
//   (none after MAPI_E_USER_CANCEL: the object has told the user). Cancel writes nothing more.
// The result is S_OK when a save succeeded (OK, or Apply and then Cancel), else MAPI_E_USER_CANCEL.
#pragma once

#include "CharFilter.h"
#include "ConfigSheetSession.h"
#include "SheetAdviseSink.h"

#include <windows.h>
#include <mapidefs.h>

#include <optional>
#include <string>
#include <vector>

namespace KvxMapi::Ui {

class ConfigSheet {
public:
    static HRESULT Show(HWND owner, ULONG flags, const void *title, IMAPITable *table, IMAPIProp *props,
                        ULONG topPage);

private:
    struct Page {
        ConfigSheet *sheet = nullptr;
        size_t index = 0;
        HWND window = nullptr;
        std::vector<BYTE> dialog;
    };

    ConfigSheet(ConfigSheetSession &session, SheetAdviseSink &sink, std::wstring title);
    ConfigSheet(const ConfigSheet &) = delete;
    ConfigSheet &operator=(const ConfigSheet &) = delete;

    INT_PTR Run(HWND owner, ULONG topPage);
    static INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                      DWORD_PTR data);
    static LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR data);

    void OnPageCreated(Page &page, HWND window);
    void OnCommand(Page &page, int id, int code, HWND control);
    // OK or Apply: true to let the sheet go on.
    bool Commit();
    void OnChanges();
    // Shows the session's state of a control (a radio button: its group) in its window.
    void ShowControl(size_t control);
    HWND ControlWindow(size_t control) const;
    void Box(const std::wstring &text, UINT icon) const;

    ConfigSheetSession &m_session;
    SheetAdviseSink &m_sink;
    std::wstring m_title;
    std::vector<Page> m_pages;
    std::vector<std::optional<CharFilter>> m_filters;
    HWND m_frame = nullptr;
    int m_updating = 0;  // the sheet is setting controls: their notifications are not the user's
};

}  // namespace KvxMapi::Ui

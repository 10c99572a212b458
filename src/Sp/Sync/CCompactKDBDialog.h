// The offer to compact the local store file (dialog 106): Yes, No, and a box that switches the
// offer off for the machine. The box's state is written at each click, not when the dialog ends.
//   CCompactKDBDialog dialog(parent);
//   if (dialog.DoModal(parent) == IDYES) compact();
#pragma once

#include <windows.h>

#include <atlite/AtlWindow.h>

#include "Sync/CompactResources.h"

namespace Korvex::Sync {

class CCompactKDBDialog : public ATL::CDialogImpl<CCompactKDBDialog, ATL::CWindow> {
public:
    enum { IDD = IDD_KVX_COMPACT_KDB };

    explicit CCompactKDBDialog(HWND parent) : m_hParent(parent) {}
    ~CCompactKDBDialog() override = default;

    // Through the UI seam: IDYES, IDNO, or -1 when the dialog cannot be created.
    INT_PTR DoModal(HWND parent);

    // Writes KDBAutoCompactEnabled under HKLM\Software\Korvex: 0 when the box is checked, 1 when
    // not; false (and nothing written) when the key cannot be opened for writing.
    static bool WriteAutoCompactEnabled(bool checked);

    BEGIN_MSG_MAP(CCompactKDBDialog)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_ID_HANDLER(IDYES, OnYes)
        COMMAND_ID_HANDLER(IDNO, OnNo)
        COMMAND_ID_HANDLER(IDCANCEL, OnNo)
        COMMAND_HANDLER(IDC_KVX_COMPACT_DONT_SHOW, BN_CLICKED, OnDoNotDisplayClicked)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL &handled);
    LRESULT OnYes(WORD, WORD, HWND, BOOL &handled);
    LRESULT OnNo(WORD, WORD, HWND, BOOL &handled);
    LRESULT OnDoNotDisplayClicked(WORD, WORD, HWND, BOOL &handled);

private:
    HWND m_hParent;
};

}  // namespace Korvex::Sync

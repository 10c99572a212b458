// BuildDisplayTable: the display table of a property sheet's pages, from the caller's DTPAGE and
// DTCTL arrays and the pages' dialog templates in the caller's module.
// - One row per control, in the order of the pages and of each page's controls; a page's first
//   control is its page, and no other control of the page is one.
// - PR_ROWID is the row's position (0 for the first); PR_CONTROL_TYPE, PR_CONTROL_FLAGS and
//   PR_CONTROL_ID (the notification bytes, as given) come from the DTCTL.
// - PR_XPOS, PR_YPOS, PR_DELTAX, PR_DELTAY are the dialog item ulItemID of the page's template
//   (lpszResourceName, an ordinal or a name), in dialog units; a page row has 0, 0 and the
//   template's size.
// - PR_CONTROL_STRUCTURE is the control's DTBL structure followed by its texts, each ulb... field
//   the byte offset of its text in the value. A text of the structure's own is one whose ulb field
//   is not 0 (its offset from the structure's start, as the SizedDtbl... forms lay it out);
//   without one a label, check box, group box, button or radio button takes the dialog item's text,
//   a page the template's caption (and its component from the DTPAGE: a text, or the id of a
//   string resource of the module), an edit or combo box the DTCTL's filter ("*", any character,
//   when it has none).
// - The texts the caller gives (a resource name, a filter, a component, a structure's own texts)
//   are UTF-16 with MAPI_UNICODE and 8-bit without it; every text of the table is then in that
//   form, whatever a structure's own flags say.
// - A control type MAPI does not define is kept in its row with an empty structure (the sheet
//   refuses it).
// Failures (HResultError): MAPI_E_INVALID_PARAMETER for null pages or controls, a page without
// its page control first, a notification size without bytes; MAPI_E_NOT_FOUND for a missing
// template or dialog item; MAPI_E_CORRUPT_DATA for a template that cannot be read.
#pragma once

#include "core/Allocators.h"

#include <windows.h>
#include <mapiutil.h>

#include <vector>

namespace KvxMapi::Ui {

// A row of the table before it is stored.
struct DisplayRow {
    ULONG type = 0;
    ULONG flags = 0;
    std::vector<BYTE> controlId;
    std::vector<BYTE> structure;
    LONG x = 0, y = 0, dx = 0, dy = 0;
};

class DisplayTableBuilder {
public:
    static std::vector<DisplayRow> Rows(HINSTANCE module, UINT cPages, const DTPAGE *pages, bool unicode);
    // A dynamic table over the rows (the stand-in's ITableData): a view of it, and the table data
    // itself when data is not null.
    static void Store(const Allocators &alloc, const std::vector<DisplayRow> &rows, LPMAPITABLE *table,
                      LPTABLEDATA *data);
};

}  // namespace KvxMapi::Ui

// The rows of the configuration sheet's display table as this library edits them before the sheet
// opens: every label, page title and button text put into the current language, and one row's
// editable flag set by its key.
//   LocalizeDisplayTable(tableData);
//   SetControlEditable(tableData, L"IDC_PRESERVE_HEADERS", headersFirst);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiutil.h>

namespace Korvex::Cfg {

// The columns read from the table, in this order, and the most rows read.
enum DisplayColumn { kColRowId, kColType, kColControlId, kColStructure, kColX, kColY, kColDeltaX, kColDeltaY,
                     kColFlags, kDisplayColumnCount };
constexpr LONG kMaxDisplayRows = 255;
LPSPropTagArray DisplayColumns();

// Rewrites each row whose PR_CONTROL_ID is a key (UTF-16, terminated, longer than 4 bytes): a label,
// check box, group box, button, page or radio button gets the key's text at its structure's label
// offset, and labels, group boxes, pages and radio buttons lose their PR_CONTROL_ID. The changed
// rows go back with HrModifyRows; a table that cannot be read is left as it is.
void LocalizeDisplayTable(ITableData *tableData);

// One row of the above, in place; a longer text gets a buffer allocated on row.lpProps. A row whose
// values do not hold together (a missing or PT_ERROR column, a structure shorter than its fixed
// fields, a label offset inside them or past the end, a key of odd length or without its
// terminator) is left as it is and logged. True when the row changed.
bool LocalizeDisplayRow(SRow &row);

// Sets (or clears) DT_EDITABLE in the flags of the first row whose PR_CONTROL_ID, longer than 4
// bytes, is the key (letter case aside).
HRESULT SetControlEditable(ITableData *tableData, const wchar_t *key, bool editable);

}  // namespace Korvex::Cfg

// Reads one row of a display table (the columns of DisplayStructure::Columns) into what the
// configuration sheet shows, checking it first: a row without its type or structure, a structure
// shorter than its DTBL, a text offset that does not lie past the DTBL and inside the value, a
// text without its terminator inside the value, or a control type MAPI does not define is
// MAPI_E_INVALID_PARAMETER; list boxes, combo boxes, drop-down and multi-valued lists are
// MAPI_E_NO_SUPPORT (HResultError). A text field of 0 is an empty text.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace KvxMapi::Ui {

struct SheetControl {
    size_t position = 0;  // of the row in the table
    bool hasRowId = false;
    LONG rowId = 0;
    std::vector<BYTE> controlId;  // PR_CONTROL_ID (empty without one)
    ULONG type = 0;
    ULONG flags = 0;  // PR_CONTROL_FLAGS: DT_EDITABLE, DT_REQUIRED, ...
    LONG x = 0, y = 0, dx = 0, dy = 0;
    std::wstring label;      // a label's, check box's, group box's, button's, radio button's or page's
    std::wstring component;  // a page's
    std::wstring filter;     // an edit's characters allowed
    ULONG propTag = 0;       // the bound property; a button's control property
    ULONG maxChars = 0;      // an edit's, 0 for no limit
    ULONG buttons = 0;       // a radio button's group size
    LONG returnValue = 0;    // a radio button's value
};

class DisplayRowReader {
public:
    explicit DisplayRowReader(bool unicode) : m_unicode(unicode) {}

    SheetControl Read(const SRow &row, size_t position) const;

private:
    bool m_unicode;
};

}  // namespace KvxMapi::Ui

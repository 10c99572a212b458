// The DTBL structure of each display-table control type (mapidefs.h): its size and the fields that
// hold the byte offset of one of its texts. A row's PR_CONTROL_STRUCTURE is the structure followed
// by those texts; BuildDisplayTable writes it and the configuration sheet reads it with this table.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <cstddef>

namespace KvxMapi::Ui {

struct DisplayStructure {
    // What a text field names: the control's label, an edit's or combo box's character filter, a
    // page's component.
    enum class Text { None, Label, Filter, Component };
    struct TextField {
        Text text = Text::None;
        size_t offset = 0;  // of its ulb field in the structure
    };

    ULONG type = 0;
    size_t size = 0;
    TextField fields[2]{};

    // The shape of a control type; null for a type MAPI does not define.
    static const DisplayStructure *Of(ULONG type);

    // The columns of a display table's rows, in this order.
    enum Column { kRowId, kType, kControlId, kStructure, kX, kY, kDeltaX, kDeltaY, kFlags, kColumnCount };
    static LPSPropTagArray Columns();
};

}  // namespace KvxMapi::Ui

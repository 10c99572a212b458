// The in-memory dialog template of one page of the configuration sheet, from the page's rows:
// "MS Shell Dlg" 8, the page row's size and label; a label is a static, an edit an edit
// (ES_PASSWORD for DT_PASSWORD_EDIT, read-only without DT_EDITABLE, multi-line with
// DT_MULTILINE), a check box an auto check box, a group box a group box, a button a push button
// (disabled until its control says otherwise), a radio group auto radio buttons with WS_GROUP on
// the first (and on the control after the group). Check boxes and radio buttons without
// DT_EDITABLE are disabled. Each control's title is its label; ids are KVX_CONFIGSHEET_FIRST_ID
// plus the row's position.
#pragma once

#include "DialogTemplate.h"
#include "SheetLayout.h"

namespace KvxMapi::Ui {

class PageTemplate {
public:
    static DialogTemplate For(const SheetLayout &layout, size_t page);
    static DWORD IdOf(const SheetControl &control);
};

}  // namespace KvxMapi::Ui

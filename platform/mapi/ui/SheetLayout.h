// The pages of a configuration sheet, from the display table's rows in table order: a page row
// starts a page, the rows after it are its controls. Checked as a whole (MAPI_E_INVALID_PARAMETER,
// an HResultError): at least one page and no control before the first; a radio button starts a
// group of ulcButtons radio buttons (at least one) on one property, all on its page; edits are
// bound to a text or PT_LONG property, check boxes to a PT_BOOLEAN one, radio buttons to a
// PT_LONG one.
#pragma once

#include "DisplayRowReader.h"

#include <vector>

namespace KvxMapi::Ui {

struct SheetLayout {
    struct Page {
        SheetControl row;
        std::vector<size_t> controls;  // indexes into controls
    };
    // The controls (not the page rows) in table order; a radio button's group is the controls
    // groupFirst .. groupFirst + buttons - 1 of its first button.
    std::vector<SheetControl> controls;
    std::vector<size_t> groupFirst;  // per control: the first control of its radio group (itself otherwise)
    std::vector<size_t> pageOf;      // per control: its page
    std::vector<Page> pages;

    static SheetLayout From(std::vector<SheetControl> rows);

    // The control of a table position, if it is one (not a page row).
    const SheetControl *AtPosition(size_t position, size_t *index = nullptr) const;
};

}  // namespace KvxMapi::Ui

#include "SheetLayout.h"

#include "common/HResultError.h"

#include <mapicode.h>

namespace KvxMapi::Ui {

using KvxPlatform::HResultError;

namespace {

[[noreturn]] void Invalid() { throw HResultError(MAPI_E_INVALID_PARAMETER); }

bool TextType(ULONG tag)
{
    const ULONG type = PROP_TYPE(tag);
    return type == PT_UNICODE || type == PT_STRING8 || type == PT_LONG;
}

void CheckBinding(const SheetControl &control)
{
    switch (control.type) {
    case DTCT_EDIT:
        if (!TextType(control.propTag)) {
            Invalid();
        }
        break;
    case DTCT_CHECKBOX:
        if (PROP_TYPE(control.propTag) != PT_BOOLEAN) {
            Invalid();
        }
        break;
    case DTCT_RADIOBUTTON:
        if (PROP_TYPE(control.propTag) != PT_LONG) {
            Invalid();
        }
        break;
    default: break;
    }
}

}  // namespace

SheetLayout SheetLayout::From(std::vector<SheetControl> rows)
{
    SheetLayout out;
    size_t groupEnd = 0;  // past the last control of the radio group being read
    for (SheetControl &row : rows) {
        if (row.type == DTCT_PAGE) {
            if (out.controls.size() < groupEnd) {
                Invalid();  // the group runs past its page
            }
            out.pages.push_back(Page{std::move(row), {}});
            continue;
        }
        if (out.pages.empty()) {
            Invalid();
        }
        CheckBinding(row);
        const size_t index = out.controls.size();
        size_t first = index;
        if (index < groupEnd) {
            first = out.groupFirst[index - 1];
            const SheetControl &leader = out.controls[first];
            if (row.type != DTCT_RADIOBUTTON || row.propTag != leader.propTag) {
                Invalid();
            }
        } else if (row.type == DTCT_RADIOBUTTON) {
            if (row.buttons == 0 || row.buttons > rows.size()) {
                Invalid();
            }
            groupEnd = index + row.buttons;
        }
        out.pages.back().controls.push_back(index);
        out.groupFirst.push_back(first);
        out.pageOf.push_back(out.pages.size() - 1);
        out.controls.push_back(std::move(row));
    }
    if (out.pages.empty() || out.controls.size() < groupEnd) {
        Invalid();
    }
    return out;
}

const SheetControl *SheetLayout::AtPosition(size_t position, size_t *index) const
{
    for (size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].position == position) {
            if (index) {
                *index = i;
            }
            return &controls[i];
        }
    }
    return nullptr;
}

}  // namespace KvxMapi::Ui

#include "PageTemplate.h"

#include "KvxMapiConfigSheet.h"

#include <mapidefs.h>

namespace KvxMapi::Ui {

namespace {

constexpr WORD kButton = 0x0080;
constexpr WORD kEdit = 0x0081;
constexpr WORD kStatic = 0x0082;

void Shape(const SheetControl &c, DialogItem &item)
{
    const bool editable = (c.flags & DT_EDITABLE) != 0;
    switch (c.type) {
    case DTCT_LABEL:
        item.classAtom = kStatic;
        item.style |= SS_LEFT;
        break;
    case DTCT_EDIT:
        item.classAtom = kEdit;
        item.exStyle |= WS_EX_CLIENTEDGE;
        item.style |= WS_TABSTOP | ES_AUTOHSCROLL;
        if (c.flags & DT_PASSWORD_EDIT) {
            item.style |= ES_PASSWORD;
        }
        if (!editable) {
            item.style |= ES_READONLY;
        }
        if (c.flags & DT_MULTILINE) {
            item.style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
        }
        break;
    case DTCT_CHECKBOX:
        item.classAtom = kButton;
        item.style |= BS_AUTOCHECKBOX | WS_TABSTOP | (editable ? 0 : WS_DISABLED);
        break;
    case DTCT_GROUPBOX:
        item.classAtom = kButton;
        item.style |= BS_GROUPBOX;
        break;
    case DTCT_BUTTON:
        item.classAtom = kButton;
        item.style |= BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED;
        break;
    case DTCT_RADIOBUTTON:
        item.classAtom = kButton;
        item.style |= BS_AUTORADIOBUTTON | (editable ? 0 : WS_DISABLED);
        break;
    default: break;
    }
}

}  // namespace

DWORD PageTemplate::IdOf(const SheetControl &control)
{
    return static_cast<DWORD>(KVX_CONFIGSHEET_FIRST_ID + control.position);
}

DialogTemplate PageTemplate::For(const SheetLayout &layout, size_t page)
{
    const SheetLayout::Page &p = layout.pages[page];
    DialogTemplate out;
    out.extended = true;
    out.style = WS_CHILD | WS_DISABLED | WS_CAPTION | DS_3DLOOK | DS_SHELLFONT;
    out.cx = static_cast<short>(p.row.dx);
    out.cy = static_cast<short>(p.row.dy);
    out.caption = p.row.label;
    out.font = L"MS Shell Dlg";
    out.pointSize = 8;
    out.weight = FW_NORMAL;
    bool afterGroup = false;
    for (size_t i : p.controls) {
        const SheetControl &c = layout.controls[i];
        DialogItem item;
        item.id = IdOf(c);
        item.style = WS_CHILD | WS_VISIBLE;
        item.x = static_cast<short>(c.x);
        item.y = static_cast<short>(c.y);
        item.cx = static_cast<short>(c.dx);
        item.cy = static_cast<short>(c.dy);
        item.text = c.type == DTCT_EDIT ? std::wstring() : c.label;
        Shape(c, item);
        const bool radio = c.type == DTCT_RADIOBUTTON;
        const bool leader = radio && layout.groupFirst[i] == i;
        if (leader) {
            item.style |= WS_GROUP | WS_TABSTOP;
        } else if (!radio && afterGroup) {
            item.style |= WS_GROUP;
        }
        afterGroup = radio;
        out.items.push_back(std::move(item));
    }
    return out;
}

}  // namespace KvxMapi::Ui

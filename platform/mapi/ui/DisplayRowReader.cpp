#include "DisplayRowReader.h"

#include "DisplayStructure.h"
#include "DisplayText.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapitags.h>

#include <cstring>

namespace KvxMapi::Ui {

using KvxPlatform::HResultError;

namespace {

const SPropValue *Find(const SRow &row, ULONG tag)
{
    for (ULONG i = 0; row.lpProps && i < row.cValues; ++i) {
        if (row.lpProps[i].ulPropTag == tag) {
            return &row.lpProps[i];
        }
    }
    return nullptr;
}

LONG Long(const SRow &row, ULONG tag)
{
    const SPropValue *v = Find(row, tag);
    return v ? v->Value.l : 0;
}

[[noreturn]] void Invalid() { throw HResultError(MAPI_E_INVALID_PARAMETER); }

bool ListType(ULONG type)
{
    return type == DTCT_LBX || type == DTCT_COMBOBOX || type == DTCT_DDLBX || type == DTCT_MVLISTBOX ||
           type == DTCT_MVDDLBX;
}

template <typename Dtbl>
Dtbl Fields(const BYTE *structure)
{
    Dtbl d;
    std::memcpy(&d, structure, sizeof d);
    return d;
}

}  // namespace

SheetControl DisplayRowReader::Read(const SRow &row, size_t position) const
{
    const SPropValue *type = Find(row, PR_CONTROL_TYPE);
    const SPropValue *structure = Find(row, PR_CONTROL_STRUCTURE);
    if (!type) {
        Invalid();
    }
    SheetControl out;
    out.position = position;
    out.type = type->Value.ul;
    if (ListType(out.type)) {
        throw HResultError(MAPI_E_NO_SUPPORT);
    }
    const DisplayStructure *shape = DisplayStructure::Of(out.type);
    if (!shape || !structure) {
        Invalid();
    }
    const BYTE *bytes = structure->Value.bin.lpb;
    const size_t size = structure->Value.bin.cb;
    if (!bytes || size < shape->size) {
        Invalid();
    }
    if (const SPropValue *rowId = Find(row, PR_ROWID)) {
        out.hasRowId = true;
        out.rowId = rowId->Value.l;
    }
    if (const SPropValue *id = Find(row, PR_CONTROL_ID); id && id->Value.bin.cb) {
        if (!id->Value.bin.lpb) {
            Invalid();
        }
        out.controlId.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
    }
    out.flags = static_cast<ULONG>(Long(row, PR_CONTROL_FLAGS));
    out.x = Long(row, PR_XPOS);
    out.y = Long(row, PR_YPOS);
    out.dx = Long(row, PR_DELTAX);
    out.dy = Long(row, PR_DELTAY);
    for (const DisplayStructure::TextField &field : shape->fields) {
        if (field.text == DisplayStructure::Text::None) {
            continue;
        }
        ULONG offset = 0;
        std::memcpy(&offset, bytes + field.offset, sizeof offset);
        std::wstring text;
        if (offset != 0) {
            if (offset < shape->size) {
                Invalid();
            }
            auto read = DisplayText::FromTable(bytes, size, offset, m_unicode);
            if (!read) {
                Invalid();
            }
            text = std::move(*read);
        }
        switch (field.text) {
        case DisplayStructure::Text::Label: out.label = std::move(text); break;
        case DisplayStructure::Text::Filter: out.filter = std::move(text); break;
        case DisplayStructure::Text::Component: out.component = std::move(text); break;
        case DisplayStructure::Text::None: break;
        }
    }
    switch (out.type) {
    case DTCT_EDIT: {
        const auto edit = Fields<DTBLEDIT>(bytes);
        out.propTag = edit.ulPropTag;
        out.maxChars = edit.ulNumCharsAllowed;
        break;
    }
    case DTCT_CHECKBOX: out.propTag = Fields<DTBLCHECKBOX>(bytes).ulPRPropertyName; break;
    case DTCT_BUTTON: out.propTag = Fields<DTBLBUTTON>(bytes).ulPRControl; break;
    case DTCT_RADIOBUTTON: {
        const auto radio = Fields<DTBLRADIOBUTTON>(bytes);
        out.propTag = radio.ulPropTag;
        out.buttons = radio.ulcButtons;
        out.returnValue = radio.lReturnValue;
        break;
    }
    default: break;
    }
    return out;
}

}  // namespace KvxMapi::Ui

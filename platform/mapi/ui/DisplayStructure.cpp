#include "DisplayStructure.h"

#include <mapitags.h>

namespace KvxMapi::Ui {

namespace {

using Text = DisplayStructure::Text;

const DisplayStructure kShapes[] = {
    {DTCT_LABEL, sizeof(DTBLLABEL), {{Text::Label, offsetof(DTBLLABEL, ulbLpszLabelName)}}},
    {DTCT_EDIT, sizeof(DTBLEDIT), {{Text::Filter, offsetof(DTBLEDIT, ulbLpszCharsAllowed)}}},
    {DTCT_LBX, sizeof(DTBLLBX), {}},
    {DTCT_COMBOBOX, sizeof(DTBLCOMBOBOX), {{Text::Filter, offsetof(DTBLCOMBOBOX, ulbLpszCharsAllowed)}}},
    {DTCT_DDLBX, sizeof(DTBLDDLBX), {}},
    {DTCT_CHECKBOX, sizeof(DTBLCHECKBOX), {{Text::Label, offsetof(DTBLCHECKBOX, ulbLpszLabel)}}},
    {DTCT_GROUPBOX, sizeof(DTBLGROUPBOX), {{Text::Label, offsetof(DTBLGROUPBOX, ulbLpszLabel)}}},
    {DTCT_BUTTON, sizeof(DTBLBUTTON), {{Text::Label, offsetof(DTBLBUTTON, ulbLpszLabel)}}},
    {DTCT_PAGE,
     sizeof(DTBLPAGE),
     {{Text::Label, offsetof(DTBLPAGE, ulbLpszLabel)}, {Text::Component, offsetof(DTBLPAGE, ulbLpszComponent)}}},
    {DTCT_RADIOBUTTON, sizeof(DTBLRADIOBUTTON), {{Text::Label, offsetof(DTBLRADIOBUTTON, ulbLpszLabel)}}},
    {DTCT_MVLISTBOX, sizeof(DTBLMVLISTBOX), {}},
    {DTCT_MVDDLBX, sizeof(DTBLMVDDLBX), {}},
};

SizedSPropTagArray(DisplayStructure::kColumnCount, kColumns) = {
    DisplayStructure::kColumnCount,
    {PR_ROWID, PR_CONTROL_TYPE, PR_CONTROL_ID, PR_CONTROL_STRUCTURE, PR_XPOS, PR_YPOS, PR_DELTAX, PR_DELTAY,
     PR_CONTROL_FLAGS}};

}  // namespace

LPSPropTagArray DisplayStructure::Columns() { return reinterpret_cast<LPSPropTagArray>(&kColumns); }

const DisplayStructure *DisplayStructure::Of(ULONG type)
{
    for (const DisplayStructure &shape : kShapes) {
        if (shape.type == type) {
            return &shape;
        }
    }
    return nullptr;
}

}  // namespace KvxMapi::Ui

// Small MAPI helpers the change-tracking code shares: a folder's name for the log and the
// restriction "property equals value".
#pragma once

#include <mapidefs.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <string>

#include "Mapi/Memory.h"

namespace Korvex::Sync {

inline std::wstring FolderNameForLog(IMAPIFolder *folder)
{
    SPropValue *name = nullptr;
    if (!folder || FAILED(HrGetOneProp(folder, PR_DISPLAY_NAME_W, &name)) || !name) {
        return L"<no name>";
    }
    std::wstring text = name->Value.lpszW ? name->Value.lpszW : L"";
    Mapi::Memory::FreeBuffer(name);
    return text;
}

// The value must outlive the restriction.
inline SRestriction PropertyEquals(SPropValue &value)
{
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = value.ulPropTag;
    restriction.res.resProperty.lpProp = &value;
    return restriction;
}

}  // namespace Korvex::Sync

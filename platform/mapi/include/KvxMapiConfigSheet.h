// The configuration sheet of IMAPISupport::DoConfigPropsheet, for those who drive it: it is
// announced through the window seam (common/UiObserver.h) as kind "mapi.configsheet" once its
// frame and first page are up; its boxes are the seam's message boxes. The control of the display
// table's row at position p (0 for the first row, page rows counted) has the id
// KVX_CONFIGSHEET_FIRST_ID + p on its page.
#pragma once

#define KVX_CONFIGSHEET_KIND L"mapi.configsheet"
#define KVX_CONFIGSHEET_FIRST_ID 1000

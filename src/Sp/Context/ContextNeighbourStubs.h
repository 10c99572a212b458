// Operations of the special folders, the contact address book repair and the meeting settings
// that the store context calls, until their own code lands: each succeeds without work. The two
// folder operations take the store's special folders, whose members they will become.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

namespace Korvex::Store {

class MapiSpecialFolders;

HRESULT CreateAllSpecialFolders(MapiSpecialFolders &folders);
BOOL InitDelegateTrash(MapiSpecialFolders &folders);
HRESULT FixContab(IMAPISupport *support, IMsgStore *innerStore, BOOL primaryStore, const wchar_t *profileName);
void FixMeetingRegenerationAndFwdNotifs();

}  // namespace Korvex::Store

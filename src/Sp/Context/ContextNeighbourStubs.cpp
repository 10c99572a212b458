#include "Context/ContextNeighbourStubs.h"

namespace Korvex::Store {

HRESULT CreateAllSpecialFolders(MapiSpecialFolders &) { return S_OK; }

BOOL InitDelegateTrash(MapiSpecialFolders &) { return TRUE; }

HRESULT FixContab(IMAPISupport *, IMsgStore *, BOOL, const wchar_t *) { return S_OK; }

void FixMeetingRegenerationAndFwdNotifs() {}

}  // namespace Korvex::Store

// The account manager's GUIDs and the session id it asks for, defined once for the module.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPISession
#include <mapiguid.h>

#include "KvxAccountMgr.h"

// The offline API's and the account manager's GUIDs for the tests.
#include <windows.h>
#include <initguid.h>

#include "KvxAccountMgr.h"
#include "KvxMapiOffline.h"

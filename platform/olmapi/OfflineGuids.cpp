// The offline API's GUIDs, defined once for the module.
#include <windows.h>
#include <initguid.h>

#include "KvxMapiOffline.h"

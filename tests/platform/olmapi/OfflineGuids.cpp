// The offline API's GUIDs for the tests.
#include <windows.h>
#include <initguid.h>

#include "KvxMapiOffline.h"

// The offline API's GUIDs for the host fixture.
#include <windows.h>
#include <initguid.h>

#include "KvxMapiOffline.h"

// The object model's ids, defined once for the module.
#include <windows.h>
#include <initguid.h>

#include "KvxClientIds.h"
#include "KvxExtensibility.h"
#include "KvxMapiOffline.h"
#define USES_IID_IMAPIProp
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#include <mapiguid.h>

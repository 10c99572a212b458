// The MAPI interface ids and the offline object's GUIDs the client uses, defined once.
#include <windows.h>
#include <initguid.h>

#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#define USES_IID_IMAPITable
#include <mapiguid.h>

#include "KvxMapiOffline.h"

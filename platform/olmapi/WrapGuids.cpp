// The interface ids the wrappers answer, defined once for the module.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPIProp
#define USES_IID_IMAPIContainer
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#include <mapiguid.h>

#include "KvxMapiWrapping.h"

// The interface ids of the transport's objects, defined once for the module.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IXPProvider
#define USES_IID_IXPLogon
#define USES_IID_IMAPISup
#include <mapiguid.h>

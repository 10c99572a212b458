// The interface ids the transport tests ask for, defined once for the executable.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IXPProvider
#define USES_IID_IXPLogon
#include <mapiguid.h>

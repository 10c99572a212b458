// The interface ids this area answers to, defined for the module (selectany: other areas may
// define the same ones).
#include <windows.h>
#include <initguid.h>

#define USES_IID_IMAPIAdviseSink
#include <mapiguid.h>

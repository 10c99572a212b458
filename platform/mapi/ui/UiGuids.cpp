// The interface identifiers of the property sheets.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPIControl
#define USES_IID_IMAPIAdviseSink
#include <mapiguid.h>

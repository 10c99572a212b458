// The MAPI interface ids this library asks for (no import library defines them).
#include <initguid.h>
#define USES_IID_IProfSect
#define USES_IID_IMAPIPropData
#define USES_IID_IMAPISup
#define USES_IID_IMAPIControl
#include <mapiguid.h>

// The MAPI interface ids this library asks for (no import library defines them).
#include <initguid.h>
#define USES_IID_IProfSect
#define USES_IID_IMAPIPropData
#include <mapiguid.h>

// The MAPI interface ids the library asks objects for; no platform library defines them.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPIProp
#define USES_IID_IMAPIContainer
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#define USES_IID_IMsgStore
#define USES_IID_IMAPISup
#define USES_IID_IAttachment
#include <mapiguid.h>

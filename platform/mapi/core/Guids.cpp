// The interface identifiers this DLL defines.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IUnknown
#define USES_IID_IMAPIProp
#define USES_IID_IMAPIPropData
#define USES_IID_IMAPITable
#define USES_IID_IMAPITableData
#define USES_IID_IMessage
#define USES_IID_IAttachment
#define USES_IID_IMAPIFolder
#define USES_IID_IMAPIAdviseSink
#include <mapiguid.h>
#include "KvxMapiAddrBook.h"
#include "KvxMapiTables.h"

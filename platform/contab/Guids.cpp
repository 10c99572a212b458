// The interface identifiers this module uses, defined once.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IUnknown
#define USES_IID_IMAPIProp
#define USES_IID_IMAPIPropData
#define USES_IID_IMAPIContainer
#define USES_IID_IABContainer
#define USES_IID_IMailUser
#define USES_IID_IDistList
#define USES_IID_IMAPIStatus
#define USES_IID_IABProvider
#define USES_IID_IABLogon
#define USES_IID_IMsgStore
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#define USES_IID_IMAPITable
#define USES_IID_IMAPITableData
#define USES_IID_IMAPIAdviseSink
#include <mapiguid.h>

#include "KvxMapiAddrBook.h"
#include "KvxMapiTables.h"

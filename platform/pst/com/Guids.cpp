// The interface identifiers this module uses, defined once.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPIProp
#define USES_IID_IMAPIContainer
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#define USES_IID_IAttachment
#define USES_IID_IMsgStore
#define USES_IID_IMSLogon
#define USES_IID_IMSProvider
#define USES_IID_IMAPITable
#define USES_IID_IMAPITableData
#define USES_IID_IMailUser
#define USES_IID_IMAPIPropData
#define USES_IID_IMAPIControl
#define USES_IID_IMAPIAdviseSink
#define USES_PS_MAPI
#include <mapiguid.h>

#include "KvxMapiStoreProvider.h"
#include "KvxMapiTables.h"

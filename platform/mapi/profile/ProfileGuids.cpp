// The interface ids of profile administration, sessions and providers, defined for the module
// (selectany: other areas may define the same ones).
#include <windows.h>
#include <initguid.h>

#define USES_IID_IUnknown
#define USES_IID_IMAPIProp
#define USES_IID_IProfAdmin
#define USES_IID_IMsgServiceAdmin
#define USES_IID_IProviderAdmin
#define USES_IID_IProfSect
#define USES_IID_IMAPISup
#define USES_IID_IMAPISession
#define USES_IID_IAddrBook
#define USES_IID_IMsgStore
#define USES_IID_IMAPIContainer
#define USES_IID_IABContainer
#define USES_IID_IMAPIAdviseSink
#define USES_IID_IMAPITable
#define USES_IID_IMAPITableData
#include <mapiguid.h>
#include "KvxMapiProfiles.h"

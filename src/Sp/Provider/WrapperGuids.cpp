// The interface ids the wrappers answer (no import library defines them).
#include <initguid.h>
#define USES_IID_IMAPIAdviseSink
#define USES_IID_IAttachment
#define USES_IID_IMailUser
#define USES_IID_IMAPIFolder
#define USES_IID_IMAPIContainer
#define USES_IID_IABContainer
#define USES_IID_IMAPIProp
#define USES_IID_IMessage
#define USES_IID_IMsgStore
#define USES_IID_IMSLogon
#define USES_IID_IMSProvider
#define USES_IID_IMAPITable
#define USES_IID_IAddrBook
#define USES_IID_IABContainer
#include <mapiguid.h>
#include "MapiProviderShutdown.h"

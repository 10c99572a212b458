// The identifiers the tests use, defined once.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPIProp
#define USES_IID_IMessage
#define USES_IID_IAttachment
#include <mapiguid.h>

#include "KvxConverterSession.h"
#include "KvxCalendarConverter.h"

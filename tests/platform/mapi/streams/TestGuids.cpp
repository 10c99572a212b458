// The interface identifiers the tests use.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPIProp
#define USES_IID_IMessage
#define USES_IID_IMAPIAdviseSink
#include <mapiguid.h>

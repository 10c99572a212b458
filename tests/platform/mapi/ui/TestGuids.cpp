// The interface identifiers the tests use.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPIProp
#define USES_IID_IMAPIPropData
#define USES_IID_IMAPITable
#define USES_IID_IMAPITableData
#define USES_IID_IMAPIControl
#define USES_IID_IMAPIAdviseSink
#define USES_IID_IMAPISup
#include <mapiguid.h>

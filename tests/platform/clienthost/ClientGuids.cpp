// The object model's ids for the tests.
#include <windows.h>
#include <initguid.h>

#include "KvxClientIds.h"

// The process that wrote a pending record or a recording-session marker: its id and its creation
// time, so that an id the system has given to a later process is not taken for the writer.
// Stored as text, "<process id>:<creation time as 16 hex digits>".
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Sync {

struct KVXSTORE_API ChangeWriter {
    DWORD processId = 0;
    FILETIME created = {0, 0};

    static ChangeWriter Current();
    // FALSE for text not in the stored form.
    static BOOL Parse(const wchar_t *text, ChangeWriter &out);
    std::wstring Text() const;
    BOOL IsCurrentProcess() const;
    // The writer's process is gone (or its id now names another process).
    BOOL HasEnded() const;
};

}  // namespace Korvex::Sync

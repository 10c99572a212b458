// What every COM wrapper offers the list of open wrappers (g_OpenWrappers): its exit hook, its
// identifying text and the two reference counts that the list's dump prints.
#pragma once

#include <windows.h>

namespace Korvex::Util {

struct IExitCleanup {
    // Called for a wrapper still open when the process exits.
    virtual HRESULT OnExitProcess() = 0;
    // The wrapper's identifying text, valid while the wrapper lives.
    virtual const wchar_t *GetObjID() = 0;
    // The wrapped object's count, and the wrapper's own.
    virtual int GetInnerRefCount() = 0;
    virtual int GetOuterRefCount() = 0;

protected:
    ~IExitCleanup() = default;
};

}  // namespace Korvex::Util

// The root of the system's own reference-counted objects that are not COM objects (store
// contexts, synchronisers): the two counting operations of IUnknown without QueryInterface.
#pragma once

#include <windows.h>

namespace Korvex::Util {

struct IRefCountedObject {
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IRefCountedObject() = default;
};

}  // namespace Korvex::Util

// The two slots of a sequential stream, Read and Write with ISequentialStream's signatures, for
// streams of the store provider that are plain objects rather than COM objects.
#pragma once

#include <windows.h>

namespace Korvex::Store {

class KSequentialStreamBase {
public:
    virtual HRESULT STDMETHODCALLTYPE Read(void *buffer, ULONG size, ULONG *read) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void *data, ULONG size, ULONG *written) = 0;

protected:
    KSequentialStreamBase() = default;
    ~KSequentialStreamBase() = default;
};

}  // namespace Korvex::Store

// The reference-counting base of the system's COM objects and of its own counted objects:
// ComRefCounted<I> implements I's AddRef and Release over an interlocked count that starts at 0
// and leaves the rest of I (QueryInterface included) to the derived class. The release that
// brings the count to 0 deletes the object through its virtual destructor.
//   class Handler : public Korvex::Util::ComRefCounted<ISAXContentHandler> { ... };
//   Handler *handler = new Handler;  // count 0: the creator takes the first reference
//   handler->AddRef();
#pragma once

#include <windows.h>

#include "Logging/KorObj.h"
#include "NonCopyable.h"

namespace Korvex::Util {

template <class I>
class ComRefCounted : public I, public NonCopyable, public KorObj {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount)); }

    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG count = InterlockedDecrement(&m_lRefCount);
        if (count == 0) {
            delete this;
        }
        return static_cast<ULONG>(count);
    }

protected:
    // The identifying text names the whole object.
    ComRefCounted() : KorObj(static_cast<const void *>(this)) {}
    virtual ~ComRefCounted() = default;

    volatile LONG m_lRefCount = 0;
};

}  // namespace Korvex::Util

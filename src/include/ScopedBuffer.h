// Owns one MAPI buffer from Korvex::Mapi::Memory::AllocateBuffer and frees it with
// Korvex::Mapi::Memory::FreeBuffer at the end of the scope (or at Reset, or when another buffer is
// attached). Blocks from AllocateMore go with their parent and are never held here.
//   SPropValue *value = nullptr;
//   HrGetOneProp(object, PR_SUBJECT_W, &value);
//   ScopedBuffer<SPropValue> holder(value);
// The second parameter is the class with the static FreeBuffer; it is named only where a holder
// is destroyed, so that this header needs the MAPI layer's declaration only there.
#pragma once

#include "ScopedPointer.h"

namespace Korvex::Mapi {
class Memory;
}

namespace Korvex::Util {

template <class Memory>
struct FreeMapiBuffer {
    template <class T>
    static void Apply(T *held)
    {
        Memory::FreeBuffer(const_cast<void *>(static_cast<const void *>(held)));
    }
};

template <class T, class Memory = Korvex::Mapi::Memory>
struct ScopedBuffer : ScopedPointer<T, FreeMapiBuffer<Memory>> {
    using ScopedPointer<T, FreeMapiBuffer<Memory>>::ScopedPointer;
};

}  // namespace Korvex::Util

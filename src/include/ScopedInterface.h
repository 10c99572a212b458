// Owns one reference on a COM interface, or on one of the system's IRefCountedObject objects,
// and releases it at the end of the scope. Attach takes a pointer over without adding a
// reference and releases the one held before; Reset releases and holds nothing; Get reads the
// pointer without adding a reference.
//   IMAPITable *table = nullptr;
//   HRESULT hr = folder->GetContentsTable(0, &table);
//   ScopedInterface<IMAPITable> holder(table);
#pragma once

#include "ScopedPointer.h"

namespace Korvex::Util {

// A failing object never throws out of a holder.
struct ReleaseSwallowingErrors {
    template <class T>
    static void Apply(T *held)
    {
        try {
            held->Release();
        } catch (...) {
        }
    }
};

template <class T>
struct ScopedInterface : ScopedPointer<T, ReleaseSwallowingErrors> {
    using ScopedPointer<T, ReleaseSwallowingErrors>::ScopedPointer;
};

}  // namespace Korvex::Util

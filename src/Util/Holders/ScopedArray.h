// Owns one array made with new[] and deletes it with delete[] at the end of the scope or at Reset
// (which takes the new array); texts (char and wchar_t) go through the utility library's
// SafeDelete.
#pragma once

#include <cstddef>
#include <type_traits>

#include "Base/StringUtil.h"
#include "ScopedPointer.h"

namespace Korvex::Util {

struct DeleteArray {
    template <class T>
    static void Apply(T *held)
    {
        if constexpr (std::is_same_v<T, char> || std::is_same_v<T, wchar_t>) {
            SafeDelete(held);
        } else {
            delete[] held;
        }
    }
};

template <class T>
struct ScopedArray : ScopedPointer<T, DeleteArray> {
    using ScopedPointer<T, DeleteArray>::ScopedPointer;
    T &operator[](std::size_t index) const { return this->m_pHeld[index]; }
};

}  // namespace Korvex::Util

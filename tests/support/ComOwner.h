// An owned COM pointer for tests: a std::unique_ptr that releases its object instead of deleting it.
//   ComOwner<IStream> stream(raw);
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <memory>

namespace Korvex::Test {

struct ReleaseUnknown {
    void operator()(IUnknown *object) const { object->Release(); }
};

template <class T>
using ComOwner = std::unique_ptr<T, ReleaseUnknown>;

}  // namespace Korvex::Test

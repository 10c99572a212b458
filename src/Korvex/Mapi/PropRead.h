// One property of a MAPI object, read with GetProps into a MAPI buffer that the holder frees.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "ScopedBuffer.h"

namespace Korvex::Mapi {

// The result of GetProps. The value is held only when the call answered one value of the tag's id
// that is not an error (the property is present); otherwise the holder is empty.
HRESULT ReadOneProp(IMAPIProp *object, ULONG tag, ULONG flags, Util::ScopedBuffer<SPropValue> &value);

}  // namespace Korvex::Mapi

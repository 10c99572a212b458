#include "Mapi/PropRead.h"

#include "Mapi/Memory.h"

namespace Korvex::Mapi {

HRESULT ReadOneProp(IMAPIProp *object, ULONG tag, ULONG flags, Util::ScopedBuffer<SPropValue> &value)
{
    value.Reset();
    if (!object) {
        return E_INVALIDARG;
    }
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    const HRESULT hr = object->GetProps(reinterpret_cast<SPropTagArray *>(&tags), flags, &count, &values);
    value.Attach(values);
    if (FAILED(hr) || !values || count != 1 || PROP_TYPE(values[0].ulPropTag) == PT_ERROR ||
        PROP_ID(values[0].ulPropTag) != PROP_ID(tag)) {
        value.Reset();
    }
    return hr;
}

}  // namespace Korvex::Mapi

// The base of the store provider's own advise sinks: counted, answering IMAPIAdviseSink and
// IUnknown; OnNotify is the derived sink's.
#pragma once

#include <mapidefs.h>
#include <mapiguid.h>

#include "Com/ComRefCounted.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Store {

class AdviseSinkObject : public Util::ComRefCounted<IMAPIAdviseSink> {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (!out) {
            return E_INVALIDARG;
        }
        if (iid == IID_IMAPIAdviseSink || iid == IID_IUnknown) {
            *out = static_cast<IMAPIAdviseSink *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        TraceVarArgs(true, false, Util::LogBits::AreaGeneral, Util::LogBits::General, nullptr, nullptr, 0, false)(
            L"return no interface");
        return E_NOINTERFACE;
    }
};

}  // namespace Korvex::Store

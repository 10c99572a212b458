#include "Wrappers/CDisplayTableWrapper.h"

#include <new>

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Wrappers/CAdviseSinkWrapper.h"

namespace {

// The wrapper base takes over a reference; this one is the wrapper's own.
IMAPITable *Referenced(IMAPITable *table)
{
    if (table) {
        table->AddRef();
    }
    return table;
}

}  // namespace

CDisplayTableWrapper::CDisplayTableWrapper(IMAPITable *table) : IMAPITableWrapperImpl(Referenced(table)) {}

CDisplayTableWrapper::~CDisplayTableWrapper() = default;

STDMETHODIMP CDisplayTableWrapper::Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    const wchar_t *function = L"CDisplayTableWrapper::Advise";
    CLogBlock block(Korvex::Util::LogBits::AreaMAPI, Korvex::Util::LogBits::FnAPI, function, IdText());
    if (!lpAdviseSink) {
        TraceVarArgs(true, true, 0, Korvex::Util::LogBits::Error, L"ConfigProp", function, 412,
                     false)(L"CDisplayTableWrapper::Advise -- NULL Advise Sink");
        return E_FAIL;
    }
    IMAPIAdviseSink *sink = new (std::nothrow) CAdviseSinkWrapper(lpAdviseSink);
    if (!sink) {
        sink = lpAdviseSink;
    }
    sink->AddRef();
    const HRESULT hr = m_pInner->Advise(ulEventMask, sink, lpulConnection);
    sink->Release();
    return hr;
}

#include "Provider/IMessageWrapperImpl.h"

#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiValueText.h"
#include "Provider/WrapperComment.h"
#include "Provider/WrapperForwarding.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

KVX_WRAP_CTOR_DTOR(IMessageWrapperImpl, IMessage, AreaMAPI)
KVX_WRAP_PROP_COMMON(KVX_WRAP_FORWARD, IMessageWrapperImpl)
KVX_WRAP_PROP_DELETEPROPS(KVX_WRAP_FORWARD, IMessageWrapperImpl)
KVX_WRAP_MESSAGE(KVX_WRAP_FORWARD, IMessageWrapperImpl)

STDMETHODIMP IMessageWrapperImpl::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                               LPUNKNOWN *lppUnk)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IMessageWrapperImpl, OpenProperty), IdText());
    WrapperComment(AreaMAPI, Param)(L"IMessageWrapperImpl::OpenProperty tag(%#010x) iid(%s)", ulPropTag,
                                    ::IIDString(lpiid));
    return m_pInner->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

STDMETHODIMP IMessageWrapperImpl::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IMessageWrapperImpl, SetProps), IdText());
    ::DumpPropValues(Props, cValues, lpPropArray, false);
    return m_pInner->SetProps(cValues, lpPropArray, lppProblems);
}

}  // namespace Korvex::Store::Wrappers

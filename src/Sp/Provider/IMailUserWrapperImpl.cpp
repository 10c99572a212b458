#include "Provider/IMailUserWrapperImpl.h"

#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiValueText.h"
#include "Provider/WrapperComment.h"
#include "Provider/WrapperForwarding.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

KVX_WRAP_CTOR_DTOR(IMailUserWrapperImpl, IMailUser, AreaMAPI)
KVX_WRAP_PROP_COMMON(KVX_WRAP_FORWARD, IMailUserWrapperImpl)
KVX_WRAP_PROP_DELETEPROPS(KVX_WRAP_FORWARD, IMailUserWrapperImpl)

STDMETHODIMP IMailUserWrapperImpl::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                                LPUNKNOWN *lppUnk)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IMailUserWrapperImpl, OpenProperty), IdText());
    WrapperComment(AreaMAPI, Param)(L"tag(%#010x) iid(%s)", ulPropTag, ::IIDString(lpiid));
    return m_pInner->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

STDMETHODIMP IMailUserWrapperImpl::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IMailUserWrapperImpl, SetProps), IdText());
    ::DumpPropValues(Props, cValues, lpPropArray, false);
    return m_pInner->SetProps(cValues, lpPropArray, lppProblems);
}

}  // namespace Korvex::Store::Wrappers

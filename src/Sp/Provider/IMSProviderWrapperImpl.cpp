#include "Provider/IMSProviderWrapperImpl.h"

#include "Provider/WrapperComment.h"
#include "Provider/WrapperForwarding.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

KVX_WRAP_CTOR_DTOR(IMSProviderWrapperImpl, IMSProvider, AreaMAPI)
KVX_WRAP_PROVIDER(KVX_WRAP_FORWARD, IMSProviderWrapperImpl)

STDMETHODIMP IMSProviderWrapperImpl::Shutdown(ULONG *lpulFlags)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IMSProviderWrapperImpl, Shutdown), IdText());
    WrapperComment(AreaMAPI, Param)(L"flags(%ul)", lpulFlags ? static_cast<unsigned>(*lpulFlags) : 0u);
    return m_pInner->Shutdown(lpulFlags);
}

}  // namespace Korvex::Store::Wrappers

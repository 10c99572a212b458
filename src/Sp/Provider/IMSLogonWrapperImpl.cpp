#include "Provider/IMSLogonWrapperImpl.h"

#include "Provider/WrapperForwarding.h"

namespace Korvex::Store::Wrappers {

using Util::LogBits::AreaMAPI;

KVX_WRAP_CTOR_DTOR(IMSLogonWrapperImpl, IMSLogon, AreaMAPI)
KVX_WRAP_LOGON(KVX_WRAP_FORWARD, IMSLogonWrapperImpl)

// Called often enough that it logs no block.
STDMETHODIMP IMSLogonWrapperImpl::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                  LPENTRYID lpEntryID2, ULONG ulFlags, ULONG *lpulResult)
{
    return m_pInner->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
}

}  // namespace Korvex::Store::Wrappers

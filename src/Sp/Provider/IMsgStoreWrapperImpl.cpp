#include "Provider/IMsgStoreWrapperImpl.h"

#include "Provider/WrapperForwarding.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

IMsgStoreWrapperImpl::IMsgStoreWrapperImpl(IMsgStore *inner) : ComWrapper(inner, FALSE) {}

IMsgStoreWrapperImpl::~IMsgStoreWrapperImpl()
{
    CLogBlock block(AreaMAPI, FnInternal, KVX_WRAP_NAME(IMsgStoreWrapperImpl, ~IMsgStoreWrapperImpl), IdText());
}

KVX_WRAP_PROP_COMMON(KVX_WRAP_FORWARD_CHECKED, IMsgStoreWrapperImpl)
KVX_WRAP_PROP_OPENPROPERTY(KVX_WRAP_FORWARD_CHECKED, IMsgStoreWrapperImpl)
KVX_WRAP_PROP_SETPROPS(KVX_WRAP_FORWARD_CHECKED, IMsgStoreWrapperImpl)
KVX_WRAP_PROP_DELETEPROPS(KVX_WRAP_FORWARD_CHECKED, IMsgStoreWrapperImpl)
KVX_WRAP_STORE(KVX_WRAP_FORWARD_CHECKED, IMsgStoreWrapperImpl)

// Called often enough that it logs no block.
STDMETHODIMP IMsgStoreWrapperImpl::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                   LPENTRYID lpEntryID2, ULONG ulFlags, ULONG *lpulResult)
{
    if (!m_pInner) {
        return MAPI_E_INVALID_OBJECT;
    }
    return m_pInner->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
}

}  // namespace Korvex::Store::Wrappers

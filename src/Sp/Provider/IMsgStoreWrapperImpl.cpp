#include "Provider/IMsgStoreWrapperImpl.h"

#include "Provider/WrapperForwarding.h"
#include "ScopedInterface.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

IMsgStoreWrapperImpl::IMsgStoreWrapperImpl(IMsgStore *inner) : ComWrapper(inner, FALSE) {}

IMsgStoreWrapperImpl::~IMsgStoreWrapperImpl()
{
    CLogBlock block(AreaMAPI, FnInternal, KVX_WRAP_NAME(IMsgStoreWrapperImpl, ~IMsgStoreWrapperImpl), IdText());
}

IMsgStore *IMsgStoreWrapperImpl::HoldInner() const
{
    AcquireSRWLockShared(&m_innerLock);
    IMsgStore *inner = m_pInner;
    if (inner) {
        inner->AddRef();
    }
    ReleaseSRWLockShared(&m_innerLock);
    return inner;
}

IMsgStore *IMsgStoreWrapperImpl::PeekInner() const
{
    AcquireSRWLockShared(&m_innerLock);
    IMsgStore *inner = m_pInner;
    ReleaseSRWLockShared(&m_innerLock);
    return inner;
}

IMsgStore *IMsgStoreWrapperImpl::TakeInner()
{
    AcquireSRWLockExclusive(&m_innerLock);
    IMsgStore *inner = m_pInner;
    m_pInner = nullptr;
    ReleaseSRWLockExclusive(&m_innerLock);
    return inner;
}

// The checked forwarder over a reference of the call's own.
#define KVX_STORE_FORWARD(Class, Method, Params, Args)                                                \
    STDMETHODIMP Class::Method Params                                                                 \
    {                                                                                                 \
        CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(Class, Method), IdText());               \
        Util::ScopedInterface<IMsgStore> inner(HoldInner());                                          \
        if (!inner) {                                                                                 \
            return MAPI_E_INVALID_OBJECT;                                                             \
        }                                                                                             \
        return inner->Method Args;                                                                    \
    }

KVX_WRAP_PROP_COMMON(KVX_STORE_FORWARD, IMsgStoreWrapperImpl)
KVX_WRAP_PROP_OPENPROPERTY(KVX_STORE_FORWARD, IMsgStoreWrapperImpl)
KVX_WRAP_PROP_SETPROPS(KVX_STORE_FORWARD, IMsgStoreWrapperImpl)
KVX_WRAP_PROP_DELETEPROPS(KVX_STORE_FORWARD, IMsgStoreWrapperImpl)
KVX_WRAP_STORE(KVX_STORE_FORWARD, IMsgStoreWrapperImpl)

// Called often enough that it logs no block.
STDMETHODIMP IMsgStoreWrapperImpl::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                   LPENTRYID lpEntryID2, ULONG ulFlags, ULONG *lpulResult)
{
    Util::ScopedInterface<IMsgStore> inner(HoldInner());
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    return inner->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
}

}  // namespace Korvex::Store::Wrappers

// The forwarding wrapper of a message store. A derived store clears the inner pointer when it gives
// its inner store up; from then on every method answers MAPI_E_INVALID_OBJECT and calls nothing.
// It takes over its creator's reference on the inner object; every method forwards inside a log
// block and returns the inner result unchanged. A forwarded call holds its own reference on the
// inner store, so a store given up on another thread is not freed under the call.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>
#include <mapispi.h>

#include "Com/ComWrapper.h"
#include "Logging/LogBits.h"

namespace Korvex::Store::Wrappers {

class IMsgStoreWrapperImpl : public Util::ComWrapper<IMsgStore, IID_IMsgStore, IID_IMAPIProp> {
public:
    explicit IMsgStoreWrapperImpl(IMsgStore *inner);
    ~IMsgStoreWrapperImpl() override;

    MAPI_IMAPIPROP_METHODS(override)
    MAPI_IMSGSTORE_METHODS(override)
protected:
    // The inner store with one reference for the caller, or null once given up.
    IMsgStore *HoldInner() const;
    // The inner store without a reference, read under the same lock.
    IMsgStore *PeekInner() const;
    // Clears the inner pointer and hands its reference to the caller (null when already given up).
    IMsgStore *TakeInner();

    // The area and the function level of the methods' log blocks.
    static constexpr DWORD kCallArea = Util::LogBits::AreaGeneral;
    static constexpr DWORD kCallLevel = Util::LogBits::FnDetailed;

private:
    mutable SRWLOCK m_innerLock = SRWLOCK_INIT;
};

}  // namespace Korvex::Store::Wrappers

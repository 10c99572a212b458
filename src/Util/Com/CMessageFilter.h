// The message filter that COMReentrancyPreventer installs: every incoming call is told to retry
// later, an outgoing call that the other side rejected is retried after 20 seconds, and pending
// messages get the default processing. Each call is logged as a warning.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "Com/ComRefCounted.h"
#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API CMessageFilter : public ComRefCounted<IMessageFilter> {
public:
    static constexpr DWORD kRetryRejectedAfterMs = 20000;

    CMessageFilter();
    ~CMessageFilter() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD callType, HTASK caller, DWORD tickCount,
                                               LPINTERFACEINFO interfaceInfo) override;
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK callee, DWORD tickCount, DWORD rejectType) override;
    DWORD STDMETHODCALLTYPE MessagePending(HTASK callee, DWORD tickCount, DWORD pendingType) override;

    // "a TOPLEVEL", "a NESTED", ...; the empty text for an unknown call type.
    static const wchar_t *CallTypeText(DWORD callType);
};

}  // namespace Korvex::Util

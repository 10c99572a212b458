#include "Provider/IAdviseSinkWrapperImpl.h"

#include "Logging/KVXLogging.h"
#include "Provider/WrapperForwarding.h"

namespace Korvex::Store::Wrappers {

using Util::LogBits::AreaMAPI;

KVX_WRAP_CTOR_DTOR(IAdviseSinkWrapperImpl, IMAPIAdviseSink, AreaMAPI)

// Notifications reach the provider on the spooler's logon thread.
STDMETHODIMP_(ULONG) IAdviseSinkWrapperImpl::OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications)
{
    g_logger.SetThreadName(L"SPLRTHRD", 1, 1, 0, L"");
    return m_pInner->OnNotify(cNotif, lpNotifications);
}

}  // namespace Korvex::Store::Wrappers

#include "FunctionAdviseSink.h"

#include <mapiguid.h>

namespace KvxMapi::Streams {

bool FunctionAdviseSink::Answers(REFIID riid)
{
    return riid == IID_IMAPIAdviseSink;
}

STDMETHODIMP_(ULONG) FunctionAdviseSink::OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications)
{
    return static_cast<ULONG>(m_callback(m_context, cNotif, lpNotifications));
}

}  // namespace KvxMapi::Streams

#include "ThreadAdviseSink.h"

#include <mapiguid.h>

#include <memory>

#include "HResultError.h"
#include "PendingNotification.h"
#include "NotifyMailbox.h"

namespace KvxMapi::Streams {

bool ThreadAdviseSink::Answers(REFIID riid)
{
    return riid == IID_IMAPIAdviseSink;
}

ThreadAdviseSink::ThreadAdviseSink(IMAPIAdviseSink *sink)
    : m_sink(std::make_shared<ComRef<IMAPIAdviseSink>>(ComRef<IMAPIAdviseSink>::Share(sink))),
      m_mailbox(NotifyMailbox::ForCurrentThread())
{
}

STDMETHODIMP_(ULONG) ThreadAdviseSink::OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications)
{
    return static_cast<ULONG>(HResultError::Guard([&]() -> HRESULT {
        auto pending = std::make_unique<PendingNotification>(m_sink, cNotif, lpNotifications);
        m_mailbox->Post(std::move(pending));
        return S_OK;
    }));
}

}  // namespace KvxMapi::Streams

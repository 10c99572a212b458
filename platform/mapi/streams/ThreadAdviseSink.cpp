#include "ThreadAdviseSink.h"

#include <mapiguid.h>

#include <memory>

#include "NotifyMailbox.h"
#include "PendingNotification.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

bool ThreadAdviseSink::Answers(REFIID riid)
{
    return riid == IID_IMAPIAdviseSink;
}

ThreadAdviseSink::ThreadAdviseSink(IMAPIAdviseSink *sink)
    : m_sink(std::make_shared<ComPtr<IMAPIAdviseSink>>(ComPtr<IMAPIAdviseSink>::Share(sink))),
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

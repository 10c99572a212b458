// The advise sink HrThisThreadAdviseSink makes: it wraps a sink so that its OnNotify always runs on
// the thread that made the wrapper. Each OnNotify (from any thread, that one too) copies the
// notifications into the thread's mailbox; they reach the sink, in order, when the thread pumps its
// messages. Notifications still queued when the wrapper goes are dropped.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "PendingNotification.h"
#include "common/ComObject.h"
#include "common/HResultError.h"

#include <memory>

namespace KvxMapi::Streams {

using KvxPlatform::ComObject;
using KvxPlatform::HResultError;

class NotifyMailbox;

class ThreadAdviseSink final : public ComObject<ThreadAdviseSink, IMAPIAdviseSink> {
public:
    static bool Answers(REFIID riid);

    static constexpr HRESULT kNullOutPointer = E_POINTER;

    // On the delivering thread; throws HResultError when its mailbox cannot be made.
    explicit ThreadAdviseSink(IMAPIAdviseSink *sink);

    // IMAPIAdviseSink
    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override;

private:
    PendingNotification::Target m_sink;  // queued notifications hold it weakly
    std::shared_ptr<NotifyMailbox> m_mailbox;
};

}  // namespace KvxMapi::Streams

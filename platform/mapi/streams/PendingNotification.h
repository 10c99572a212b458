// Notifications on their way to a sink on another thread: a copy of them and a weak hold on the
// sink, so that they are dropped if the sink's wrapper goes first.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <memory>

#include "NotificationCopy.h"
#include "common/ComPtr.h"

namespace KvxMapi::Streams {

using KvxPlatform::ComPtr;

class PendingNotification {
public:
    using Target = std::shared_ptr<ComPtr<IMAPIAdviseSink>>;

    // Throws std::bad_alloc.
    PendingNotification(const Target &target, ULONG count, const NOTIFICATION *notifications)
        : m_target(target), m_copy(count, notifications)
    {
    }

    void Deliver()
    {
        if (Target target = m_target.lock()) {
            (*target)->OnNotify(m_copy.Count(), m_copy.Notifications());
        }
    }

private:
    std::weak_ptr<ComPtr<IMAPIAdviseSink>> m_target;
    NotificationCopy m_copy;
};

}  // namespace KvxMapi::Streams

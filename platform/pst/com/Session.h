// What the objects of one logon share: the open store, the identity they report, the allocators
// MAPI gave the provider and the support object of the logon, through which they subscribe to and
// raise notifications.
#pragma once

#include "common/ComObject.h"
#include "common/ComPtr.h"

#include "store/Store.h"
#include "store/StoreIdentity.h"

#include "core/Allocators.h"

#include <mapispi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace KvxPst {

using KvxPlatform::ComPtr;

struct Session {
    std::shared_ptr<Store> store;
    StoreIdentity identity;
    KvxMapi::Allocators alloc;
    bool spooler = false;
    bool readOnly = false;
    std::atomic<bool> loggedOff{false};
    // Messages handed to the spooler by SubmitMessage in this session (also kept in the file).
    std::atomic<ULONG> submitted{0};

    // The logon's support object; none once logged off.
    ComPtr<IMAPISupport> Support() const;
    void SetSupport(ComPtr<IMAPISupport> support);
    // A subscription of a sink to a notification key through the support object (delivered on
    // MAPI's notification thread); the logoff ends those still there.
    HRESULT Subscribe(const std::vector<BYTE> &key, ULONG eventMask, IMAPIAdviseSink *sink, ULONG *connection);
    HRESULT Unsubscribe(ULONG connection);
    // Logoff: every subscription ends, then the support object goes.
    void Close();

private:
    mutable std::mutex m_lock;
    ComPtr<IMAPISupport> m_support;
    std::set<ULONG> m_connections;
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace KvxPst

// What the objects of one logon share: the open store, the identity they report, the allocators
// MAPI gave the provider and the support object of the logon.
#pragma once

#include "ComObject.h"

#include "store/Store.h"
#include "store/StoreIdentity.h"

#include "core/Allocators.h"

#include <mapispi.h>

#include <atomic>
#include <memory>

namespace KvxPst {

struct Session {
    std::shared_ptr<Store> store;
    StoreIdentity identity;
    KvxMapi::Allocators alloc;
    ComPtr<IMAPISupport> support;
    bool spooler = false;
    bool readOnly = false;
    std::atomic<bool> loggedOff{false};
    // Messages handed to the spooler by SubmitMessage in this session (also kept in the file).
    std::atomic<ULONG> submitted{0};
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace KvxPst

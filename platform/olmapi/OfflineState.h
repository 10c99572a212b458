// One profile's offline state in this process: the current state, the sinks to tell of changes,
// and the thread that tells them. The state is this process's own; it starts as the profile's
// test switch in the registry records it (StateSwitch) and follows each later flip of the switch,
// made in any process. A profile's state, once made, lives as long as the process.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "AdviseSinks.h"
#include "StateSwitch.h"
#include "common/HResultError.h"

namespace KvxOlmapi {

using KvxPlatform::HResultError;

class OfflineState {
public:
    // The profile's state, made on first use (profile names compare without regard to case).
    // Throws HResultError.
    static std::shared_ptr<OfflineState> ForProfile(const std::wstring &profile);
    // The profile's state when this process has made it, else null.
    static std::shared_ptr<OfflineState> Find(const std::wstring &profile);

    OfflineState(const OfflineState &) = delete;
    OfflineState &operator=(const OfflineState &) = delete;

    ULONG Current() const;
    // Sets this process's state (MAPIOFFLINE_STATE_ONLINE or _OFFLINE) and queues the
    // notifications; a state it already has changes nothing. With wait, returns only once the
    // sinks have been told (at once when called from the notifying thread). Throws HResultError.
    void Change(ULONG state, bool wait);
    // Flips the profile's switch to the state, for every process, and changes this process's state
    // at once. Throws HResultError.
    void Flip(ULONG state);

    AdviseSinks &Sinks() { return m_sinks; }

private:
    struct Pending {
        StateChange change;
        std::uint64_t sequence;
    };

    explicit OfflineState(const std::wstring &profile);
    static std::wstring Fold(const std::wstring &profile);

    static DWORD WINAPI ThreadMain(LPVOID self);
    void Run();
    // Watches the switch (again) and follows what it now holds; false when it cannot be watched.
    bool FollowSwitch();
    // Under m_mutex: the new state and its notifications; returns the change's sequence number.
    std::uint64_t Apply(ULONG state);

    struct CloseEvent {
        void operator()(HANDLE event) const { CloseHandle(event); }
    };
    using Event = std::unique_ptr<void, CloseEvent>;
    static Event NewEvent();

    mutable std::mutex m_mutex;
    std::condition_variable m_delivered;
    StateSwitch m_switch;
    StateSwitch::Record m_followed;  // the switch as this state last followed it
    ULONG m_state;
    std::deque<Pending> m_pending;
    std::uint64_t m_queued = 0;
    std::uint64_t m_deliveredUpTo = 0;
    AdviseSinks m_sinks;
    Event m_wake;           // auto-reset: a change is queued
    Event m_switchChanged;  // auto-reset: the registry switch changed
    DWORD m_threadId = 0;
};

}  // namespace KvxOlmapi

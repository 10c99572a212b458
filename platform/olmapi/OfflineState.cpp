#include "OfflineState.h"

#include <map>

#include "KvxMapiOffline.h"
#include "common/HResultError.h"

namespace KvxOlmapi {

using KvxPlatform::HResultError;

namespace {

// The states made in this process, by folded profile name. Never destroyed: the notifying
// threads run until the process ends, and the module stays loaded for them.
struct Directory {
    std::mutex mutex;
    std::map<std::wstring, std::shared_ptr<OfflineState>> states;
};

Directory &TheDirectory()
{
    static Directory *directory = new Directory;
    return *directory;
}

}  // namespace

OfflineState::Event OfflineState::NewEvent()
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        throw HResultError(HRESULT_FROM_WIN32(GetLastError()));
    }
    return Event(event);
}

std::shared_ptr<OfflineState> OfflineState::ForProfile(const std::wstring &profile)
{
    Directory &directory = TheDirectory();
    std::lock_guard lock(directory.mutex);
    std::shared_ptr<OfflineState> &state = directory.states[Fold(profile)];
    if (!state) {
        try {
            state.reset(new OfflineState(profile));
        } catch (...) {
            directory.states.erase(Fold(profile));
            throw;
        }
    }
    return state;
}

std::shared_ptr<OfflineState> OfflineState::Find(const std::wstring &profile)
{
    Directory &directory = TheDirectory();
    std::lock_guard lock(directory.mutex);
    auto found = directory.states.find(Fold(profile));
    return found == directory.states.end() ? nullptr : found->second;
}

std::wstring OfflineState::Fold(const std::wstring &profile)
{
    std::wstring folded = profile;
    if (!folded.empty()) {
        CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    }
    return folded;
}

OfflineState::OfflineState(const std::wstring &profile)
    : m_switch(profile), m_followed(m_switch.Read()), m_state(m_followed.state), m_wake(NewEvent()),
      m_switchChanged(NewEvent())
{
    HANDLE thread = CreateThread(nullptr, 0, ThreadMain, this, 0, &m_threadId);
    if (thread == nullptr) {
        throw HResultError(HRESULT_FROM_WIN32(GetLastError()));
    }
    CloseHandle(thread);  // it runs as long as the process
}

ULONG OfflineState::Current() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void OfflineState::Change(ULONG state, bool wait)
{
    std::unique_lock lock(m_mutex);
    if (state == m_state) {
        return;
    }
    std::uint64_t sequence = Apply(state);
    if (wait && GetCurrentThreadId() != m_threadId) {
        m_delivered.wait(lock, [&] { return m_deliveredUpTo >= sequence; });
    }
}

void OfflineState::Flip(ULONG state)
{
    std::lock_guard lock(m_mutex);
    m_switch.Flip(state);
    m_followed = m_switch.Read();
    if (state != m_state) {
        Apply(state);
    }
}

std::uint64_t OfflineState::Apply(ULONG state)
{
    StateChange change{MAPIOFFLINE_STATE_OFFLINE_MASK, m_state, state};
    m_state = state;
    m_pending.push_back(Pending{change, ++m_queued});
    SetEvent(m_wake.get());
    return m_queued;
}

DWORD WINAPI OfflineState::ThreadMain(LPVOID self)
{
    static_cast<OfflineState *>(self)->Run();
    return 0;
}

void OfflineState::Run()
{
    bool watching = FollowSwitch();  // also whatever changed before the watch began
    for (;;) {
        HANDLE events[] = {m_wake.get(), m_switchChanged.get()};
        DWORD count = watching ? 2 : 1;
        DWORD signalled = WaitForMultipleObjects(count, events, FALSE, INFINITE);
        if (signalled == WAIT_OBJECT_0 + 1) {
            watching = FollowSwitch();
        }
        std::unique_lock lock(m_mutex);
        while (!m_pending.empty()) {
            Pending next = m_pending.front();
            m_pending.pop_front();
            lock.unlock();
            m_sinks.Deliver(next.change);
            lock.lock();
            m_deliveredUpTo = next.sequence;
            m_delivered.notify_all();
        }
    }
}

bool OfflineState::FollowSwitch()
{
    std::lock_guard lock(m_mutex);
    // Watched again before it is read, so that no later change is missed. Only a change of the
    // switch moves the state: a state this process chose stays until the switch is flipped.
    bool watching = m_switch.Watch(m_switchChanged.get());
    const StateSwitch::Record recorded = m_switch.Read();
    if (!(recorded == m_followed)) {
        m_followed = recorded;
        if (recorded.state != m_state) {
            Apply(recorded.state);
        }
    }
    return watching;
}

}  // namespace KvxOlmapi

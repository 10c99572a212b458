// An advise sink that keeps a copy of every notification it hears (with the thread that delivered
// it) and lets a test wait, bounded, until what it heard satisfies a condition.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KvxPstTest {

class NotifyRecorder final : public IMAPIAdviseSink {
public:
    struct Event {
        ULONG type = 0;
        ULONG objType = 0;
        std::vector<BYTE> id, parent, oldId, oldParent;
        std::wstring messageClass;                 // fnevNewMail
        ULONG tableEvent = 0;                      // fnevTableModified
        std::vector<BYTE> index, rowEntryId;       // the row's PR_INSTANCE_KEY and PR_ENTRYID
        DWORD thread = 0;
    };

    NotifyRecorder() = default;
    NotifyRecorder(const NotifyRecorder &) = delete;
    NotifyRecorder &operator=(const NotifyRecorder &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override;

    std::vector<Event> Events() const;
    // Waits (at most timeoutMs) until done(events) holds; the result of the last check.
    bool WaitFor(const std::function<bool(const std::vector<Event> &)> &done, DWORD timeoutMs = 10000) const;
    // Waits until at least count events of a type arrived.
    bool WaitForCount(ULONG type, size_t count, DWORD timeoutMs = 10000) const;
    // Events of one type, in order.
    std::vector<Event> OfType(ULONG type) const;
    // Whether an object event of this type named this entry id, or a table event this row.
    bool HasObjectEvent(ULONG type, const std::vector<BYTE> &id) const;
    bool HasRowEvent(ULONG tableEvent, const std::vector<BYTE> &entryId) const;
    void Clear();

private:
    ~NotifyRecorder() = default;

    LONG m_refs = 1;
    // Recursive: a condition WaitFor checks may look at the events again.
    mutable std::recursive_mutex m_lock;
    mutable std::condition_variable_any m_changed;
    std::vector<Event> m_events;
};

}  // namespace KvxPstTest

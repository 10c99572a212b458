// HrAllocAdviseSink (a sink calling a function) and HrThisThreadAdviseSink (a sink whose
// notifications arrive on the thread that made it, when that thread pumps its messages).
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>
#include <mapiguid.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "NotificationSamples.h"
#include "StreamTestUtil.h"

namespace {

using namespace KvxTest;

// Records what it is told: the thread and the text form of each notification.
class RecordingSink : public IMAPIAdviseSink {
public:
    // One Call stands for one OnNotify, however many notifications it carried, so a test can tell
    // three deliveries from one delivery of three.
    struct Call {
        DWORD thread;
        std::vector<std::string> notifications;
    };

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        *ppv = (riid == IID_IUnknown || riid == IID_IMAPIAdviseSink) ? this : nullptr;
        // The out pointer is already written at this point, so a refused interface leaves null
        // there, as COM requires.
        if (*ppv == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Release never deletes, because the tests keep this object on the stack. The count starts at
    // 1 for the test itself, so References() is 1 when nobody else holds the sink and 2 while one
    // wrapper does.
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override
    {
        Call call{GetCurrentThreadId(), {}};
        for (ULONG i = 0; i < cNotif; ++i) {
            // The text is made during the call because the notifications belong to the caller and
            // need not exist after OnNotify returns.
            call.notifications.push_back(Describe(lpNotifications[i]));
        }
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        return 0;
    }

    std::vector<Call> Calls()
    {
        // The copy is made under the lock, so a test can inspect the result while another thread
        // may still be recording.
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    ULONG References() const { return m_refs; }

private:
    std::atomic<ULONG> m_refs{1};
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Runs whatever is waiting for the calling thread and returns. PeekMessageW with a null window
// covers the thread's own messages and those of its windows, and gives FALSE on an empty queue, so
// this never blocks as GetMessage would.
void PumpMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

ComOwner<IMAPIAdviseSink> ThisThreadSink(IMAPIAdviseSink *inner)
{
    IMAPIAdviseSink *wrapped = nullptr;
    // ASSERT_EQ can't be used in a function that returns a value, so a failure is only recorded
    // here and tests check the returned owner before using it.
    EXPECT_EQ(S_OK, HrThisThreadAdviseSink(inner, &wrapped));
    return ComOwner<IMAPIAdviseSink>(wrapped);
}

struct CallbackLog {
    LPVOID context = nullptr;
    ULONG count = 0;
    LPNOTIFICATION notifications = nullptr;
};

LONG WINAPI RecordCallback(LPVOID context, ULONG count, LPNOTIFICATION notifications)
{
    auto *log = static_cast<CallbackLog *>(context);
    log->context = context;
    log->count = count;
    // Only the pointer is kept. It is good for comparing addresses while the caller's array lives,
    // not for reading later.
    log->notifications = notifications;
    // A value that is neither 0 nor a count used here, so the test can see that OnNotify passes
    // the callback's own result back.
    return 0x1234;
}

TEST(HrAllocAdviseSink, CallsTheFunctionWithItsContext)
{
    CallbackLog log;
    IMAPIAdviseSink *raw = nullptr;
    ASSERT_EQ(S_OK, HrAllocAdviseSink(RecordCallback, &log, &raw));
    // Takes over the reference in raw. It is declared after log and so released before log goes
    // away.
    ComOwner<IMAPIAdviseSink> sink(raw);
    NOTIFICATION notifications[2] = {};
    EXPECT_EQ(0x1234u, sink->OnNotify(2, notifications));
    EXPECT_EQ(&log, log.context);
    EXPECT_EQ(2u, log.count);
    EXPECT_EQ(notifications, log.notifications) << "the callback sees the caller's notifications";
}

TEST(HrAllocAdviseSink, AnswersTheAdviseSinkInterface)
{
    CallbackLog log;
    IMAPIAdviseSink *raw = nullptr;
    ASSERT_EQ(S_OK, HrAllocAdviseSink(RecordCallback, &log, &raw));
    ComOwner<IMAPIAdviseSink> sink(raw);
    IUnknown *unknown = nullptr;
    ASSERT_EQ(S_OK, sink->QueryInterface(IID_IMAPIAdviseSink, reinterpret_cast<void **>(&unknown)));
    EXPECT_EQ(static_cast<IUnknown *>(sink.get()), unknown);
    unknown->Release();
    // Starts as a non-null dummy, so finding null afterwards proves that the failed query wrote to
    // it.
    void *other = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, sink->QueryInterface(IID_IMessage, &other));
    EXPECT_EQ(nullptr, other);
}

TEST(HrAllocAdviseSink, NullPointersAreInvalidParameters)
{
    CallbackLog log;
    // The non-null start shows that the failing call clears the output rather than leaving it
    // alone.
    IMAPIAdviseSink *sink = reinterpret_cast<IMAPIAdviseSink *>(1);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, HrAllocAdviseSink(nullptr, &log, &sink));
    EXPECT_EQ(nullptr, sink);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, HrAllocAdviseSink(RecordCallback, &log, nullptr));
}

TEST(HrThisThreadAdviseSink, NotificationFromAnotherThreadArrivesWhenThisThreadPumps)
{
    RecordingSink inner;
    auto sink = ThisThreadSink(&inner);
    ASSERT_TRUE(sink);
    std::string expected;
    std::thread notifier([&] {
        auto sample = TableRowAdded();
        expected = Describe(sample->notification);
        EXPECT_EQ(0u, sink->OnNotify(1, &sample->notification));
        sample->Wipe();  // the notifier's memory is gone before delivery
    });
    // The join orders the notifier's write to expected before the read below, so the string needs
    // no lock. It also means that OnNotify has returned by the time the empty list is checked.
    notifier.join();
    EXPECT_TRUE(inner.Calls().empty()) << "nothing is delivered before the thread pumps";

    PumpMessages();
    auto calls = inner.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(GetCurrentThreadId(), calls[0].thread);
    ASSERT_EQ(1u, calls[0].notifications.size());
    EXPECT_EQ(expected, calls[0].notifications[0]);
}

TEST(HrThisThreadAdviseSink, NotificationsArriveInTheOrderSent)
{
    RecordingSink inner;
    auto sink = ThisThreadSink(&inner);
    ASSERT_TRUE(sink);
    // The notification lives on this lambda's stack and is gone when send returns, so the sink has
    // to keep its own copy. The event number serves as a serial number for the order check.
    auto send = [&](ULONG extendedEvent) {
        NOTIFICATION n{};
        n.ulEventType = fnevExtended;
        n.info.ext.ulEvent = extendedEvent;
        sink->OnNotify(1, &n);
    };
    std::thread notifier([&] {
        send(1);
        send(2);
    });
    notifier.join();
    send(3);  // from this thread too: queued behind the others
    EXPECT_TRUE(inner.Calls().empty());
    PumpMessages();
    auto calls = inner.Calls();
    ASSERT_EQ(3u, calls.size());
    for (ULONG i = 0; i < 3; ++i) {
        // The first call must read "event 80000000: 1 null", where 80000000 is fnevExtended in
        // hexadecimal. With at(), a call without notifications throws and fails the test instead
        // of reading past the end.
        EXPECT_EQ("event 80000000: " + std::to_string(i + 1) + " null", calls[i].notifications.at(0));
    }
}

TEST(HrThisThreadAdviseSink, ReleasingTheWrapperDropsWhatIsQueued)
{
    RecordingSink inner;
    RecordingSink other;
    // A second wrapper made on this thread outlives the inner block, so the drop is tested while
    // the thread still has a live sink.
    auto keepsTheMailbox = ThisThreadSink(&other);
    {
        auto sink = ThisThreadSink(&inner);
        ASSERT_TRUE(sink);
        // One reference is the starting count, the other is held by the wrapper.
        EXPECT_EQ(2u, inner.References());
        // The thread is joined within this statement, so the notification is sent before the
        // wrapper is released at the end of the block.
        std::thread([&] {
            auto sample = ObjectModified();
            sink->OnNotify(1, &sample->notification);
        }).join();
    }
    EXPECT_EQ(1u, inner.References()) << "the wrapper's reference goes with it";
    PumpMessages();
    EXPECT_TRUE(inner.Calls().empty());
}

TEST(HrThisThreadAdviseSink, SinkOfAThreadThatHasEndedDropsNotifications)
{
    RecordingSink inner;
    IMAPIAdviseSink *wrapped = nullptr;
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        EXPECT_EQ(S_OK, HrThisThreadAdviseSink(&inner, &wrapped));
        // Signalled only after wrapped is set, which lets the main thread read it after its wait.
        SetEvent(made);
        // Keeps the thread alive for the first OnNotify, so the test covers both a notification
        // waiting when the thread ends and one sent afterwards.
        WaitForSingleObject(sent, INFINITE);  // ends without pumping
    });
    WaitForSingleObject(made, INFINITE);
    ComOwner<IMAPIAdviseSink> sink(wrapped);
    auto sample = NewMail(true);
    EXPECT_EQ(0u, sink->OnNotify(1, &sample->notification));
    SetEvent(sent);
    owner.join();

    EXPECT_EQ(0u, sink->OnNotify(1, &sample->notification));
    // The end of the thread doesn't release the inner sink; that happens when the wrapper's last
    // reference goes.
    EXPECT_EQ(2u, inner.References());
    sink.reset();
    EXPECT_EQ(1u, inner.References());
    EXPECT_TRUE(inner.Calls().empty());
    CloseHandle(made);
    CloseHandle(sent);
}

TEST(HrThisThreadAdviseSink, NullPointersAreInvalidParameters)
{
    RecordingSink inner;
    IMAPIAdviseSink *sink = reinterpret_cast<IMAPIAdviseSink *>(1);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, HrThisThreadAdviseSink(nullptr, &sink));
    EXPECT_EQ(nullptr, sink);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, HrThisThreadAdviseSink(&inner, nullptr));
    EXPECT_EQ(1u, inner.References());
}

}  // namespace

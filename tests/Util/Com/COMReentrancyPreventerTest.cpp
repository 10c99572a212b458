// The apartment probe and the re-entrancy guard: what each apartment kind gives, the filter the
// guard installs and gives back, and an incoming call refused while the guard lives.
#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <cwchar>
#include <thread>

#include "Com/CMessageFilter.h"
#include "Com/COMReentrancyPreventer.h"
#include "LogCapture.h"

namespace Korvex::Test {
namespace {

using Util::COM_TYPE;
using Util::COMReentrancyPreventer;
using Util::GetCOMType;

// Runs fn on a new thread in the given apartment (or without COM for -1).
template <class Fn>
void OnThread(int apartment, Fn fn)
{
    // COM is initialised per thread, so a new thread starts without an apartment whatever the test
    // runner has done. Joining at once lets fn use the caller's locals by reference.
    std::thread([&] {
        if (apartment >= 0) {
            // A failed assertion leaves this lambda alone: fn is then skipped, and so is the
            // matching CoUninitialize.
            ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, static_cast<DWORD>(apartment))));
        }
        // An assertion that fails inside fn returns from fn, so COM is still uninitialised below.
        fn();
        if (apartment >= 0) {
            CoUninitialize();
        }
    }).join();
}

TEST(GetCOMType, TellsTheApartmentAndLeavesCOMAsItWas)
{
    OnThread(-1, [] {
        EXPECT_EQ(Util::COM_TYPE_None, GetCOMType());
        // Still uninitialised: a first initialisation answers S_OK.
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Had the probe left COM initialised on this thread, the answer would be S_FALSE or
        // RPC_E_CHANGED_MODE.
        EXPECT_EQ(S_OK, hr);
        CoUninitialize();
    });
    OnThread(COINIT_APARTMENTTHREADED, [] {
        EXPECT_EQ(Util::COM_TYPE_STA, GetCOMType());
        // Asked a second time to show that the first probe did not change the apartment.
        EXPECT_EQ(Util::COM_TYPE_STA, GetCOMType());
    });
    OnThread(COINIT_MULTITHREADED, [] { EXPECT_EQ(Util::COM_TYPE_MTA, GetCOMType()); });
}

// A message filter of the thread's own, counting its references.
class OwnFilter : public IMessageFilter {
public:
    // The count starts at 1 for the test's own hold. Release just counts down and deletes nothing,
    // because the object lives on the stack.
    LONG m_count = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IMessageFilter) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_count)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_count)); }
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override
    {
        return SERVERCALL_ISHANDLED;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return static_cast<DWORD>(-1); }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

std::vector<std::wstring> GeneralTexts(const LogCapture &capture)
{
    std::vector<std::wstring> texts;
    // Keeps the order in which the lines were logged; the tests below address the texts by index.
    for (const Util::LogLine &line : capture.Lines()) {
        if (line.level == Util::LogBits::General) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

std::wstring Hex8(const void *pointer)
{
    wchar_t text[16];
    // The cast keeps the low 32 bits of the address, so a 64-bit pointer also gives a value that
    // fits eight digits. Null gives 00000000.
    swprintf(text, 16, L"%08X", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(pointer)));
    return text;
}

TEST(COMReentrancyPreventer, OnAnSTAThreadTheFilterIsInstalledAndThePreviousOneGivenBack)
{
    OnThread(COINIT_APARTMENTTHREADED, [] {
        // Both rounds share one STA thread, so the first must leave no filter registered for the
        // second.
        for (bool withOwn : {false, true}) {
            OwnFilter own;
            IMessageFilter *before = nullptr;
            if (withOwn) {
                // Registering takes a reference of its own, which raises the count of own to 2.
                ASSERT_EQ(S_OK, CoRegisterMessageFilter(&own, &before));
            }
            // Created before the guard and read after its end, so it holds both the installing and
            // the uninstalling line.
            LogCapture capture;
            {
                COMReentrancyPreventer guard;
                EXPECT_TRUE(guard.Installed());
                IMessageFilter *current = nullptr;
                // Peek at the current filter and put it back.
                ASSERT_EQ(S_OK, CoRegisterMessageFilter(nullptr, &current));
                ASSERT_NE(nullptr, current);
                EXPECT_NE(static_cast<IMessageFilter *>(&own), current);
                IMessageFilter *none = nullptr;
                CoRegisterMessageFilter(current, &none);
                // The peek handed over a reference with the pointer. It is given up after the
                // filter is registered again, since that registration takes its own.
                current->Release();
            }
            std::vector<std::wstring> texts = GeneralTexts(capture);
            ASSERT_EQ(3u, texts.size());
            EXPECT_EQ(L"CRP: COM_TYPE_STA", texts[0]);
            const std::wstring previous = Hex8(withOwn ? &own : nullptr);
            EXPECT_EQ(0u, texts[1].find(L"CRP: Successfully installed IMessageFilter "));
            // " replacing " has 11 characters, so this position is where the address begins. It
            // must equal the text's length minus the address, which means nothing follows the
            // address.
            EXPECT_EQ(texts[1].size() - previous.size(), texts[1].rfind(L" replacing " + previous) + 11);
            EXPECT_EQ(0u, texts[2].find(L"CRP: Successfully uninstalled IMessageFilter "));
            EXPECT_NE(std::wstring::npos, texts[2].find(L" reinstating " + previous));
            IMessageFilter *after = nullptr;
            // Besides reading the filter the guard reinstated, this takes it off the thread, so
            // COM holds no pointer to own when it leaves the stack.
            ASSERT_EQ(S_OK, CoRegisterMessageFilter(nullptr, &after));
            EXPECT_EQ(withOwn ? static_cast<IMessageFilter *>(&own) : nullptr, after);
            if (after) {
                after->Release();
            }
            EXPECT_EQ(1, own.m_count);  // every reference the guard took was given back
        }
    });
}

TEST(COMReentrancyPreventer, OutsideAnSTAItOnlyLogs)
{
    struct Case {
        int apartment;
        const wchar_t *kind;
    };
    for (const Case &c : {Case{COINIT_MULTITHREADED, L"CRP: COM_TYPE_MTA"}, Case{-1, L"CRP: COM_TYPE_None"}}) {
        OnThread(c.apartment, [&c] {
            LogCapture capture;
            {
                COMReentrancyPreventer guard;
                EXPECT_FALSE(guard.Installed());
            }
            // The whole list is compared, so a line from the guard's destructor would fail the
            // test: with nothing installed there is nothing to uninstall or report.
            EXPECT_EQ((std::vector<std::wstring>{c.kind, L"CRP: Not installing IMessageFilter because not STA"}),
                      GeneralTexts(capture));
        });
    }
}

// An object of the guarded STA thread that another thread calls through COM's marshalling.
class Factory : public IClassFactory {
public:
    // Raised on the STA thread and read on the test's thread.
    std::atomic<int> m_calls{0};
    LONG m_count = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_count)); }
    // Counts without deleting, as the factory is a local of the test.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_count)); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *, REFIID, void **out) override
    {
        ++m_calls;
        *out = nullptr;
        // An error code that differs from COM's refusals, so a caller who receives it knows that
        // this body ran.
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Calls CreateInstance from a multithreaded thread while the STA thread pumps messages, with or
// without the guard; returns what the caller got.
HRESULT CallIntoGuardedThread(bool guarded, Factory &factory, LogCapture &capture)
{
    // Stays in place when the proxy cannot be obtained, which keeps that failure apart from the
    // results the test expects.
    HRESULT callResult = E_UNEXPECTED;
    OnThread(COINIT_APARTMENTTHREADED, [&] {
        IStream *marshalled = nullptr;
        // The interface has to be marshalled on the thread that owns the apartment. The caller
        // then gets a proxy, and its calls arrive here through the message loop.
        ASSERT_EQ(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IClassFactory, &factory, &marshalled));
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // On the heap because it is optional and must outlive the pumping below. It is created and
        // deleted on this same thread, since a message filter belongs to the thread that registers
        // it.
        COMReentrancyPreventer *guard = guarded ? new COMReentrancyPreventer : nullptr;
        // Drops the guard's own installation lines, and those of an earlier run, before the caller
        // can cause new ones.
        capture.Clear();
        std::thread caller([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            IClassFactory *proxy = nullptr;
            // Releases the stream as well, so the caller has nothing more to free for it.
            if (SUCCEEDED(CoGetInterfaceAndReleaseStream(marshalled, IID_IClassFactory,
                                                         reinterpret_cast<void **>(&proxy)))) {
                IUnknown *made = nullptr;
                callResult = proxy->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&made));
                // The proxy has to go before COM is uninitialised on this thread. The event is set
                // last, so the STA thread keeps pumping while the release may still need it.
                proxy->Release();
            }
            CoUninitialize();
            SetEvent(done);
        });
        // Pump until the caller is done, as an STA thread waiting on an outgoing call would.
        for (;;) {
            DWORD wait = MsgWaitForMultipleObjects(1, &done, FALSE, 10000, QS_ALLINPUT);
            // WAIT_OBJECT_0 + 1 means that messages are waiting. The event, a failure or 10
            // seconds without either ends the loop.
            if (wait != WAIT_OBJECT_0 + 1) {
                break;
            }
            MSG msg;
            // Empties the whole queue, because the wait wakes for new input and would not report
            // messages that an earlier peek had already seen.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&msg);
            }
        }
        // The caller has to be finished before the guard goes, so that no call of its arrives
        // after the filter is removed.
        caller.join();
        delete guard;
        CloseHandle(done);
    });
    return callResult;
}

TEST(COMReentrancyPreventer, AnIncomingCallWhileTheGuardLivesIsAnsweredRetryLaterAndLogged)
{
    Factory factory;
    LogCapture capture;
    // The run without the guard sets the baseline: the call gets through once and no warning is
    // logged.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, CallIntoGuardedThread(false, factory, capture));
    EXPECT_EQ(1, factory.m_calls.load());
    EXPECT_EQ(0u, capture.Warnings());

    // The filter tells the caller to retry later. Windows then refuses the call; Wine consults the
    // filter but (measured) may run the call anyway, so only a refusal is checked for its effect.
    HRESULT guarded = CallIntoGuardedThread(true, factory, capture);
    if (guarded == RPC_E_SERVERCALL_RETRYLATER) {
        // Still 1 from the unguarded run above.
        EXPECT_EQ(1, factory.m_calls.load());  // nothing ran on the guarded thread
    } else {
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, guarded);
    }
    // One warning per incoming call: the call itself, and COM's own calls into the apartment (its
    // reference bookkeeping on the proxy), as many as COM makes.
    const size_t refused = capture.Count(
        Util::LogBits::Warning, L"CRP: IMessageFilter::HandleIncomingCall called because a TOPLEVEL call was made by thread ");
    EXPECT_GE(refused, 1u);
    // Both counts are equal, so no warning of another kind was logged during the guarded run.
    EXPECT_EQ(refused, capture.Warnings());
}

struct CallTypeCase {
    DWORD type;
    const wchar_t *text;
};

TEST(CMessageFilter, EachCallIsAnsweredAsTheGuardNeedsAndLogged)
{
    auto *filter = new Util::CMessageFilter;
    // This reference is given back by the last Release of the test. That it then answers 0 shows
    // that a new filter starts without a reference.
    filter->AddRef();
    // The last case, 9, is none of COM's call types. It is answered the same way, and the kind of
    // call is left empty in the text.
    for (const CallTypeCase &c : {CallTypeCase{CALLTYPE_TOPLEVEL, L"a TOPLEVEL"}, CallTypeCase{CALLTYPE_NESTED, L"a NESTED"},
                                  CallTypeCase{CALLTYPE_ASYNC, L"an ASYNC"},
                                  CallTypeCase{CALLTYPE_TOPLEVEL_CALLPENDING, L"a TOPLEVEL_CALLPENDING"},
                                  CallTypeCase{CALLTYPE_ASYNC_CALLPENDING, L"an ASYNC_CALLPENDING"},
                                  CallTypeCase{9, L""}}) {
        LogCapture capture;
        // The thread handle 0x1A2B appears in the log as eight hex digits, the tick count 77 in
        // decimal and the null interface info as 0.
        EXPECT_EQ(static_cast<DWORD>(SERVERCALL_RETRYLATER),
                  filter->HandleInComingCall(c.type, reinterpret_cast<HTASK>(0x1A2B), 77, nullptr));
        EXPECT_EQ(1u, capture.Count(Util::LogBits::Warning,
                                    std::wstring(L"HandleIncomingCall called because ") + c.text +
                                        L" call was made by thread 00001A2B at dwTickCount:77, lpInterfaceInfo:0)"));
    }
    LogCapture capture;
    // COM takes a result of 100 or more as the milliseconds to wait before it repeats the call, so
    // the guarded thread retries after 20 seconds even when the callee rejected it outright.
    EXPECT_EQ(20000u, filter->RetryRejectedCall(reinterpret_cast<HTASK>(0x10), 5, SERVERCALL_REJECTED));
    EXPECT_EQ(static_cast<DWORD>(PENDINGMSG_WAITDEFPROCESS),
              filter->MessagePending(reinterpret_cast<HTASK>(0x20), 6, PENDINGTYPE_TOPLEVEL));
    // The address is taken through the interface type, the pointer the log line is compared with.
    const std::wstring self = Hex8(static_cast<IMessageFilter *>(filter));
    EXPECT_EQ(1u, capture.Count(Util::LogBits::Warning, L"CRP: RetryRejectedCall  this:" + self +
                                                              L" threadIDCallee:00000010 dwTickCount:5, dwRejectType:1 "));
    EXPECT_EQ(1u, capture.Count(Util::LogBits::Warning, L"CRP: MessagePending   this:" + self +
                                                              L" threadIDCallee:00000020 dwTickCount:6  dwPendingType:1 "));
    for (const Util::LogLine &line : capture.Lines()) {
        if (line.level == Util::LogBits::Warning) {
            EXPECT_TRUE(line.toSummary);
            EXPECT_FALSE(line.function.empty());
        }
    }
    // Starts as a non-null junk value, so the null below proves that a refused query clears the
    // output, as COM requires.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, filter->QueryInterface(IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, filter->Release());
}

}  // namespace
}  // namespace Korvex::Test

// The signatures dialog hook over a synced store's primary context: the dialog's caption on the
// hooked thread makes one pull there, its window's end one push on "SIG_PUSH", however many store
// contexts hooked the thread; the pull's connection is cut when it runs too long.
#include <atomic>
#include <string>

#include "Account/CSigsDlgHook.h"
#include "AccountSyncFixture.h"
#include "Locale/KorvexLocale.h"
#include "Logging/KVXLogging.h"
#include "Requests/NoOpRequest.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/RpcException.h"

namespace Korvex::Test::AccountSync {
namespace {

using Sync::CSigsDlgHook;

struct Runs {
    std::atomic<int> pulls{0};
    std::atomic<int> pushes{0};
    std::atomic<int> pushesOnSigPush{0};
    std::atomic<int> pullsWithConnection{0};
    std::atomic<int> pullsCut{0};
    bool sendOnPull = false;
    HANDLE pushed = nullptr;
};
Runs *g_runs = nullptr;

void Record(Store::IStoreContext *, BOOL pull, BOOL push, Rpc::KorvexConnection *connection)
{
    if (pull) {
        ++g_runs->pulls;
        g_runs->pullsWithConnection += connection ? 1 : 0;
        if (connection && g_runs->sendOnPull) {
            try {
                Rpc::NoOpRequest request;
                Rpc::Response *answer = nullptr;
                connection->SendRequestSynchronousKC(request, &answer, L"SigsDlgHookTest", __LINE__);
                Rpc::Response::Manager::DeleteResponse(answer);
            } catch (const Rpc::RpcException &) {
                ++g_runs->pullsCut;
            }
        }
    }
    if (push) {
        ++g_runs->pushes;
        g_runs->pushesOnSigPush += g_logger.IsThreadName(L"SIG_PUSH") ? 1 : 0;
        SetEvent(g_runs->pushed);
    }
}

class SigsDlgHook : public AccountSyncTest {
protected:
    void SetUp() override
    {
        AccountSyncTest::SetUp();
        m_runs.pushed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        g_runs = &m_runs;
        m_previous = CSigsDlgHook::SetSyncRunner(Record);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KvxSigsDlgHookTest";
        RegisterClassW(&windowClass);
    }
    void TearDown() override
    {
        CSigsDlgHook::SetSyncRunner(m_previous);
        CSigsDlgHook::SetPullLimitMs(0);
        g_runs = nullptr;
        CloseHandle(m_runs.pushed);
        AccountSyncTest::TearDown();
    }
    static HWND Window()
    {
        return CreateWindowExW(0, L"KvxSigsDlgHookTest", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    }

    Runs m_runs;
    CSigsDlgHook::SyncRunner m_previous = nullptr;
};

TEST_F(SigsDlgHook, TheDialogOfTwoHookedContextsMakesOnePullAndOnePushOnItsOwnThread)
{
    const std::wstring caption = Util::GetLocalizedString(L"FIXED_SigsDlgCaption");
    ASSERT_EQ(L"Signatures and Stationery", caption);
    CSigsDlgHook first(TRUE);
    CSigsDlgHook second(TRUE);

    // Another caption and another window's end run nothing.
    HWND other = Window();
    SetWindowTextW(other, L"Signatures and stationery");
    DestroyWindow(other);
    EXPECT_EQ(0, m_runs.pulls.load());

    HWND dialog = Window();
    SetWindowTextW(dialog, caption.c_str());
    EXPECT_EQ(1, m_runs.pulls.load());
    EXPECT_EQ(1, m_runs.pullsWithConnection.load());
    SetWindowTextW(dialog, caption.c_str());
    EXPECT_EQ(1, m_runs.pulls.load());
    EXPECT_EQ(0, m_runs.pushes.load());

    DestroyWindow(dialog);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_runs.pushed, 20000));
    Sleep(200);
    EXPECT_EQ(1, m_runs.pushes.load());
    EXPECT_EQ(1, m_runs.pushesOnSigPush.load());

    // The next appearance is watched again.
    HWND again = Window();
    SetWindowTextW(again, caption.c_str());
    EXPECT_EQ(2, m_runs.pulls.load());
    DestroyWindow(again);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_runs.pushed, 20000));
}

TEST_F(SigsDlgHook, APullThatRunsTooLongIsCut)
{
    CSigsDlgHook hook(TRUE);
    CSigsDlgHook::SetPullLimitMs(500);
    m_runs.sendOnPull = true;
    // The request in flight fails once cut, though the server would answer it in the end.
    m_script->Inject(R"({"call": "NoOpRequest", "delay_ms": 4000})");
    HWND dialog = Window();
    SetWindowTextW(dialog, L"Signatures and Stationery");
    EXPECT_EQ(1, m_runs.pulls.load());
    EXPECT_EQ(1, m_runs.pullsCut.load());
    DestroyWindow(dialog);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_runs.pushed, 20000));
}

}  // namespace
}  // namespace Korvex::Test::AccountSync

#include "Account/CSigsDlgHook.h"

#include <memory>
#include <string>

#include "Account/AccountSyncSupport.h"
#include "Account/StubCallLog.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Locale/KorvexLocale.h"
#include "Logging/KVXLogging.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/UserSession.h"
#include "Sync/Synchronizer.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using AccountSync::Error;

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\CSigsDlgHook.cpp";

// Process-wide; touched only on the hooked thread.
HHOOK g_hHook = nullptr;
std::wstring g_caption;
HWND g_lastCreated = nullptr;
HWND g_watched = nullptr;
CSigsDlgHook::SyncRunner g_runner = nullptr;
DWORD g_pullLimitMs = CSigsDlgHook::kPullLimitMs;

void RunOnContext(Store::IStoreContext *context, BOOL pull, BOOL push, Rpc::KorvexConnection *connection)
{
    context->SyncSignatures(FALSE, pull, push, connection);
}

void Run(BOOL pull, BOOL push, Rpc::KorvexConnection *connection, Store::IStoreContext *context)
{
    (g_runner ? g_runner : RunOnContext)(context, pull, push, connection);
}

Store::IStoreContext *PrimaryContext()
{
    Store::IStoreContext *context = nullptr;
    if (!Store::g_StoreContextManager.GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(), &context) ||
        !context) {
        Comment()(L"Failed to find context for store");
        return nullptr;
    }
    return context;
}

// Past the limit every request of the pull's connection is closed, so no later one hangs either.
VOID CALLBACK CutPull(PVOID connection, BOOLEAN)
{
    static_cast<Rpc::KorvexConnection *>(connection)->CloseRequest();
}

}  // namespace

CSigsDlgHook::CSigsDlgHook(BOOL flag) : m_bFlag(flag)
{
    StubCallLog::Born("CSigsDlgHook");
    const wchar_t *caption = Util::GetLocalizedString(L"FIXED_SigsDlgCaption");
    g_caption = caption ? caption : L"";
    if (!g_caption.empty()) {
        m_hHook = SetWindowsHookExW(WH_CALLWNDPROC, HookProc, nullptr, GetCurrentThreadId());
        if (!m_hHook) {
            Error(kSource, L"Korvex::Sync::CSigsDlgHook::CSigsDlgHook", __LINE__)(
                L"SIGSYNC: Failed to install SigsDlgHook. Error: %d", static_cast<int>(GetLastError()));
        } else {
            g_hHook = m_hHook;
        }
    }
    g_lastCreated = nullptr;
}

CSigsDlgHook::~CSigsDlgHook()
{
    if (m_hHook) {
        if (!UnhookWindowsHookEx(m_hHook)) {
            Error(kSource, L"Korvex::Sync::CSigsDlgHook::~CSigsDlgHook", __LINE__)(L"SIGSYNC: Failed to install hook");
        }
        if (g_hHook == m_hHook) {
            g_hHook = nullptr;
        }
        m_hHook = nullptr;
    }
    StubCallLog::Died("CSigsDlgHook");
}

LRESULT CALLBACK CSigsDlgHook::HookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && lParam) {
        const auto *message = reinterpret_cast<const CWPSTRUCT *>(lParam);
        switch (message->message) {
        case WM_CREATE:
            g_lastCreated = message->hwnd;
            break;
        case WM_SETTEXT: {
            const auto *text = reinterpret_cast<const wchar_t *>(message->lParam);
            if (!g_watched && text && g_caption == text) {
                Comment()(L"SIGSYNC: Detected appearence of Signatures and Stationery dlg");
                g_watched = g_lastCreated;
                SyncPull();
            }
            break;
        }
        case WM_DESTROY:
            g_lastCreated = nullptr;
            if (g_watched && message->hwnd == g_watched) {
                g_watched = nullptr;
                HANDLE thread = CreateThread(nullptr, 0, SyncPushThread, nullptr, 0, nullptr);
                if (thread) {
                    CloseHandle(thread);
                } else {
                    Error(kSource, L"Korvex::Sync::CSigsDlgHook::HookProc", __LINE__)(
                        L"SIGSYNC: Failed to start the push thread. Error: %d", static_cast<int>(GetLastError()));
                }
            }
            break;
        default:
            break;
        }
    }
    return CallNextHookEx(g_hHook, code, wParam, lParam);
}

void CSigsDlgHook::SyncPull()
{
    Store::IStoreContext *context = PrimaryContext();
    if (!context) {
        return;
    }
    // The pull runs inside the dialog's message handling: its own connection with short
    // time-outs, cut when it runs too long.
    std::unique_ptr<Rpc::KorvexConnection> connection;
    Synchronizer *synchronizer = context->GetSynchronizer();
    if (synchronizer && synchronizer->GetConnection()) {
        connection = std::make_unique<Rpc::KorvexConnection>(L"CSigsDlgHook", *synchronizer->GetConnection(), FALSE);
        connection->SetConnTimeouts(kPullConnectSecs, kPullSendSecs, kPullReceiveSecs);
    }
    HANDLE timer = nullptr;
    if (connection && !CreateTimerQueueTimer(&timer, nullptr, CutPull, connection.get(), g_pullLimitMs, 1000,
                                             WT_EXECUTEDEFAULT)) {
        timer = nullptr;
    }
    Run(TRUE, FALSE, connection.get(), context);
    if (timer) {
        DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
    }
    connection.reset();
    context->Release();
}

void CSigsDlgHook::SyncPush()
{
    Store::IStoreContext *context = PrimaryContext();
    if (!context) {
        return;
    }
    Run(FALSE, TRUE, nullptr, context);
    context->Release();
}

DWORD WINAPI CSigsDlgHook::SyncPushThread(LPVOID)
{
    g_logger.SetThreadName(L"SIG_PUSH", 0, 1, 0, L"");
    SyncPush();
    return 0;
}

CSigsDlgHook::SyncRunner CSigsDlgHook::SetSyncRunner(SyncRunner runner)
{
    const SyncRunner previous = g_runner;
    g_runner = runner;
    return previous;
}

void CSigsDlgHook::SetPullLimitMs(DWORD limitMs) { g_pullLimitMs = limitMs ? limitMs : kPullLimitMs; }

}  // namespace Korvex::Sync

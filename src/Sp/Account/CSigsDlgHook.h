// Watches Outlook's signatures dialog on the thread that made the hook: when a window takes the
// dialog's caption a pull runs at once on that thread, bounded in time; when that window goes a
// push runs on a thread of its own ("SIG_PUSH"). The watched dialog is process-wide, so one
// dialog gives one pull and one push however many store contexts installed a hook.
//   CSigsDlgHook hook(TRUE);   // on Outlook's user-interface thread
#pragma once

#include <windows.h>

namespace Korvex::Rpc {
class KorvexConnection;
}

namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Sync {

class CSigsDlgHook {
public:
    // What the dialog's appearance and end run: the primary store context's signature sync.
    using SyncRunner = void (*)(Store::IStoreContext *context, BOOL pull, BOOL push, Rpc::KorvexConnection *connection);
    // A pull longer than this is cut; its connection's time-outs are short.
    static constexpr DWORD kPullLimitMs = 30000;
    static constexpr int kPullConnectSecs = 5;
    static constexpr int kPullSendSecs = 10;
    static constexpr int kPullReceiveSecs = 15;

    explicit CSigsDlgHook(BOOL flag);
    ~CSigsDlgHook();
    CSigsDlgHook(const CSigsDlgHook &) = delete;
    CSigsDlgHook &operator=(const CSigsDlgHook &) = delete;

    static void SyncPull();
    static void SyncPush();
    static DWORD WINAPI SyncPushThread(LPVOID);

    // For tests: another runner (null: the store context's) and another pull limit (0: the
    // default); the previous runner.
    static SyncRunner SetSyncRunner(SyncRunner runner);
    static void SetPullLimitMs(DWORD limitMs);

private:
    static LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam);

    BOOL m_bFlag;
    HHOOK m_hHook = nullptr;
};

}  // namespace Korvex::Sync

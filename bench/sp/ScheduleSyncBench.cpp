// A local change's cost of scheduling the store's sync: 10,000 ScheduleStoreSync calls on a store
// context (each reads the delay setting, looks at the pending time and re-arms the account's named
// timer) against 10,000 rounds of what it cannot do without: one registry read of the delay setting
// and one SetWaitableTimer, measured in the same run. Goal: within 3x. Logging is off (no logging
// settings in the registry); the delay setting is present (5 s) while the bench runs.
#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <chrono>
#include <cstdio>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Environment/OutlookEnvironment.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "PstFixture.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Store::g_StoreContextManager;
using Korvex::Store::IStoreContext;

constexpr int kCalls = 10000;
constexpr wchar_t kProductKey[] = L"Software\\Korvex";
constexpr wchar_t kDelayValue[] = L"PreSyncDelaySecsAfterLocalChange";

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double ScheduleSeconds(IStoreContext *context)
{
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        context->ScheduleStoreSync();
    }
    return Seconds(start);
}

double ReadAndArmSeconds(HANDLE timer)
{
    volatile unsigned long sum = 0;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        const unsigned long delay = Korvex::Util::GetPreSyncDelaySecsForLocalChange();
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(delay) * 10000000LL;
        sum = sum + (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) ? delay : 0);
    }
    return Seconds(start);
}

// The delay setting as the bench found it, put back at the end.
class DelaySetting {
public:
    DelaySetting()
    {
        DWORD size = sizeof(m_old);
        m_had = RegGetValueW(HKEY_CURRENT_USER, kProductKey, kDelayValue, RRF_RT_REG_DWORD, nullptr, &m_old, &size) ==
                ERROR_SUCCESS;
        Write(5);
    }
    ~DelaySetting()
    {
        if (m_had) {
            Write(m_old);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, kDelayValue);
        }
    }
    DelaySetting(const DelaySetting &) = delete;
    DelaySetting &operator=(const DelaySetting &) = delete;

private:
    static void Write(DWORD value)
    {
        RegSetKeyValueW(HKEY_CURRENT_USER, kProductKey, kDelayValue, REG_DWORD, &value, sizeof(value));
    }
    DWORD m_old = 0;
    bool m_had = false;
};

}  // namespace

int wmain()
{
    if (MAPIInitialize(nullptr) != S_OK) {
        std::printf("MAPIInitialize failed\n");
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    int result = 0;
    {
        DelaySetting delay;
        Korvex::Test::TempDir dir;
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"schedule.kdb");
        IMsgStore *store = logon.store.Get();
        IStoreContext *context = nullptr;
        Korvex::Mapi::ProfileParams params;
        params.bPrimaryStore = FALSE;
        params.wsDelegateDisplayName = L"Bench";
        params.wsDelegateFullEmailAddress = L"bench@example.test";
        params.guidDelegateUserId = {0xBE7C5C4E, 0xD001, 0x4E5E, {0x9A, 1, 2, 3, 4, 5, 6, 7}};
        if (store) {
            Korvex::Mapi::NamedPropsManager::SetNamedProps(store);
        }
        if (!store || !g_StoreContextManager.SetupContextForStore(store, store, L"Bench") ||
            !g_StoreContextManager.GetContextForStore(store, &context, 0) ||
            !context->InitStoreContext(logon.support, L"Bench", params)) {
            std::printf("could not set up the store's context\n");
            result = 1;
        } else {
            HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
            // One round of each first, so that neither pays for a first use.
            context->ScheduleStoreSync();
            ReadAndArmSeconds(timer);
            const double schedule = ScheduleSeconds(context) * 1e9 / kCalls;
            const double plain = ReadAndArmSeconds(timer) * 1e9 / kCalls;
            const double ratio = schedule / plain;
            std::printf("ScheduleStoreSync ns/call  registry read + SetWaitableTimer ns  ratio\n");
            std::printf("%25.0f  %36.0f  %5.2f%s\n", schedule, plain, ratio, ratio <= 3.0 ? "" : "  (over 3x)");
            result = ratio <= 3.0 ? 0 : 2;
            CancelWaitableTimer(timer);
            CloseHandle(timer);
        }
        if (context) {
            context->Release();
        }
        g_StoreContextManager.RemoveStoreContext(store);
    }
    MAPIUninitialize();
    return result;
}

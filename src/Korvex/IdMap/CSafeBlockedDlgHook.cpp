#include "IdMap/CSafeBlockedDlgHook.h"

#include <cwchar>

#include "Environment/ProcessIdentity.h"
#include "KorvexTrace.h"
#include "Locale/KorvexLocale.h"
#include "Rpc/UserSession.h"
#include "Threading/AutoCriticalSection.h"

namespace {

using Korvex::Util::AutoCriticalSection;

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\CSafeBlockedDlgHook.cpp";
const wchar_t kListBoxClass[] = L"REListBox20W";
constexpr DWORD kSyncDelayMs = 500;

#define KVX_HOOK_COMMENT KVX_RPC_COMMENT(Korvex::Util::LogBits::AreaGeneral, Korvex::Util::LogBits::General)

}  // namespace

CSafeBlockedDlgHook g_SafeBlockedDlgHook;

HHOOK CSafeBlockedDlgHook::m_hHook = nullptr;
bool CSafeBlockedDlgHook::m_bDeferredCtorDone = false;
Korvex::Util::CriticalSection CSafeBlockedDlgHook::m_csDeferredCtorDone;
wchar_t CSafeBlockedDlgHook::m_lpszSafeCaption[256] = {};
wchar_t CSafeBlockedDlgHook::m_lpszBlockedCaption[256] = {};
HWND CSafeBlockedDlgHook::m_hwndJunkEmail = nullptr;
HWND CSafeBlockedDlgHook::m_hwndSafePage = nullptr;
HWND CSafeBlockedDlgHook::m_hwndBlockedPage = nullptr;
HWND CSafeBlockedDlgHook::m_hwndSafePageListbox = nullptr;
HWND CSafeBlockedDlgHook::m_hwndBlockedPageListbox = nullptr;
bool CSafeBlockedDlgHook::m_bDoneEntrySync = false;
HANDLE CSafeBlockedDlgHook::m_hSyncThread = nullptr;
Korvex::Util::CriticalSection CSafeBlockedDlgHook::m_cs;

CSafeBlockedDlgHook::~CSafeBlockedDlgHook()
{
    KVX_HOOK_COMMENT(L"Removing the Junk E-mail Options hook");
    if (m_hHook) {
        UnhookWindowsHookEx(m_hHook);
        m_hHook = nullptr;
    }
    if (m_hSyncThread) {
        CloseHandle(m_hSyncThread);
        m_hSyncThread = nullptr;
    }
}

void CSafeBlockedDlgHook::DeferredCtor()
{
    AutoCriticalSection guard(m_csDeferredCtorDone);
    if (m_bDeferredCtorDone) {
        return;
    }
    if (Korvex::Util::GetApplicationType() == Korvex::Util::AppTypeOutlook) {
        wcsncpy(m_lpszSafeCaption, Korvex::Util::GetLocalizedString(L"FIXED_SafeSenders"), 255);
        wcsncpy(m_lpszBlockedCaption, Korvex::Util::GetLocalizedString(L"FIXED_BlockedSenders"), 255);
        if (m_lpszSafeCaption[0] && m_lpszBlockedCaption[0]) {
            m_hHook = SetWindowsHookExW(WH_CBT, CBTProc, nullptr, GetCurrentThreadId());
        }
    }
    m_bDeferredCtorDone = true;
}

LRESULT CALLBACK CSafeBlockedDlgHook::CBTProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code < 0) {
        return CallNextHookEx(m_hHook, code, wParam, lParam);
    }
    if (code == HCBT_CREATEWND) {
        HWND window = reinterpret_cast<HWND>(wParam);
        auto *create = reinterpret_cast<CBT_CREATEWNDW *>(lParam);
        HWND parent = create && create->lpcs ? create->lpcs->hwndParent : GetParent(window);
        const wchar_t *caption = create && create->lpcs && !IS_INTRESOURCE(create->lpcs->lpszName)
                                     ? create->lpcs->lpszName
                                     : nullptr;
        const auto matches = [caption](const wchar_t *wanted) {
            return caption && caption[0] && wanted[0] && CompareStringOrdinal(caption, -1, wanted, -1, TRUE) == CSTR_EQUAL;
        };
        if (matches(m_lpszSafeCaption)) {
            AutoCriticalSection guard(m_cs);
            KVX_HOOK_COMMENT(L"Safe Senders window appearing");
            m_hwndSafePage = window;
            m_hwndJunkEmail = parent;
            SyncAndSuperimposeWarning();
        } else if (matches(m_lpszBlockedCaption)) {
            AutoCriticalSection guard(m_cs);
            KVX_HOOK_COMMENT(L"Blocked Senders window appearing");
            m_hwndBlockedPage = window;
            m_hwndJunkEmail = parent;
            SyncAndSuperimposeWarning();
        }
        if (parent && (parent == m_hwndSafePage || parent == m_hwndBlockedPage) && create && create->lpcs &&
            create->lpcs->lpszClass) {
            wchar_t name[64] = {};
            const bool atom = IS_INTRESOURCE(create->lpcs->lpszClass);
            if (atom ? GetClassNameW(window, name, _countof(name)) > 0 : true) {
                const wchar_t *className = atom ? name : create->lpcs->lpszClass;
                if (CompareStringOrdinal(className, -1, kListBoxClass, -1, TRUE) == CSTR_EQUAL) {
                    AutoCriticalSection guard(m_cs);
                    (parent == m_hwndSafePage ? m_hwndSafePageListbox : m_hwndBlockedPageListbox) = window;
                }
            }
        }
    } else if (code == HCBT_DESTROYWND) {
        HWND window = reinterpret_cast<HWND>(wParam);
        if (window && window == m_hwndJunkEmail) {
            KVX_HOOK_COMMENT(L"Junk E-mail Options window disappearing");
            {
                AutoCriticalSection guard(m_cs);
                m_hwndSafePage = nullptr;
                m_hwndBlockedPage = nullptr;
                m_hwndJunkEmail = nullptr;
                m_hwndSafePageListbox = nullptr;
                m_hwndBlockedPageListbox = nullptr;
            }
            StartSyncThread(0);
            m_bDoneEntrySync = false;
        }
    }
    return CallNextHookEx(m_hHook, code, wParam, lParam);
}

void CSafeBlockedDlgHook::SyncAndSuperimposeWarning()
{
    if (!m_bDoneEntrySync) {
        StartSyncThread(1);
        m_bDoneEntrySync = true;
    }
}

void CSafeBlockedDlgHook::StartSyncThread(int mode)
{
    // The thread holds its own reference to this library and gives it back as it ends.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&SyncThread), &self)) {
        return;
    }
    int *param = new int(mode);
    HANDLE thread = CreateThread(nullptr, 0, SyncThread, param, 0, nullptr);
    if (!thread) {
        delete param;
        FreeLibrary(self);
        return;
    }
    AutoCriticalSection guard(m_cs);
    if (m_hSyncThread) {
        CloseHandle(m_hSyncThread);
    }
    m_hSyncThread = thread;
}

DWORD WINAPI CSafeBlockedDlgHook::SyncThread(LPVOID param)
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&SyncThread), &self);
    if (param) {
        const int mode = *static_cast<int *>(param);
        delete static_cast<int *>(param);
        Sleep(kSyncDelayMs);
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        Korvex::Rpc::UserSession::SyncWhiteBlackLists(mode, nullptr);
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
    }
    FreeLibraryAndExitThread(self, 0);
}

bool CSafeBlockedDlgHook::IsOLSafeBlockedUIVisible()
{
    AutoCriticalSection guard(m_cs);
    return m_hwndJunkEmail != nullptr;
}

HWND CSafeBlockedDlgHook::GetSafeOrBlockedListboxHwnd(int safe)
{
    AutoCriticalSection guard(m_cs);
    return safe ? m_hwndSafePageListbox : m_hwndBlockedPageListbox;
}

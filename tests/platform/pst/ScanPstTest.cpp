// The repair tool beside mspst32.dll, started and driven the way the BES agent drives the client's
// tool: the path into its first "Edit", a click on "&Start", "&Repair" when it offers one, then
// "OK", and WM_CLOSE. It answers by which controls it shows, changes no file, and exits cleanly.
#include "PstFixture.h"

#include "store/Store.h"
#include "store/StoreRegistry.h"

#include <fstream>
#include <iterator>

namespace KvxPstTest {
namespace {

std::wstring ToolPath()
{
    wchar_t module[MAX_PATH] = {};
    ::GetModuleFileNameW(::LoadLibraryW(L"mspst32.dll"), module, MAX_PATH);
    std::wstring path = module;
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"SCANPST.EXE";
}

HWND TopWindowOf(DWORD pid)
{
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM lParam) WINAPI -> BOOL {
            auto *s = reinterpret_cast<Search *>(lParam);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            if (owner == s->pid) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A posted press and release, as the agent clicks.
void Click(HWND button)
{
    ::PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    ::PostMessageW(button, WM_LBUTTONUP, 0, 0);
}

HWND Button(HWND window, const wchar_t *caption) { return ::FindWindowExW(window, nullptr, L"Button", caption); }

// Waits until find gives a window (a first program start in a fresh prefix can take seconds).
template <typename Find>
HWND WaitFor(Find find)
{
    for (int i = 0; i < 500; ++i) {
        if (HWND hwnd = find()) {
            return hwnd;
        }
        ::Sleep(20);
    }
    return nullptr;
}

struct Outcome {
    bool started = false;
    bool repairOffered = false;
    bool editWithOk = false;  // the agent's sign of a file without errors
    bool backAtStart = false;
    DWORD exitCode = 999;
};

Outcome Drive(const std::wstring &file)
{
    Outcome run;
    std::wstring command = L"\"" + ToolPath() + L"\"";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return run;
    }
    run.started = true;
    ::WaitForInputIdle(pi.hProcess, 20000);
    // Wine's WaitForInputIdle may return before a program just started has built its window: wait
    // until its first top-level window is the whole tool.
    HWND window = WaitFor([&]() -> HWND {
        HWND top = TopWindowOf(pi.dwProcessId);
        return top && Button(top, L"&Start") ? top : nullptr;
    });
    HWND edit = window ? ::FindWindowExW(window, nullptr, L"Edit", nullptr) : nullptr;
    HWND start = window ? Button(window, L"&Start") : nullptr;
    if (edit && start) {
        ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.c_str()));
        Click(start);
        HWND ok = WaitFor([&]() -> HWND {
            if (HWND repair = Button(window, L"&Repair")) {
                run.repairOffered = true;
                Click(repair);
            }
            return Button(window, L"OK");
        });
        if (ok) {
            run.editWithOk = ::FindWindowExW(window, nullptr, L"Edit", nullptr) != nullptr;
            Click(ok);
            run.backAtStart = WaitFor([&] { return Button(window, L"&Start"); }) != nullptr;
        }
    }
    if (window) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (::WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) {
        ::TerminateProcess(pi.hProcess, 998);
        ::WaitForSingleObject(pi.hProcess, 5000);
    }
    ::GetExitCodeProcess(pi.hProcess, &run.exitCode);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return run;
}

class ScanPstTest : public PstTest {};

TEST_F(ScanPstTest, TheToolSitsBesideTheStoreProvider)
{
    EXPECT_TRUE(std::filesystem::exists(ToolPath()));
}

TEST_F(ScanPstTest, DrivenLikeTheAgentItReportsAndChangesNothing)
{
    const auto store = m_dir / L"store.kdb";
    KvxPst::StoreRegistry::Open(store, true, MAPIUID{{7}}, L"Scanned");  // created, then closed
    const auto text = m_dir / L"notes.kdb";
    { std::ofstream(text, std::ios::binary) << "these are not personal folders"; }

    struct Case {
        std::filesystem::path file;
        bool repairOffered;
        bool editWithOk;
    };
    const Case cases[] = {
        {store, false, true},               // no errors: the edit stays beside "OK"
        {text, true, false},                // errors: "&Repair", then "OK" alone
        {m_dir / L"missing.kdb", false, false},  // cannot be read: "OK" alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.string());
        const auto before = FileBytes(c.file);
        const Outcome run = Drive(c.file.wstring());
        ASSERT_TRUE(run.started);
        EXPECT_EQ(c.repairOffered, run.repairOffered);
        EXPECT_EQ(c.editWithOk, run.editWithOk);
        EXPECT_TRUE(run.backAtStart);
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(before, FileBytes(c.file));
    }
}

}  // namespace
}  // namespace KvxPstTest

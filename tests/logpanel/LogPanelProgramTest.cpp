// Where the dialog opens beside the mail client's main window, in process, and the program as the
// logging command starts it: the shell's "open" of KVXLogPanel.exe in its own folder, without
// arguments, its window driven from here.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LogPanelFixture.h"
#include "OutlookHost.h"
#include "WindowText.h"

namespace Korvex::Test {
namespace {

// Puts the mail client's window at a known place, opens the dialog and compares its screen corner
// with an offset from that place. OpensAt does this in process and cancels the dialog once it is
// measured. The program case starts the executable through the shell, finds its window by process
// id with ProgramDialog, drives it from this process, and waits for the exit before it reads the
// saved values from the registry.
POINT Corner(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return {rect.left, rect.top};
}

// Where the dialog opens with the mail client's window as it is.
POINT OpensAt(ScriptedUi &ui)
{
    POINT corner{};
    RunLogPanel(
        ui,
        [&](WindowDriver &d) {
            corner = Corner(d.Window());
            d.PressCancel();
        },
        false);
    return corner;
}

TEST(LogPanelPlacement, TheDialogOpensAtTheMailClientsCornerUnlessItIsMinimised)
{
    // The position without the mail client is measured before the host exists, because the
    // minimised case below must fall back to it.
    POINT alone{};
    {
        ScriptedUi ui;
        alone = OpensAt(ui);
    }
    OutlookHost host;
    ASSERT_NE(nullptr, host.MainWindow());
    SetWindowPos(host.MainWindow(), nullptr, 130, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const POINT beside = OpensAt(host.Ui());
    // The expected corner lies 50 to the right of and below the client's: 130 + 50 = 180 and 90 +
    // 50 = 140.
    EXPECT_EQ(180, beside.x);
    EXPECT_EQ(140, beside.y);
    ShowWindow(host.MainWindow(), SW_SHOWMINNOACTIVE);
    ASSERT_TRUE(IsIconic(host.MainWindow()));
    const POINT minimised = OpensAt(host.Ui());
    EXPECT_EQ(alone.x, minimised.x);
    EXPECT_EQ(alone.y, minimised.y);
}

// The program's dialog once it is up: a shown top-level dialog of the process.
HWND ProgramDialog(DWORD process)
{
    struct Search {
        DWORD process;
        HWND found;
    } search{process, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) WINAPI -> BOOL {
            auto *s = reinterpret_cast<Search *>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t kind[16] = {};
            GetClassNameW(window, kind, 16);
            // #32770 is the window class of system dialogs. Returning FALSE ends the enumeration
            // at the first match; found stays null when there is none.
            if (owner == s->process && IsWindowVisible(window) && std::wstring(kind) == L"#32770") {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST(LogPanelProgram, StartedBesideTheMailClientItOpensAtItsCornerAndSavesTheCallDepth)
{
    OutlookHost host;
    ASSERT_NE(nullptr, host.MainWindow());
    SetWindowPos(host.MainWindow(), nullptr, 210, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const std::wstring folder = BinDir();
    const std::wstring program = folder + L"\\KVXLogPanel.exe";
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof(start);
    // Without SEE_MASK_NOCLOSEPROCESS no process handle comes back to wait on; SEE_MASK_FLAG_NO_UI
    // keeps a failed start from stopping the run at an error box.
    start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    start.lpVerb = L"open";
    start.lpFile = program.c_str();
    start.lpDirectory = folder.c_str();
    start.nShow = SW_SHOWNORMAL;
    ASSERT_TRUE(ShellExecuteExW(&start)) << GetLastError();
    ASSERT_NE(nullptr, start.hProcess);
    const DWORD process = GetProcessId(start.hProcess);
    HWND dialog = nullptr;
    const bool up = host.PumpUntil([&] { return (dialog = ProgramDialog(process)) != nullptr; }, 60000);
    DWORD exitCode = STILL_ACTIVE;
    if (up) {
        const POINT corner = Corner(dialog);
        EXPECT_EQ(260, corner.x);
        EXPECT_EQ(170, corner.y);
        EXPECT_EQ(L"Korvex Logging Control", WindowText(dialog));
        WindowDriver d(dialog);
        d.SetCheck(IDC_ENABLE_LOGGING, true);
        d.Click(IDC_ADVANCED);
        d.SetText(IDC_MAX_DEPTH, L"250");
        d.PressOk();
        host.PumpUntil([&] { return WaitForSingleObject(start.hProcess, 0) == WAIT_OBJECT_0; }, 60000);
    } else {
        ADD_FAILURE() << "the program's dialog did not come up";
    }
    // A program still running here would outlive the test, so it is ended with code 99, which then
    // fails the exit code check. A missing dialog is recorded above with ADD_FAILURE rather than
    // asserted, so that this cleanup is still reached.
    if (WaitForSingleObject(start.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(start.hProcess, 99);
        WaitForSingleObject(start.hProcess, 10000);
    }
    GetExitCodeProcess(start.hProcess, &exitCode);
    CloseHandle(start.hProcess);
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ(250u, StoredDword(L"MaxCallDepth"));
    EXPECT_EQ(1u, StoredDword(L"Enabled"));
}

}  // namespace
}  // namespace Korvex::Test

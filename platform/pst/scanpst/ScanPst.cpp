// The inbox repair tool that sits beside mspst32.dll (SCANPST.EXE), as the client installs one. Its
// window is driven the way the BES agent drives the client's tool: the path goes into the window's
// "Edit" control, "&Start" scans, and the result shows as an "OK" button, beside the "Edit" when the
// file has no errors and without it when the file cannot be read; a file that is not a store gets
// "&Repair" first. "OK" returns to the start; closing the window ends the program.
//
// The scan reads the file's header only and the tool changes nothing: "&Repair" leaves the file as it
// is and says so.
#include "store/StoreFileHeader.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

enum ControlId : int { kPrompt = 100, kPathEdit, kStart, kOk, kRepair };

enum class Result { Clean, Unreadable, Damaged };

const wchar_t kClassName[] = L"KvxScanPst";
const wchar_t kTitle[] = L"Inbox Repair Tool";

struct Tool {
    HWND window = nullptr;
    std::wstring path;
};

Tool g_tool;

Result Scan(const std::wstring &path)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Result::Unreadable;
    }
    std::uint8_t header[KvxPst::StoreFileHeader::kSize] = {};
    DWORD got = 0;
    const BOOL read = ::ReadFile(file, header, sizeof header, &got, nullptr);
    ::CloseHandle(file);
    if (!read) {
        return Result::Unreadable;
    }
    return KvxPst::StoreFileHeader::Matches({header, got}) ? Result::Clean : Result::Damaged;
}

HWND Child(int id) { return ::GetDlgItem(g_tool.window, id); }

void Destroy(int id)
{
    if (HWND child = Child(id)) {
        ::DestroyWindow(child);
    }
}

HWND Create(const wchar_t *cls, const wchar_t *text, DWORD style, int x, int y, int w, int h, int id)
{
    HWND child = ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, g_tool.window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return child;
}

void Say(const wchar_t *text) { ::SetWindowTextW(Child(kPrompt), text); }

void ShowStart()
{
    Destroy(kOk);
    Destroy(kRepair);
    Say(L"Enter the name of the file you want to scan:");
    if (!Child(kPathEdit)) {
        Create(L"Edit", g_tool.path.c_str(), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 12, 36, 300, 22, kPathEdit);
    }
    Create(L"Button", L"&Start", WS_TABSTOP | BS_DEFPUSHBUTTON, 232, 72, 80, 26, kStart);
}

void OnStart()
{
    wchar_t text[MAX_PATH * 2] = {};
    ::GetWindowTextW(Child(kPathEdit), text, static_cast<int>(std::size(text)));
    g_tool.path = text;
    Destroy(kStart);
    switch (Scan(g_tool.path)) {
    case Result::Clean:
        Say(L"No errors were found in this file.");
        Create(L"Button", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 232, 72, 80, 26, kOk);
        break;
    case Result::Unreadable:
        Destroy(kPathEdit);
        Say(L"The file could not be opened. It does not exist, or another program holds it.");
        Create(L"Button", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 232, 72, 80, 26, kOk);
        break;
    case Result::Damaged:
        Destroy(kPathEdit);
        Say(L"Errors were found in this file: it is not a personal folders file.");
        Create(L"Button", L"&Repair", WS_TABSTOP | BS_DEFPUSHBUTTON, 232, 72, 80, 26, kRepair);
        break;
    }
}

void OnRepair()
{
    Destroy(kRepair);
    Say(L"This tool does not change files: the file was left as it is.");
    Create(L"Button", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 232, 72, 80, 26, kOk);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            switch (LOWORD(wParam)) {
            case kStart: OnStart(); return 0;
            case kRepair: OnRepair(); return 0;
            case kOk: ShowStart(); return 0;
            default: break;
            }
        }
        break;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: break;
    }
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    if (!::RegisterClassExW(&wc)) {
        return 1;
    }
    g_tool.window = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, kTitle, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 340, 150, nullptr, nullptr, instance, nullptr);
    if (!g_tool.window) {
        return 1;
    }
    Create(L"Static", L"", 0, 12, 12, 300, 20, kPrompt);
    ShowStart();
    ::ShowWindow(g_tool.window, show);
    ::UpdateWindow(g_tool.window);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!::IsDialogMessageW(g_tool.window, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return static_cast<int>(msg.wParam);
}

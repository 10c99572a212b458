#include "ClientWindows.h"

namespace KvxClient::ClientWindows {

namespace {

constexpr int kInspectorHeaderId = 4097;

HINSTANCE Module()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&Module), &self);
    return self;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        return 0;  // the host closes its windows itself, through the object model
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Register()
{
    WNDCLASSW windowClass{};
    if (GetClassInfoW(Module(), kClass, &windowClass)) {
        return;
    }
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = Module();
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);
}

HWND Create(const std::wstring &caption)
{
    Register();
    return CreateWindowExW(0, kClass, caption.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480,
                           nullptr, nullptr, Module(), nullptr);
}

}  // namespace

HWND CreateExplorer(const std::wstring &caption) { return Create(caption); }

HWND CreateInspector(const std::wstring &caption)
{
    HWND window = Create(caption);
    if (window) {
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 620, 60, window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kInspectorHeaderId)), Module(), nullptr);
        CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 60, 620, 380, window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kInspectorBodyId)), Module(), nullptr);
    }
    return window;
}

}  // namespace KvxClient::ClientWindows

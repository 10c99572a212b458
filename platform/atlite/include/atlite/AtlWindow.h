// A window handle holder and a modal dialog class in the class library's style, for dialogs that
// name their handlers in a message map:
//   class CAskDialog : public ATL::CDialogImpl<CAskDialog, ATL::CWindow> {
//   public:
//       enum { IDD = 106 };
//       BEGIN_MSG_MAP(CAskDialog)
//           MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
//           COMMAND_ID_HANDLER(IDYES, OnYes)
//       END_MSG_MAP()
//   };
//   INT_PTR answer = CAskDialog().DoModal(parent);   // EndDialog's value, or -1
// The dialog runs through a run function the caller may replace (the system's DialogBoxParamW by
// default), so that a dialog can be answered without a window. The template is looked up in the
// module that holds the dialog class's code.
#pragma once

#include <windows.h>

namespace ATL {

class CWindow {
public:
    explicit CWindow(HWND window = nullptr) : m_hWnd(window) {}
    operator HWND() const { return m_hWnd; }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    // Over the parent window (the owner when there is none); over the work area of the nearest
    // monitor when that window is missing, hidden or minimised.
    BOOL CenterWindow(HWND centre = nullptr)
    {
        if (!centre) {
            centre = ::GetWindow(m_hWnd, GW_OWNER);
        }
        RECT own{};
        ::GetWindowRect(m_hWnd, &own);
        RECT area{};
        if (centre && ::IsWindowVisible(centre) && !::IsIconic(centre)) {
            ::GetWindowRect(centre, &area);
        } else {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            ::GetMonitorInfoW(::MonitorFromWindow(centre ? centre : m_hWnd, MONITOR_DEFAULTTONEAREST), &info);
            area = info.rcWork;
        }
        const LONG width = own.right - own.left;
        const LONG height = own.bottom - own.top;
        const LONG x = area.left + ((area.right - area.left) - width) / 2;
        const LONG y = area.top + ((area.bottom - area.top) - height) / 2;
        return ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    HWND m_hWnd;
};

// How a modal dialog is run: the module, the template, the owner, the dialog procedure and its
// parameter, as DialogBoxParamW takes them.
using DialogRunner = INT_PTR (*)(HINSTANCE module, LPCWSTR dialogTemplate, HWND owner, DLGPROC proc, LPARAM param);

template <class T, class TBase = CWindow>
class CDialogImpl : public TBase {
public:
    virtual ~CDialogImpl() = default;

    // The value given to EndDialog, or -1 when the dialog cannot be created.
    INT_PTR DoModal(HWND parent = ::GetActiveWindow())
    {
        this->m_hWnd = nullptr;
        return Runner()(ModuleOf(), MAKEINTRESOURCEW(T::IDD), parent, StartDialogProc, reinterpret_cast<LPARAM>(this));
    }
    BOOL EndDialog(INT_PTR result) { return ::EndDialog(this->m_hWnd, result); }

    // The run function of every dialog of this class library (null: the system's).
    static DialogRunner &Runner()
    {
        static DialogRunner runner = &SystemRunner;
        return runner;
    }

    // The message map: true when the message was handled, with its result.
    virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) = 0;
    virtual DLGPROC GetDialogProc() { return DialogProc; }
    virtual void OnFinalMessage(HWND) {}

protected:
    static INT_PTR SystemRunner(HINSTANCE module, LPCWSTR dialogTemplate, HWND owner, DLGPROC proc, LPARAM param)
    {
        return ::DialogBoxParamW(module, dialogTemplate, owner, proc, param);
    }
    static HINSTANCE ModuleOf()
    {
        HMODULE module = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(&StartDialogProc), &module);
        return module;
    }

    static INT_PTR CALLBACK StartDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INITDIALOG) {
            auto *dialog = reinterpret_cast<CDialogImpl *>(lParam);
            dialog->m_hWnd = window;
            ::SetWindowLongPtrW(window, DWLP_USER, lParam);
            ::SetWindowLongPtrW(window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(dialog->GetDialogProc()));
            return DialogProc(window, message, wParam, lParam);
        }
        return FALSE;
    }

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto *dialog = reinterpret_cast<CDialogImpl *>(::GetWindowLongPtrW(window, DWLP_USER));
        if (!dialog) {
            return FALSE;
        }
        LRESULT result = 0;
        if (!dialog->ProcessWindowMessage(window, message, wParam, lParam, result)) {
            if (message == WM_NCDESTROY) {
                dialog->m_hWnd = nullptr;
                dialog->OnFinalMessage(window);
            }
            return FALSE;
        }
        // WM_INITDIALOG answers with its focus choice; other messages with the dialog result.
        if (message == WM_INITDIALOG) {
            return static_cast<INT_PTR>(result);
        }
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
        return TRUE;
    }
};

}  // namespace ATL

// The message map of a dialog class. Handlers: LRESULT Handler(UINT, WPARAM, LPARAM, BOOL &handled)
// for messages and LRESULT Handler(WORD code, WORD id, HWND control, BOOL &handled) for commands.
#define BEGIN_MSG_MAP(theClass)                                                                            \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT &lResult) override \
    {                                                                                                      \
        BOOL bHandled = TRUE;                                                                              \
        (void)hWnd;
#define MESSAGE_HANDLER(msg, func)                                \
    if (uMsg == (msg)) {                                          \
        bHandled = TRUE;                                          \
        lResult = func(uMsg, wParam, lParam, bHandled);           \
        if (bHandled) {                                           \
            return TRUE;                                          \
        }                                                         \
    }
#define COMMAND_ID_HANDLER(id, func)                                                                   \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) {                                                \
        bHandled = TRUE;                                                                               \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);       \
        if (bHandled) {                                                                                \
            return TRUE;                                                                               \
        }                                                                                              \
    }
#define COMMAND_HANDLER(id, code, func)                                                                \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == (code)) {                    \
        bHandled = TRUE;                                                                               \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);       \
        if (bHandled) {                                                                                \
            return TRUE;                                                                               \
        }                                                                                              \
    }
#define END_MSG_MAP() \
    return FALSE;     \
    }

#include "ConfigPropSheet.h"

#include <commctrl.h>

#include <optional>

#include "CConfigProp.h"
#include "CfgTrace.h"
#include "ConfigSheetWatch.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Rpc/UserSession.h"

namespace Korvex::Cfg {

namespace {

const wchar_t kSource[] = L"ConfigSheet";
const wchar_t kShow[] = L"DoConfigPropsheet";

// The process-wide state of the sheet being shown.
struct SheetState {
    HHOOK hook = nullptr;
    std::optional<ConfigSheetWatch> watch;
};
SheetState g_sheet;

// The hook and the sheet state for one showing, and the property object's mark.
class SheetScope {
public:
    explicit SheetScope(CConfigProp *prop) : m_prop(prop)
    {
        m_prop->SetHookActive(true);
        g_sheet.watch.emplace(Util::GetLocalizedString(L"IDC_PRESERVE_HEADERS"), Util::GetNeutralString(L"GP_OK"),
                              Util::GetNeutralString(L"GP_CANCEL"), Util::GetNeutralString(L"GP_APPLY"));
        g_sheet.hook = SetWindowsHookExW(WH_CBT, ConfigPropSheetHookProc, nullptr, GetCurrentThreadId());
        if (!g_sheet.hook) {
            KVX_CFG_ERROR(kShow)(L"SetWindowsHookEx failed: %u", static_cast<unsigned>(GetLastError()));
        }
    }
    ~SheetScope()
    {
        if (g_sheet.hook) {
            UnhookWindowsHookEx(g_sheet.hook);
        }
        g_sheet.hook = nullptr;
        g_sheet.watch.reset();
        Rpc::UserSession::SetHandleOfConfigPropSheets(nullptr);
        m_prop->SetHookActive(false);
    }
    SheetScope(const SheetScope &) = delete;
    SheetScope &operator=(const SheetScope &) = delete;

private:
    CConfigProp *m_prop;
};

constexpr UINT_PTR kClientEdgeSubclass = 0x4B43;

LRESULT CALLBACK ClientEdgeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
    if (message == WM_CREATE || message == WM_NCDESTROY) {
        if (message == WM_CREATE) {
            SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
            SetWindowPos(window, nullptr, 0, 0, 0, 0,
                         SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        RemoveWindowSubclass(window, ClientEdgeProc, kClientEdgeSubclass);
    }
    return result;
}

ConfigSheetWatch::Window Created(HWND window, const CBT_CREATEWNDW *created)
{
    ConfigSheetWatch::Window out;
    out.handle = window;
    wchar_t className[64] = {};
    if (created && created->lpcs && created->lpcs->lpszClass && !IS_INTRESOURCE(created->lpcs->lpszClass)) {
        out.className = created->lpcs->lpszClass;
    } else if (GetClassNameW(window, className, static_cast<int>(std::size(className)))) {
        out.className = className;
    }
    if (created && created->lpcs) {
        if (created->lpcs->lpszName && !IS_INTRESOURCE(created->lpcs->lpszName)) {
            out.title = created->lpcs->lpszName;
        }
        out.exStyle = created->lpcs->dwExStyle;
    }
    return out;
}

void Apply(const ConfigSheetWatch &watch, const ConfigSheetWatch::Step &step, HWND window, CBT_CREATEWNDW *created)
{
    if (step.sheetFound) {
        KVX_CFG_COMMENT()(L"Found window handle of the config prop sheets: %08X",
                          static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(window)));
        Rpc::UserSession::SetHandleOfConfigPropSheets(window);
    }
    if (step.relabel) {
        SetWindowTextW(watch.Ok(), Util::GetLocalizedString(L"GP_OK"));
        SetWindowTextW(watch.Cancel(), Util::GetLocalizedString(L"GP_CANCEL"));
        SetWindowTextW(watch.Apply(), Util::GetLocalizedString(L"GP_APPLY"));
    }
    if (step.addClientEdge) {
        if (created && created->lpcs) {
            created->lpcs->dwExStyle |= WS_EX_CLIENTEDGE;
        }
        // Where the creation takes the style from its own copy, the edge is added once the window is made.
        SetWindowSubclass(window, ClientEdgeProc, kClientEdgeSubclass, 0);
    }
}

}  // namespace

LRESULT CALLBACK ConfigPropSheetHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && g_sheet.watch) {
        // Nothing may leave the hook: it returns into user32.
        try {
            HWND window = reinterpret_cast<HWND>(wParam);
            auto *created = reinterpret_cast<CBT_CREATEWNDW *>(lParam);
            const ConfigSheetWatch::Step step = g_sheet.watch->OnCreate(Created(window, created));
            Apply(*g_sheet.watch, step, window, created);
        } catch (...) {
            KVX_CFG_ERROR(L"ConfigPropSheetHookProc")(L"Unexpected exception");
        }
    }
    return CallNextHookEx(g_sheet.hook, code, wParam, lParam);
}

HWND ConfigSheetPreserveHeadersWindow()
{
    return g_sheet.watch ? g_sheet.watch->PreserveHeaders() : nullptr;
}

HRESULT DoConfigPropsheet(IMAPISupport *support, HWND owner, IMAPITable *table, CConfigProp *prop, ULONG topPage)
{
    CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnInternal, kShow, L"");
    if (!support || !table || !prop) {
        return MAPI_E_INVALID_PARAMETER;
    }
    SheetScope scope(prop);
    const wchar_t *caption = Util::GetLocalizedString(L"IDT_KORVEX_CONFIG_DIALOG_CAPTION");
    return support->DoConfigPropsheet(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(owner)), MAPI_UNICODE,
                                      reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(caption)), table, prop, topPage);
}

}  // namespace Korvex::Cfg

#include "CConfigProps.h"

#include "CCompactControl.h"
#include "PstService.h"
#include "PstSheet.h"

#include <mapiguid.h>
#include <mapitags.h>
#include <mspst.h>

#include <iterator>

namespace KvxPst {

namespace {

// The module whose template the sheet is built from (this code's own, whichever module it is in).
HINSTANCE Module()
{
    static const int anchor = 0;
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&anchor), &module);
    return module;
}

}  // namespace

HRESULT CConfigProps::DisplayTable(LPALLOCATEBUFFER allocate, LPALLOCATEMORE more, LPFREEBUFFER free, bool unicode,
                                   LPMAPITABLE *table)
{
    const ULONG text = unicode ? MAPI_UNICODE : 0;
    DTBLPAGE page{0, text, 0, 0};
    DTBLLABEL label{0, text};
    DTBLEDIT file{0, text, MAX_PATH, PROP_TAG(unicode ? PT_UNICODE : PT_STRING8, PROP_ID(PR_PST_PATH))};
    DTBLEDIT name{0, text, MAX_PATH, unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A};
    DTBLBUTTON compact{0, text, PstService::kCompactButton};
    DTCTL controls[] = {
        {DTCT_PAGE, 0, nullptr, 0, nullptr, 0, {&page}},
        {DTCT_LABEL, 0, nullptr, 0, nullptr, IDC_PST_FILE_LABEL, {&label}},
        {DTCT_EDIT, 0, nullptr, 0, nullptr, IDC_PST_FILE, {&file}},
        {DTCT_LABEL, 0, nullptr, 0, nullptr, IDC_PST_NAME_LABEL, {&label}},
        {DTCT_EDIT, 0, nullptr, 0, nullptr, IDC_PST_NAME, {&name}},
        {DTCT_BUTTON, 0, nullptr, 0, nullptr, IDC_PST_COMPACT, {&compact}},
    };
    DTPAGE pages[] = {{static_cast<ULONG>(std::size(controls)), reinterpret_cast<LPTSTR>(MAKEINTRESOURCEW(IDD_PST_GENERAL)),
                       {nullptr}, controls}};
    return BuildDisplayTable(allocate, more, free, nullptr, Module(), 1, pages, text, table, nullptr);
}

HRESULT CConfigProps::SaveChanges(ULONG) { return S_OK; }

HRESULT CConfigProps::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                   LPUNKNOWN *lppUnk)
{
    if (!lppUnk || !lpiid) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppUnk = nullptr;
    if (ulPropTag == PstService::kCompactButton && *lpiid == IID_IMAPIControl) {
        *lppUnk = new (std::nothrow) CCompactControl(m_path);
        return *lppUnk ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return Inner()->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

// The sheet shows the settings; they change through the service's configuration only.
HRESULT CConfigProps::SetProps(ULONG, LPSPropValue, LPSPropProblemArray *lppProblems)
{
    if (lppProblems) {
        *lppProblems = nullptr;
    }
    return MAPI_E_NO_ACCESS;
}

HRESULT CConfigProps::DeleteProps(LPSPropTagArray, LPSPropProblemArray *lppProblems)
{
    if (lppProblems) {
        *lppProblems = nullptr;
    }
    return MAPI_E_NO_ACCESS;
}

}  // namespace KvxPst

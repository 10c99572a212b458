#include "ConfigSheet.h"

#include "DisplayStructure.h"
#include "KvxMapiConfigSheet.h"
#include "PageTemplate.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "common/StandInUi.h"
#include "profile/TextArg.h"

#include <commctrl.h>
#include <mapicode.h>
#include <mapiutil.h>
#include <prsht.h>

namespace KvxMapi::Ui {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;
using KvxPlatform::StandInUi;

namespace {

constexpr int kApplyButton = 0x3021;
constexpr UINT_PTR kFrameSubclass = 1;
constexpr UINT_PTR kEditSubclass = 2;

UINT ChangesMessage()
{
    static const UINT message = RegisterWindowMessageW(L"KvxConfigSheetChanges");
    return message;
}

std::wstring WindowText(HWND window)
{
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring ClipboardText(HWND window)
{
    std::wstring text;
    if (!OpenClipboard(window)) {
        return text;
    }
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *p = static_cast<const wchar_t *>(GlobalLock(data))) {
            text = p;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// Unadvises when the sheet's call ends, however it ends.
struct Advise {
    IMAPITable *table = nullptr;
    ULONG connection = 0;
    ~Advise()
    {
        if (table) {
            table->Unadvise(connection);
        }
    }
};

struct Rows {
    LPSRowSet rows = nullptr;
    ~Rows() { FreeProws(rows); }
};

}  // namespace

HRESULT ConfigSheet::Show(HWND owner, ULONG flags, const void *title, IMAPITable *table, IMAPIProp *props,
                          ULONG topPage)
{
    if (!table || !props) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    return HResultError::Guard([&]() -> HRESULT {
        const bool unicode = (flags & MAPI_UNICODE) != 0;
        ComPtr<SheetAdviseSink> sink(new SheetAdviseSink(ChangesMessage()));
        Advise advise;
        if (SUCCEEDED(table->Advise(fnevTableModified, sink.Get(), &advise.connection))) {
            advise.table = table;
        }
        Rows rows;
        HResultError::Check(HrQueryAllRows(table, DisplayStructure::Columns(), nullptr, nullptr, 0, &rows.rows));
        const DisplayRowReader reader(unicode);
        std::vector<SheetControl> controls;
        for (ULONG i = 0; i < rows.rows->cRows; ++i) {
            controls.push_back(reader.Read(rows.rows->aRow[i], i));
        }
        const SheetLayout layout = SheetLayout::From(std::move(controls));
        if (topPage >= layout.pages.size()) {
            return MAPI_E_INVALID_PARAMETER;
        }
        ConfigSheetSession session(props, layout, unicode);
        INT_PTR shown = -1;
        {
            ConfigSheet sheet(session, *sink.Get(), Profiles::ArgText(title, flags));
            shown = sheet.Run(owner, topPage);
        }
        sink->Attach(nullptr);
        session.Close();
        if (session.Saved()) {
            return S_OK;
        }
        return shown < 0 ? MAPI_E_CALL_FAILED : MAPI_E_USER_CANCEL;
    });
}

ConfigSheet::ConfigSheet(ConfigSheetSession &session, SheetAdviseSink &sink, std::wstring title)
    : m_session(session), m_sink(sink), m_title(std::move(title)), m_filters(session.Layout().controls.size())
{
    const SheetLayout &layout = m_session.Layout();
    for (size_t i = 0; i < layout.controls.size(); ++i) {
        const SheetControl &c = layout.controls[i];
        if (c.type == DTCT_EDIT) {
            m_filters[i].emplace(c.filter);
        }
    }
}

INT_PTR ConfigSheet::Run(HWND owner, ULONG topPage)
{
    const SheetLayout &layout = m_session.Layout();
    m_pages.resize(layout.pages.size());
    std::vector<PROPSHEETPAGEW> pages(layout.pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        m_pages[i].sheet = this;
        m_pages[i].index = i;
        m_pages[i].dialog = PageTemplate::For(layout, i).Write();
        PROPSHEETPAGEW &page = pages[i];
        page.dwSize = sizeof page;
        page.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
        page.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(m_pages[i].dialog.data());
        page.pszTitle = layout.pages[i].row.label.c_str();
        page.pfnDlgProc = PageProc;
        page.lParam = reinterpret_cast<LPARAM>(&m_pages[i]);
    }
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOCONTEXTHELP;
    header.hwndParent = owner;
    header.pszCaption = m_title.c_str();
    header.nPages = static_cast<UINT>(pages.size());
    header.nStartPage = topPage;
    header.ppsp = pages.data();
    return StandInUi::ShowSheet(KVX_CONFIGSHEET_KIND, header);
}

INT_PTR CALLBACK ConfigSheet::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        if (message == WM_INITDIALOG) {
            auto *page = reinterpret_cast<Page *>(reinterpret_cast<const PROPSHEETPAGEW *>(lParam)->lParam);
            SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
            page->sheet->OnPageCreated(*page, window);
            return TRUE;
        }
        auto *page = reinterpret_cast<Page *>(GetWindowLongPtrW(window, DWLP_USER));
        if (!page) {
            return FALSE;
        }
        switch (message) {
        case WM_COMMAND:
            page->sheet->OnCommand(*page, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        case WM_NOTIFY:
            // OK and Apply have saved already (Commit); the pages have nothing more to apply.
            if (reinterpret_cast<const NMHDR *>(lParam)->code == PSN_APPLY) {
                SetWindowLongPtrW(window, DWLP_MSGRESULT, PSNRET_NOERROR);
                return TRUE;
            }
            return FALSE;
        case WM_DESTROY:
            page->window = nullptr;
            return FALSE;
        default:
            return FALSE;
        }
    } catch (...) {
        return FALSE;  // nothing is thrown into user32
    }
}

LRESULT CALLBACK ConfigSheet::FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                        DWORD_PTR data)
{
    auto *sheet = reinterpret_cast<ConfigSheet *>(data);
    try {
        if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED &&
            (LOWORD(wParam) == IDOK || LOWORD(wParam) == kApplyButton) && !sheet->Commit()) {
            return 0;
        }
        if (message == PSM_PRESSBUTTON && (wParam == PSBTN_OK || wParam == PSBTN_APPLYNOW) && !sheet->Commit()) {
            return 0;
        }
        if (message == ChangesMessage()) {
            sheet->OnChanges();
            return 0;
        }
    } catch (...) {
        return 0;
    }
    if (message == WM_NCDESTROY) {
        sheet->m_sink.Attach(nullptr);
        sheet->m_frame = nullptr;
        RemoveWindowSubclass(window, FrameProc, kFrameSubclass);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK ConfigSheet::EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                       DWORD_PTR data)
{
    const auto *filter = reinterpret_cast<const CharFilter *>(data);
    try {
        switch (message) {
        case WM_CHAR:
            if (wParam >= 0x20 && wParam != 0x7F && !filter->Allows(static_cast<wchar_t>(wParam))) {
                MessageBeep(MB_OK);
                return 0;
            }
            break;
        case EM_REPLACESEL:
            if (lParam) {
                const std::wstring allowed = filter->Apply(reinterpret_cast<LPCWSTR>(lParam));
                return DefSubclassProc(window, message, wParam, reinterpret_cast<LPARAM>(allowed.c_str()));
            }
            break;
        case WM_PASTE: {
            const std::wstring allowed = filter->Apply(ClipboardText(window));
            SendMessageW(window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(allowed.c_str()));
            return 0;
        }
        case WM_NCDESTROY: RemoveWindowSubclass(window, EditProc, kEditSubclass); break;
        default: break;
        }
    } catch (...) {
        return 0;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

void ConfigSheet::OnPageCreated(Page &page, HWND window)
{
    page.window = window;
    if (!m_frame) {
        m_frame = GetParent(window);
        SetWindowSubclass(m_frame, FrameProc, kFrameSubclass, reinterpret_cast<DWORD_PTR>(this));
        m_sink.Attach(m_frame);
    }
    ++m_updating;
    m_session.LoadPage(page.index);
    const SheetLayout &layout = m_session.Layout();
    for (size_t i : layout.pages[page.index].controls) {
        const SheetControl &c = layout.controls[i];
        HWND control = ControlWindow(i);
        if (c.type == DTCT_EDIT && control) {
            if (c.maxChars) {
                SendMessageW(control, EM_LIMITTEXT, c.maxChars, 0);
            }
            if (!m_filters[i]->Any()) {
                SetWindowSubclass(control, EditProc, kEditSubclass, reinterpret_cast<DWORD_PTR>(&*m_filters[i]));
            }
        }
        ShowControl(i);
    }
    --m_updating;
}

void ConfigSheet::OnCommand(Page &page, int id, int code, HWND control)
{
    const SheetLayout &layout = m_session.Layout();
    size_t index = 0;
    const SheetControl *c = id >= KVX_CONFIGSHEET_FIRST_ID
                                ? layout.AtPosition(static_cast<size_t>(id - KVX_CONFIGSHEET_FIRST_ID), &index)
                                : nullptr;
    if (!c || layout.pageOf[index] != page.index || m_updating) {
        return;
    }
    bool changed = false;
    switch (c->type) {
    case DTCT_EDIT:
        changed = code == EN_CHANGE && m_session.EditText(index, WindowText(control));
        break;
    case DTCT_CHECKBOX:
        changed = code == BN_CLICKED &&
                  m_session.SetChecked(index, SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED);
        break;
    case DTCT_RADIOBUTTON:
        changed = code == BN_CLICKED && SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED &&
                  m_session.ChooseRadio(index);
        break;
    case DTCT_BUTTON:
        if (code == BN_CLICKED) {
            const auto failure = m_session.Activate(index, m_frame);
            ShowControl(index);
            if (failure && failure->show) {
                Box(failure->text, MB_ICONERROR);
            }
        }
        break;
    default: break;
    }
    if (changed && m_frame) {
        PropSheet_Changed(m_frame, page.window);
    }
}

bool ConfigSheet::Commit()
{
    const ConfigSheetSession::Commit commit = m_session.Save();
    if (commit.outcome == ConfigSheetSession::Commit::Saved) {
        return true;
    }
    if (commit.failure.show) {
        Box(commit.failure.text, commit.outcome == ConfigSheetSession::Commit::Failed ? MB_ICONERROR : MB_ICONWARNING);
    }
    if (commit.outcome != ConfigSheetSession::Commit::Failed && m_frame) {
        // The sheet turns to the box that refused.
        PropSheet_SetCurSel(m_frame, nullptr, m_session.Layout().pageOf[commit.control]);
        if (HWND control = ControlWindow(commit.control)) {
            SetFocus(control);
        }
    }
    return false;
}

void ConfigSheet::OnChanges()
{
    const SheetLayout &layout = m_session.Layout();
    for (const SheetAdviseSink::Change &change : m_sink.Take()) {
        if (change.all) {
            for (size_t i = 0; i < layout.controls.size(); ++i) {
                if (layout.groupFirst[i] == i) {
                    m_session.Reread(i);
                    ShowControl(i);
                }
            }
            continue;
        }
        const std::optional<size_t> index = change.byControlId
                                                ? m_session.ByControlId(change.controlId.data(),
                                                                        static_cast<ULONG>(change.controlId.size()))
                                                : m_session.ByRowId(change.rowId);
        if (!index) {
            continue;
        }
        if (change.flags) {
            m_session.SetFlags(*index, *change.flags);
        }
        m_session.Reread(*index);
        ShowControl(*index);
    }
}

HWND ConfigSheet::ControlWindow(size_t control) const
{
    const SheetLayout &layout = m_session.Layout();
    HWND page = m_pages[layout.pageOf[control]].window;
    return page ? GetDlgItem(page, static_cast<int>(PageTemplate::IdOf(layout.controls[control]))) : nullptr;
}

void ConfigSheet::ShowControl(size_t control)
{
    const SheetLayout &layout = m_session.Layout();
    const SheetControl &c = layout.controls[control];
    if (c.type == DTCT_RADIOBUTTON && layout.groupFirst[control] == control) {
        for (size_t i = control + 1; i < control + c.buttons; ++i) {
            ShowControl(i);
        }
    }
    HWND window = ControlWindow(control);
    const ConfigSheetSession::State &state = m_session.StateOf(control);
    if (!window || !state.loaded) {
        return;
    }
    const bool editable = (state.flags & DT_EDITABLE) != 0;
    ++m_updating;
    switch (c.type) {
    case DTCT_EDIT:
        if (WindowText(window) != state.text) {
            SetWindowTextW(window, state.text.c_str());
        }
        SendMessageW(window, EM_SETREADONLY, editable ? FALSE : TRUE, 0);
        break;
    case DTCT_CHECKBOX:
    case DTCT_RADIOBUTTON:
        SendMessageW(window, BM_SETCHECK, state.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        EnableWindow(window, editable);
        break;
    case DTCT_BUTTON: EnableWindow(window, state.enabled); break;
    default: break;
    }
    --m_updating;
}

void ConfigSheet::Box(const std::wstring &text, UINT icon) const
{
    StandInUi::ShowMessageBox(m_frame, text.c_str(), m_title.c_str(), MB_OK | icon);
}

}  // namespace KvxMapi::Ui

#include "DisplayTableBuilder.h"

#include "DialogTemplate.h"
#include "DisplayStructure.h"
#include "DisplayText.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>

#include <cstring>

namespace KvxMapi::Ui {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

namespace {

using Text = DisplayStructure::Text;

// The text the caller wrote into its structure at the offset of the field, if any.
bool OwnText(const void *dtbl, size_t field, bool unicode, std::wstring &text)
{
    ULONG offset = 0;
    std::memcpy(&offset, static_cast<const BYTE *>(dtbl) + field, sizeof offset);
    if (offset == 0) {
        return false;
    }
    text = DisplayText::FromCaller(static_cast<const BYTE *>(dtbl) + offset, unicode);
    return true;
}

std::wstring Component(HINSTANCE module, const DTPAGE &page, bool unicode)
{
    if (!IS_INTRESOURCE(page.lpszComponent)) {
        return DisplayText::FromCaller(page.lpszComponent, unicode);
    }
    if (page.ulItemID == 0) {
        return {};
    }
    const wchar_t *text = nullptr;
    const int length = ::LoadStringW(module, page.ulItemID, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

// The structure followed by its texts, each field set to its text's offset.
std::vector<BYTE> Structure(HINSTANCE module, const DTPAGE &page, const DTCTL &control,
                            const DisplayStructure &shape, const DialogTemplate &dialog, const DialogItem *item,
                            bool unicode)
{
    const auto *dtbl = static_cast<const BYTE *>(control.ctl.lpv);
    std::vector<BYTE> out(dtbl, dtbl + shape.size);
    for (const DisplayStructure::TextField &field : shape.fields) {
        if (field.text == Text::None) {
            continue;
        }
        std::wstring text;
        if (!OwnText(dtbl, field.offset, unicode, text)) {
            switch (field.text) {
            case Text::Label: text = item ? item->text : dialog.caption; break;
            case Text::Filter:
                text = control.lpszFilter ? DisplayText::FromCaller(control.lpszFilter, unicode) : L"*";
                break;
            case Text::Component: text = Component(module, page, unicode); break;
            case Text::None: break;
            }
        }
        const ULONG offset = static_cast<ULONG>(out.size());
        std::memcpy(out.data() + field.offset, &offset, sizeof offset);
        const std::vector<BYTE> bytes = DisplayText::ToTable(text, unicode);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

LPCWSTR ResourceName(const DTPAGE &page, bool unicode, std::wstring &keep)
{
    if (IS_INTRESOURCE(page.lpszResourceName)) {
        return reinterpret_cast<LPCWSTR>(page.lpszResourceName);
    }
    keep = DisplayText::FromCaller(page.lpszResourceName, unicode);
    return keep.c_str();
}

}  // namespace

std::vector<DisplayRow> DisplayTableBuilder::Rows(HINSTANCE module, UINT cPages, const DTPAGE *pages, bool unicode)
{
    if (!pages || cPages == 0) {
        throw HResultError(MAPI_E_INVALID_PARAMETER);
    }
    std::vector<DisplayRow> rows;
    for (UINT p = 0; p < cPages; ++p) {
        const DTPAGE &page = pages[p];
        if (!page.lpctl || page.cctl == 0 || page.lpctl[0].ulCtlType != DTCT_PAGE) {
            throw HResultError(MAPI_E_INVALID_PARAMETER);
        }
        std::wstring name;
        const DialogTemplate dialog = DialogTemplate::Load(module, ResourceName(page, unicode, name));
        for (ULONG c = 0; c < page.cctl; ++c) {
            const DTCTL &control = page.lpctl[c];
            const bool isPage = control.ulCtlType == DTCT_PAGE;
            const DisplayStructure *shape = DisplayStructure::Of(control.ulCtlType);
            if (isPage != (c == 0) || (shape && !control.ctl.lpv) || (control.cbNotif && !control.lpbNotif)) {
                throw HResultError(MAPI_E_INVALID_PARAMETER);
            }
            DisplayRow row;
            row.type = control.ulCtlType;
            row.flags = control.ulCtlFlags;
            row.controlId.assign(control.lpbNotif, control.lpbNotif + control.cbNotif);
            const DialogItem *item = nullptr;
            if (isPage) {
                row.dx = dialog.cx;
                row.dy = dialog.cy;
            } else {
                item = dialog.Find(control.ulItemID);
                if (!item) {
                    throw HResultError(MAPI_E_NOT_FOUND);
                }
                row.x = item->x;
                row.y = item->y;
                row.dx = item->cx;
                row.dy = item->cy;
            }
            if (shape) {
                row.structure = Structure(module, page, control, *shape, dialog, item, unicode);
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void DisplayTableBuilder::Store(const Allocators &alloc, const std::vector<DisplayRow> &rows, LPMAPITABLE *table,
                                LPTABLEDATA *data)
{
    ComPtr<ITableData> tableData;
    HResultError::Check(CreateTable(&IID_IMAPITableData, alloc.allocate, alloc.more, alloc.free, nullptr,
                                    TBLTYPE_DYNAMIC, PR_ROWID, DisplayStructure::Columns(), tableData.Put()));
    LONG position = 0;
    for (const DisplayRow &row : rows) {
        SPropValue v[DisplayStructure::kColumnCount]{};
        const LPSPropTagArray columns = DisplayStructure::Columns();
        for (ULONG i = 0; i < DisplayStructure::kColumnCount; ++i) {
            v[i].ulPropTag = columns->aulPropTag[i];
        }
        v[DisplayStructure::kRowId].Value.l = position++;
        v[DisplayStructure::kType].Value.l = static_cast<LONG>(row.type);
        v[DisplayStructure::kControlId].Value.bin.cb = static_cast<ULONG>(row.controlId.size());
        v[DisplayStructure::kControlId].Value.bin.lpb = const_cast<BYTE *>(row.controlId.data());
        v[DisplayStructure::kStructure].Value.bin.cb = static_cast<ULONG>(row.structure.size());
        v[DisplayStructure::kStructure].Value.bin.lpb = const_cast<BYTE *>(row.structure.data());
        v[DisplayStructure::kX].Value.l = row.x;
        v[DisplayStructure::kY].Value.l = row.y;
        v[DisplayStructure::kDeltaX].Value.l = row.dx;
        v[DisplayStructure::kDeltaY].Value.l = row.dy;
        v[DisplayStructure::kFlags].Value.l = static_cast<LONG>(row.flags);
        SRow r{0, DisplayStructure::kColumnCount, v};
        HResultError::Check(tableData->HrModifyRow(&r));
    }
    ComPtr<IMAPITable> view;
    HResultError::Check(tableData->HrGetView(nullptr, nullptr, 0, view.Put()));
    *table = view.Detach();
    if (data) {
        *data = tableData.Detach();
    }
}

}  // namespace KvxMapi::Ui

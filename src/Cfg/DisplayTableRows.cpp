#include "DisplayTableRows.h"

#include <mapicode.h>
#include <mapitags.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "CfgTrace.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "ScopedInterface.h"

namespace Korvex::Cfg {

namespace {

const wchar_t kSource[] = L"ConfigSheet";
const wchar_t kLocalize[] = L"LocalizeDisplayTable";

SizedSPropTagArray(kDisplayColumnCount, kColumns) = {
    kDisplayColumnCount,
    {PR_ROWID, PR_CONTROL_TYPE, PR_CONTROL_ID, PR_CONTROL_STRUCTURE, PR_XPOS, PR_YPOS, PR_DELTAX, PR_DELTAY,
     PR_CONTROL_FLAGS}};

// The rows of one read of the table, freed as MAPI allocated them.
class Rows {
public:
    Rows() = default;
    ~Rows() { FreeProws(m_rows); }
    Rows(const Rows &) = delete;
    Rows &operator=(const Rows &) = delete;
    SRowSet **Out() { return &m_rows; }
    SRowSet *Get() const { return m_rows; }

private:
    SRowSet *m_rows = nullptr;
};

// The size of the fixed fields of the types that carry a label; 0 for the others.
size_t LabelledStructureSize(ULONG type)
{
    switch (type) {
    case DTCT_LABEL: return sizeof(DTBLLABEL);
    case DTCT_CHECKBOX: return sizeof(DTBLCHECKBOX);
    case DTCT_GROUPBOX: return sizeof(DTBLGROUPBOX);
    case DTCT_BUTTON: return sizeof(DTBLBUTTON);
    case DTCT_PAGE: return sizeof(DTBLPAGE);
    case DTCT_RADIOBUTTON: return sizeof(DTBLRADIOBUTTON);
    default: return 0;
    }
}

// The controls that the sheet no longer needs to find once their label is set.
bool DropsControlId(ULONG type)
{
    return type == DTCT_LABEL || type == DTCT_GROUPBOX || type == DTCT_PAGE || type == DTCT_RADIOBUTTON;
}

SPropValue *Column(SRow &row, ULONG tag)
{
    for (ULONG i = 0; row.lpProps && i < row.cValues; ++i) {
        if (row.lpProps[i].ulPropTag == tag) {
            return &row.lpProps[i];
        }
    }
    return nullptr;
}

// The UTF-16 text up to its terminator, within the bytes; false when there is none.
bool TerminatedText(const BYTE *bytes, size_t size, std::wstring &text)
{
    text.clear();
    for (size_t at = 0; bytes && at + 1 < size; at += 2) {
        const wchar_t c = static_cast<wchar_t>(bytes[at] | (bytes[at + 1] << 8));
        if (c == L'\0') {
            return true;
        }
        text.push_back(c);
    }
    return false;
}

// A PR_CONTROL_ID that names a key: more than 4 bytes, an even count, terminated.
enum class Key { None, Bad, Found };
Key KeyOf(const SPropValue *id, std::wstring &key)
{
    if (!id || id->Value.bin.cb <= 4) {
        return Key::None;
    }
    if (id->Value.bin.cb % 2 != 0 || !TerminatedText(id->Value.bin.lpb, id->Value.bin.cb, key)) {
        return Key::Bad;
    }
    return Key::Found;
}

ULONG ReadUlong(const BYTE *at)
{
    ULONG value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void WriteUlong(BYTE *at, ULONG value) { std::memcpy(at, &value, sizeof value); }

LONG RowNumber(SRow &row)
{
    const SPropValue *id = Column(row, PR_ROWID);
    return id ? id->Value.l : -1;
}

void LeftAsItIs(SRow &row, const wchar_t *why)
{
    KVX_CFG_WARNING(kLocalize)(L"Display table row %d left as it is: %s", static_cast<int>(RowNumber(row)), why);
}

}  // namespace

LPSPropTagArray DisplayColumns()
{
    return reinterpret_cast<LPSPropTagArray>(&kColumns);
}

bool LocalizeDisplayRow(SRow &row)
{
    SPropValue *id = Column(row, PR_CONTROL_ID);
    std::wstring key;
    switch (KeyOf(id, key)) {
    case Key::None: return false;
    case Key::Bad: LeftAsItIs(row, L"its control id is no key"); return false;
    case Key::Found: break;
    }
    const SPropValue *type = Column(row, PR_CONTROL_TYPE);
    SPropValue *structure = Column(row, PR_CONTROL_STRUCTURE);
    if (!type || !structure || !Column(row, PR_ROWID)) {
        LeftAsItIs(row, L"a column is missing");
        return false;
    }
    const size_t fixed = LabelledStructureSize(type->Value.ul);
    if (!fixed) {
        return false;  // an edit, a list: nothing to label
    }
    SBinary &bin = structure->Value.bin;
    if (!bin.lpb || bin.cb < fixed) {
        LeftAsItIs(row, L"its structure is too short");
        return false;
    }
    const ULONG offset = ReadUlong(bin.lpb);
    if (offset < fixed || offset >= bin.cb) {
        LeftAsItIs(row, L"its label offset lies outside the label's place");
        return false;
    }
    const wchar_t *text = Util::GetLocalizedString(key.c_str());
    const size_t textBytes = (wcslen(text) + 1) * sizeof(wchar_t);
    // A page's component text that lies behind the label moves along behind the new one.
    const bool page = type->Value.ul == DTCT_PAGE;
    const size_t componentField = offsetof(DTBLPAGE, ulbLpszComponent);
    const ULONG componentAt = page ? ReadUlong(bin.lpb + componentField) : 0;
    const bool componentMoves = page && componentAt >= offset;
    std::vector<BYTE> component;
    std::wstring componentText;
    if (componentMoves && componentAt < bin.cb &&
        TerminatedText(bin.lpb + componentAt, bin.cb - componentAt, componentText)) {
        const auto *from = bin.lpb + componentAt;
        component.assign(from, from + (componentText.size() + 1) * sizeof(wchar_t));
    }
    const size_t total = offset + textBytes + component.size();
    if (total > 0xFFFFFF) {
        LeftAsItIs(row, L"its text is too long");
        return false;
    }
    BYTE *out = bin.lpb;
    if (bin.cb < total) {
        void *more = nullptr;
        if (FAILED(MAPIAllocateMore(static_cast<ULONG>(total), row.lpProps, &more)) || !more) {
            LeftAsItIs(row, L"no memory for its text");
            return false;
        }
        out = static_cast<BYTE *>(more);
        std::memcpy(out, bin.lpb, offset);
    }
    std::memcpy(out + offset, text, textBytes);
    if (componentMoves) {
        // A component that cannot be read is dropped rather than left pointing past the value.
        WriteUlong(out + componentField, component.empty() ? 0 : static_cast<ULONG>(offset + textBytes));
        if (!component.empty()) {
            std::memcpy(out + offset + textBytes, component.data(), component.size());
        }
    }
    bin.lpb = out;
    bin.cb = static_cast<ULONG>(total);
    if (DropsControlId(type->Value.ul)) {
        id->Value.bin.cb = 0;
        id->Value.bin.lpb = nullptr;
    }
    return true;
}

void LocalizeDisplayTable(ITableData *tableData)
{
    CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnInternal, kLocalize, L"");
    if (!tableData) {
        return;
    }
    Util::ScopedInterface<IMAPITable> view;
    HRESULT hr = tableData->HrGetView(nullptr, nullptr, 0, view.Out());
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kLocalize)(L"HrGetView failed hr(%x)", static_cast<unsigned>(hr));
        return;
    }
    Rows rows;
    hr = HrQueryAllRows(view.Get(), DisplayColumns(), nullptr, nullptr, kMaxDisplayRows, rows.Out());
    if (FAILED(hr) || !rows.Get()) {
        KVX_CFG_ERROR(kLocalize)(L"HrQueryAllRows failed hr(%x)", static_cast<unsigned>(hr));
        return;
    }
    std::vector<SRow> changed;
    for (ULONG i = 0; i < rows.Get()->cRows; ++i) {
        if (LocalizeDisplayRow(rows.Get()->aRow[i])) {
            changed.push_back(rows.Get()->aRow[i]);
        }
    }
    if (changed.empty()) {
        return;
    }
    std::vector<BYTE> setBytes(CbNewSRowSet(changed.size()));
    auto *set = reinterpret_cast<SRowSet *>(setBytes.data());
    set->cRows = static_cast<ULONG>(changed.size());
    std::memcpy(set->aRow, changed.data(), changed.size() * sizeof(SRow));
    hr = tableData->HrModifyRows(0, set);
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kLocalize)(L"HrModifyRows failed hr(%x)", static_cast<unsigned>(hr));
    }
}

HRESULT SetControlEditable(ITableData *tableData, const wchar_t *key, bool editable)
{
    if (!tableData || !key) {
        return E_INVALIDARG;
    }
    Util::ScopedInterface<IMAPITable> view;
    HRESULT hr = tableData->HrGetView(nullptr, nullptr, 0, view.Out());
    if (FAILED(hr)) {
        return hr;
    }
    Rows rows;
    hr = HrQueryAllRows(view.Get(), DisplayColumns(), nullptr, nullptr, kMaxDisplayRows, rows.Out());
    if (FAILED(hr) || !rows.Get()) {
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    for (ULONG i = 0; i < rows.Get()->cRows; ++i) {
        SRow &row = rows.Get()->aRow[i];
        std::wstring found;
        if (KeyOf(Column(row, PR_CONTROL_ID), found) != Key::Found || _wcsicmp(found.c_str(), key) != 0) {
            continue;
        }
        SPropValue *flags = Column(row, PR_CONTROL_FLAGS);
        if (!Column(row, PR_ROWID) || (!flags && row.cValues <= kColFlags)) {
            return MAPI_E_CORRUPT_DATA;
        }
        if (!flags) {
            flags = &row.lpProps[kColFlags];  // its error slot, as the columns lay it out
            flags->ulPropTag = PR_CONTROL_FLAGS;
            flags->Value.ul = 0;
        }
        flags->Value.ul = editable ? (flags->Value.ul | DT_EDITABLE) : (flags->Value.ul & ~DT_EDITABLE);
        SRowSet one{1, {row}};
        return tableData->HrModifyRows(0, &one);
    }
    return MAPI_E_NOT_FOUND;
}

}  // namespace Korvex::Cfg

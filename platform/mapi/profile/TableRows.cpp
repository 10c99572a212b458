#include "TableRows.h"

#include "TextArg.h"
#include "common/ComPtr.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapiutil.h>
#include <mapix.h>

namespace KvxMapi::Profiles {

using KvxPlatform::ComPtr;

TableRow &TableRow::Text(ULONG tag, const std::wstring &text)
{
    m_wide.push_back(text);
    m_narrow.push_back(NarrowText(text));
    SPropValue w{};
    w.ulPropTag = PROP_TAG(PT_UNICODE, PROP_ID(tag));
    w.Value.lpszW = m_wide.back().data();
    SPropValue a{};
    a.ulPropTag = PROP_TAG(PT_STRING8, PROP_ID(tag));
    a.Value.lpszA = m_narrow.back().data();
    m_values.push_back(w);
    m_values.push_back(a);
    return *this;
}

TableRow &TableRow::Long(ULONG tag, LONG value)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = value;
    m_values.push_back(v);
    return *this;
}

TableRow &TableRow::Bool(ULONG tag, bool value)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.b = value ? 1 : 0;
    m_values.push_back(v);
    return *this;
}

TableRow &TableRow::Bytes(ULONG tag, const void *data, size_t cb)
{
    const auto *b = static_cast<const BYTE *>(data);
    m_bytes.emplace_back(b, b + cb);
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.bin.cb = static_cast<ULONG>(cb);
    v.Value.bin.lpb = m_bytes.back().data();
    m_values.push_back(v);
    return *this;
}

HRESULT MakeTableView(ULONG indexTag, std::vector<ULONG> columns, ULONG flags, std::vector<TableRow> &rows,
                      LPMAPITABLE *table, ULONG orderTag)
{
    if (!table) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *table = nullptr;
    for (ULONG &tag : columns) {
        if (PROP_TYPE(tag) == PT_UNICODE || PROP_TYPE(tag) == PT_STRING8) {
            tag = PROP_TAG((flags & MAPI_UNICODE) ? PT_UNICODE : PT_STRING8, PROP_ID(tag));
        }
    }
    std::vector<BYTE> tagBuffer(CbNewSPropTagArray(columns.size()));
    auto *tags = reinterpret_cast<SPropTagArray *>(tagBuffer.data());
    tags->cValues = static_cast<ULONG>(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        tags->aulPropTag[i] = columns[i];
    }
    ComPtr<ITableData> data;
    HRESULT hr = CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                             TBLTYPE_SNAPSHOT, indexTag, tags, data.Put());
    if (FAILED(hr)) {
        return hr;
    }
    for (auto &row : rows) {
        SRow r{};
        r.cValues = row.Count();
        r.lpProps = row.Values();
        hr = data->HrModifyRow(&r);
        if (FAILED(hr)) {
            return hr;
        }
    }
    SSortOrderSet order{1, 0, 0, {{orderTag, TABLE_SORT_ASCEND}}};
    return data->HrGetView(orderTag ? &order : nullptr, nullptr, 0, table);
}

}  // namespace KvxMapi::Profiles

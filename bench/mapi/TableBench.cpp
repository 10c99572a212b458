// Restrict + SortTable + QueryRows of every row of a CreateTable view, at 10,000 and 100,000 rows.
// Prints the time of each size and their ratio (a linear-logarithmic engine stays well under 15x).
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPITableData
#include <mapiguid.h>
#include <mapix.h>
#include <mapiutil.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr ULONG kId = PROP_TAG(PT_LONG, 0x6700);
constexpr ULONG kName = PROP_TAG(PT_UNICODE, 0x6701);
constexpr ULONG kSize = PROP_TAG(PT_LONG, 0x6702);
constexpr ULONG kTime = PROP_TAG(PT_SYSTIME, 0x6703);

ULONG Next(ULONG &seed)
{
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

LPTABLEDATA Fill(ULONG rows)
{
    SizedSPropTagArray(4, cols) = {4, {kId, kName, kSize, kTime}};
    LPTABLEDATA data = nullptr;
    CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, TBLTYPE_DYNAMIC,
                kId, reinterpret_cast<LPSPropTagArray>(&cols), &data);
    ULONG seed = 7;
    const ULONG batch = 1000;
    std::vector<std::wstring> names(batch);
    std::vector<SPropValue> values(batch * 4);
    std::vector<BYTE> setBuffer(CbNewSRowSet(batch));
    auto *set = reinterpret_cast<SRowSet *>(setBuffer.data());
    for (ULONG first = 0; first < rows; first += batch) {
        const ULONG n = std::min(batch, rows - first);
        for (ULONG i = 0; i < n; ++i) {
            names[i] = L"Message " + std::to_wstring(Next(seed) % 50000);
            SPropValue *v = &values[i * 4];
            v[0].ulPropTag = kId;
            v[0].Value.l = static_cast<LONG>(first + i);
            v[1].ulPropTag = kName;
            v[1].Value.lpszW = names[i].data();
            v[2].ulPropTag = kSize;
            v[2].Value.l = static_cast<LONG>(Next(seed) % 1000);
            v[3].ulPropTag = kTime;
            const ULONGLONG t = 130000000000000000ULL + Next(seed);
            v[3].Value.ft = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
            set->aRow[i] = {0, 4, v};
        }
        set->cRows = n;
        data->HrModifyRows(0, set);
    }
    return data;
}

double Run(ULONG rows, ULONG &returned)
{
    LPTABLEDATA data = Fill(rows);
    const auto start = std::chrono::steady_clock::now();
    LPMAPITABLE view = nullptr;
    data->HrGetView(nullptr, nullptr, 0, &view);
    SizedSPropTagArray(3, cols) = {3, {kId, kName, kSize}};
    view->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0);
    // Rows of size 200 or more whose name holds a "1".
    SPropValue limit{};
    limit.ulPropTag = kSize;
    limit.Value.l = 200;
    SPropValue digit{};
    digit.ulPropTag = kName;
    digit.Value.lpszW = const_cast<LPWSTR>(L"1");
    SRestriction parts[2] = {};
    parts[0].rt = RES_PROPERTY;
    parts[0].res.resProperty = {RELOP_GE, kSize, &limit};
    parts[1].rt = RES_CONTENT;
    parts[1].res.resContent = {FL_SUBSTRING | FL_IGNORECASE, kName, &digit};
    SRestriction res{};
    res.rt = RES_AND;
    res.res.resAnd = {2, parts};
    view->Restrict(&res, 0);
    SizedSSortOrderSet(3, sort) = {3, 0, 0, {{kSize, TABLE_SORT_ASCEND}, {kName, TABLE_SORT_DESCEND}, {kTime, TABLE_SORT_ASCEND}}};
    view->SortTable(reinterpret_cast<LPSSortOrderSet>(&sort), 0);
    returned = 0;
    for (;;) {
        LPSRowSet batch = nullptr;
        if (FAILED(view->QueryRows(5000, 0, &batch)) || !batch || batch->cRows == 0) {
            FreeProws(batch);
            break;
        }
        returned += batch->cRows;
        FreeProws(batch);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    view->Release();
    data->Release();
    return seconds;
}

}  // namespace

int main()
{
    ULONG small = 0, large = 0;
    Run(2000, small);  // warm-up
    const double t10k = Run(10000, small);
    const double t100k = Run(100000, large);
    std::printf("restrict+sort+query  10,000 rows: %8.3f s (%lu returned)\n", t10k, small);
    std::printf("restrict+sort+query 100,000 rows: %8.3f s (%lu returned)\n", t100k, large);
    std::printf("ratio 100k/10k: %.1fx (limit 15x)\n", t100k / t10k);
    return t100k / t10k < 15.0 ? 0 : 1;
}

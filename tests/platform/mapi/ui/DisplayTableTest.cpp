// BuildDisplayTable over the fixture's DIALOGEX and DIALOG templates (the rows, their positions,
// structures and texts, in both text forms), its table data, the bad input it refuses, and the
// ordinals of the exports a configuration library imports by number.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>
#include <mapiutil.h>

#include "SheetFixture.h"
#include "common/ComPtr.h"
#include "core/BufferChain.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace KvxMapiUiTest {
namespace {

// The rows of a table with the nine columns of a display table, freed with the set.
class TableRows {
public:
    explicit TableRows(IMAPITable *table)
    {
        SizedSPropTagArray(9, columns) = {9,
                                          {PR_ROWID, PR_CONTROL_TYPE, PR_CONTROL_ID, PR_CONTROL_STRUCTURE, PR_XPOS,
                                           PR_YPOS, PR_DELTAX, PR_DELTAY, PR_CONTROL_FLAGS}};
        m_hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &m_rows);
    }
    ~TableRows() { FreeProws(m_rows); }
    HRESULT Result() const { return m_hr; }
    ULONG Count() const { return m_rows ? m_rows->cRows : 0; }
    const SPropValue &Value(int row, int column) const { return m_rows->aRow[row].lpProps[column]; }
    LONG Long(int row, int column) const { return Value(row, column).Value.l; }
    const SBinary &Structure(int row) const { return Value(row, 3).Value.bin; }
    // The wide text at the offset in the structure's field.
    std::wstring Wide(int row, size_t field) const
    {
        ULONG offset = 0;
        std::memcpy(&offset, Structure(row).lpb + field, sizeof offset);
        return reinterpret_cast<const wchar_t *>(Structure(row).lpb + offset);
    }
    std::string Narrow(int row, size_t field) const
    {
        ULONG offset = 0;
        std::memcpy(&offset, Structure(row).lpb + field, sizeof offset);
        return reinterpret_cast<const char *>(Structure(row).lpb + offset);
    }

private:
    LPSRowSet m_rows = nullptr;
    HRESULT m_hr;
};

TEST(BuildDisplayTable, TheFixtureTemplatesGiveOneRowPerControlWithTheItemsPlacesAndTexts)
{
    SheetPages pages;
    ComPtr<IMAPITable> table;
    ComPtr<ITableData> data;
    ASSERT_EQ(S_OK, pages.Build(table.Put(), data.Put()));
    ASSERT_TRUE(data);
    TableRows rows(table.Get());
    ASSERT_EQ(S_OK, rows.Result());
    ASSERT_EQ(static_cast<ULONG>(kRowCount), rows.Count());
    const ULONG types[kRowCount] = {DTCT_PAGE,  DTCT_LABEL,       DTCT_EDIT,        DTCT_LABEL,       DTCT_EDIT,
                                    DTCT_CHECKBOX, DTCT_BUTTON,   DTCT_LABEL,       DTCT_PAGE,        DTCT_GROUPBOX,
                                    DTCT_RADIOBUTTON, DTCT_RADIOBUTTON, DTCT_RADIOBUTTON, DTCT_LABEL, DTCT_EDIT};
    for (int row = 0; row < kRowCount; ++row) {
        EXPECT_EQ(row, rows.Long(row, 0));
        EXPECT_EQ(types[row], static_cast<ULONG>(rows.Long(row, 1))) << row;
        EXPECT_EQ(pages.Control(static_cast<Row>(row)).ulCtlFlags, static_cast<ULONG>(rows.Long(row, 8))) << row;
    }
    // The server edit lies where its dialog item lies, in dialog units.
    EXPECT_EQ(88, rows.Long(kServer, 4));
    EXPECT_EQ(29, rows.Long(kServer, 5));
    EXPECT_EQ(169, rows.Long(kServer, 6));
    EXPECT_EQ(14, rows.Long(kServer, 7));
    // A page: 0, 0 and its template's size; its label the template's caption.
    for (Row page : {kAccountPage, kConnectionPage}) {
        EXPECT_EQ(0, rows.Long(page, 4));
        EXPECT_EQ(0, rows.Long(page, 5));
        EXPECT_EQ(270, rows.Long(page, 6));
        EXPECT_EQ(150, rows.Long(page, 7));
    }
    EXPECT_EQ(L"Account", rows.Wide(kAccountPage, offsetof(DTBLPAGE, ulbLpszLabel)));
    EXPECT_EQ(L"Connection", rows.Wide(kConnectionPage, offsetof(DTBLPAGE, ulbLpszLabel)));
    EXPECT_EQ(L"", rows.Wide(kAccountPage, offsetof(DTBLPAGE, ulbLpszComponent)));
    EXPECT_EQ(L"Fixture Service", rows.Wide(kConnectionPage, offsetof(DTBLPAGE, ulbLpszComponent)));  // a string id
    // A label's blob holds the item's text at the offset of its first field, past the structure.
    ULONG offset = 0;
    std::memcpy(&offset, rows.Structure(kServerLabel).lpb, sizeof offset);
    EXPECT_EQ(sizeof(DTBLLABEL), offset);
    EXPECT_EQ(L"&Server:", rows.Wide(kServerLabel, 0));
    EXPECT_EQ(sizeof(DTBLLABEL) + sizeof(L"&Server:"), rows.Structure(kServerLabel).cb);
    // A check box whose structure carries flags 0 still gets the table's UTF-16.
    EXPECT_EQ(L"Use a s&ecure connection", rows.Wide(kSecure, offsetof(DTBLCHECKBOX, ulbLpszLabel)));
    EXPECT_EQ(L"&Test Connection", rows.Wide(kTest, offsetof(DTBLBUTTON, ulbLpszLabel)));
    EXPECT_EQ(L"Proxy", rows.Wide(kProxyGroup, offsetof(DTBLGROUPBOX, ulbLpszLabel)));
    EXPECT_EQ(L"&Manual", rows.Wide(kManualProxy, offsetof(DTBLRADIOBUTTON, ulbLpszLabel)));
    // An edit's filter: the DTCTL's, or any character without one.
    EXPECT_EQ(L"*", rows.Wide(kServer, offsetof(DTBLEDIT, ulbLpszCharsAllowed)));
    EXPECT_EQ(L"[0-9]", rows.Wide(kPort, offsetof(DTBLEDIT, ulbLpszCharsAllowed)));
    // The rest of each structure is the caller's.
    DTBLRADIOBUTTON radio;
    std::memcpy(&radio, rows.Structure(kManualProxy).lpb, sizeof radio);
    EXPECT_EQ(3u, radio.ulcButtons);
    EXPECT_EQ(kProxyTag, radio.ulPropTag);
    EXPECT_EQ(4, radio.lReturnValue);
    DTBLEDIT edit;
    std::memcpy(&edit, rows.Structure(kServer).lpb, sizeof edit);
    EXPECT_EQ(kServerTag, edit.ulPropTag);
    EXPECT_EQ(64u, edit.ulNumCharsAllowed);
    // The notification bytes as given; none is an empty PR_CONTROL_ID.
    const SBinary &id = rows.Value(kTest, 2).Value.bin;
    EXPECT_EQ(std::wstring(kTestNotif), std::wstring(reinterpret_cast<const wchar_t *>(id.lpb), id.cb / 2 - 1));
    EXPECT_EQ(PR_CONTROL_ID, rows.Value(kServer, 2).ulPropTag);
    EXPECT_EQ(0u, rows.Value(kServer, 2).Value.bin.cb);
}

TEST(BuildDisplayTable, WithoutUnicodeEveryTextIs8Bit)
{
    SheetPages pages(false);
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, pages.Build(table.Put()));
    TableRows rows(table.Get());
    ASSERT_EQ(static_cast<ULONG>(kRowCount), rows.Count());
    EXPECT_EQ("&Server:", rows.Narrow(kServerLabel, 0));
    EXPECT_EQ(sizeof(DTBLLABEL) + sizeof("&Server:"), rows.Structure(kServerLabel).cb);
    EXPECT_EQ("Account", rows.Narrow(kAccountPage, offsetof(DTBLPAGE, ulbLpszLabel)));
    EXPECT_EQ("[0-9]", rows.Narrow(kPort, offsetof(DTBLEDIT, ulbLpszCharsAllowed)));
}

TEST(BuildDisplayTable, AStructuresOwnTextIsKept)
{
    SheetPages pages;
    SizedDtblLabel(16, own) = {{sizeof(DTBLLABEL), MAPI_UNICODE}, L"Host name:"};
    pages.Control(kServerLabel).ctl.lpv = &own;
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, pages.Build(table.Put()));
    TableRows rows(table.Get());
    ASSERT_EQ(static_cast<ULONG>(kRowCount), rows.Count());
    EXPECT_EQ(L"Host name:", rows.Wide(kServerLabel, 0));
    EXPECT_EQ(L"&Password:", rows.Wide(kPasswordLabel, 0));  // the same structure's neighbour keeps its item's
}

TEST(BuildDisplayTable, TheTableDataChangesWhatANewViewShows)
{
    SheetPages pages;
    ComPtr<IMAPITable> table;
    ComPtr<ITableData> data;
    ASSERT_EQ(S_OK, pages.Build(table.Put(), data.Put()));
    LPSRowSet rows = nullptr;
    {
        ComPtr<IMAPITable> view;
        ASSERT_EQ(S_OK, data->HrGetView(nullptr, nullptr, 0, view.Put()));
        SizedSPropTagArray(2, columns) = {2, {PR_ROWID, PR_CONTROL_STRUCTURE}};
        ASSERT_EQ(S_OK, HrQueryAllRows(view.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                       &rows));
    }
    // A new label for the server's label row, written back with HrModifyRows.
    SizedDtblLabel(8, relabelled) = {{sizeof(DTBLLABEL), MAPI_UNICODE}, L"Host:"};
    SPropValue values[2] = {rows->aRow[kServerLabel].lpProps[0], rows->aRow[kServerLabel].lpProps[1]};
    values[1].Value.bin.cb = sizeof relabelled;
    values[1].Value.bin.lpb = reinterpret_cast<LPBYTE>(&relabelled);
    SRow row{0, 2, values};
    SRowSet *set = nullptr;
    MAPIAllocateBuffer(CbNewSRowSet(1), reinterpret_cast<void **>(&set));
    set->cRows = 1;
    set->aRow[0] = row;
    EXPECT_EQ(S_OK, data->HrModifyRows(0, set));
    MAPIFreeBuffer(set);
    FreeProws(rows);
    ComPtr<IMAPITable> fresh;
    ASSERT_EQ(S_OK, data->HrGetView(nullptr, nullptr, 0, fresh.Put()));
    TableRows after(fresh.Get());
    ASSERT_EQ(static_cast<ULONG>(kRowCount), after.Count());
    EXPECT_EQ(L"Host:", after.Wide(kServerLabel, 0));
    EXPECT_EQ(L"&Password:", after.Wide(kPasswordLabel, 0));
}

// Allocators that count their live buffers.
struct Counted {
    static inline long live = 0;
    static void *Alloc(size_t cb)
    {
        ++live;
        return std::malloc(cb);
    }
    static void Free(void *p)
    {
        --live;
        std::free(p);
    }
};
using CountedChain = KvxMapi::BufferChain<Counted>;
SCODE WINAPI CountedAllocate(ULONG cb, LPVOID *out) { return CountedChain::Allocate(cb, out); }
SCODE WINAPI CountedMore(ULONG cb, LPVOID parent, LPVOID *out) { return CountedChain::AllocateMore(cb, parent, out); }
ULONG WINAPI CountedFree(LPVOID p) { return CountedChain::Free(p); }

TEST(BuildDisplayTable, BadInputIsAClearErrorAndLeavesNothingBehind)
{
    const struct {
        const char *name;
        void (*spoil)(SheetPages &, UINT &count, ULONG &flags);
        HRESULT hr;
    } cases[] = {
        {"no pages", [](SheetPages &, UINT &count, ULONG &) { count = 0; }, MAPI_E_INVALID_PARAMETER},
        {"no controls", [](SheetPages &p, UINT &, ULONG &) { p.Pages()[1].lpctl = nullptr; }, MAPI_E_INVALID_PARAMETER},
        {"an empty page", [](SheetPages &p, UINT &, ULONG &) { p.Pages()[1].cctl = 0; }, MAPI_E_INVALID_PARAMETER},
        {"a page without its page first",
         [](SheetPages &p, UINT &, ULONG &) {
             p.Pages()[1].lpctl++;
             p.Pages()[1].cctl--;
         },
         MAPI_E_INVALID_PARAMETER},
        {"a second page control", [](SheetPages &p, UINT &, ULONG &) { p.Control(kPort).ulCtlType = DTCT_PAGE; },
         MAPI_E_INVALID_PARAMETER},
        {"a control without its structure", [](SheetPages &p, UINT &, ULONG &) { p.Control(kSecure).ctl.lpv = nullptr; },
         MAPI_E_INVALID_PARAMETER},
        {"a notification size without bytes",
         [](SheetPages &p, UINT &, ULONG &) { p.Control(kTest).lpbNotif = nullptr; }, MAPI_E_INVALID_PARAMETER},
        {"a missing template",
         [](SheetPages &p, UINT &, ULONG &) { p.Pages()[1].lpszResourceName = reinterpret_cast<LPTSTR>(MAKEINTRESOURCEW(999)); },
         MAPI_E_NOT_FOUND},
        {"a missing dialog item", [](SheetPages &p, UINT &, ULONG &) { p.Control(kPort).ulItemID = 4321; },
         MAPI_E_NOT_FOUND},
        {"unknown flags", [](SheetPages &, UINT &, ULONG &flags) { flags |= 0x1; }, MAPI_E_UNKNOWN_FLAGS},
    };
    for (const auto &c : cases) {
        SheetPages pages;
        UINT count = pages.Count();
        ULONG flags = pages.Flags();
        c.spoil(pages, count, flags);
        Counted::live = 0;
        LPMAPITABLE table = reinterpret_cast<LPMAPITABLE>(1);
        LPTABLEDATA data = reinterpret_cast<LPTABLEDATA>(1);
        EXPECT_EQ(c.hr, BuildDisplayTable(CountedAllocate, CountedMore, CountedFree, nullptr, GetModuleHandleW(nullptr),
                                          count, pages.Pages(), flags, &table, &data))
            << c.name;
        EXPECT_EQ(nullptr, table) << c.name;
        EXPECT_EQ(nullptr, data) << c.name;
        EXPECT_EQ(0, Counted::live) << c.name;
    }
    SheetPages pages;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, BuildDisplayTable(CountedAllocate, CountedMore, CountedFree, nullptr, nullptr, 2,
                                                          nullptr, MAPI_UNICODE, nullptr, nullptr));
    LPMAPITABLE table = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, BuildDisplayTable(nullptr, CountedMore, CountedFree, nullptr, nullptr, 2,
                                                          pages.Pages(), MAPI_UNICODE, &table, nullptr));
}

TEST(BuildDisplayTable, AnUnknownControlTypeIsKeptWithoutAStructure)
{
    SheetPages pages;
    pages.Control(kPort).ulCtlType = 0x42;
    pages.Control(kPort).ctl.lpv = nullptr;
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, pages.Build(table.Put()));
    TableRows rows(table.Get());
    ASSERT_EQ(static_cast<ULONG>(kRowCount), rows.Count());
    EXPECT_EQ(0x42, rows.Long(kPort, 1));
    EXPECT_EQ(0u, rows.Structure(kPort).cb);
    EXPECT_EQ(60, rows.Long(kPort, 4));
}

TEST(Mapi32Exports, TheConfigurationLibrarysOrdinalsNameTheirFunctions)
{
    HMODULE mapi = GetModuleHandleW(L"MAPI32.DLL");
    ASSERT_NE(nullptr, mapi);
    const struct {
        WORD ordinal;
        const char *name;
    } imports[] = {{19, "MAPIAdminProfiles"}, {46, "BuildDisplayTable"}, {60, "CreateIProp"},
                   {73, "WrapStoreEntryID"},  {75, "HrQueryAllRows"},    {135, "HrGetOneProp"},
                   {136, "HrSetOneProp"},     {138, "PpropFindProp"}};
    for (const auto &i : imports) {
        FARPROC byName = GetProcAddress(mapi, i.name);
        EXPECT_NE(nullptr, byName) << i.name;
        EXPECT_EQ(byName, GetProcAddress(mapi, MAKEINTRESOURCEA(i.ordinal))) << i.name << " @" << i.ordinal;
    }
}

}  // namespace
}  // namespace KvxMapiUiTest

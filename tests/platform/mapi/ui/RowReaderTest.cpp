// The configuration sheet's reading of a display table without a window: the row reader on the
// rows BuildDisplayTable makes and on rows that do not hold together (with a bounded fuzz of
// mutated rows placed against a page nobody may read), the grouping into pages and radio groups,
// the edits' character filters and what a table notification names.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>
#include <mapiutil.h>

#include "SheetFixture.h"
#include "TestSeed.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "ui/CharFilter.h"
#include "ui/DisplayRowReader.h"
#include "ui/DisplayStructure.h"
#include "ui/SheetAdviseSink.h"
#include "ui/SheetLayout.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace KvxMapiUiTest {
namespace {

using KvxMapi::Ui::CharFilter;
using KvxMapi::Ui::DisplayRowReader;
using KvxMapi::Ui::DisplayStructure;
using KvxMapi::Ui::SheetAdviseSink;
using KvxMapi::Ui::SheetControl;
using KvxMapi::Ui::SheetLayout;
using KvxPlatform::HResultError;

// The fixture table's rows, as the sheet reads them.
class FixtureRows {
public:
    explicit FixtureRows(bool unicode = true) : m_pages(unicode)
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, m_pages.Build(table.Put()));
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), DisplayStructure::Columns(), nullptr, nullptr, 0, &m_rows));
    }
    ~FixtureRows() { FreeProws(m_rows); }
    const SRow &Row(int i) const { return m_rows->aRow[i]; }
    ULONG Count() const { return m_rows ? m_rows->cRows : 0; }
    std::vector<SheetControl> Read(bool unicode = true) const
    {
        std::vector<SheetControl> out;
        for (ULONG i = 0; i < Count(); ++i) {
            out.push_back(DisplayRowReader(unicode).Read(Row(static_cast<int>(i)), i));
        }
        return out;
    }

private:
    SheetPages m_pages;
    LPSRowSet m_rows = nullptr;
};

HRESULT ReadResult(const SRow &row, bool unicode = true)
{
    try {
        DisplayRowReader(unicode).Read(row, 0);
        return S_OK;
    } catch (const HResultError &e) {
        return e.Code();
    }
}

TEST(DisplayRowReader, ReadsWhatBuildDisplayTableWrote)
{
    for (bool unicode : {true, false}) {
        FixtureRows rows(unicode);
        ASSERT_EQ(static_cast<ULONG>(kRowCount), rows.Count());
        const std::vector<SheetControl> c = rows.Read(unicode);
        EXPECT_EQ(L"Account", c[kAccountPage].label);
        EXPECT_EQ(L"Fixture Service", c[kConnectionPage].component);
        EXPECT_EQ(270, c[kAccountPage].dx);
        EXPECT_EQ(L"&Server:", c[kServerLabel].label);
        EXPECT_EQ(kServerTag, c[kServer].propTag);
        EXPECT_EQ(64u, c[kServer].maxChars);
        EXPECT_EQ(L"*", c[kServer].filter);
        EXPECT_EQ(static_cast<ULONG>(DT_EDITABLE | DT_REQUIRED), c[kServer].flags);
        EXPECT_EQ(88, c[kServer].x);
        EXPECT_EQ(14, c[kServer].dy);
        EXPECT_EQ(L"[0-9]", c[kPort].filter);
        EXPECT_EQ(kSecureTag, c[kSecure].propTag);
        EXPECT_EQ(L"Use a s&ecure connection", c[kSecure].label);
        EXPECT_EQ(kTestButtonTag, c[kTest].propTag);
        EXPECT_EQ(sizeof kTestNotif, c[kTest].controlId.size());
        EXPECT_EQ(3u, c[kBrowserProxy].buttons);
        EXPECT_EQ(2, c[kBrowserProxy].returnValue);
        EXPECT_EQ(kProxyTag, c[kBrowserProxy].propTag);
        EXPECT_TRUE(c[kPort].hasRowId);
        EXPECT_EQ(kPort, c[kPort].rowId);
        EXPECT_EQ(static_cast<size_t>(kPort), c[kPort].position);
    }
}

TEST(DisplayRowReader, RowsThatDoNotHoldTogetherAreRefused)
{
    FixtureRows rows;
    const SRow &label = rows.Row(kServerLabel);
    const SBinary &bin = label.lpProps[DisplayStructure::kStructure].Value.bin;
    const std::vector<BYTE> good(bin.lpb, bin.lpb + bin.cb);
    auto withOffset = [&](ULONG offset) {
        std::vector<BYTE> b = good;
        std::memcpy(b.data(), &offset, sizeof offset);
        return b;
    };
    const struct {
        const char *name;
        std::vector<BYTE> structure;
        ULONG type;
        HRESULT hr;
    } cases[] = {
        {"good", good, DTCT_LABEL, S_OK},
        {"no text of its own", withOffset(0), DTCT_LABEL, S_OK},
        {"shorter than its structure", std::vector<BYTE>(good.begin(), good.begin() + sizeof(DTBLLABEL) - 1), DTCT_LABEL,
         MAPI_E_INVALID_PARAMETER},
        {"an offset past the value", withOffset(static_cast<ULONG>(good.size())), DTCT_LABEL, MAPI_E_INVALID_PARAMETER},
        {"an offset far past the value", withOffset(0xFFFFFFF0), DTCT_LABEL, MAPI_E_INVALID_PARAMETER},
        {"an offset into the structure", withOffset(4), DTCT_LABEL, MAPI_E_INVALID_PARAMETER},
        {"a text without its terminator", std::vector<BYTE>(good.begin(), good.end() - 2), DTCT_LABEL,
         MAPI_E_INVALID_PARAMETER},
        {"an unknown type", good, 0x42, MAPI_E_INVALID_PARAMETER},
        {"a list box", good, DTCT_LBX, MAPI_E_NO_SUPPORT},
        {"a combo box", good, DTCT_COMBOBOX, MAPI_E_NO_SUPPORT},
        {"a drop-down list", good, DTCT_DDLBX, MAPI_E_NO_SUPPORT},
        {"a multi-valued list", good, DTCT_MVLISTBOX, MAPI_E_NO_SUPPORT},
        {"a multi-valued drop-down", good, DTCT_MVDDLBX, MAPI_E_NO_SUPPORT},
    };
    for (const auto &c : cases) {
        std::vector<SPropValue> values(label.lpProps, label.lpProps + label.cValues);
        std::vector<BYTE> structure = c.structure;
        values[DisplayStructure::kStructure].Value.bin.cb = static_cast<ULONG>(structure.size());
        values[DisplayStructure::kStructure].Value.bin.lpb = structure.data();
        values[DisplayStructure::kType].Value.l = static_cast<LONG>(c.type);
        const SRow row{0, static_cast<ULONG>(values.size()), values.data()};
        EXPECT_EQ(c.hr, ReadResult(row)) << c.name;
    }
    // Without its type or its structure.
    for (int column : {DisplayStructure::kType, DisplayStructure::kStructure}) {
        std::vector<SPropValue> values(label.lpProps, label.lpProps + label.cValues);
        values[column].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(values[column].ulPropTag));
        const SRow row{0, static_cast<ULONG>(values.size()), values.data()};
        EXPECT_EQ(MAPI_E_INVALID_PARAMETER, ReadResult(row)) << column;
    }
}

// A buffer whose last byte is followed by a page that may not be read.
class Guarded {
public:
    Guarded()
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_page = info.dwPageSize;
        m_base = static_cast<BYTE *>(VirtualAlloc(nullptr, m_page * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(m_base + m_page, m_page, PAGE_NOACCESS, &old);
    }
    ~Guarded() { VirtualFree(m_base, 0, MEM_RELEASE); }
    BYTE *Place(const std::vector<BYTE> &bytes)
    {
        BYTE *at = m_base + m_page - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    DWORD m_page = 0;
    BYTE *m_base = nullptr;
};

TEST(DisplayRowReader, MutatedRowsAreReadOrRefusedNeverReadPastTheirValue)
{
    FixtureRows wide;
    FixtureRows narrow(false);
    Guarded guarded;
    std::mt19937 random(Korvex::Test::TestSeed(93));
    int read = 0;
    int refused = 0;
    for (int round = 0; round < 4000; ++round) {
        const bool unicode = round % 2 == 0;
        const SRow &source = (unicode ? wide : narrow).Row(static_cast<int>(random() % kRowCount));
        std::vector<SPropValue> values(source.lpProps, source.lpProps + source.cValues);
        const SBinary &bin = values[DisplayStructure::kStructure].Value.bin;
        std::vector<BYTE> bytes(bin.lpb, bin.lpb + bin.cb);
        switch (random() % 5) {
        case 0: bytes.resize(random() % (bytes.size() + 1)); break;
        case 1:
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0 && !bytes.empty(); --flips) {
                bytes[random() % bytes.size()] = static_cast<BYTE>(random());
            }
            break;
        case 2:
            if (bytes.size() >= 4) {
                const ULONG offset = static_cast<ULONG>(random() % (bytes.size() + 8));
                std::memcpy(bytes.data(), &offset, sizeof offset);
            }
            break;
        case 3: values[DisplayStructure::kType].Value.l = static_cast<LONG>(random() % 14); break;
        default:
            if (!bytes.empty()) {
                bytes.back() = 'x';  // the last text loses its terminator
            }
            break;
        }
        if (bytes.empty()) {
            bytes.push_back(0);
        }
        BYTE *placed = guarded.Place(bytes);
        values[DisplayStructure::kStructure].Value.bin.lpb = placed;
        values[DisplayStructure::kStructure].Value.bin.cb = static_cast<ULONG>(bytes.size());
        const SRow row{0, static_cast<ULONG>(values.size()), values.data()};
        try {
            const SheetControl c = DisplayRowReader(unicode).Read(row, 0);
            EXPECT_LE(c.label.size(), bytes.size());
            EXPECT_LE(c.filter.size(), bytes.size());
            ++read;
        } catch (const HResultError &e) {
            EXPECT_TRUE(e.Code() == MAPI_E_INVALID_PARAMETER || e.Code() == MAPI_E_NO_SUPPORT) << std::hex << e.Code();
            ++refused;
        }
    }
    // Both ways were taken often enough to mean something.
    EXPECT_GT(read, 400);
    EXPECT_GT(refused, 400);
}

SheetControl Make(ULONG type, ULONG tag = 0, ULONG buttons = 0)
{
    SheetControl c;
    c.type = type;
    c.propTag = tag;
    c.buttons = buttons;
    return c;
}

TEST(SheetLayout, GroupsPagesAndRadioGroupsAndRefusesWhatCannotBeShown)
{
    const SheetLayout layout = SheetLayout::From(FixtureRows().Read());
    ASSERT_EQ(2u, layout.pages.size());
    EXPECT_EQ(std::vector<size_t>({0, 1, 2, 3, 4, 5, 6}), layout.pages[0].controls);
    EXPECT_EQ(L"Connection", layout.pages[1].row.label);
    ASSERT_EQ(13u, layout.controls.size());
    EXPECT_EQ(8u, layout.groupFirst[10]);  // the third radio button's group starts with the first
    EXPECT_EQ(1u, layout.pageOf[12]);
    size_t index = 0;
    ASSERT_NE(nullptr, layout.AtPosition(kPort, &index));
    EXPECT_EQ(12u, index);
    EXPECT_EQ(nullptr, layout.AtPosition(kConnectionPage));

    const ULONG radio = PROP_TAG(PT_LONG, 0x6800);
    const struct {
        const char *name;
        std::vector<SheetControl> rows;
    } refused[] = {
        {"no rows", {}},
        {"a control before the first page", {Make(DTCT_LABEL), Make(DTCT_PAGE)}},
        {"a radio group past its page",
         {Make(DTCT_PAGE), Make(DTCT_RADIOBUTTON, radio, 2), Make(DTCT_PAGE), Make(DTCT_RADIOBUTTON, radio, 2)}},
        {"a radio group past the last row", {Make(DTCT_PAGE), Make(DTCT_RADIOBUTTON, radio, 2)}},
        {"a radio group of none", {Make(DTCT_PAGE), Make(DTCT_RADIOBUTTON, radio, 0)}},
        {"another control inside a radio group",
         {Make(DTCT_PAGE), Make(DTCT_RADIOBUTTON, radio, 2), Make(DTCT_LABEL)}},
        {"a radio group on two properties",
         {Make(DTCT_PAGE), Make(DTCT_RADIOBUTTON, radio, 2), Make(DTCT_RADIOBUTTON, PROP_TAG(PT_LONG, 0x6801), 2)}},
        {"an edit of a binary", {Make(DTCT_PAGE), Make(DTCT_EDIT, PROP_TAG(PT_BINARY, 0x6802))}},
        {"a check box of a number", {Make(DTCT_PAGE), Make(DTCT_CHECKBOX, PROP_TAG(PT_LONG, 0x6802))}},
        {"a radio button of a text", {Make(DTCT_PAGE), Make(DTCT_RADIOBUTTON, PROP_TAG(PT_UNICODE, 0x6802), 1)}},
    };
    for (const auto &c : refused) {
        try {
            SheetLayout::From(c.rows);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const HResultError &e) {
            EXPECT_EQ(MAPI_E_INVALID_PARAMETER, e.Code()) << c.name;
        }
    }
}

TEST(CharFilter, AnyCharacterListsRangesAndExceptions)
{
    const struct {
        const wchar_t *filter;
        const wchar_t *typed;
        const wchar_t *kept;
    } cases[] = {
        {L"*", L"any: 1 x\u00e9", L"any: 1 x\u00e9"},
        {L"", L"a b", L"a b"},
        {L"[0-9]", L"8080a-1", L"80801"},
        {L"0-9.", L"10.0.0.1:80", L"10.0.0.180"},
        {L"abc", L"abcdcba", L"abccba"},
        {L"[~ ]", L"no spaces here", L"nospaceshere"},
        {L"[a-zA-Z_]", L"Ab_9-c", L"Ab_c"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.kept, CharFilter(c.filter).Apply(c.typed)) << testing::PrintToString(std::wstring(c.filter));
    }
    EXPECT_TRUE(CharFilter(L"*").Any());
    EXPECT_FALSE(CharFilter(L"[0-9]").Any());
}

TEST(SheetAdviseSink, ANotificationNamesItsRowByRowIdControlIdOrTheRowItself)
{
    const BYTE id[] = {'I', 0, 'D', 0, 0, 0};
    SPropValue row[2] = {};
    row[0].ulPropTag = PR_ROWID;
    row[0].Value.l = 6;
    row[1].ulPropTag = PR_CONTROL_FLAGS;
    row[1].Value.l = DT_EDITABLE;
    auto notification = [&](ULONG event, SPropValue index) {
        NOTIFICATION n{};
        n.ulEventType = fnevTableModified;
        n.info.tab.ulTableEvent = event;
        n.info.tab.propIndex = index;
        n.info.tab.row = SRow{0, 2, row};
        return n;
    };
    SPropValue byRowId = row[0];
    byRowId.Value.l = 5;
    SPropValue byControlId{};
    byControlId.ulPropTag = PR_CONTROL_ID;
    byControlId.Value.bin.cb = sizeof id;
    byControlId.Value.bin.lpb = const_cast<BYTE *>(id);
    SPropValue other{};
    other.ulPropTag = PR_INSTANCE_KEY;

    auto change = SheetAdviseSink::Read(notification(TABLE_ROW_MODIFIED, byRowId));
    ASSERT_TRUE(change);
    EXPECT_FALSE(change->all || change->byControlId);
    EXPECT_EQ(5, change->rowId);
    EXPECT_EQ(static_cast<ULONG>(DT_EDITABLE), change->flags.value_or(0));
    change = SheetAdviseSink::Read(notification(TABLE_ROW_MODIFIED, byControlId));
    ASSERT_TRUE(change && change->byControlId);
    EXPECT_EQ(std::vector<BYTE>(id, id + sizeof id), change->controlId);
    change = SheetAdviseSink::Read(notification(TABLE_ROW_MODIFIED, other));
    ASSERT_TRUE(change);
    EXPECT_EQ(6, change->rowId);  // the row's own
    change = SheetAdviseSink::Read(notification(TABLE_RELOAD, other));
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->all);
    EXPECT_FALSE(SheetAdviseSink::Read(notification(TABLE_ROW_ADDED, byRowId)));
    NOTIFICATION store{};
    store.ulEventType = fnevObjectModified;
    EXPECT_FALSE(SheetAdviseSink::Read(store));
}

}  // namespace
}  // namespace KvxMapiUiTest

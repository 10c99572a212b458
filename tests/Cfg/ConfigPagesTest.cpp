// The configuration sheet's display table before the sheet opens: the pages and controls built
// over the page templates, the localisation of their labels (also over rows that do not hold
// together, and a bounded fuzz), the editable flag set by a row's key, and what the sheet's window
// hook learns from the windows it sees.
#include <windows.h>
#include <mapicode.h>
#include <mapiutil.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ConfigPageIds.h"
#include "ConfigPages.h"
#include "ConfigSheetWatch.h"
#include "DisplayTableRows.h"
#include "GuardedBytes.h"
#include "Locale/KorvexLocale.h"
#include "ServiceProps.h"
#include "common/ComPtr.h"

namespace Korvex::Test::CfgPagesTest {

using Cfg::ConfigPages;
using KvxPlatform::ComPtr;

// One row of the table as read back.
struct ReadRow {
    ULONG type = 0;
    ULONG flags = 0;
    LONG x = 0, y = 0, dx = 0, dy = 0;
    std::vector<BYTE> id;
    std::vector<BYTE> structure;
};

struct Table {
    ComPtr<IMAPITable> view;
    ComPtr<ITableData> data;
};

Table Build(bool bes, LCID language)
{
    ConfigPages pages(bes, language);
    Table t;
    EXPECT_EQ(S_OK, BuildDisplayTable(MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                      GetModuleHandleW(nullptr), pages.Count(), pages.Pages(), MAPI_UNICODE,
                                      t.view.Put(), t.data.Put()));
    return t;
}

std::vector<ReadRow> Rows(ITableData *data)
{
    std::vector<ReadRow> out;
    ComPtr<IMAPITable> view;
    if (!data || FAILED(data->HrGetView(nullptr, nullptr, 0, view.Put()))) {
        ADD_FAILURE() << "no view";
        return out;
    }
    SRowSet *rows = nullptr;
    if (FAILED(HrQueryAllRows(view.Get(), Cfg::DisplayColumns(), nullptr, nullptr, 0, &rows))) {
        ADD_FAILURE() << "no rows";
        return out;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        ReadRow r;
        r.type = v[Cfg::kColType].Value.ul;
        r.flags = v[Cfg::kColFlags].Value.ul;
        r.x = v[Cfg::kColX].Value.l;
        r.y = v[Cfg::kColY].Value.l;
        r.dx = v[Cfg::kColDeltaX].Value.l;
        r.dy = v[Cfg::kColDeltaY].Value.l;
        if (v[Cfg::kColControlId].ulPropTag == PR_CONTROL_ID) {
            const SBinary &b = v[Cfg::kColControlId].Value.bin;
            r.id.assign(b.lpb, b.lpb + b.cb);
        }
        const SBinary &s = v[Cfg::kColStructure].Value.bin;
        r.structure.assign(s.lpb, s.lpb + s.cb);
        out.push_back(std::move(r));
    }
    FreeProws(rows);
    return out;
}

ULONG Field(const std::vector<BYTE> &structure, size_t offset)
{
    ULONG value = 0;
    if (offset + sizeof value <= structure.size()) {
        std::memcpy(&value, structure.data() + offset, sizeof value);
    }
    return value;
}

// The UTF-16 text at a structure's offset field (empty when it runs past the end).
std::wstring TextAt(const std::vector<BYTE> &structure, size_t field)
{
    std::wstring text;
    for (size_t at = Field(structure, field); at + 1 < structure.size(); at += 2) {
        const wchar_t c = static_cast<wchar_t>(structure[at] | (structure[at + 1] << 8));
        if (!c) {
            return text;
        }
        text.push_back(c);
    }
    return L"<unterminated>";
}

std::vector<BYTE> KeyBytes(const wchar_t *key)
{
    const auto *p = reinterpret_cast<const BYTE *>(key);
    return std::vector<BYTE>(p, p + (wcslen(key) + 1) * sizeof(wchar_t));
}

// The controls as the sheet's table must list them: type, flags, dialog item rectangle, key (or
// the number of the store-path edit), bound property, radio value and group.
struct Expected {
    ULONG type;
    ULONG flags;
    LONG x, y, dx, dy;
    const wchar_t *key;
    ULONG tag;
    LONG value;
    ULONG buttons;
};

const Expected kServer[] = {
    {DTCT_PAGE, 0, 0, 0, 0, 0, L"IDT_KORVEX_SERVER_PAGE", 0, 0, 0},
    {DTCT_LABEL, 0, 11, 10, 263, 17, L"IDT_KORVEX_SERVER_NAME_DIR", 0, 0, 0},
    {DTCT_LABEL, 0, 15, 32, 70, 8, L"IDT_KORVEX_SERVER_NAME", 0, 0, 0},
    {DTCT_EDIT, 0x6, 88, 29, 169, 14, nullptr, PR_KORVEX_SERVER_NAME, 0, 0},
    {DTCT_CHECKBOX, 0x2, 88, 51, 230, 10, L"IDC_KORVEX_USE_SECURE", PR_KORVEX_USE_SECURE_CONXN, 0, 0},
    {DTCT_LABEL, 0, 11, 68, 263, 16, L"IDT_KORVEX_EMAIL_ADDR_DIR", 0, 0, 0},
    {DTCT_LABEL, 0, 15, 88, 70, 8, L"IDT_KORVEX_EMAIL_ADDR", 0, 0, 0},
    {DTCT_EDIT, 0x6, 88, 86, 169, 14, nullptr, PR_KORVEX_EMAIL_ADDRESS, 0, 0},
    {DTCT_LABEL, 0, 11, 105, 263, 16, L"IDT_KORVEX_PWD_DIR", 0, 0, 0},
    {DTCT_LABEL, 0, 15, 124, 70, 8, L"IDT_KORVEX_PWD", 0, 0, 0},
    {DTCT_EDIT, 0x12, 88, 121, 169, 14, nullptr, PROP_TAG(PT_UNICODE, 0x6642), 0, 0},
};
const Expected kConnection[] = {
    {DTCT_PAGE, 0, 0, 0, 0, 0, L"IDT_KORVEX_CONNECTION_PAGE", 0, 0, 0},
    {DTCT_GROUPBOX, 0, 12, 12, 271, 100, L"IDC_GROUP_BOX", 0, 0, 0},
    {DTCT_RADIOBUTTON, 0x2, 23, 31, 252, 10, L"IDC_KORVEX_NO_PROXY", PR_KORVEX_PROXY_OPTION_SELECTION, 1, 3},
    {DTCT_RADIOBUTTON, 0x2, 23, 52, 252, 10, L"IDC_KORVEX_IE_PROXY_SETTINGS", PR_KORVEX_PROXY_OPTION_SELECTION, 2, 3},
    {DTCT_RADIOBUTTON, 0x2, 23, 73, 252, 10, L"IDC_KORVEX_MANUAL_CONFIGURATION", PR_KORVEX_PROXY_OPTION_SELECTION, 4,
     3},
    {DTCT_LABEL, 0, 25, 96, 50, 8, L"IDT_KORVEX_HTTP_PROXY_SERVER_NAME", 0, 0, 0},
    {DTCT_EDIT, 0x2, 75, 94, 118, 14, nullptr, PR_KORVEX_PROXY_SERVER_NAME, 0, 0},
    {DTCT_LABEL, 0, 203, 97, 22, 8, L"IDT_KORVEX_HTTP_PROXY_PORT", 0, 0, 0},
    {DTCT_EDIT, 0x2, 226, 94, 37, 14, nullptr, PR_KORVEX_PROXY_SERVER_PORT, 0, 0},
    {DTCT_GROUPBOX, 0, 12, 120, 271, 70, L"IDC_GROUP_BOX_CERTS", 0, 0, 0},
    {DTCT_LABEL, 0, 25, 138, 250, 8, L"IDT_KORVEX_HTTP_TRUST_UNTIL", 0, 0, 0},
    {DTCT_EDIT, 0, 25, 168, 1, 1, L"IDE_KORVEX_HTTP_TRUST_UNTIL", PR_KORVEX_TRUST_CERT_UNTIL, 0, 0},
    {DTCT_EDIT, 0, 25, 148, 238, 14, L"IDE_KORVEX_HTTP_TRUST_UNTIL_LOCAL", PR_KORVEX_TRUST_CERT_UNTIL_LOCAL, 0, 0},
    {DTCT_BUTTON, 0, 153, 168, 110, 14, L"IDC_KORVEX_HTTP_TRUST_UNTIL_CLEAR", PR_KORVEX_TRUST_CERT_UNTIL_CLEAR, 0, 0},
    {DTCT_BUTTON, 0, 25, 168, 110, 14, L"IDC_KORVEX_HTTP_TRUST_VIEWCERT", PR_KORVEX_TRUST_CERT_VIEWCERT, 0, 0},
};
const Expected kDownload102[] = {
    {DTCT_PAGE, 0, 0, 0, 0, 0, L"IDT_KORVEX_DOWNLOAD_PAGE", 0, 0, 0},
    {DTCT_GROUPBOX, 0, 12, 12, 268, 109, L"IDC_MESSAGE_SETTINGS_GROUP", 0, 0, 0},
    {DTCT_LABEL, 0, 33, 40, 243, 32, L"IDC_HEADERS_FIRST_DESCRIPTION", 0, 0, 0},
    {DTCT_CHECKBOX, 0xA, 23, 28, 200, 10, L"IDC_HEADERS_FIRST", PR_KORVEX_DOWNLOAD_HEADERS_FIRST, 0, 0},
    {DTCT_LABEL, 0, 33, 87, 246, 25, L"IDC_PRESERVE_HEADERS_DESCRIPTION", 0, 0, 0},
    {DTCT_CHECKBOX, 0, 23, 76, 200, 10, L"IDC_PRESERVE_HEADERS", PR_KORVEX_PRESERVE_HEADERS, 0, 0},
};
const Expected kDownload103[] = {
    {DTCT_PAGE, 0, 0, 0, 0, 0, L"IDT_KORVEX_DOWNLOAD_PAGE", 0, 0, 0},
    {DTCT_GROUPBOX, 0, 12, 12, 268, 133, L"IDC_MESSAGE_SETTINGS_GROUP", 0, 0, 0},
    {DTCT_LABEL, 0, 25, 40, 243, 32, L"IDC_HEADERS_FIRST_DESCRIPTION", 0, 0, 0},
    {DTCT_CHECKBOX, 0xA, 25, 30, 153, 10, L"IDC_HEADERS_FIRST", PR_KORVEX_DOWNLOAD_HEADERS_FIRST, 0, 0},
    {DTCT_LABEL, 0, 24, 97, 246, 32, L"IDC_PRESERVE_HEADERS_DESCRIPTION", 0, 0, 0},
    {DTCT_CHECKBOX, 0, 24, 87, 187, 10, L"IDC_PRESERVE_HEADERS", PR_KORVEX_PRESERVE_HEADERS, 0, 0},
};
const wchar_t kPathNumber[] = L"<1103>";
const Expected kKdb[] = {
    {DTCT_PAGE, 0, 0, 0, 0, 0, L"IDT_KORVEX_KDB_PAGE", 0, 0, 0},
    {DTCT_GROUPBOX, 0, 11, 13, 264, 186, L"IDC_ROAMING_SETTINGS", 0, 0, 0},
    {DTCT_RADIOBUTTON, 0xA, 22, 33, 207, 10, L"IDC_USE_PROFILE", PR_KORVEX_KDB_STORE_PLACE, 1, 2},
    {DTCT_RADIOBUTTON, 0xA, 22, 52, 207, 10, L"IDC_USE_SHARED", PR_KORVEX_KDB_STORE_PLACE, 2, 2},
    {DTCT_LABEL, 0, 22, 72, 201, 8, L"IDC_PATH_TO_KDB_FILE", 0, 0, 0},
    {DTCT_EDIT, 0, 22, 87, 183, 14, kPathNumber, PR_KORVEX_KDB_SHARE_PATH, 0, 0},
    {DTCT_BUTTON, 0, 210, 87, 55, 14, L"IDC_BROWSE", PR_KORVEX_KDB_BROWSE, 0, 0},
    {DTCT_BUTTON, 0, 22, 117, 78, 14, L"IDC_MOVE_KDB", PR_KORVEX_KDB_MOVE, 0, 0},
    {DTCT_BUTTON, 0, 120, 117, 78, 14, L"IDC_COMPACT_KDB", PR_KORVEX_KDB_COMPACT, 0, 0},
    {DTCT_GROUPBOX, 0, 23, 137, 246, 50, L"IDC_MOVE_WARNING", 0, 0, 0},
    {DTCT_LABEL, 0, 28, 145, 237, 38, L"IDC_MOVE_WARNING_TEXT", 0, 0, 0},
};

template <size_t N>
void Append(std::vector<Expected> &out, const Expected (&rows)[N])
{
    out.insert(out.end(), rows, rows + N);
}

std::vector<Expected> ExpectedRows(bool bes, bool english)
{
    std::vector<Expected> rows;
    Append(rows, kServer);
    Append(rows, kConnection);
    if (!bes) {
        if (english) {
            Append(rows, kDownload102);
        } else {
            Append(rows, kDownload103);
        }
    }
    Append(rows, kKdb);
    return rows;
}

std::vector<BYTE> ExpectedId(const Expected &e)
{
    if (e.key == kPathNumber) {
        const ULONG number = 1103;
        const auto *p = reinterpret_cast<const BYTE *>(&number);
        return std::vector<BYTE>(p, p + sizeof number);
    }
    return e.key ? KeyBytes(e.key) : std::vector<BYTE>();
}

void CheckStructure(const Expected &e, const ReadRow &r)
{
    switch (e.type) {
    case DTCT_EDIT: {
        DTBLEDIT edit{};
        ASSERT_GE(r.structure.size(), sizeof edit);
        std::memcpy(&edit, r.structure.data(), sizeof edit);
        EXPECT_EQ(260u, edit.ulNumCharsAllowed);
        EXPECT_EQ(e.tag, edit.ulPropTag);
        EXPECT_EQ(static_cast<ULONG>(MAPI_UNICODE), edit.ulFlags);
        EXPECT_EQ(L"*", TextAt(r.structure, offsetof(DTBLEDIT, ulbLpszCharsAllowed)));
        break;
    }
    case DTCT_CHECKBOX:
        EXPECT_EQ(e.tag, Field(r.structure, offsetof(DTBLCHECKBOX, ulPRPropertyName)));
        // Check boxes carry MAPI_UNICODE like the others: their labels are UTF-16.
        EXPECT_EQ(static_cast<ULONG>(MAPI_UNICODE), Field(r.structure, offsetof(DTBLCHECKBOX, ulFlags)));
        break;
    case DTCT_BUTTON:
        EXPECT_EQ(e.tag, Field(r.structure, offsetof(DTBLBUTTON, ulPRControl)));
        EXPECT_EQ(static_cast<ULONG>(MAPI_UNICODE), Field(r.structure, offsetof(DTBLBUTTON, ulFlags)));
        break;
    case DTCT_RADIOBUTTON:
        EXPECT_EQ(e.tag, Field(r.structure, offsetof(DTBLRADIOBUTTON, ulPropTag)));
        EXPECT_EQ(e.buttons, Field(r.structure, offsetof(DTBLRADIOBUTTON, ulcButtons)));
        EXPECT_EQ(static_cast<ULONG>(e.value), Field(r.structure, offsetof(DTBLRADIOBUTTON, lReturnValue)));
        EXPECT_EQ(static_cast<ULONG>(MAPI_UNICODE), Field(r.structure, offsetof(DTBLRADIOBUTTON, ulFlags)));
        break;
    default:
        // Label, group box, page: the flags field follows the label offset.
        EXPECT_EQ(static_cast<ULONG>(MAPI_UNICODE), Field(r.structure, sizeof(ULONG)));
        break;
    }
}

TEST(CfgPages, TheTableListsEachPageAndControlAsTheTemplatesPlaceThem)
{
    const struct {
        bool bes;
        LCID language;
        size_t rows;
    } cases[] = {{false, 1033, 43}, {false, 1031, 43}, {true, 1033, 37}, {true, 1036, 37}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "bes " << c.bes << " language " << c.language);
        Table t = Build(c.bes, c.language);
        const std::vector<ReadRow> rows = Rows(t.data.Get());
        const std::vector<Expected> expected = ExpectedRows(c.bes, c.language == 1033);
        ASSERT_EQ(c.rows, rows.size());
        ASSERT_EQ(expected.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            const Expected &e = expected[i];
            const ReadRow &r = rows[i];
            EXPECT_EQ(e.type, r.type);
            EXPECT_EQ(e.flags, r.flags);
            EXPECT_EQ(ExpectedId(e), r.id);
            if (e.type != DTCT_PAGE) {
                EXPECT_EQ(e.x, r.x);
                EXPECT_EQ(e.y, r.y);
                EXPECT_EQ(e.dx, r.dx);
                EXPECT_EQ(e.dy, r.dy);
            }
            CheckStructure(e, r);
        }
    }
}

TEST(CfgPages, LocalisationLabelsEachControlAndDropsTheIdsOnlyTheSheetNoLongerNeeds)
{
    Table t = Build(false, 1033);
    const std::vector<ReadRow> before = Rows(t.data.Get());
    // The templates' own texts: some marked as never to be seen.
    size_t marked = 0;
    for (const ReadRow &r : before) {
        marked += r.type != DTCT_EDIT && TextAt(r.structure, 0).find(L":-(") != std::wstring::npos;
    }
    EXPECT_EQ(9u, marked);

    Cfg::LocalizeDisplayTable(t.data.Get());
    const std::vector<ReadRow> after = Rows(t.data.Get());
    const std::vector<Expected> expected = ExpectedRows(false, true);
    ASSERT_EQ(expected.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        const Expected &e = expected[i];
        const ReadRow &r = after[i];
        if (e.type == DTCT_EDIT) {
            EXPECT_EQ(before[i].structure, r.structure);
            EXPECT_EQ(ExpectedId(e), r.id);
            continue;
        }
        const std::wstring label = TextAt(r.structure, 0);
        EXPECT_EQ(Util::GetLocalizedString(e.key), label);
        EXPECT_EQ(std::wstring::npos, label.find(L":-("));
        EXPECT_EQ(std::wstring::npos, label.find(L"[KORVEX]"));
        EXPECT_EQ(Field(r.structure, 0) + (label.size() + 1) * sizeof(wchar_t) +
                      (e.type == DTCT_PAGE && Field(r.structure, offsetof(DTBLPAGE, ulbLpszComponent)) ? 2u : 0u),
                  r.structure.size());
        const bool keepsId = e.type == DTCT_CHECKBOX || e.type == DTCT_BUTTON;
        EXPECT_EQ(keepsId ? ExpectedId(e) : std::vector<BYTE>(), r.id);
        if (e.type == DTCT_PAGE) {
            // The page's component follows its new title, or is gone; it never points past the value.
            const ULONG component = Field(r.structure, offsetof(DTBLPAGE, ulbLpszComponent));
            if (component) {
                EXPECT_EQ(L"", TextAt(r.structure, offsetof(DTBLPAGE, ulbLpszComponent)));
            }
        }
    }
    EXPECT_EQ(L"Type the name of your Korvex Collaboration Server.  For information contact your system administrator.",
              TextAt(after[1].structure, 0));
    EXPECT_EQ(L"Connection Status", TextAt(after[20].structure, 0));
}

// A row built by hand: the nine columns, the structure in guarded memory.
class HandRow {
public:
    HandRow(ULONG type, const std::vector<BYTE> &structure, const std::vector<BYTE> &id)
        : m_structure(structure), m_id(id)
    {
        MAPIAllocateBuffer(Cfg::kDisplayColumnCount * sizeof(SPropValue), reinterpret_cast<void **>(&m_props));
        std::memset(m_props, 0, Cfg::kDisplayColumnCount * sizeof(SPropValue));
        const LPSPropTagArray columns = Cfg::DisplayColumns();
        for (ULONG i = 0; i < Cfg::kDisplayColumnCount; ++i) {
            m_props[i].ulPropTag = columns->aulPropTag[i];
        }
        m_props[Cfg::kColRowId].Value.l = 7;
        m_props[Cfg::kColType].Value.l = static_cast<LONG>(type);
        m_props[Cfg::kColControlId].Value.bin = {m_id.Size(), m_id.Data()};
        m_props[Cfg::kColStructure].Value.bin = {m_structure.Size(), m_structure.Data()};
        m_row.cValues = Cfg::kDisplayColumnCount;
        m_row.lpProps = m_props;
    }
    ~HandRow() { MAPIFreeBuffer(m_props); }
    HandRow(const HandRow &) = delete;
    HandRow &operator=(const HandRow &) = delete;

    SRow &Row() { return m_row; }
    SPropValue &Column(Cfg::DisplayColumn c) { return m_props[c]; }
    std::vector<BYTE> Structure() const
    {
        const SBinary &b = m_props[Cfg::kColStructure].Value.bin;
        return b.lpb ? std::vector<BYTE>(b.lpb, b.lpb + b.cb) : std::vector<BYTE>();
    }
    std::vector<BYTE> Id() const
    {
        const SBinary &b = m_props[Cfg::kColControlId].Value.bin;
        return b.lpb ? std::vector<BYTE>(b.lpb, b.lpb + b.cb) : std::vector<BYTE>();
    }

private:
    GuardedBytes m_structure;
    GuardedBytes m_id;
    SPropValue *m_props = nullptr;
    SRow m_row{};
};

// A label structure: its offset field, its flags, then a text.
std::vector<BYTE> LabelStructure(ULONG offset, const std::wstring &text, size_t fixed = sizeof(DTBLLABEL))
{
    std::vector<BYTE> out(fixed, 0);
    std::memcpy(out.data(), &offset, sizeof offset);
    const auto *p = reinterpret_cast<const BYTE *>(text.c_str());
    out.insert(out.end(), p, p + (text.size() + 1) * sizeof(wchar_t));
    return out;
}

TEST(CfgPages, RowsThatDoNotHoldTogetherAreLeftAsTheyAre)
{
    const std::vector<BYTE> key = KeyBytes(L"IDC_BROWSE");
    std::vector<BYTE> odd = key;
    odd.pop_back();
    std::vector<BYTE> unterminated = key;
    unterminated.resize(key.size() - 2);
    const struct {
        const char *what;
        ULONG type;
        std::vector<BYTE> structure;
        std::vector<BYTE> id;
        int drop;  // a column turned into its error slot, or -1
    } cases[] = {
        {"no type", DTCT_LABEL, LabelStructure(8, L"x"), key, Cfg::kColType},
        {"no structure", DTCT_LABEL, LabelStructure(8, L"x"), key, Cfg::kColStructure},
        {"no row id", DTCT_LABEL, LabelStructure(8, L"x"), key, Cfg::kColRowId},
        {"type 10", 10, LabelStructure(8, L"x"), key, -1},
        {"type 0xB", DTCT_MVLISTBOX, LabelStructure(8, L"x"), key, -1},
        {"an edit", DTCT_EDIT, LabelStructure(16, L"x", sizeof(DTBLEDIT)), key, -1},
        {"0 bytes", DTCT_LABEL, {}, key, -1},
        {"3 bytes", DTCT_LABEL, {8, 0, 0}, key, -1},
        {"shorter than a button's fields", DTCT_BUTTON, {12, 0, 0, 0, 0, 0, 0, 0, 0, 0}, key, -1},
        {"offset 0", DTCT_LABEL, LabelStructure(0, L"x"), key, -1},
        {"offset inside the fields", DTCT_LABEL, LabelStructure(4, L"x"), key, -1},
        {"offset at the end", DTCT_LABEL, LabelStructure(12, L"x"), key, -1},
        {"offset past the end", DTCT_LABEL, LabelStructure(4000, L"x"), key, -1},
        {"key of odd length", DTCT_LABEL, LabelStructure(8, L"x"), odd, -1},
        {"key without terminator", DTCT_LABEL, LabelStructure(8, L"x"), unterminated, -1},
        {"no key (4 bytes)", DTCT_LABEL, LabelStructure(8, L"x"), {1, 2, 3, 4}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HandRow row(c.type, c.structure, c.id);
        if (c.drop >= 0) {
            SPropValue &v = row.Column(static_cast<Cfg::DisplayColumn>(c.drop));
            v.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(v.ulPropTag));  // the value stays for the comparison
        }
        const std::vector<BYTE> structure = row.Structure();
        const std::vector<BYTE> id = row.Id();
        EXPECT_FALSE(Cfg::LocalizeDisplayRow(row.Row()));
        EXPECT_EQ(structure, row.Structure());
        EXPECT_EQ(id, row.Id());
    }
    // The same shape with a usable key is labelled: the text grows past the old one.
    HandRow good(DTCT_LABEL, LabelStructure(8, L"x"), key);
    EXPECT_TRUE(Cfg::LocalizeDisplayRow(good.Row()));
    EXPECT_EQ(std::wstring(Util::GetLocalizedString(L"IDC_BROWSE")), TextAt(good.Structure(), 0));
    EXPECT_TRUE(good.Id().empty());
}

TEST(CfgPages, ATableOfMoreThan255RowsIsLeftAsItIs)
{
    for (ULONG count : {255u, 256u}) {
        SCOPED_TRACE(count);
        ComPtr<ITableData> data;
        ASSERT_EQ(S_OK, CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                    TBLTYPE_DYNAMIC, PR_ROWID, Cfg::DisplayColumns(), data.Put()));
        const std::vector<BYTE> key = KeyBytes(L"IDC_MOVE_KDB");
        const std::vector<BYTE> structure = LabelStructure(sizeof(DTBLBUTTON), L"Move", sizeof(DTBLBUTTON));
        for (ULONG i = 0; i < count; ++i) {
            SPropValue v[3] = {};
            v[0].ulPropTag = PR_ROWID;
            v[0].Value.l = static_cast<LONG>(i);
            v[1].ulPropTag = PR_CONTROL_TYPE;
            v[1].Value.l = DTCT_BUTTON;
            v[2].ulPropTag = PR_CONTROL_STRUCTURE;
            v[2].Value.bin = {static_cast<ULONG>(structure.size()), const_cast<BYTE *>(structure.data())};
            SPropValue id{};
            id.ulPropTag = PR_CONTROL_ID;
            id.Value.bin = {static_cast<ULONG>(key.size()), const_cast<BYTE *>(key.data())};
            SPropValue all[4] = {v[0], v[1], v[2], id};
            SRow row{0, 4, all};
            ASSERT_EQ(S_OK, data->HrModifyRow(&row));
        }
        Cfg::LocalizeDisplayTable(data.Get());
        const std::vector<ReadRow> rows = Rows(data.Get());
        ASSERT_EQ(count, rows.size());
        const std::wstring expected = count <= 255 ? Util::GetLocalizedString(L"IDC_MOVE_KDB") : L"Move";
        EXPECT_EQ(expected, TextAt(rows.front().structure, 0));
        EXPECT_EQ(expected, TextAt(rows.back().structure, 0));
    }
}

TEST(CfgPages, FuzzedRowsAreLabelledOrLeftAsTheyAreAndNothingOutsideIsTouched)
{
    std::mt19937 random(20261229);
    const wchar_t *const keys[] = {L"IDC_BROWSE", L"IDT_KORVEX_SERVER_PAGE", L"NO_SUCH_KEY",
                                   L"IDC_HEADERS_FIRST_DESCRIPTION", L"x"};
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    size_t labelled = 0;
    for (int i = 0; i < 3000; ++i) {
        const ULONG type = static_cast<ULONG>(below(14));
        std::vector<BYTE> structure(below(48));
        for (BYTE &b : structure) {
            b = static_cast<BYTE>(random());
        }
        if (structure.size() >= 4 && below(3)) {
            // Half of them somewhere plausible: past the smallest structure's fields, inside the value.
            const ULONG offset = static_cast<ULONG>(below(2) && structure.size() > 8 ? 8 + below(structure.size() - 8)
                                                                                       : below(structure.size() + 8));
            std::memcpy(structure.data(), &offset, sizeof offset);
            if (type == DTCT_PAGE && structure.size() >= 12) {
                const ULONG component = static_cast<ULONG>(below(structure.size() + 8));
                std::memcpy(structure.data() + 8, &component, sizeof component);
            }
        }
        std::vector<BYTE> id;
        switch (below(4)) {
        case 0: id = KeyBytes(keys[below(std::size(keys))]); break;
        case 1:
            id = KeyBytes(keys[below(std::size(keys))]);
            id.resize(below(id.size() + 1));
            break;
        case 2:
            id.resize(below(40));
            for (BYTE &b : id) {
                b = static_cast<BYTE>(random());
            }
            break;
        default: break;
        }
        HandRow row(type, structure, id);
        const std::vector<BYTE> before = row.Structure();
        const std::vector<BYTE> idBefore = row.Id();
        if (!Cfg::LocalizeDisplayRow(row.Row())) {
            EXPECT_EQ(before, row.Structure()) << i;
            EXPECT_EQ(idBefore, row.Id()) << i;
            continue;
        }
        ++labelled;
        const std::vector<BYTE> after = row.Structure();
        const ULONG offset = Field(after, 0);
        EXPECT_EQ(Field(before, 0), offset) << i;
        EXPECT_LT(offset, after.size()) << i;
        std::wstring key;
        for (size_t at = 0; at + 1 < idBefore.size() && (idBefore[at] | idBefore[at + 1]); at += 2) {
            key.push_back(static_cast<wchar_t>(idBefore[at] | (idBefore[at + 1] << 8)));
        }
        EXPECT_EQ(std::wstring(Util::GetLocalizedString(key.c_str())), TextAt(after, 0)) << i;
        EXPECT_EQ(0, std::memcmp(before.data(), after.data(), std::min<size_t>(offset, 8))) << i;
        if (type == DTCT_PAGE) {
            const ULONG component = Field(after, offsetof(DTBLPAGE, ulbLpszComponent));
            EXPECT_TRUE(component < offset || (component < after.size() &&
                                               TextAt(after, offsetof(DTBLPAGE, ulbLpszComponent)) != L"<unterminated>"))
                << i;
        }
    }
    EXPECT_GT(labelled, 50u);  // the labelling path is taken too, not only the refusals
}

TEST(CfgPages, ThePreserveRowIsMadeEditableByItsKey)
{
    Table t = Build(false, 1033);
    Cfg::LocalizeDisplayTable(t.data.Get());
    const std::vector<ReadRow> before = Rows(t.data.Get());
    const size_t preserve = 31;
    ASSERT_EQ(KeyBytes(L"IDC_PRESERVE_HEADERS"), before[preserve].id);
    for (bool editable : {true, false}) {
        SCOPED_TRACE(editable);
        EXPECT_EQ(S_OK, Cfg::SetControlEditable(t.data.Get(), L"idc_preserve_HEADERS", editable));
        const std::vector<ReadRow> after = Rows(t.data.Get());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(i == preserve ? (editable ? DT_EDITABLE : 0u) : before[i].flags, after[i].flags) << i;
        }
    }
    EXPECT_EQ(MAPI_E_NOT_FOUND, Cfg::SetControlEditable(t.data.Get(), L"IDC_NOT_THERE", true));
}

TEST(CfgPages, TheHookFindsTheSheetItsBoxAndRelabelsTheButtonsOnceAllThreeAreThere)
{
    using Cfg::ConfigSheetWatch;
    auto window = [](int n) { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x1000 + n)); };
    ConfigSheetWatch watch(L"Preserve transport headers", L"OK", L"Cancel", L"&Apply");
    const struct {
        const wchar_t *className;
        const wchar_t *title;
        DWORD exStyle;
        bool sheet, relabel, edge;
    } steps[] = {
        {L"#32770", L"Korvex Server Configuration Settings", 0, true, false, false},
        {L"#32770", L"", 0, false, false, false},  // a page: the sheet is found already
        {L"Button", L"ok", 0, false, false, false},
        {L"Button", L"CANCEL", 0, false, false, false},
        {L"Button", L"Cancel", 0, false, false, false},  // a second one is not taken
        {L"RichEdit20W", L"", 0, false, false, true},
        {L"RichEdit20W", L"", WS_EX_CLIENTEDGE, false, false, false},
        {L"Button", L"&apply", 0, false, false, false},
        {L"SysTabControl32", L"", 0, false, true, false},  // the first creation after the third button
        {L"Button", L"OK", 0, false, false, false},
        {L"Button", L"PRESERVE TRANSPORT HEADERS", 0, false, false, false},
        {L"Button", L"Preserve transport headers", 0, false, false, false},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const auto &s = steps[i];
        const ConfigSheetWatch::Step step = watch.OnCreate({window(static_cast<int>(i)), s.className, s.title, s.exStyle});
        EXPECT_EQ(s.sheet, step.sheetFound);
        EXPECT_EQ(s.relabel, step.relabel);
        EXPECT_EQ(s.edge, step.addClientEdge);
    }
    EXPECT_EQ(window(0), watch.Sheet());
    EXPECT_EQ(window(2), watch.Ok());
    EXPECT_EQ(window(3), watch.Cancel());
    EXPECT_EQ(window(7), watch.Apply());
    EXPECT_EQ(window(10), watch.PreserveHeaders());
    EXPECT_TRUE(watch.Relabelled());
    // Found, the box is not replaced by a later one of the same title; nor is the sheet.
    watch.OnCreate({window(50), L"#32770", L"Preserve transport headers", 0});
    EXPECT_EQ(window(10), watch.PreserveHeaders());
    EXPECT_EQ(window(0), watch.Sheet());
}

}  // namespace Korvex::Test::CfgPagesTest

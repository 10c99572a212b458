// The GAL container and its tables over tables of MAPI's table data: the extended display type of
// users, lists, rooms and equipment, the e-mail restricted view, the agent's provider search, the
// container's identity and the tables it wraps, and rows that do not hold what the wrapper expects.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GalTestKit.h"
#include "Mapi/Memory.h"
#include "Provider/KorvexABContTable.h"
#include "Provider/KorvexABContainer2.h"
#include "Provider/KorvexBESABHierTable.h"

namespace Korvex::Test::Gal {
namespace GalWrappersTestFile {

using Store::KorvexABContainer2;
using Store::KorvexABContTable;
using Store::KorvexBESABHierTable;

constexpr ULONG kDisplayTypeEx = 0x39050003;
constexpr ULONG kCompanyW = 0x3A16001F;

class GalWrappersTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    }
    void TearDown() override { MAPIUninitialize(); }

    // All rows of a table, each QueryRows asking for up to count rows.
    static std::vector<std::vector<SPropValue>> AllRows(IMAPITable *table, LONG count, std::vector<LPSRowSet> &keep)
    {
        std::vector<std::vector<SPropValue>> rows;
        for (;;) {
            LPSRowSet batch = nullptr;
            if (FAILED(table->QueryRows(count, 0, &batch)) || !batch) {
                break;
            }
            keep.push_back(batch);
            if (batch->cRows == 0) {
                break;
            }
            for (ULONG i = 0; i < batch->cRows; ++i) {
                rows.emplace_back(batch->aRow[i].lpProps, batch->aRow[i].lpProps + batch->aRow[i].cValues);
            }
        }
        return rows;
    }
    static void Free(std::vector<LPSRowSet> &keep)
    {
        for (LPSRowSet rows : keep) {
            FreeProws(rows);
        }
        keep.clear();
    }
    static KorvexABContTable *Wrap(IMAPITable *inner)
    {
        auto *table = new KorvexABContTable(inner, L"test table");
        table->AddRef();
        return table;
    }
};

struct TypeCase {
    const char *label;
    LONG displayType;
    std::wstring name;
    std::wstring shownName;
    ULONG exTag;  // 0: left as the table had it
    LONG ex;
};

TEST_F(GalWrappersTest, RowsCarryTheExtendedDisplayTypeAndResourcesLoseTheirSuffix)
{
    const std::vector<TypeCase> cases = {
        {"room", DT_MAILUSER, L"Board Room (Location)", L"Board Room", kDisplayTypeEx, 7},
        {"equipment", DT_MAILUSER, L"Beamer (Equipment)", L"Beamer", kDisplayTypeEx, 8},
        {"user", DT_MAILUSER, L"Kim Lee", L"Kim Lee", kDisplayTypeEx, 0x40000000},
        {"suffix in other case", DT_MAILUSER, L"Hall (location)", L"Hall (location)", kDisplayTypeEx, 0x40000000},
        {"one letter", DT_MAILUSER, L"K", L"K", kDisplayTypeEx, 0x40000000},
        {"suffix only", DT_MAILUSER, L" (Equipment)", L"", kDisplayTypeEx, 8},
        {"suffix inside", DT_MAILUSER, L"A (Location) B", L"A (Location) B", kDisplayTypeEx, 0x40000000},
        {"distribution list", DT_DISTLIST, L"Project Team", L"Project Team", kDisplayTypeEx, 1},
        {"other display type", DT_FORUM, L"Forum (Location)", L"Forum (Location)", 0, 0},
    };
    for (ULONG nameType : {PT_UNICODE, PT_STRING8}) {
        const ULONG nameTag = PROP_TAG(nameType, 0x0E1D);
        RowTable rows({PR_DISPLAY_TYPE, kDisplayTypeEx, nameTag});
        for (const TypeCase &c : cases) {
            rows.Add({Value::Long(PR_DISPLAY_TYPE, c.displayType), Value::Text(nameTag, c.name)});
        }
        KorvexABContTable *table = Wrap(rows.View());
        std::vector<LPSRowSet> keep;
        // Two at a time: every batch stands on its own first row.
        const auto got = AllRows(table, 2, keep);
        ASSERT_EQ(cases.size(), got.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const TypeCase &c = cases[i];
            SCOPED_TRACE(std::string(c.label) + (nameType == PT_UNICODE ? " unicode" : " ansi"));
            const SPropValue &ex = got[i][2];
            const SPropValue &name = got[i][3];
            if (c.exTag) {
                EXPECT_EQ(c.exTag, ex.ulPropTag);
                EXPECT_EQ(c.ex, ex.Value.l);
            } else {
                EXPECT_EQ(static_cast<ULONG>(PT_ERROR), PROP_TYPE(ex.ulPropTag));
            }
            if (nameType == PT_UNICODE) {
                EXPECT_EQ(c.shownName, name.Value.lpszW);
            } else {
                EXPECT_EQ(std::string(c.shownName.begin(), c.shownName.end()), name.Value.lpszA);
            }
        }
        Free(keep);
        table->Release();
    }
}

TEST_F(GalWrappersTest, RowsWithoutTheTrackedColumnsOrWithOtherTypesAreLeftAlone)
{
    KorvexABContTable *table = Wrap(RowTable({PR_DISPLAY_NAME_W}).View());
    // First row: type, extended type, name as bytes; second row: fewer values than the first;
    // third row: an error where the type should be.
    BYTE bytes[] = {'R', 'o', 'o', 'm'};
    SPropValue first[3] = {};
    first[0].ulPropTag = PR_DISPLAY_TYPE;
    first[0].Value.l = DT_MAILUSER;
    first[1].ulPropTag = PROP_TAG(PT_ERROR, 0x3905);
    first[2].ulPropTag = PROP_TAG(PT_BINARY, 0x0E1D);
    first[2].Value.bin = {sizeof(bytes), bytes};
    SPropValue second[1] = {};
    second[0].ulPropTag = PR_DISPLAY_TYPE;
    second[0].Value.l = DT_MAILUSER;
    SPropValue third[3] = {};
    third[0].ulPropTag = PROP_TAG(PT_ERROR, 0x3900);
    third[1].ulPropTag = PROP_TAG(PT_ERROR, 0x3905);
    third[2].ulPropTag = PROP_TAG(PT_UNICODE, 0x0E1D);
    wchar_t name[] = L"Hall (Location)";
    third[2].Value.lpszW = name;
    std::vector<BYTE> buffer(CbNewSRowSet(3));
    auto *rows = reinterpret_cast<SRowSet *>(buffer.data());
    rows->cRows = 3;
    rows->aRow[0] = {0, 3, first};
    rows->aRow[1] = {0, 1, second};
    rows->aRow[2] = {0, 3, third};

    EXPECT_EQ(S_OK, table->PostProcessRows(rows));
    EXPECT_EQ(kDisplayTypeEx, first[1].ulPropTag);  // a user, but the name is not text
    EXPECT_EQ(0x40000000, first[1].Value.l);
    EXPECT_EQ(4u, first[2].Value.bin.cb);
    EXPECT_EQ(1u, rows->aRow[1].cValues);
    EXPECT_EQ(PROP_TAG(PT_ERROR, 0x3905), third[1].ulPropTag);
    EXPECT_STREQ(L"Hall (Location)", name);
    EXPECT_EQ(S_OK, table->PostProcessRows(nullptr));
    rows->cRows = 0;
    EXPECT_EQ(S_OK, table->PostProcessRows(rows));
    table->Release();
}

TEST_F(GalWrappersTest, EmailViewHoldsTheExactMatchesWithTheCompanyUntilTheNextRestrict)
{
    RowTable rows({PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W});
    rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"Ann Lee"), Value::Text(PR_EMAIL_ADDRESS_W, L"Ann.Lee@Example.test")});
    rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"Ann Lee AU"), Value::Text(PR_EMAIL_ADDRESS_W, L"ann.lee@example.test.au")});
    rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"ann lee"), Value::Text(PR_EMAIL_ADDRESS_W, L"ANN.LEE@EXAMPLE.TEST")});
    rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"No Mail")});
    for (int i = 0; i < 150; ++i) {  // more than one batch
        rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"Other " + std::to_wstring(i)),
                  Value::Text(PR_EMAIL_ADDRESS_W, L"other" + std::to_wstring(i) + L"@example.test")});
    }
    KorvexABContTable *table = Wrap(rows.View());
    ASSERT_EQ(S_OK, table->BuildEmailRestrictedView(L"ann.lee@example.test"));
    EXPECT_TRUE(table->HasView());
    std::vector<LPSRowSet> keep;
    auto got = AllRows(table, 10, keep);
    ASSERT_EQ(2u, got.size());
    std::vector<std::wstring> names;
    for (const auto &row : got) {
        ASSERT_EQ(4u, row.size());
        EXPECT_EQ(PROP_ID(kCompanyW), PROP_ID(row[3].ulPropTag));
        names.push_back(row[1].Value.lpszW);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Ann Lee", L"ann lee"}), names);
    Free(keep);
    // The wrapped table has its own columns back.
    LPSPropTagArray columns = nullptr;
    EXPECT_EQ(S_OK, table->Restrict(nullptr, 0));
    EXPECT_FALSE(table->HasView());
    ASSERT_EQ(S_OK, table->QueryColumns(0, &columns));
    EXPECT_EQ(3u, columns->cValues);
    MAPIFreeBuffer(columns);
    table->Release();
}

TEST_F(GalWrappersTest, EmailViewNeedsAnEmailColumn)
{
    RowTable rows({PR_DISPLAY_NAME_W});
    rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"Ann Lee")});
    KorvexABContTable *table = Wrap(rows.View());
    EXPECT_EQ(MAPI_E_NOT_FOUND, table->BuildEmailRestrictedView(L"ann@example.test"));
    EXPECT_FALSE(table->HasView());
    LPSPropTagArray columns = nullptr;
    ASSERT_EQ(S_OK, table->QueryColumns(0, &columns));
    EXPECT_EQ(2u, columns->cValues);
    MAPIFreeBuffer(columns);
    table->Release();
}

// Restrictions over two property restrictions of the given tags (and a third when asked).
struct AndRestriction {
    SPropValue values[3]{};
    SRestriction parts[3]{};
    SRestriction whole{};
    AndRestriction(std::vector<ULONG> tags, ULONG rt = RES_PROPERTY)
    {
        for (size_t i = 0; i < tags.size(); ++i) {
            values[i].ulPropTag = tags[i];
            parts[i].rt = rt;
            parts[i].res.resProperty.relop = RELOP_EQ;
            parts[i].res.resProperty.ulPropTag = tags[i];
            parts[i].res.resProperty.lpProp = &values[i];
        }
        whole.rt = RES_AND;
        whole.res.resAnd.cRes = static_cast<ULONG>(tags.size());
        whole.res.resAnd.lpRes = parts;
    }
};

TEST_F(GalWrappersTest, ProviderSearchIsExactlyTwoPropertyRestrictionsLedByTheProviderId)
{
    struct Case {
        const char *label;
        AndRestriction restriction;
        bool search;
    } cases[] = {
        {"provider, type", AndRestriction({PR_AB_PROVIDER_ID, PR_DISPLAY_TYPE}), true},
        {"type, provider", AndRestriction({PR_DISPLAY_TYPE, PR_AB_PROVIDER_ID}), false},
        {"three", AndRestriction({PR_AB_PROVIDER_ID, PR_DISPLAY_TYPE, PR_DISPLAY_NAME_W}), false},
        {"not properties", AndRestriction({PR_AB_PROVIDER_ID, PR_DISPLAY_TYPE}, RES_EXIST), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.search, KorvexBESABHierTable::IsProviderSearch(&c.restriction.whole));
    }
    EXPECT_FALSE(KorvexBESABHierTable::IsProviderSearch(nullptr));
    SRestriction single = AndRestriction({PR_AB_PROVIDER_ID}).parts[0];
    EXPECT_FALSE(KorvexBESABHierTable::IsProviderSearch(&single));
}

TEST_F(GalWrappersTest, HierarchyProviderSearchFindsTheGalContainer)
{
    RowTable rows({PR_DISPLAY_NAME_W, PR_DISPLAY_TYPE});
    rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"Contacts"), Value::Long(PR_DISPLAY_TYPE, DT_NOT_SPECIFIC)});
    rows.Add({Value::Text(PR_DISPLAY_NAME_W, L"Global Address List"), Value::Long(PR_DISPLAY_TYPE, DT_NOT_SPECIFIC)});
    auto *table = new KorvexBESABHierTable(rows.View(), L"hierarchy");
    table->AddRef();
    AndRestriction search({PR_AB_PROVIDER_ID, PR_DISPLAY_TYPE});
    ASSERT_EQ(S_OK, table->Restrict(&search.whole, 0));
    std::vector<LPSRowSet> keep;
    auto got = AllRows(table, 10, keep);
    ASSERT_EQ(1u, got.size());
    EXPECT_STREQ(L"Global Address List", got[0][1].Value.lpszW);
    Free(keep);
    // Provider id second: passed on as it is, and nothing has that id.
    AndRestriction other({PR_DISPLAY_TYPE, PR_AB_PROVIDER_ID});
    ASSERT_EQ(S_OK, table->Restrict(&other.whole, 0));
    EXPECT_EQ(0u, AllRows(table, 10, keep).size());
    Free(keep);
    table->Release();
}

TEST_F(GalWrappersTest, ContainerNamesItselfAndWrapsItsContentsTableOnly)
{
    RowTable contents({PR_DISPLAY_TYPE, kDisplayTypeEx, PR_NORMALIZED_SUBJECT_W});
    contents.Add({Value::Long(PR_DISPLAY_TYPE, DT_MAILUSER), Value::Text(PR_NORMALIZED_SUBJECT_W, L"Desk (Location)")});
    RowTable hierarchy({PR_DISPLAY_NAME_W});
    ContainerStub gal({Value::Text(PR_DISPLAY_NAME_W, L"Global Address List")}, &contents, &hierarchy);
    ContainerStub root({}, &contents);
    gal.AddRef();
    root.AddRef();
    auto *galWrapper = new KorvexABContainer2(&gal);
    auto *rootWrapper = new KorvexABContainer2(&root);
    galWrapper->AddRef();
    rootWrapper->AddRef();
    EXPECT_NE(std::wstring::npos, galWrapper->Identity().find(L"ABCont 'Global Address List'"));
    EXPECT_NE(std::wstring::npos, rootWrapper->Identity().find(L"ABCont 'ROOT'"));

    IMAPITable *table = nullptr;
    ASSERT_EQ(S_OK, galWrapper->GetContentsTable(0, &table));
    EXPECT_NE(nullptr, dynamic_cast<KorvexABContTable *>(table));
    std::vector<LPSRowSet> keep;
    auto got = AllRows(table, 10, keep);
    ASSERT_EQ(1u, got.size());
    EXPECT_STREQ(L"Desk", got[0][3].Value.lpszW);
    EXPECT_EQ(7, got[0][2].Value.l);
    Free(keep);
    table->Release();
    // Outside the BES edition the hierarchy table is the inner one, rows unchanged.
    ASSERT_EQ(S_OK, galWrapper->GetHierarchyTable(0, &table));
    EXPECT_EQ(nullptr, dynamic_cast<KorvexBESABHierTable *>(table));
    table->Release();

    // Outside the BES edition GetProps is the inner answer.
    SizedSPropTagArray(2, tags) = {2, {PR_DISPLAY_TYPE, PR_CONTAINER_FLAGS}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, rootWrapper->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values));
    EXPECT_EQ(static_cast<ULONG>(PT_ERROR), PROP_TYPE(values[0].ulPropTag));
    MAPIFreeBuffer(values);

    gal.contentsResult = MAPI_E_NO_ACCESS;
    table = reinterpret_cast<IMAPITable *>(1);
    EXPECT_EQ(MAPI_E_NO_ACCESS, galWrapper->GetContentsTable(0, &table));
    EXPECT_EQ(nullptr, table);

    EXPECT_EQ(0u, galWrapper->Release());
    EXPECT_EQ(0u, rootWrapper->Release());
    EXPECT_EQ(1u, gal.References());
    EXPECT_EQ(1u, root.References());
}

}  // namespace GalWrappersTestFile
}  // namespace Korvex::Test::Gal

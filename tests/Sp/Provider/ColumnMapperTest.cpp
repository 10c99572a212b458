// The column mapper over the named-property table of a store of the personal-folders stand-in:
// the five rewrites and their restoring in tag arrays, values, sort orders, row sets and
// restrictions, one map per table, and what it does before it has a map or with bad input.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <memory>
#include <vector>

#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "PstFixture.h"
#include "Provider/ColumnMapper.h"

namespace Korvex::Test {
namespace ColumnMapperTestFile {

using KvxPstTest::ComPtr;
using Mapi::NamedProps;
using Store::ColumnMapper;

constexpr ULONG kSourceKey = PROP_TAG(PT_BINARY, 0x65E0);
constexpr ULONG kLongTermEid = PROP_TAG(PT_BINARY, 0x6670);
constexpr ULONG kFavourites = PROP_TAG(PT_BINARY, 0x6630);
constexpr ULONG kCodePage = PROP_TAG(PT_LONG, 0x3FFD);
constexpr ULONG kInternetCpid = PROP_TAG(PT_LONG, 0x3FDE);

struct Tags {
    std::vector<ULONG> raw;
    explicit Tags(std::initializer_list<ULONG> tags) : raw(tags.size() + 1)
    {
        raw[0] = static_cast<ULONG>(tags.size());
        std::copy(tags.begin(), tags.end(), raw.begin() + 1);
    }
    SPropTagArray *Get() { return reinterpret_cast<SPropTagArray *>(raw.data()); }
    ULONG operator[](size_t i) const { return raw[i + 1]; }
};

class ColumnMapperTest : public KvxPstTest::PstTest {
protected:
    void SetUp() override
    {
        PstTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        Open();
        ASSERT_EQ(S_OK, m_logon.hr);
        Mapi::NamedPropsManager::Cleanup();
        Mapi::NamedPropsManager::SetNamedProps(m_logon.store.Get());
        m_names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_logon.store.Get());
        ASSERT_NE(nullptr, m_names);
        ASSERT_EQ(S_OK, m_mapper.InitColumnMapper(m_names));
        m_modTime = NAMED_PROP(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME, m_names);
        m_favourites = NAMED_PROP(NamedProps::PR_KORVEX_FAVORITES_FOLDER_ENTRYID, PT_BINARY, m_names);
    }

    ULONG ModTimeId() const { return PROP_ID(m_modTime); }

    NamedProps *m_names = nullptr;
    ColumnMapper m_mapper;
    ULONG m_modTime = 0;
    ULONG m_favourites = 0;
};

TEST(ColumnMapperUnbound, EveryOperationAnswersNotInitializedAndChangesNothing)
{
    ColumnMapper mapper;
    mapper.InitColumnMapper(nullptr);  // "No named props": stays unbound
    ASSERT_FALSE(mapper.IsInitialized());
    Tags tags{kSourceKey, PR_LAST_MODIFICATION_TIME};
    ColumnMapper::MappingList list;
    ColumnMapper::MappingList *out = nullptr;
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{kSourceKey, TABLE_SORT_ASCEND}}};
    SRestriction res{};
    res.rt = RES_EXIST;
    res.res.resExist.ulPropTag = kSourceKey;
    SRowSet rows{};
    const HRESULT results[] = {
        mapper.MapColumns(tags.Get(), &out),
        mapper.UnmapColumns(tags.Get(), &list),
        mapper.UnmapProps(tags.Get(), 0, nullptr, &list),
        mapper.MapSortOrder(reinterpret_cast<SSortOrderSet *>(&sort), &out),
        mapper.UnmapSortOrder(reinterpret_cast<SSortOrderSet *>(&sort), &list),
        mapper.UnmapRowSet(&rows, &list),
        mapper.MapTableColumns(nullptr, &out),
        mapper.MapRestriction(&res, &out),
    };
    for (HRESULT hr : results) {
        EXPECT_EQ(static_cast<HRESULT>(0x80040605), hr);
    }
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(kSourceKey, tags[0]);
    EXPECT_EQ(kSourceKey, sort.aSort[0].ulPropTag);
    EXPECT_EQ(kSourceKey, res.res.resExist.ulPropTag);
}

TEST_F(ColumnMapperTest, MapColumnsRewritesTheFivePairsKeepingTheCallersTypesAndUnmapRestores)
{
    Tags tags{PR_SUBJECT_W, PR_LAST_MODIFICATION_TIME,  kSourceKey, kLongTermEid, kFavourites,
              kCodePage,    PROP_TAG(PT_ERROR, 0x65E0), kSourceKey};
    const Tags original = tags;
    ColumnMapper::MappingList *raw = nullptr;
    ASSERT_EQ(S_OK, m_mapper.MapColumns(tags.Get(), &raw));
    std::unique_ptr<ColumnMapper::MappingList> list(raw);
    EXPECT_EQ(PR_SUBJECT_W, tags[0]);
    EXPECT_EQ(PROP_TAG(PT_SYSTIME, ModTimeId()), tags[1]);
    EXPECT_EQ(PR_ENTRYID, tags[2]);
    EXPECT_EQ(PR_ENTRYID, tags[3]);
    EXPECT_EQ(m_favourites, tags[4]);
    EXPECT_EQ(kInternetCpid, tags[5]);
    EXPECT_EQ(PROP_TAG(PT_ERROR, PROP_ID(PR_ENTRYID)), tags[6]) << "the type stays the caller's";
    EXPECT_EQ(PR_ENTRYID, tags[7]) << "a repeated tag is rewritten each time";
    ASSERT_EQ(7u, list->size());
    EXPECT_EQ(1u, (*list)[0].first);
    EXPECT_EQ(PR_LAST_MODIFICATION_TIME, (*list)[0].second);
    EXPECT_EQ(7u, list->back().first);

    ASSERT_EQ(S_OK, m_mapper.UnmapColumns(tags.Get(), list.get()));
    EXPECT_EQ(original.raw, tags.raw);
}

TEST_F(ColumnMapperTest, MapColumnsWithoutOutPointerAndNullArguments)
{
    Tags tags{kSourceKey};
    EXPECT_EQ(S_OK, m_mapper.MapColumns(tags.Get(), nullptr));
    EXPECT_EQ(PR_ENTRYID, tags[0]);
    ColumnMapper::MappingList *out = nullptr;
    ColumnMapper::MappingList list;
    SRowSet rows{};
    EXPECT_EQ(E_INVALIDARG, m_mapper.MapColumns(nullptr, &out));
    EXPECT_EQ(E_INVALIDARG, m_mapper.UnmapColumns(tags.Get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, m_mapper.UnmapProps(tags.Get(), 0, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, m_mapper.MapSortOrder(nullptr, &out));
    EXPECT_EQ(E_INVALIDARG, m_mapper.UnmapSortOrder(nullptr, &list));
    EXPECT_EQ(E_INVALIDARG, m_mapper.MapTableColumns(nullptr, &out));
    EXPECT_EQ(E_INVALIDARG, m_mapper.MapRestriction(nullptr, &out));
    EXPECT_EQ(S_OK, m_mapper.UnmapRowSet(nullptr, &list));
    EXPECT_EQ(S_OK, m_mapper.UnmapRowSet(&rows, nullptr));
    EXPECT_EQ(S_OK, m_mapper.UnmapRowSet(&rows, &list));
    EXPECT_EQ(nullptr, out);
}

TEST_F(ColumnMapperTest, UnmapPropsRestoresValuesErrorsKeepTheErrorTypeAndPositionsBeyondAreSkipped)
{
    Tags tags{kSourceKey, kCodePage};
    ColumnMapper::MappingList list = {{0, kSourceKey}, {1, kCodePage}, {5, kSourceKey}, {~ULONG_PTR(0), kCodePage}};
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_ENTRYID;
    values[1].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(kInternetCpid));
    values[1].Value.err = MAPI_E_NOT_FOUND;
    ASSERT_EQ(S_OK, m_mapper.UnmapProps(tags.Get(), 2, values, &list));
    EXPECT_EQ(kSourceKey, values[0].ulPropTag);
    EXPECT_EQ(0x3FFD000Au, values[1].ulPropTag);
    EXPECT_EQ(MAPI_E_NOT_FOUND, values[1].Value.err);
    EXPECT_EQ(S_OK, m_mapper.UnmapProps(nullptr, 2, nullptr, &list));
}

TEST_F(ColumnMapperTest, SortOrdersAreMappedAndAShorterSetIsLeftAloneBeyondItsEnd)
{
    SizedSSortOrderSet(3, sort) = {3,
                                   1,
                                   1,
                                   {{PR_LAST_MODIFICATION_TIME, TABLE_SORT_DESCEND},
                                    {PR_SUBJECT_W, TABLE_SORT_ASCEND},
                                    {kCodePage, TABLE_SORT_ASCEND}}};
    auto *set = reinterpret_cast<SSortOrderSet *>(&sort);
    ColumnMapper::MappingList *raw = nullptr;
    ASSERT_EQ(S_OK, m_mapper.MapSortOrder(set, &raw));
    std::unique_ptr<ColumnMapper::MappingList> list(raw);
    EXPECT_EQ(PROP_TAG(PT_SYSTIME, ModTimeId()), sort.aSort[0].ulPropTag);
    EXPECT_EQ(PR_SUBJECT_W, sort.aSort[1].ulPropTag);
    EXPECT_EQ(kInternetCpid, sort.aSort[2].ulPropTag);
    EXPECT_EQ(static_cast<ULONG>(TABLE_SORT_DESCEND), sort.aSort[0].ulOrder);
    EXPECT_EQ(E_INVALIDARG, m_mapper.MapSortOrder(set, nullptr));

    SizedSSortOrderSet(1, shorter) = {1, 0, 0, {{PROP_TAG(PT_SYSTIME, ModTimeId()), TABLE_SORT_ASCEND}}};
    ASSERT_EQ(S_OK, m_mapper.UnmapSortOrder(reinterpret_cast<SSortOrderSet *>(&shorter), list.get()));
    EXPECT_EQ(PR_LAST_MODIFICATION_TIME, shorter.aSort[0].ulPropTag);
    ASSERT_EQ(S_OK, m_mapper.UnmapSortOrder(set, list.get()));
    EXPECT_EQ(kCodePage, sort.aSort[2].ulPropTag);
}

TEST_F(ColumnMapperTest, UnmapRowSetLeavesAShortRowsMissingPositionAlone)
{
    SPropValue full[2] = {}, shortRow[1] = {};
    full[0].ulPropTag = PR_SUBJECT_W;
    full[1].ulPropTag = kInternetCpid;
    shortRow[0].ulPropTag = PR_SUBJECT_W;
    SizedSRowSet(3, rows) = {3, {{0, 2, full}, {0, 1, shortRow}, {0, 4, nullptr}}};
    ColumnMapper::MappingList list = {{1, kCodePage}};
    ASSERT_EQ(S_OK, m_mapper.UnmapRowSet(reinterpret_cast<SRowSet *>(&rows), &list));
    EXPECT_EQ(kCodePage, full[1].ulPropTag);
    EXPECT_EQ(PR_SUBJECT_W, shortRow[0].ulPropTag);
}

TEST_F(ColumnMapperTest, MapRestrictionRewritesEachTypesTagsAndWalksNoFurtherThanTheTable)
{
    // RES_AND ( RES_NOT ( last-modified < value ), source key exists, compare, bitmask, size,
    // content, sub-restriction, comment (its sub-restriction untouched) ).
    SPropValue time{};
    time.ulPropTag = PR_LAST_MODIFICATION_TIME;
    SRestriction property{};
    property.rt = RES_PROPERTY;
    property.res.resProperty = {RELOP_LT, PR_LAST_MODIFICATION_TIME, &time};
    SRestriction notRes{};
    notRes.rt = RES_NOT;
    notRes.res.resNot.lpRes = &property;
    SRestriction inner[8] = {};
    inner[0] = notRes;
    inner[1].rt = RES_EXIST;
    inner[1].res.resExist.ulPropTag = kSourceKey;
    inner[2].rt = RES_COMPAREPROPS;
    inner[2].res.resCompareProps = {RELOP_EQ, kLongTermEid, PR_SUBJECT_W};
    inner[3].rt = RES_BITMASK;
    inner[3].res.resBitMask = {BMR_EQZ, kCodePage, 1};
    inner[4].rt = RES_SIZE;
    inner[4].res.resSize = {RELOP_GT, kFavourites, 4};
    SPropValue text{};
    text.ulPropTag = kSourceKey;
    inner[5].rt = RES_CONTENT;
    inner[5].res.resContent = {FL_SUBSTRING, kSourceKey, &text};
    SRestriction existing{};
    existing.rt = RES_EXIST;
    existing.res.resExist.ulPropTag = kCodePage;
    inner[6].rt = RES_SUBRESTRICTION;
    inner[6].res.resSub = {PR_MESSAGE_RECIPIENTS, &existing};
    SRestriction commented{};
    commented.rt = RES_EXIST;
    commented.res.resExist.ulPropTag = kSourceKey;
    inner[7].rt = RES_COMMENT;
    inner[7].res.resComment = {0, &commented, nullptr};
    SRestriction root{};
    root.rt = RES_AND;
    root.res.resAnd = {8, inner};

    ColumnMapper::MappingList *raw = nullptr;
    ASSERT_EQ(S_OK, m_mapper.MapRestriction(&root, &raw));
    std::unique_ptr<ColumnMapper::MappingList> list(raw);
    const ULONG modTime = PROP_TAG(PT_SYSTIME, ModTimeId());
    EXPECT_EQ(modTime, property.res.resProperty.ulPropTag);
    EXPECT_EQ(modTime, time.ulPropTag) << "the value's tag too";
    EXPECT_EQ(PR_ENTRYID, inner[1].res.resExist.ulPropTag);
    EXPECT_EQ(PR_ENTRYID, inner[2].res.resCompareProps.ulPropTag1);
    EXPECT_EQ(PR_SUBJECT_W, inner[2].res.resCompareProps.ulPropTag2);
    EXPECT_EQ(kInternetCpid, inner[3].res.resBitMask.ulPropTag);
    EXPECT_EQ(m_favourites & 0xFFFF0000u, inner[4].res.resSize.ulPropTag & 0xFFFF0000u);
    EXPECT_EQ(PR_ENTRYID, inner[5].res.resContent.ulPropTag);
    EXPECT_EQ(PR_ENTRYID, text.ulPropTag);
    EXPECT_EQ(kInternetCpid, existing.res.resExist.ulPropTag);
    EXPECT_EQ(kSourceKey, commented.res.resExist.ulPropTag) << "nothing below RES_COMMENT is walked";
    ASSERT_EQ(9u, list->size());
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(&time.ulPropTag), (*list)[0].first) << "value first, then the tag";
    EXPECT_EQ(PR_LAST_MODIFICATION_TIME, (*list)[0].second);
}

TEST_F(ColumnMapperTest, ARestrictionNestedTenThousandDeepIsTooComplexAndLeftAsItWas)
{
    std::vector<SRestriction> chain(10000);
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        chain[i].rt = (i % 2) ? RES_NOT : RES_AND;
        if (chain[i].rt == RES_AND) {
            chain[i].res.resAnd = {1, &chain[i + 1]};
        } else {
            chain[i].res.resNot.lpRes = &chain[i + 1];
        }
    }
    chain.back().rt = RES_EXIST;
    chain.back().res.resExist.ulPropTag = kSourceKey;
    ColumnMapper::MappingList *out = nullptr;
    EXPECT_EQ(MAPI_E_TOO_COMPLEX, m_mapper.MapRestriction(&chain[0], &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(kSourceKey, chain.back().res.resExist.ulPropTag);

    // At the limit it is still mapped.
    SRestriction &atLimit = chain[chain.size() - ColumnMapper::kMaxRestrictionDepth];
    EXPECT_EQ(S_OK, m_mapper.MapRestriction(&atLimit, nullptr));
    EXPECT_EQ(PR_ENTRYID, chain.back().res.resExist.ulPropTag);
}

TEST_F(ColumnMapperTest, TableColumnsOfCodePageComeBackUnderTheRequestedTagOrAsItsError)
{
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMessage> withCpid = SavedMessage(ipm.Get(), L"with");
    SPropValue cpid{};
    cpid.ulPropTag = kInternetCpid;
    cpid.Value.l = 65001;
    Set(withCpid.Get(), cpid);
    ASSERT_EQ(S_OK, withCpid->SaveChanges(KEEP_OPEN_READWRITE));
    SavedMessage(ipm.Get(), L"without");

    ComPtr<IMAPITable> table = Contents(ipm.Get());
    Tags columns{PR_SUBJECT_W, kCodePage};
    ASSERT_EQ(S_OK, table->SetColumns(columns.Get(), 0));
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{PR_SUBJECT_W, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(S_OK, table->SortTable(reinterpret_cast<SSortOrderSet *>(&sort), 0));
    ColumnMapper::MappingList *raw = nullptr;
    ASSERT_EQ(S_OK, m_mapper.MapTableColumns(table.Get(), &raw));
    std::unique_ptr<ColumnMapper::MappingList> list(raw);
    ASSERT_TRUE(list);
    ColumnMapper::MappingList *again = list.get();
    EXPECT_EQ(S_OK, m_mapper.MapTableColumns(table.Get(), &again));
    EXPECT_EQ(list.get(), again) << "mapped once";

    SRowSet *rows = nullptr;
    ASSERT_EQ(S_OK, table->QueryRows(10, 0, &rows));
    ASSERT_EQ(2u, rows->cRows);
    ASSERT_EQ(S_OK, m_mapper.UnmapRowSet(rows, list.get()));
    EXPECT_EQ(kCodePage, rows->aRow[0].lpProps[1].ulPropTag);  // "with"
    EXPECT_EQ(65001, rows->aRow[0].lpProps[1].Value.l);
    EXPECT_EQ(0x3FFD000Au, rows->aRow[1].lpProps[1].ulPropTag);  // "without"
    FreeProws(rows);
}

TEST_F(ColumnMapperTest, EachNamedPropertyTableHasItsOwnMap)
{
    // A second store that registered a name of its own first gets other ids for the product's names.
    KvxPstTest::Logon second = KvxPstTest::Provider::Open(m_dir / L"second.kdb");
    ASSERT_EQ(S_OK, second.hr);
    GUID set = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
    MAPINAMEID name{&set, MNID_ID, {0x1234}};
    LPMAPINAMEID names[] = {&name};
    SPropTagArray *ids = nullptr;
    ASSERT_EQ(S_OK, second.store->GetIDsFromNames(1, names, MAPI_CREATE, &ids));
    MAPIFreeBuffer(ids);
    Mapi::NamedPropsManager::SetNamedProps(second.store.Get());
    NamedProps *secondNames = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(second.store.Get());
    ASSERT_NE(nullptr, secondNames);
    const ULONG secondModTime = NAMED_PROP(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME, secondNames);
    ASSERT_NE(PROP_ID(secondModTime), ModTimeId());

    ColumnMapper other;
    ASSERT_EQ(S_OK, other.InitColumnMapper(secondNames));
    EXPECT_EQ(PROP_ID(secondModTime), other.MappedId(PROP_ID(PR_LAST_MODIFICATION_TIME)));
    EXPECT_EQ(ModTimeId(), m_mapper.MappedId(PROP_ID(PR_LAST_MODIFICATION_TIME)));
    ColumnMapper first;
    ASSERT_EQ(S_OK, first.InitColumnMapper(m_names));
    EXPECT_EQ(ModTimeId(), first.MappedId(PROP_ID(PR_LAST_MODIFICATION_TIME)));
}

}  // namespace ColumnMapperTestFile
}  // namespace Korvex::Test

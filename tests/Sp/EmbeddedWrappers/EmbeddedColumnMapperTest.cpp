// The embedded-store column mapper on its own: entry ids and lists rewritten to a key, the value
// rules by object kind, rows by their mapping list, and a bounded fuzz over random values and lists.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>
#include <mapix.h>

#include <cstring>
#include <vector>

#include "EmbeddedWrappers/EmbeddedColumnMapper.h"
#include "Mapi/Memory.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace EmbeddedColumnMapperTestFile {

using Store::EmbeddedColumnMapper;

const MAPIUID kKey = {{0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xE0}};
constexpr ULONG kRootNode = 0x00008022;

std::vector<BYTE> InnerId(BYTE seed, ULONG node)
{
    std::vector<BYTE> id(24, 0);
    for (int i = 4; i < 20; ++i) {
        id[i] = static_cast<BYTE>(seed + i);
    }
    std::memcpy(id.data() + 20, &node, 4);
    return id;
}

class MapperTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    }
    static void TearDownTestSuite() { MAPIUninitialize(); }

    MapperTest()
    {
        for (int i = 0; i < 68; ++i) {
            m_storeEid[i] = static_cast<BYTE>(0x40 + i);
        }
    }
    EmbeddedColumnMapper Mapper() const { return EmbeddedColumnMapper(kRootNode, m_storeEid, kKey); }

    // One binary value in its own MAPI buffer (the base for AllocateMore).
    SPropValue *Binary(ULONG tag, const std::vector<BYTE> &bytes)
    {
        void *buffer = nullptr;
        MAPIAllocateBuffer(sizeof(SPropValue), &buffer);
        auto *value = static_cast<SPropValue *>(buffer);
        void *data = nullptr;
        MAPIAllocateMore(static_cast<ULONG>(bytes.size() ? bytes.size() : 1), value, &data);
        std::memcpy(data, bytes.data(), bytes.size());
        value->ulPropTag = tag;
        value->Value.bin = {static_cast<ULONG>(bytes.size()), static_cast<BYTE *>(data)};
        m_owned.push_back(value);
        return value;
    }
    ~MapperTest() override
    {
        for (void *p : m_owned) {
            MAPIFreeBuffer(p);
        }
    }
    static std::vector<BYTE> Bytes(const SPropValue &v) { return {v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb}; }

    BYTE m_storeEid[68];
    std::vector<void *> m_owned;
};

TEST_F(MapperTest, EntryIdsOfOtherLengthsAreRefused)
{
    for (ULONG cb : {0u, 23u, 25u, 68u}) {
        std::vector<BYTE> id(cb ? cb : 1, 7);
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, EmbeddedColumnMapper::MapEntryId(kKey, cb, id.data())) << cb;
        ULONG outCb = 99;
        LPENTRYID out = reinterpret_cast<LPENTRYID>(1);
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, EmbeddedColumnMapper::MapEntryId(kKey, cb, id.data(), &outCb, &out)) << cb;
        EXPECT_EQ(0u, outCb);
        EXPECT_EQ(nullptr, out);
    }
    std::vector<BYTE> id = InnerId(1, 77);
    ULONG outCb = 0;
    LPENTRYID out = nullptr;
    ASSERT_EQ(S_OK, EmbeddedColumnMapper::MapEntryId(kKey, 24, id.data(), &outCb, &out));
    ASSERT_EQ(24u, outCb);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<BYTE *>(out) + 4, &kKey, 16));
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<BYTE *>(out) + 20, id.data() + 20, 4));
    MAPIFreeBuffer(out);
    ASSERT_EQ(S_OK, EmbeddedColumnMapper::MapEntryId(kKey, 24, id.data()));
    EXPECT_EQ(0, std::memcmp(id.data() + 4, &kKey, 16));
}

TEST_F(MapperTest, EntryIdListKeepsEmptyEntriesAndRefusesOtherLengths)
{
    std::vector<BYTE> a = InnerId(1, 5), b = InnerId(2, 6), bad(25, 3);
    SBinary bins[3] = {{0, nullptr}, {24, a.data()}, {24, b.data()}};
    ENTRYLIST list = {3, bins};
    LPENTRYLIST out = nullptr;
    ASSERT_EQ(S_OK, EmbeddedColumnMapper::MapEntryIdList(kKey, &list, &out));
    ASSERT_EQ(3u, out->cValues);
    EXPECT_EQ(0u, out->lpbin[0].cb);
    EXPECT_EQ(nullptr, out->lpbin[0].lpb);
    for (int i = 1; i < 3; ++i) {
        ASSERT_EQ(24u, out->lpbin[i].cb);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(out->lpbin[i].lpb) % 16) << "each id on a 16-byte boundary";
        EXPECT_EQ(0, std::memcmp(out->lpbin[i].lpb + 4, &kKey, 16));
        EXPECT_EQ(0, std::memcmp(out->lpbin[i].lpb + 20, bins[i].lpb + 20, 4));
    }
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(out->lpbin) % 16);
    MAPIFreeBuffer(out);

    SBinary mixed[2] = {{24, a.data()}, {25, bad.data()}};
    ENTRYLIST badList = {2, mixed};
    out = reinterpret_cast<LPENTRYLIST>(1);
    EXPECT_EQ(static_cast<HRESULT>(0x80040107), EmbeddedColumnMapper::MapEntryIdList(kKey, &badList, &out));
    EXPECT_EQ(nullptr, out);

    // A count whose buffer would not fit in 32 bits.
    ENTRYLIST huge = {0x05555556u, bins};
    EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, EmbeddedColumnMapper::MapEntryIdList(kKey, &huge, &out));
    ENTRYLIST empty = {0, nullptr};
    ASSERT_EQ(S_OK, EmbeddedColumnMapper::MapEntryIdList(kKey, &empty, &out));
    EXPECT_EQ(0u, out->cValues);
    MAPIFreeBuffer(out);
}

TEST_F(MapperTest, ValueRulesByObjectKind)
{
    EmbeddedColumnMapper mapper = Mapper();
    std::vector<BYTE> id = InnerId(9, 0x1234);
    struct Case {
        const char *what;
        LONG kind;
        ULONG tag;
    };
    // Entry ids of everything but the store get the key; the root folder's parent is itself.
    for (Case c : {Case{"folder id", EmbeddedColumnMapper::KindFolder, PR_ENTRYID},
                   Case{"row parent", EmbeddedColumnMapper::KindTableRow, PR_PARENT_ENTRYID},
                   Case{"message long-term", EmbeddedColumnMapper::KindMessage, PROP_TAG(PT_BINARY, 0x6670)}}) {
        SPropValue *v = Binary(c.tag, id);
        ASSERT_EQ(S_OK, mapper.ApplyMap(c.kind, *v, v)) << c.what;
        EXPECT_EQ(0, std::memcmp(v->Value.bin.lpb + 4, &kKey, 16)) << c.what;
        EXPECT_EQ(0, std::memcmp(v->Value.bin.lpb + 20, id.data() + 20, 4)) << c.what;
    }
    SPropValue *parent = Binary(PR_PARENT_ENTRYID, id);
    ASSERT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindRootFolder, *parent, parent));
    ULONG node = 0;
    std::memcpy(&node, parent->Value.bin.lpb + 20, 4);
    EXPECT_EQ(kRootNode, node);

    // The store's other entry ids are not found; its own is the wrapped store entry id.
    SPropValue *storeParent = Binary(PR_PARENT_ENTRYID, id);
    ASSERT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindStore, *storeParent, storeParent));
    EXPECT_EQ(PROP_TAG(PT_ERROR, PROP_ID(PR_PARENT_ENTRYID)), storeParent->ulPropTag);
    EXPECT_EQ(MAPI_E_NOT_FOUND, storeParent->Value.err);
    SPropValue *storeId = Binary(PR_ENTRYID, id);
    ASSERT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindStore, *storeId, storeId));
    std::vector<BYTE> wrapped = Bytes(*storeId);
    ASSERT_GT(wrapped.size(), 68u);
    EXPECT_TRUE(std::equal(m_storeEid, m_storeEid + 68, wrapped.end() - 68)) << "the 68 bytes end the wrapped id";
    EXPECT_NE(std::string(wrapped.begin(), wrapped.end()).find("KVXSTORE.DLL"), std::string::npos);

    // Keys, provider and types.
    std::vector<BYTE> sixteen(16, 0x11);
    SPropValue *record = Binary(PR_RECORD_KEY, std::vector<BYTE>(8, 1));
    ASSERT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindStore, *record, record));
    EXPECT_EQ(std::vector<BYTE>(kKey.ab, kKey.ab + 16), Bytes(*record));
    SPropValue *messageRecord = Binary(PR_RECORD_KEY, std::vector<BYTE>(8, 1));
    ASSERT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindMessage, *messageRecord, messageRecord));
    EXPECT_EQ(std::vector<BYTE>(8, 1), Bytes(*messageRecord));
    SPropValue *provider = Binary(PR_MDB_PROVIDER, sixteen);
    ASSERT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindFolder, *provider, provider));
    EXPECT_EQ(0, std::memcmp(provider->Value.bin.lpb, &EmbeddedColumnMapper::kEmbeddedProvider, 16));
    SPropValue *signature = Binary(PR_MAPPING_SIGNATURE, sixteen);
    ASSERT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindMessage, *signature, signature));
    EXPECT_EQ(std::vector<BYTE>(kKey.ab, kKey.ab + 16), Bytes(*signature));
    SPropValue types[3] = {};
    types[0].ulPropTag = PR_OBJECT_TYPE;
    types[0].Value.l = MAPI_FOLDER;
    types[1].ulPropTag = PR_FOLDER_TYPE;
    types[1].Value.l = FOLDER_GENERIC;
    types[2] = types[1];
    EXPECT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindStore, types[0], types));
    EXPECT_EQ(static_cast<LONG>(MAPI_STORE), types[0].Value.l);
    EXPECT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindRootFolder, types[1], types));
    EXPECT_EQ(static_cast<LONG>(FOLDER_ROOT), types[1].Value.l);
    EXPECT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindFolder, types[2], types));
    EXPECT_EQ(static_cast<LONG>(FOLDER_GENERIC), types[2].Value.l);

    // A PT_ERROR value and an unmapped property stay as they are.
    SPropValue error{PROP_TAG(PT_ERROR, PROP_ID(PR_ENTRYID)), 0, {}};
    error.Value.err = MAPI_E_NOT_FOUND;
    EXPECT_EQ(S_OK, mapper.ApplyMap(EmbeddedColumnMapper::KindMessage, error, &error));
    EXPECT_EQ(MAPI_E_NOT_FOUND, error.Value.err);
}

TEST_F(MapperTest, WrongLengthsFailWithTheirCodes)
{
    EmbeddedColumnMapper mapper = Mapper();
    struct Case {
        ULONG tag;
        ULONG cb;
        LONG kind;
        HRESULT hr;
    } cases[] = {
        {PR_MDB_PROVIDER, 15, EmbeddedColumnMapper::KindFolder, MAPI_E_INVALID_ENTRYID},
        {PR_STORE_RECORD_KEY, 8, EmbeddedColumnMapper::KindMessage, MAPI_E_INVALID_ENTRYID},
        {PR_ENTRYID, 23, EmbeddedColumnMapper::KindMessage, MAPI_E_INVALID_ENTRYID},
        {PR_PARENT_ENTRYID, 68, EmbeddedColumnMapper::KindRootFolder, MAPI_E_INVALID_ENTRYID},
        // A store entry id without the personal-folders UID cannot be unwrapped.
        {PR_STORE_ENTRYID, 80, EmbeddedColumnMapper::KindMessage, MAPI_E_INVALID_ENTRYID},
    };
    for (const Case &c : cases) {
        SPropValue *v = Binary(c.tag, std::vector<BYTE>(c.cb, 0x33));
        EXPECT_EQ(c.hr, mapper.ApplyMap(c.kind, *v, v)) << std::hex << c.tag << " cb " << std::dec << c.cb;
    }
}

TEST_F(MapperTest, StoreEntryIdIsReplacedInsideTheWrappedId)
{
    // MAPI's wrapping in front, then the personal-folders store's own id (4 flag bytes, its UID, more).
    std::vector<BYTE> value(10, 0xAA);
    std::vector<BYTE> inner(4, 0);
    inner.insert(inner.end(), EmbeddedColumnMapper::kPstProvider.ab, EmbeddedColumnMapper::kPstProvider.ab + 16);
    inner.resize(90, 0x5C);
    value.insert(value.end(), inner.begin(), inner.end());
    SPropValue *v = Binary(PR_STORE_ENTRYID, value);
    ASSERT_EQ(S_OK, Mapper().ApplyMap(EmbeddedColumnMapper::KindMessage, *v, v));
    ASSERT_EQ(10u + 68u, v->Value.bin.cb);
    EXPECT_EQ(0, std::memcmp(v->Value.bin.lpb + 10, m_storeEid, 68));
    EXPECT_EQ(0xAA, v->Value.bin.lpb[9]);
}

TEST_F(MapperTest, RowsAreMappedAtTheirListedPositions)
{
    EmbeddedColumnMapper mapper = Mapper();
    SizedSPropTagArray(3, columns) = {3, {PR_SUBJECT_W, PR_ENTRYID, PR_FOLDER_TYPE}};
    EmbeddedColumnMapper::MappingList *list = nullptr;
    ASSERT_EQ(S_OK, mapper.MapColumns(reinterpret_cast<LPSPropTagArray>(&columns), &list));
    ASSERT_EQ(2u, list->size());
    EXPECT_EQ(1u, (*list)[0].first);
    EXPECT_EQ(PR_ENTRYID, (*list)[0].second);
    EXPECT_EQ(E_INVALIDARG, mapper.MapColumns(nullptr, nullptr));

    std::vector<BYTE> id = InnerId(3, 42);
    SPropValue *values = Binary(PR_ENTRYID, id);  // a row of one value
    SRowSet rows = {1, {{0, 1, values}}};
    EXPECT_EQ(E_FAIL, mapper.ApplyMap(&rows, list)) << "position 1 is past the row's one value";
    EmbeddedColumnMapper::MappingList first = {{0, PR_ENTRYID}};
    ASSERT_EQ(S_OK, mapper.ApplyMap(&rows, &first));
    EXPECT_EQ(0, std::memcmp(values->Value.bin.lpb + 4, &kKey, 16));
    EmbeddedColumnMapper::MappingList past = {{5, PR_ENTRYID}};
    rows.aRow[0].cValues = 1;
    EXPECT_EQ(E_FAIL, mapper.ApplyMap(&rows, &past));
    EXPECT_EQ(S_OK, mapper.ApplyMap(nullptr, &past));
    delete list;
}

TEST_F(MapperTest, SingleTagsAreAnsweredWithoutTheInnerObject)
{
    for (ULONG tag : {PR_MAPPING_SIGNATURE, PR_STORE_RECORD_KEY, PR_STORE_SUPPORT_MASK, PR_MDB_PROVIDER}) {
        SizedSPropTagArray(1, tags) = {1, {tag}};
        ULONG count = 0;
        LPSPropValue values = nullptr;
        ASSERT_EQ(S_OK, EmbeddedColumnMapper::GetProps(EmbeddedColumnMapper::KindStore, kRootNode, 0x4D, m_storeEid,
                                                       kKey, nullptr, reinterpret_cast<LPSPropTagArray>(&tags), 0,
                                                       &count, &values))
            << std::hex << tag;
        ASSERT_EQ(1u, count);
        EXPECT_EQ(tag, values[0].ulPropTag);
        if (tag == PR_STORE_SUPPORT_MASK) {
            EXPECT_EQ(0x4D, values[0].Value.l);
        } else {
            const MAPIUID &expected = tag == PR_MDB_PROVIDER ? EmbeddedColumnMapper::kEmbeddedProvider : kKey;
            EXPECT_EQ(std::vector<BYTE>(expected.ab, expected.ab + 16), Bytes(values[0]));
        }
        MAPIFreeBuffer(values);
    }
}

// Random values of the mapped tags (random types and lengths), random rows and lists: only the
// documented codes come back and nothing is written outside the values.
TEST_F(MapperTest, RandomValuesRowsAndListsFuzz)
{
    EmbeddedColumnMapper mapper = Mapper();
    const ULONG ids[] = {0x0FFF, 0x0E09, 0x6670, 0x3414, 0x0FF9, 0x0FFA, 0x0FF8, 0x0FFB, 0x0FFE, 0x3601, 0x0037};
    const ULONG types[] = {PT_BINARY, PT_BINARY, PT_BINARY, PT_LONG, PT_ERROR, PT_UNICODE};
    const LONG kinds[] = {1, 3, -1, 5, 7, -2};
    unsigned state = TestSeed(99);
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 8) & 0xFFFFFF;
    };
    for (int round = 0; round < 300; ++round) {
        ULONG count = 1 + next() % 6;
        void *buffer = nullptr;
        MAPIAllocateBuffer(sizeof(SPropValue) * count, &buffer);
        auto *values = static_cast<SPropValue *>(buffer);
        for (ULONG i = 0; i < count; ++i) {
            ULONG type = types[next() % 6];
            values[i].ulPropTag = PROP_TAG(type, ids[next() % 11]);
            if (type == PT_BINARY) {
                ULONG cb = (next() % 3 == 0) ? 24 : (next() % 3 == 0 ? 16 : next() % 100);
                void *data = nullptr;
                MAPIAllocateMore(cb + 1, values, &data);
                for (ULONG b = 0; b < cb; ++b) {
                    static_cast<BYTE *>(data)[b] = static_cast<BYTE>(next());
                }
                values[i].Value.bin = {cb, static_cast<BYTE *>(data)};
            } else if (type == PT_UNICODE) {
                values[i].Value.lpszW = const_cast<wchar_t *>(L"text");
            } else {
                values[i].Value.l = static_cast<LONG>(next());
            }
        }
        HRESULT hr = mapper.ApplyMap(kinds[next() % 6], count, values);
        EXPECT_TRUE(hr == S_OK || hr == MAPI_E_INVALID_ENTRYID) << std::hex << hr;
        SRowSet rows = {1, {{0, count, values}}};
        EmbeddedColumnMapper::MappingList list = {{next() % 8, PR_ENTRYID}};
        hr = mapper.ApplyMap(&rows, &list);
        EXPECT_TRUE(hr == S_OK || hr == MAPI_E_INVALID_ENTRYID || hr == E_FAIL) << std::hex << hr;
        MAPIFreeBuffer(values);

        std::vector<std::vector<BYTE>> ids2(next() % 5);
        std::vector<SBinary> bins;
        bool allGood = true;
        for (auto &id : ids2) {
            ULONG cb = next() % 4 == 0 ? next() % 40 : (next() % 2 ? 24 : 0);
            id.assign(cb, static_cast<BYTE>(next()));
            bins.push_back({cb, cb ? id.data() : nullptr});
            allGood = allGood && (cb == 0 || cb == 24);
        }
        ENTRYLIST in = {static_cast<ULONG>(bins.size()), bins.data()};
        LPENTRYLIST out = nullptr;
        hr = EmbeddedColumnMapper::MapEntryIdList(kKey, &in, &out);
        EXPECT_EQ(allGood ? S_OK : MAPI_E_INVALID_ENTRYID, hr);
        EXPECT_EQ(allGood, out != nullptr);
        if (out) {
            MAPIFreeBuffer(out);
        }
    }
}

}  // namespace EmbeddedColumnMapperTestFile
}  // namespace Korvex::Test

// The id map's flat tables against std::unordered_map: random inserts, overwrites and erases
// (erasing shifts entries back, the part that can lose a key), ids sharing their low bits as
// local ids do, and a clear that keeps the array.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <unordered_map>

#include "IdMap/IdTable.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

using IdTableUnderTest = Mapi::IdTable<ULONG, long>;

void ExpectSameAsModel(const IdTableUnderTest &table, const std::unordered_map<ULONG, long> &model)
{
    ASSERT_EQ(model.size(), table.size());
    for (const auto &[key, value] : model) {
        auto *entry = table.find(key);
        ASSERT_NE(nullptr, entry) << key;
        EXPECT_EQ(value, entry->second) << key;
    }
    size_t visited = 0;
    table.for_each([&](ULONG key, long value) {
        ++visited;
        auto known = model.find(key);
        ASSERT_NE(model.end(), known) << key;
        EXPECT_EQ(known->second, value);
    });
    EXPECT_EQ(model.size(), visited);
}

struct IdTableCase {
    const char *name;
    ULONG keySpace;  // keys drawn below this (a small space makes long probe runs and many erases)
    ULONG shift;     // keys shifted left: local ids carry their node type in the low 5 bits
};

class IdTables : public testing::TestWithParam<IdTableCase> {};

TEST_P(IdTables, RandomInsertsOverwritesAndErasesMatchAHashMap)
{
    const IdTableCase &c = GetParam();
    std::mt19937 random(TestSeed(12345));
    IdTableUnderTest table;
    std::unordered_map<ULONG, long> model;
    for (int step = 0; step < 40000; ++step) {
        const ULONG key = ((random() % c.keySpace) << c.shift) | (c.shift ? 0x04 : 0);
        const long value = static_cast<long>(random());
        switch (random() % 4) {
        case 0: {
            const bool added = table.try_emplace(key, value).second;
            EXPECT_EQ(model.try_emplace(key, value).second, added);
            break;
        }
        case 1:
            table.insert_or_assign(key, value);
            model[key] = value;
            break;
        case 2:
            EXPECT_EQ(model.erase(key), table.erase(key));
            break;
        default:
            EXPECT_EQ(model.count(key), table.count(key));
            break;
        }
        if (step % 5000 == 0) {
            ExpectSameAsModel(table, model);
        }
    }
    ExpectSameAsModel(table, model);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdTables,
                         testing::Values(IdTableCase{"dense", 64, 0}, IdTableCase{"sparse", 1u << 20, 0},
                                         IdTableCase{"localIds", 5000, 5}),
                         [](const testing::TestParamInfo<IdTableCase> &info) { return info.param.name; });

TEST(IdTable, ClearKeepsTheArrayAndFindsNothing)
{
    IdTableUnderTest table;
    table.reserve(1000);
    for (ULONG key = 1; key <= 1000; ++key) {
        table[key] = static_cast<long>(key);
    }
    const auto *before = table.find(1);
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(nullptr, table.find(1));
    EXPECT_EQ(table.end(), table.find(0));  // key 0 is an ordinary key, never a marker
    table[0] = 7;
    table[1] = 8;
    EXPECT_EQ(7, table.find(0)->second);
    EXPECT_EQ(2u, table.size());
    EXPECT_NE(nullptr, before);  // the reserved array served both fills (no rehash, same storage)
    EXPECT_EQ(before == table.find(1), true);
}

}  // namespace
}  // namespace Korvex::Test

// The PR_ADDITIONAL_REN_ENTRYIDS_EX blocks: the entry id of a block is found only inside the
// value, whatever its headers claim, and a new block goes in front of the old ones with its size
// settled before it is written. A bounded fuzz of both.
#include <gtest/gtest.h>

#include <mapicode.h>

#include <random>
#include <vector>

#include "Context/PersistDataBlocks.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace PersistDataBlocksTestFile {

namespace Blocks = Store::PersistDataBlocks;
using Bytes = std::vector<BYTE>;

void Word(Bytes &out, unsigned value)
{
    out.push_back(static_cast<BYTE>(value & 0xFF));
    out.push_back(static_cast<BYTE>((value >> 8) & 0xFF));
}

// A block of one persist id holding the elements given as (id, data).
Bytes Block(unsigned persistId, const std::vector<std::pair<unsigned, Bytes>> &elements)
{
    Bytes body;
    for (const auto &[id, data] : elements) {
        Word(body, id);
        Word(body, static_cast<unsigned>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
    }
    Bytes out;
    Word(out, persistId);
    Word(out, static_cast<unsigned>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

const Bytes kEid = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// The found entry id, or nothing.
Bytes Found(const Bytes &value, WORD persistId = 0x8008)
{
    ULONG cb = 0;
    const BYTE *eid = nullptr;
    if (Blocks::FindEntryId(value.empty() ? nullptr : value.data(), static_cast<ULONG>(value.size()), persistId, cb,
                            eid) != S_OK) {
        return {};
    }
    EXPECT_GE(eid, value.data());
    EXPECT_LE(eid + cb, value.data() + value.size());
    return Bytes(eid, eid + cb);
}

TEST(PersistDataBlocks, EntryIdIsReadOnlyInsideTheValue)
{
    Bytes wanted = Block(0x8008, {{1, kEid}});
    Bytes cutBlock = wanted;
    cutBlock[2] = 0x40;  // the block claims 64 bytes
    Bytes cutElement = wanted;
    cutElement[6] = 0x20;  // the element claims more than its block
    Bytes many;
    for (int i = 0; i < 10000; ++i) {
        Bytes other = Block(0x8001 + (i % 4), {{1, {1, 2}}});
        many.insert(many.end(), other.begin(), other.end());
    }
    struct Case {
        const char *label;
        Bytes value;
        Bytes expected;
    } cases[] = {
        {"empty", {}, {}},
        {"1 byte", {0x08}, {}},
        {"2 bytes", {0x08, 0x80}, {}},
        {"3 bytes", {0x08, 0x80, 0x04}, {}},
        {"header only", {0x08, 0x80, 0x00, 0x00}, {}},
        {"the block", wanted, kEid},
        {"block size past the end", cutBlock, {}},
        {"element size past the block", cutElement, {}},
        {"element header cut", Join({{0x08, 0x80, 0x02, 0x00, 0x01, 0x00}}), {}},
        {"persist id 0 first", Join({Block(0, {}), wanted}), {}},
        {"other block skipped", Join({Block(0x8001, {{1, {9, 9}}}), wanted}), kEid},
        {"other elements skipped", Block(0x8008, {{2, {7}}, {1, kEid}}), kEid},
        {"element 0 ends the block", Block(0x8008, {{0, {}}, {1, kEid}}), {}},
        {"10,000 other blocks", many, {}},
        {"10,000 other blocks, then it", Join({many, wanted}), kEid},
        {"an empty entry id", Block(0x8008, {{1, {}}}), {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, Found(c.value)) << c.label;
    }
}

TEST(PersistDataBlocks, NewBlockGoesInFrontWhenItFits)
{
    const Bytes old = Join({Block(0x8001, {{1, {1, 2, 3}}}), Block(0, {})});
    ULONG size = 0;
    ASSERT_TRUE(Blocks::PrependedSize(static_cast<ULONG>(old.size()), static_cast<ULONG>(kEid.size()), size));
    ASSERT_EQ(old.size() + 8 + kEid.size(), size);
    Bytes value(size);
    Blocks::WritePrepended(value.data(), 0x8008, kEid.data(), static_cast<ULONG>(kEid.size()), old.data(),
                           static_cast<ULONG>(old.size()));
    EXPECT_EQ(Join({Block(0x8008, {{1, kEid}}), old}), value);
    EXPECT_EQ(kEid, Found(value));
    EXPECT_EQ((Bytes{1, 2, 3}), Found(value, 0x8001));

    // Sizes that the 16-bit fields or the value's length cannot hold are refused before writing.
    EXPECT_TRUE(Blocks::PrependedSize(0, 0xFFFB, size));
    EXPECT_EQ(0xFFFBu + 8, size);
    EXPECT_FALSE(Blocks::PrependedSize(0, 0xFFFC, size));
    EXPECT_FALSE(Blocks::PrependedSize(0xFFFFFFF8u, 1, size));
}

TEST(PersistDataBlocks, BoundedFuzzStaysInsideTheValue)
{
    std::mt19937 random(TestSeed(20261217));
    const Bytes valid = Join({Block(0x8001, {{2, {5}}, {1, {1, 2}}}), Block(0x8008, {{1, kEid}}), Block(0, {})});
    for (int round = 0; round < 3000; ++round) {
        Bytes value;
        if (round % 2) {
            value.resize(random() % 48);
            for (BYTE &b : value) {
                b = static_cast<BYTE>(random());
            }
            if (value.size() >= 2 && random() % 2) {
                value[0] = 0x08;
                value[1] = 0x80;
            }
        } else {
            value = valid;
            const size_t flips = 1 + random() % 4;
            for (size_t i = 0; i < flips; ++i) {
                value[random() % value.size()] = static_cast<BYTE>(random());
            }
            value.resize(random() % (value.size() + 1));
        }
        Found(value);  // checks the bounds of what is found
        const Bytes eid(random() % 40, 0x5A);
        ULONG size = 0;
        if (!Blocks::PrependedSize(static_cast<ULONG>(value.size()), static_cast<ULONG>(eid.size()), size)) {
            ADD_FAILURE() << "small sizes fit";
            continue;
        }
        Bytes written(size);
        Blocks::WritePrepended(written.data(), 0x8008, eid.data(), static_cast<ULONG>(eid.size()), value.data(),
                               static_cast<ULONG>(value.size()));
        if (!eid.empty()) {
            EXPECT_EQ(eid, Found(written)) << round;
        }
        EXPECT_TRUE(std::equal(value.begin(), value.end(), written.begin() + 8 + eid.size())) << round;
    }
}

}  // namespace PersistDataBlocksTestFile
}  // namespace Korvex::Test

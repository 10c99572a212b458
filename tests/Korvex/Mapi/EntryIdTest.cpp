// Entry ids and MAPI UIDs as values: copies, ordering, equality, and ids read from objects.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiguid.h>
#include <mapix.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "Mapi/CEntryID.h"
#include "Mapi/CMAPIUID.h"
#include "StoreTest.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace {

using Mapi::CEntryID;
using Mapi::CMAPIUID;
using Bytes = std::vector<BYTE>;

CEntryID Id(const Bytes &bytes)
{
    // An empty vector gives a count of 0 and a data() that may be null; either one alone makes an
    // empty id.
    return CEntryID(static_cast<ULONG>(bytes.size()), reinterpret_cast<const ENTRYID *>(bytes.data()));
}

Bytes BytesOf(const CEntryID &id)
{
    const auto *start = reinterpret_cast<const BYTE *>(static_cast<ENTRYID *>(id));
    // An empty id converts to a null pointer, so the null test has to come before the pointer
    // arithmetic.
    return start ? Bytes(start, start + static_cast<ULONG>(id)) : Bytes();
}

class EntryIdTest : public StoreTest {};

// One pair with the outcome of each comparison. Equality has a column of its own because it does
// not follow from the other two: in the last row neither side is less, and still they are not
// equal.
struct OrderCase {
    Bytes left;
    Bytes right;
    bool less;     // left < right
    bool greater;  // right < left
    bool equal;    // left == right
};

const OrderCase kOrderCases[] = {
    {{0x01, 0x02}, {0x01, 0x02, 0x00}, true, false, false},
    {{0x01, 0x02}, {0x01, 0x03}, true, false, false},
    {{0x01, 0x02, 0x00}, {0x01, 0x03}, true, false, false},
    {{0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}, false, false, true},
    {{0x7F}, {0x80}, true, false, false},  // bytes compare unsigned
    {{}, {0x00}, true, false, false},      // empty first
    {{}, {}, false, false, false},         // two empty ids: equivalent, yet not equal
};

TEST_F(EntryIdTest, IdsOrderByTheirBytesWithAnEmptyIdFirst)
{
    for (const OrderCase &c : kOrderCases) {
        const CEntryID left = Id(c.left);
        const CEntryID right = Id(c.right);
        EXPECT_EQ(c.less, left < right) << c.left.size() << "/" << c.right.size();
        EXPECT_EQ(c.greater, right < left) << c.left.size() << "/" << c.right.size();
        EXPECT_EQ(c.equal, left == right);
        EXPECT_EQ(c.equal, right == left);
    }
}

TEST_F(EntryIdTest, AnIdCopiesItsBytesAndShowsThemAsAnSBinary)
{
    Bytes bytes{0x10, 0x20, 0x30};
    CEntryID id(SBinary{3, bytes.data()});
    bytes[0] = 0xFF;  // the id holds its own copy
    EXPECT_EQ((Bytes{0x10, 0x20, 0x30}), BytesOf(id));
    SBinary *view = id;
    EXPECT_EQ(3u, view->cb);
    // The view points into the id's own storage, so it is good only while the id lives and keeps
    // these bytes.
    EXPECT_EQ(reinterpret_cast<BYTE *>(static_cast<ENTRYID *>(id)), view->lpb);
    EXPECT_FALSE(id.IsEmpty());

    const CEntryID copy(id);
    EXPECT_TRUE(copy == id);
    // Equal bytes at another address: the copy has its own buffer.
    EXPECT_NE(static_cast<ENTRYID *>(copy), static_cast<ENTRYID *>(id));
    EXPECT_TRUE(id == *view);

    // The typed null selects the SBinary constructor; the class can also be built from an
    // IMAPIProp pointer.
    const SBinary *none = nullptr;
    EXPECT_TRUE(CEntryID(none).IsEmpty());
    EXPECT_TRUE(CEntryID(0, reinterpret_cast<const ENTRYID *>(bytes.data())).IsEmpty());
    EXPECT_TRUE(CEntryID(3, nullptr).IsEmpty());
}

TEST_F(EntryIdTest, AssignmentReplacesTheBytesAndSelfAssignmentKeepsThem)
{
    CEntryID id = Id({1, 2, 3});
    CEntryID &same = id;
    id = same;
    EXPECT_EQ((Bytes{1, 2, 3}), BytesOf(id));
    // Source and target share one buffer here. An assignment that freed its bytes before copying
    // would read freed memory.
    id = *static_cast<SBinary *>(id);  // its own bytes
    EXPECT_EQ((Bytes{1, 2, 3}), BytesOf(id));
    id = Id({9});
    EXPECT_EQ((Bytes{9}), BytesOf(id));
    const Bytes other{4, 5};
    id = SBinary{2, const_cast<BYTE *>(other.data())};
    EXPECT_EQ(other, BytesOf(id));
    id.Clear();
    EXPECT_TRUE(id.IsEmpty());
    EXPECT_EQ(nullptr, static_cast<ENTRYID *>(id));
    EXPECT_EQ(0u, static_cast<ULONG>(id));
    // A cleared id is not even equal to a new empty one, so IsEmpty is the test for emptiness, not
    // ==.
    EXPECT_FALSE(id == CEntryID());
}

TEST_F(EntryIdTest, AnIdIsReadFromAnObjectAndIsEmptyWhenThePropertyIsMissing)
{
    IMsgStore *store = OpenStore();
    ComPtr<IMAPIFolder> ipm = Ipm(store);
    ComPtr<IMessage> message = SavedMessage(ipm.Get());
    const CEntryID fromMessage(message.Get());
    EXPECT_EQ(Binary(message.Get(), PR_ENTRYID), BytesOf(fromMessage));
    // Without a tag the constructor reads PR_ENTRYID, as above; here the tag names the parent's id
    // instead.
    const CEntryID parent(message.Get(), PR_PARENT_ENTRYID);
    EXPECT_EQ(Binary(ipm.Get(), PR_ENTRYID), BytesOf(parent));

    // A property that is not binary, and one that is missing, leave the id empty.
    EXPECT_TRUE(CEntryID(message.Get(), PR_MESSAGE_CLASS_W).IsEmpty());
    LPPROPDATA bare = nullptr;
    // CreateIProp makes a property object in memory that starts without properties, so it has no
    // PR_ENTRYID to read.
    ASSERT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &bare));
    CEntryID fromBare(static_cast<IMAPIProp *>(bare));
    EXPECT_TRUE(fromBare.IsEmpty());
    CEntryID reassigned = Id({7});
    // A failed read must also drop the old byte 7, or the id would go on naming the previous
    // object.
    reassigned = static_cast<IMAPIProp *>(bare);
    EXPECT_TRUE(reassigned.IsEmpty());
    bare->Release();
    EXPECT_TRUE(CEntryID(static_cast<IMAPIProp *>(nullptr)).IsEmpty());
}

TEST_F(EntryIdTest, IdsSortInStandardContainers)
{
    std::mt19937 random(TestSeed(7));
    std::uniform_int_distribution<int> length(0, 6);
    // The four byte values are 0x00, 0x55, 0xAA and 0xFF. So few values give many duplicates and
    // shared prefixes, and the upper two would sort first if bytes were compared as signed.
    std::uniform_int_distribution<int> byte(0, 3);
    std::set<CEntryID> ids;
    // A vector of BYTE already compares unsigned, byte by byte, with a prefix first, which makes
    // it the model for the ids.
    std::set<Bytes> reference;
    for (int i = 0; i < 500; ++i) {
        Bytes bytes(length(random));
        for (BYTE &b : bytes) {
            b = static_cast<BYTE>(byte(random) * 0x55);
        }
        // The set uses only <, so empty ids fall together as equivalent although == denies that
        // they are equal.
        ids.insert(Id(bytes));
        reference.insert(bytes);
    }
    // Lexicographic order with a prefix first, all empty ids as one.
    std::vector<Bytes> sorted;
    for (const CEntryID &id : ids) {
        sorted.push_back(BytesOf(id));
    }
    EXPECT_EQ(std::vector<Bytes>(reference.begin(), reference.end()), sorted);
}

TEST(MapiUid, UidsCompareTheirSixteenBytesUnsigned)
{
    MAPIUID low{};
    MAPIUID high{};
    low.ab[0] = 0x01;
    // As a signed byte 0x80 would be -128 and sort before 0x01.
    high.ab[0] = 0x80;
    EXPECT_TRUE(CMAPIUID(low) < CMAPIUID(high));
    EXPECT_FALSE(CMAPIUID(high) < low);
    EXPECT_TRUE(CMAPIUID(low) == low);
    EXPECT_FALSE(CMAPIUID(low) == CMAPIUID(high));
    EXPECT_TRUE(CMAPIUID() == MAPIUID{});

    MAPIUID last{};
    // Only the last byte differs, so the comparison has to reach all sixteen.
    last.ab[15] = 0x01;
    EXPECT_TRUE(CMAPIUID() < last);
    CMAPIUID copy;
    copy = last;
    EXPECT_TRUE(copy == CMAPIUID(last));

    std::map<CMAPIUID, int> byUid{{CMAPIUID(high), 2}, {CMAPIUID(low), 1}};
    // The higher UID was listed first; the map still begins with the lower one, whose value is 1.
    EXPECT_EQ(1, byUid.begin()->second);
}

}  // namespace
}  // namespace Korvex::Test

// The BlackBerry server's configuration attributes: the texts of the typed writers and the typed
// reads of stored texts, well formed or not.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>
#include <mapix.h>

#include <random>
#include <string>

#include "Mapi/BESConfigAttributes.h"
#include "Mapi/Memory.h"
#include "TestSeed.h"

namespace Korvex::Test::BESConfigAttributesTest {
namespace {

using Mail::BESConfigAttributes;

// A parent buffer that every typed read allocates on, and that counts what it was asked for.
ULONG g_besMoreBytes = 0;

// Adds up the sizes requested and then allocates as usual. The sum lets the tests prove that a
// malformed text was refused before any memory was asked for, which a result code alone cannot
// show.
SCODE STDMETHODCALLTYPE CountingMore(ULONG size, void *parent, void **out)
{
    g_besMoreBytes += size;
    return MAPIAllocateMore(size, parent, out);
}

// Typed reads allocate their results on a parent buffer, so the tests free nothing themselves; the
// parent takes it all along when it is freed.
class BESConfigAttributesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The allocation routines are shared by the whole process, so the counting one stays in
        // effect until TearDown restores the normal one.
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, CountingMore, MAPIFreeBuffer, TRUE);
        // The parent comes straight from MAPIAllocateBuffer and so does not enter the count.
        ASSERT_EQ(S_OK, MAPIAllocateBuffer(16, &m_parent));
        g_besMoreBytes = 0;
    }
    void TearDown() override
    {
        // Frees the parent together with the blocks that were allocated on it.
        MAPIFreeBuffer(m_parent);
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    }
    void *m_parent = nullptr;
    BESConfigAttributes m_attributes;
};

// Values are kept as text under a number. The exact texts matter, since the typed reads parse them
// again.
TEST_F(BESConfigAttributesTest, TypedWritersStoreTheirTexts)
{
    BYTE bytes[] = {0x0A, 0xFF, 0x00};
    SBinary binary{3, bytes};
    // FILETIME lists its low half first, but the text puts the high half first, both in
    // hexadecimal without leading zeros: 1d2a3b4,5.
    FILETIME time{0x00000005, 0x01D2A3B4};
    wchar_t ab[] = L"ab", c[] = L"c";
    wchar_t *texts[] = {ab, c};
    SWStringArray array{2, texts};
    wchar_t *withNull[] = {nullptr, c};
    SWStringArray nullElement{2, withNull};
    // An empty text is stored as the word empty, whereas put_direct stores exactly what it is
    // given, here nothing.
    m_attributes.put(1, L"");
    m_attributes.put_direct(2, L"");
    m_attributes.put(3, binary);
    m_attributes.put(4, 255L);
    m_attributes.put(5, -1L);
    m_attributes.put(6, time);
    m_attributes.put(7, array);
    m_attributes.put(8, nullElement);
    m_attributes.put(9, SBinary{0, nullptr});
    // An array is its count followed by one piece per element, each ended by a comma. A piece is
    // the hexadecimal form of the UTF-16 bytes, low byte first: a is 6100, so ab is 61006200. A
    // null element is an empty piece.
    const struct {
        ULONG number;
        const wchar_t *text;
    } expected[] = {{1, L"empty"}, {2, L""},   {3, L"0aff00"}, {4, L"ff"}, {5, L"ffffffff"}, {6, L"1d2a3b4,5"},
                    {7, L"2,61006200,6300,"}, {8, L"2,,6300,"}, {9, L"empty"}};
    for (const auto &e : expected) {
        ASSERT_NE(nullptr, m_attributes.get(e.number)) << e.number;
        EXPECT_STREQ(e.text, m_attributes.get(e.number)) << e.number;
    }
    EXPECT_EQ(nullptr, m_attributes.get(10));
    EXPECT_EQ(0, m_attributes.contains(10));
    EXPECT_NE(0, m_attributes.contains(7));
    // A second put under the same number replaces the first: ff becomes 10, which is 16 in
    // hexadecimal.
    m_attributes.put(4, 16L);
    EXPECT_STREQ(L"10", m_attributes.get(4));
}

// What was written comes back with the same values, apart from two losses that callers must
// expect: null array elements and empty texts.
TEST_F(BESConfigAttributesTest, TypedReadsGiveTheValuesBack)
{
    wchar_t ab[] = L"ab", c[] = L"c";
    wchar_t *texts[] = {ab, c};
    m_attributes.put(7, SWStringArray{2, texts});
    SWStringArray array{};
    ASSERT_EQ(S_OK, m_attributes.get(7, array, m_parent));
    ASSERT_EQ(2u, array.cValues);
    EXPECT_STREQ(L"ab", array.lppszW[0]);
    EXPECT_STREQ(L"c", array.lppszW[1]);

    wchar_t *withNull[] = {nullptr, c};
    m_attributes.put(8, SWStringArray{2, withNull});
    ASSERT_EQ(S_OK, m_attributes.get(8, array, m_parent));
    ASSERT_EQ(2u, array.cValues);
    // The text form cannot tell a null element from an empty one, so the null comes back as an
    // empty string.
    EXPECT_STREQ(L"", array.lppszW[0]);
    EXPECT_STREQ(L"c", array.lppszW[1]);

    BYTE bytes[] = {1, 2, 0xFE};
    m_attributes.put(3, SBinary{3, bytes});
    SBinary binary{};
    ASSERT_EQ(S_OK, m_attributes.get(3, binary, m_parent));
    ASSERT_EQ(3u, binary.cb);
    EXPECT_EQ(0, memcmp(bytes, binary.lpb, 3));

    long number = 0;
    m_attributes.put(4, 255L);
    ASSERT_EQ(S_OK, m_attributes.get(4, number));
    EXPECT_EQ(255, number);
    m_attributes.put(5, -1L);
    ASSERT_EQ(S_OK, m_attributes.get(5, number));
    // Stored as ffffffff, which must be read as a full 32-bit pattern and give -1 and not a range
    // error.
    EXPECT_EQ(-1, number);

    wchar_t *text = nullptr;
    m_attributes.put(1, L"");
    ASSERT_EQ(S_OK, m_attributes.get(1, text, m_parent));
    // The reader returns the stored marker word as it stands and does not turn it back into an
    // empty text.
    EXPECT_STREQ(L"empty", text);
    m_attributes.put_direct(2, L"");
    // For binaries, both an empty stored text and the marker word mean zero bytes, and neither is
    // an error.
    ASSERT_EQ(S_OK, m_attributes.get(2, binary, m_parent));
    EXPECT_EQ(0u, binary.cb);
    EXPECT_EQ(nullptr, binary.lpb);
    m_attributes.put(9, SBinary{0, nullptr});
    ASSERT_EQ(S_OK, m_attributes.get(9, binary, m_parent));
    EXPECT_EQ(0u, binary.cb);
}

TEST_F(BESConfigAttributesTest, BadStoredTextsAreRefused)
{
    // One stored text is read as three types, with a result for each. For example, 3,6100,
    // promises three elements but has one, so the array is not found; 1,610, has a piece that is
    // no whole character and is corrupt. The text abc has an odd number of digits, so it is no
    // binary, but it is a valid number; 123456789 has nine digits and no longer fits 32 bits.
    const struct {
        const wchar_t *stored;
        HRESULT array;
        HRESULT binary;
        HRESULT number;
    } cases[] = {
        {L"1000000,6100,", S_OK, MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA},
        {L"zz", MAPI_E_NOT_FOUND, MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA},
        {L"3,6100,", MAPI_E_NOT_FOUND, MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA},
        {L"1,zz00,", MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA},
        {L"1,610,", MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA},
        {L",6100,", MAPI_E_NOT_FOUND, MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA},
        {L"abc", MAPI_E_NOT_FOUND, MAPI_E_CORRUPT_DATA, S_OK},
        {L"123456789", MAPI_E_NOT_FOUND, MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA},
        {L"99999999999,", MAPI_E_NOT_FOUND, MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA},
    };
    for (const auto &c : cases) {
        m_attributes.put_direct(1, c.stored);
        // Reset for each text, so that an allocation is charged to the case that made it.
        g_besMoreBytes = 0;
        SWStringArray array{};
        const HRESULT arrayHr = m_attributes.get(1, array, m_parent);
        if (c.array == S_OK) {
            EXPECT_EQ(MAPI_E_NOT_FOUND, arrayHr) << c.stored;  // the first case: a count above the pieces
        } else {
            EXPECT_EQ(c.array, arrayHr) << c.stored;
        }
        // Checked before the binary and number reads, so it concerns the array alone. In the first
        // case, room for a million pointers must not be requested on the word of the stored count.
        EXPECT_EQ(0u, g_besMoreBytes) << c.stored << ": nothing allocated before the refusal";
        SBinary binary{};
        EXPECT_EQ(c.binary, m_attributes.get(1, binary, m_parent)) << c.stored;
        long number = 0;
        EXPECT_EQ(c.number, m_attributes.get(1, number)) << c.stored;
    }
}

// A number that was never stored gives the same not-found error for all four typed reads, and a
// null pointer from the untyped one.
TEST_F(BESConfigAttributesTest, AbsentNumbersAreNotFound)
{
    SWStringArray array{};
    SBinary binary{};
    long number = 0;
    wchar_t *text = nullptr;
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_attributes.get(42, array, m_parent));
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_attributes.get(42, binary, m_parent));
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_attributes.get(42, number));
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_attributes.get(42, text, m_parent));
    EXPECT_EQ(nullptr, m_attributes.get(42));
}

// Random stored texts over the characters of the encodings: every typed read answers without
// reading or allocating past what the text holds.
TEST_F(BESConfigAttributesTest, FuzzedStoredTextsAreReadSafely)
{
    // Hexadecimal digits in both cases, letters that are no digits, a space, and the comma twice
    // so that separators turn up more often.
    const wchar_t alphabet[] = L"0123456789abcdefABzZ,, e";
    std::mt19937 random(TestSeed(166));
    for (int round = 0; round < 2000; ++round) {
        std::wstring text;
        const size_t length = random() % 40;
        for (size_t i = 0; i < length; ++i) {
            // std::size counts the terminating null, which is left out so that it cannot end a
            // text early.
            text += alphabet[random() % (std::size(alphabet) - 1)];
        }
        m_attributes.put_direct(1, text.c_str());
        g_besMoreBytes = 0;
        SWStringArray array{};
        if (SUCCEEDED(m_attributes.get(1, array, m_parent))) {
            // Every element needs at least its own comma, so a count above the length of the text
            // cannot be right.
            EXPECT_LE(array.cValues, text.size()) << text;
            for (ULONG i = 0; i < array.cValues; ++i) {
                ASSERT_NE(nullptr, array.lppszW[i]);
                EXPECT_LE(wcslen(array.lppszW[i]), text.size());
            }
        }
        // Ties the memory requested for the array to the length of the text, however large the
        // count in it. An empty text allows 32 bytes, one of 39 characters 656.
        EXPECT_LE(g_besMoreBytes, 16 * (text.size() + 2));
        SBinary binary{};
        if (SUCCEEDED(m_attributes.get(1, binary, m_parent))) {
            // Two digits make one byte, so a binary can have at most half as many bytes as the
            // text has characters.
            EXPECT_LE(binary.cb * 2, text.size());
        }
        long number = 0;
        // The result is ignored on purpose, as random text may or may not be a number; the call
        // just has to return.
        m_attributes.get(1, number);
    }
}

}  // namespace
}  // namespace Korvex::Test::BESConfigAttributesTest

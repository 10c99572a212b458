// The GUID value: parsing with and without braces and dashes, text, MAPIUID byte order.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "Base/Guid.h"

namespace Korvex::Test {
namespace {

using Util::Guid;

// {00112233-4455-6677-8899-aabbccddeeff}
const GUID kSample = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};

std::string Text(const Guid &guid)
{
    char buffer[Guid::cchText];
    return guid.toString(buffer, sizeof(buffer));
}

struct ParseCase {
    const char *text;
    bool parses;  // to kSample; otherwise all zero
};

const ParseCase kParseCases[] = {
    {"00112233-4455-6677-8899-aabbccddeeff", true},
    {"{00112233-4455-6677-8899-aabbccddeeff}", true},
    {"00112233445566778899aabbccddeeff", true},
    {"{00112233445566778899AABBCCDDEEFF}", true},
    {"0011-2233-4455-6677-8899-aabb-ccdd-eeff", true},
    {"--00-11-22-33-44-55-66-77-88-99-aa-bb-cc-dd-ee-ff--", true},
    {"00112233-4455-6677-8899-aabbccddeeff0", true},  // a lone digit at the end is ignored
    {"{00112233-4455-6677-8899-aabbccddeeff}trailing", true},
    {"0011223-34455-6677-8899-aabbccddeeff", false},   // dash inside a byte pair
    {"00112233-4455-6677-8899-aabbccddeef-f", false},  // dash inside the last pair
    {"00112233-4455-6677-8899-aabbccddee", false},     // fifteen bytes
    {"00112233-4455-6677-8899-aabbccddeeff00", false},  // seventeen bytes
    {"00112233-4455-6677-8899-aabbccddeegg", false},   // not hexadecimal
    {"00112233 4455-6677-8899-aabbccddeeff", false},   // other character between pairs
    {"00112233-4455-6677-8899-aabbccddeeff}", false},  // closing brace without an opening one
    {"{00112233-4455-6677-8899-aabbccddee}", false},   // brace after fifteen bytes
    {"{00112233-4455-6677-8899-aabbccddeef}", false},  // lone digit before the brace
    {"", false},
    {"{", false},
};

class GuidParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GuidParse, NarrowAndWideTextGiveTheSameValueOrZero)
{
    const ParseCase &c = GetParam();
    std::wstring wide(c.text, c.text + std::strlen(c.text));
    Guid narrowGuid(c.text);
    Guid wideGuid(wide.c_str());
    const GUID expected = c.parses ? kSample : GUID{};
    EXPECT_TRUE(IsEqualGUID(narrowGuid, expected)) << c.text << " -> " << Text(narrowGuid);
    EXPECT_TRUE(IsEqualGUID(wideGuid, expected)) << c.text << " -> " << Text(wideGuid);
    EXPECT_EQ(!narrowGuid, !c.parses);
    EXPECT_EQ(static_cast<bool>(wideGuid), c.parses);
}

INSTANTIATE_TEST_SUITE_P(GuidTexts, GuidParse, ::testing::ValuesIn(kParseCases));

TEST(GuidText, IsLowerCaseThirtySixCharactersAndParsesBack)
{
    const GUID mixed = {0xDEADBEEF, 0xCAFE, 0x0A0B, {0xF0, 0x0D, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}};
    Guid guid(mixed);
    EXPECT_EQ(Text(guid), "deadbeef-cafe-0a0b-f00d-0123456789ab");
    EXPECT_TRUE(IsEqualGUID(Guid(Text(guid).c_str()), mixed));

    wchar_t wide[Guid::cchText];
    EXPECT_STREQ(guid.toString(wide, Guid::cchText), L"deadbeef-cafe-0a0b-f00d-0123456789ab");
    EXPECT_EQ(std::wcslen(wide), 36u);
}

TEST(GuidText, ZeroGuidPrintsZeroGroupsAndIsNull)
{
    Guid zero;
    EXPECT_EQ(Text(zero), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(!zero);
    EXPECT_FALSE(static_cast<bool>(zero));
}

TEST(GuidText, ShortBufferGetsAnEmptyTextAndNoOverrun)
{
    Guid guid(kSample);
    char narrow[40];
    std::memset(narrow, 'x', sizeof(narrow));
    guid.toString(narrow, 36);
    EXPECT_EQ(narrow[0], '\0');
    EXPECT_EQ(narrow[1], 'x');
    wchar_t wide[40];
    std::wmemset(wide, L'x', 40);
    guid.toString(wide, 36);
    EXPECT_EQ(wide[0], L'\0');
    EXPECT_EQ(wide[1], L'x');
}

TEST(GuidValue, SingleNonZeroByteMakesItNonNull)
{
    for (size_t at = 0; at < sizeof(GUID); ++at) {
        GUID raw{};
        reinterpret_cast<unsigned char *>(&raw)[at] = 1;
        Guid guid(raw);
        EXPECT_FALSE(!guid) << at;
        EXPECT_TRUE(static_cast<bool>(guid)) << at;
    }
}

TEST(GuidValue, AssignmentsCopyTheSixteenBytes)
{
    Guid guid;
    guid = kSample;
    EXPECT_TRUE(IsEqualGUID(guid, kSample));
    Guid other;
    other = guid;
    EXPECT_TRUE(IsEqualGUID(other, kSample));
    other = GUID{};
    EXPECT_TRUE(!other);
    EXPECT_TRUE(IsEqualGUID(guid, kSample));
}

TEST(GuidMapiUid, PrintsTheUidBytesInStoredOrderAndConvertsBack)
{
    MAPIUID uid;
    for (int i = 0; i < 16; ++i) {
        uid.ab[i] = static_cast<BYTE>(0xf0 - i * 0x0f);
    }
    Guid guid(uid);
    EXPECT_EQ(Text(guid), "f0e1d2c3-b4a5-9687-7869-5a4b3c2d1e0f");
    MAPIUID back = guid;
    EXPECT_EQ(std::memcmp(back.ab, uid.ab, sizeof(uid.ab)), 0);

    // The fields hold the bytes most significant first.
    EXPECT_EQ(guid.Data1, 0xf0e1d2c3ul);
    EXPECT_EQ(guid.Data2, 0xb4a5);
    EXPECT_EQ(guid.Data3, 0x9687);
    EXPECT_EQ(guid.Data4[0], 0x78);
}

}  // namespace
}  // namespace Korvex::Test

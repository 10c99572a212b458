// Text and byte helpers: code-page conversions, copies, hexadecimal, tag lists, log texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "LogCapture.h"

namespace {

using Korvex::Test::LogCapture;
using namespace Korvex::Util;

// Drives the text and byte helpers through tables of inputs with their expected outputs, one loop
// per helper. Many helpers hand back a newly allocated buffer through a return value or a
// reference, and each test frees it after comparing. Output variables often start with a junk
// value such as 99, the pointer 1 or a stale list entry, so a helper that leaves its output
// untouched fails the comparison.
struct Conversion {
    const char *what;
    const wchar_t *wide;
    UINT codePage;
    std::string narrow;
};

// Every text round-trips, and the narrow bytes are those of the code page.
TEST(StringUtil, CodePageConversionsRoundTrip)
{
    // The UTF-8 literal with \x9f is cut in two before the letter e, because a hex escape swallows
    // every hex digit after it and \x9fe would be read as one number.
    const Conversion cases[] = {
        {"ASCII as UTF-8", L"plain text", CP_UTF8, "plain text"},
        {"Latin as UTF-8", L"Gr\u00fc\u00dfe \u20ac", CP_UTF8, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
        {"outside the BMP as UTF-8", L"\U0001F600 \U0001D11E", CP_UTF8, "\xf0\x9f\x98\x80 \xf0\x9d\x84\x9e"},
        {"Latin as Windows-1252", L"caf\u00e9 \u20ac", 1252, "caf\xe9 \x80"},
        {"Greek as Windows-1253", L"\u03a9\u03bc\u03ad\u03b3\u03b1", 1253, "\xd9\xec\xdd\xe3\xe1"},
        {"Japanese as Shift-JIS", L"\u65e5\u672c", 932, "\x93\xfa\x96\x7b"},
        {"empty", L"", CP_UTF8, ""},
    };
    for (const Conversion &c : cases) {
        SCOPED_TRACE(c.what);
        char *narrow = UnicodeToAnsii(c.wide, c.codePage);
        ASSERT_NE(nullptr, narrow);
        EXPECT_EQ(c.narrow, std::string(narrow));
        // The way back starts from the narrow result, not from the expected bytes, so both
        // directions have to agree on the code page.
        wchar_t *wide = AnsiiToUnicode(narrow, c.codePage);
        ASSERT_NE(nullptr, wide);
        EXPECT_EQ(std::wstring(c.wide), std::wstring(wide));
        FreeConvertedString(narrow);
        FreeConvertedString(wide);
    }
}

TEST(StringUtil, TheAnsiCodePageRoundTripsWhatItCanHold)
{
    const wchar_t text[] = L"r\u00e9sum\u00e9";
    // CP_ACP depends on the machine's settings, so the narrow bytes are not compared, just the
    // text after the way back.
    char *narrow = UnicodeToAnsii(text, CP_ACP);
    wchar_t *wide = AnsiiToUnicode(narrow, CP_ACP);
    EXPECT_EQ(std::wstring(text), std::wstring(wide));
    FreeConvertedString(narrow);
    FreeConvertedString(wide);
}

TEST(StringUtil, UnconvertibleTextsBecomeEmptyTexts)
{
    // Windows has no code page with this number, so both conversions fail. The failure comes back
    // as an allocated empty text rather than null, and the caller frees it like any other result.
    const UINT noSuchCodePage = 12345;
    char *narrow = UnicodeToAnsii(L"text", noSuchCodePage);
    wchar_t *wide = AnsiiToUnicode("text", noSuchCodePage);
    char *fromNull = UnicodeToAnsii(nullptr, CP_UTF8);
    ASSERT_NE(nullptr, narrow);
    ASSERT_NE(nullptr, wide);
    ASSERT_NE(nullptr, fromNull);
    EXPECT_STREQ("", narrow);
    EXPECT_STREQ(L"", wide);
    EXPECT_STREQ("", fromNull);
    FreeConvertedString(narrow);
    FreeConvertedString(wide);
    SafeDelete(fromNull);
    // The cast gives the null a pointer type. Deleting a null must do nothing.
    SafeDelete(static_cast<wchar_t *>(nullptr));
}

TEST(StringUtil, CopiesAreNewAndBounded)
{
    struct Case {
        const wchar_t *source;
        int max;
        const wchar_t *expected;  // null: no copy
    };
    // The bound counts characters without the terminator: 3 of "abcdef" gives "abc". A bound above
    // the length copies the whole text, a negative one acts like 0 and gives an empty text, and a
    // null source gives null.
    const Case cases[] = {
        {L"abcdef", 3, L"abc"}, {L"ab", 5, L"ab"}, {L"ab", 0, L""}, {L"ab", -4, L""}, {nullptr, 5, nullptr},
    };
    for (const Case &c : cases) {
        // The pointer starts as a non-null junk value, so finding null afterwards proves that
        // CopyString wrote it.
        wchar_t *copy = reinterpret_cast<wchar_t *>(1);
        CopyString(copy, c.source, c.max);
        if (!c.expected) {
            EXPECT_EQ(nullptr, copy);
            continue;
        }
        ASSERT_NE(nullptr, copy);
        EXPECT_STREQ(c.expected, copy);
        // Different addresses show that the text was copied and not just pointed to.
        EXPECT_NE(c.source, copy);
        SafeDelete(copy);
    }
    char *narrow = nullptr;
    CopyString(narrow, "narrow");
    EXPECT_STREQ("narrow", narrow);
    SafeDelete(narrow);
    wchar_t *wide = nullptr;
    CopyString(wide, L"wide");
    EXPECT_STREQ(L"wide", wide);
    SafeDelete(wide);
}

TEST(StringUtil, HexEncodeWritesTwoLowerCaseDigitsPerByte)
{
    struct Case {
        std::vector<BYTE> bytes;
        const wchar_t *text;
    };
    // Each byte keeps its leading zero: 0x0a gives "0a" and 0x00 gives "00", so the text has twice
    // as many digits as there are bytes.
    const Case cases[] = {{{}, L""}, {{0x0a, 0xff}, L"0aff"}, {{0x00, 0x10, 0xab, 0xcd, 0xef}, L"0010abcdef"}};
    for (const Case &c : cases) {
        wchar_t *text = nullptr;
        // For the empty vector data() may be null. With length 0 the result is still an allocated
        // empty text.
        HexEncode(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), text);
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.text, text);
        SafeDelete(text);
    }
}

TEST(StringUtil, HexDecodeReadsEitherCase)
{
    struct Case {
        const wchar_t *text;
        std::vector<BYTE> bytes;
    };
    // A single digit left over at the end is dropped: "0aF" gives the one byte 0x0a and still
    // counts as success.
    const Case cases[] = {
        {L"0aFF", {0x0a, 0xff}}, {L"", {}}, {L"0aF", {0x0a}}, {L"DEADbeef", {0xde, 0xad, 0xbe, 0xef}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        ULONG length = 99;
        BYTE *bytes = nullptr;
        ASSERT_TRUE(HexDecode(c.text, length, bytes));
        // Even the empty text, with length 0, yields a buffer that is not null.
        ASSERT_NE(nullptr, bytes);
        EXPECT_EQ(c.bytes, std::vector<BYTE>(bytes, bytes + length));
        SafeDelete(bytes);
    }
}

TEST(StringUtil, HexDecodeOfNonHexTextFailsCleanly)
{
    // One bad character fails the whole text, even after a good pair as in "0a 1". A "0x" prefix
    // is not accepted, and neither are the two Arabic-Indic digits, though Unicode counts them as
    // digits.
    for (const wchar_t *text : {L"0g", L"zz", L"0a 1", L"0x1f", L"\u0661\u0662"}) {
        SCOPED_TRACE(testing::Message() << text);
        // A fresh capture for each text makes the count of one warning belong to that text alone.
        LogCapture capture;
        ULONG length = 99;
        BYTE *bytes = reinterpret_cast<BYTE *>(1);
        EXPECT_FALSE(HexDecode(text, length, bytes));
        EXPECT_EQ(0u, length);
        EXPECT_EQ(nullptr, bytes);
        EXPECT_EQ(1u, capture.Warnings());
    }
    ULONG length = 99;
    BYTE *bytes = nullptr;
    EXPECT_FALSE(HexDecode(nullptr, length, bytes));
}

TEST(StringUtil, MemmemFindsTheFirstOccurrence)
{
    const char haystack[] = "abcabcd";
    struct Case {
        const char *needle;
        size_t needleLength;
        long offset;  // -1: not found
    };
    // "abcd" is found at 3 because the try at 0 breaks off at the fourth character. An empty
    // needle matches at 0, and a needle of 8 cannot fit into 7.
    const Case cases[] = {
        {"abcd", 4, 3}, {"abc", 3, 0}, {"", 0, 0}, {"cd", 2, 5}, {"x", 1, -1}, {"abcabcdX", 8, -1}, {"d\0", 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.needle);
        // The length 7 leaves out the terminator, so "d" followed by a zero byte is not found
        // although those bytes follow each other in memory.
        const char *found = memmem(haystack, 7, c.needle, c.needleLength);
        EXPECT_EQ(c.offset < 0 ? nullptr : haystack + c.offset, found);
    }
}

TEST(StringUtil, EscapedAddressesAreSafeFileNamesOfTheSameLength)
{
    struct Case {
        std::wstring address;
        std::wstring escaped;
    };
    // Each replaced UTF-16 unit becomes one underscore, which keeps the length. The emoji is a
    // surrogate pair and therefore gives two. The tab is replaced, while the space and \x7f stay.
    const Case cases[] = {
        {L" <>\u00e9", L" ___"},
        {L"a:b\"c/d\\e|f?g*h", L"a_b_c_d_e_f_g_h"},
        {L"user@example.com", L"user@example.com"},
        {std::wstring(L"tab\there\x7f", 9), std::wstring(L"tab_here\x7f", 9)},
        {L"\U0001F600", L"__"},
    };
    for (const Case &c : cases) {
        std::wstring escaped = L"left over";
        EscapeEmailAddress(c.address, escaped);
        EXPECT_EQ(c.escaped, escaped);
        EXPECT_EQ(c.address.size(), escaped.size());
    }
}

TEST(StringUtil, TagNameListsSplitAtUnescapedCommas)
{
    struct Case {
        const wchar_t *text;
        std::vector<std::wstring> names;
    };
    // An escaped comma does not split and turns into "|", while a backslash before another
    // character or at the end just disappears. Empty names are kept in the middle and at the end,
    // but a comma in first place is part of the name.
    const Case cases[] = {
        {L"a,b\\,c", {L"a", L"b|c"}},
        {L"a,,b", {L"a", L"", L"b"}},
        {L",a", {L",a"}},
        {L"a,", {L"a", L""}},
        {L"one", {L"one"}},
        {L"x\\y,z\\", {L"xy", L"z"}},
        {L"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        // The parser is given a writable copy, not the literal itself.
        std::wstring text = c.text;
        std::vector<std::wstring> names{L"stale"};
        TagNameStrToTagNameList(text.data(), names);
        EXPECT_EQ(c.names, names);
    }
    std::vector<std::wstring> names{L"stale"};
    TagNameStrToTagNameList(nullptr, names);
    EXPECT_TRUE(names.empty());
}

TEST(StringUtil, ElapsedTimesReadAsDaysHoursMinutesAndSeconds)
{
    struct Case {
        DWORD ms;
        const wchar_t *text;
    };
    // Once a unit is shown, the smaller ones follow even when zero, as in "1h 0m 0s". 90061001 is
    // 86400000 + 3600000 + 60000 + 1001, one of each unit and 1.001 seconds. Trailing zeros of the
    // fraction are dropped.
    const Case cases[] = {
        {0, L"0ms"},         {500, L"500ms"},         {999, L"999ms"},
        {1000, L"1s"},       {1500, L"1.5s"},          {59999, L"59.999s"},
        {61500, L"1m 1.5s"}, {3600000, L"1h 0m 0s"},   {90061001, L"1d 1h 1m 1.001s"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, FormatElapsedTime(c.ms)) << c.ms;
    }
}

TEST(StringUtil, ByteCountsAreTruncatedToThreeDecimals)
{
    struct Case {
        DWORD bytes;
        const wchar_t *text;
    };
    // 4294967295 bytes are just under 4 GB; rounding would show 4, cutting gives 3.999. 1234567 /
    // 1048576 is 1.1773..., shown as 1.177.
    const Case cases[] = {
        {0, L"0B"},          {1023, L"1023B"},     {1024, L"1KB"},         {1536, L"1.5KB"},
        {1234567, L"1.177MB"}, {1048575, L"1023.999KB"}, {1073741824, L"1GB"}, {4294967295u, L"3.999GB"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, FormatByteCountStr(c.bytes)) << c.bytes;
    }
}

TEST(StringUtil, StoreEntryIdsOfTheSystemAreRecognised)
{
    auto entryId = [](size_t size, const char *provider) {
        std::vector<BYTE> bytes(size, 0);
        // The provider name starts at byte 22. The copy is cut to the room left, so size must be
        // at least 22, or the unsigned subtraction would wrap.
        memcpy(bytes.data() + 22, provider, std::min(strlen(provider), size - 22));
        return bytes;
    };
    struct Case {
        const char *what;
        std::vector<BYTE> bytes;
        bool expected;
    };
    // The name has 12 characters, so 22 + 12 = 34 bytes is the shortest match, with no terminator
    // needed. At 33 the last letter is missing. The comparison is case-sensitive.
    const Case cases[] = {
        {"wrapped store", entryId(60, "KVXSTORE.DLL"), true},
        {"shortest that holds the name", entryId(34, "KVXSTORE.DLL"), true},
        {"name cut by the size", entryId(33, "KVXSTORE.DLL"), false},
        {"other provider", entryId(60, "MSPST.DLL"), false},
        {"case differs", entryId(60, "kvxstore.dll"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, IsKorvexStoreEntryId(static_cast<ULONG>(c.bytes.size()), c.bytes.data()));
    }
    EXPECT_FALSE(IsKorvexStoreEntryId(60, nullptr));
}

}  // namespace

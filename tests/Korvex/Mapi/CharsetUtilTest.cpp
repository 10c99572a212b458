// Charset names of code pages and the choice of a body's transfer encoding.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>

#include <random>
#include <string>
#include <vector>

#include "Mapi/CharsetUtil.h"
#include "Mapi/Memory.h"
#include "mimepp/String.h"
#include "TestSeed.h"

namespace Korvex::Test::CharsetUtilTest {
namespace {

using Util::CharsetUtil;
using Util::MIME_ENCODING;

// Passes the length explicitly, so zero bytes inside the data belong to it.
MIME_ENCODING Best(const std::string &data, bool pdf = false, bool loneLf = false)
{
    return CharsetUtil::FindBestEncoding(data.data(), static_cast<int>(data.size()), pdf, loneLf);
}

// length bytes of 'a' with the first special bytes replaced by 0x80.
std::string WithSpecials(size_t length, size_t specials)
{
    std::string data(length, 'a');
    for (size_t i = 0; i < specials; ++i) {
        // Spreads the special bytes three apart. Positions repeat only after a full round when the
        // length is not a multiple of 3: for 100 bytes and 17 specials they are 0, 3, up to 48, so
        // exactly 17 bytes change.
        data[i * 3 % length] = static_cast<char>(0x80);
    }
    return data;
}

// Pins the limits from both sides: 16 special bytes of 100 still give QP and 17 give Base64, two
// plain bytes give Base64 and three 7BIT, 76 characters stay 7BIT and 77 become QP. The 82 bytes
// with a CRLF become QP although neither line is longer than 40. With loneLf set, an LF without a
// CR before it forces Base64, also as the very first byte, where there is nothing before it to
// look at. The PDF text gives Base64 only with the pdf flag.
TEST(CharsetUtil, SeventeenPercentSpecialBytesChooseBase64)
{
    struct Case {
        std::string data;
        bool pdf;
        bool loneLf;
        MIME_ENCODING expected;
    } cases[] = {
        {WithSpecials(100, 16), false, false, Util::MIME_ENCODING_QP},
        {WithSpecials(100, 17), false, false, Util::MIME_ENCODING_BASE64},
        {"", false, false, Util::MIME_ENCODING_BASE64},
        {"ab", false, false, Util::MIME_ENCODING_BASE64},
        {"abc", false, false, Util::MIME_ENCODING_7BIT},
        {std::string(76, 'x'), false, false, Util::MIME_ENCODING_7BIT},
        {std::string(77, 'x'), false, false, Util::MIME_ENCODING_QP},
        {std::string(40, 'x') + "\r\n" + std::string(40, 'y'), false, false, Util::MIME_ENCODING_QP},
        {std::string(40, 'x') + "\n" + std::string(40, 'y'), false, true, Util::MIME_ENCODING_BASE64},
        {std::string(40, 'x') + "\r\n" + std::string(40, 'y'), false, true, Util::MIME_ENCODING_QP},
        {"\n" + std::string(40, 'y'), false, true, Util::MIME_ENCODING_BASE64},
        {"%PDF-1.4 " + std::string(60, 'z'), true, false, Util::MIME_ENCODING_BASE64},
        {"%PDF-1.4 " + std::string(60, 'z'), false, false, Util::MIME_ENCODING_7BIT},
        // Bytes at or above 0x80 count although char is signed.
        {std::string(10, static_cast<char>(0xFF)), false, false, Util::MIME_ENCODING_BASE64},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, Best(c.data, c.pdf, c.loneLf)) << c.data.size() << " bytes";
    }
}

// Reading through the null pointer would fault, although the length claims 100 bytes. A negative
// length counts as no data, not as a huge unsigned one.
TEST(CharsetUtil, NullDataAndNegativeLengthGiveBase64WithoutReading)
{
    EXPECT_EQ(Util::MIME_ENCODING_BASE64, CharsetUtil::FindBestEncoding(nullptr, 100, true, true));
    const char one = 'a';
    EXPECT_EQ(Util::MIME_ENCODING_BASE64, CharsetUtil::FindBestEncoding(&one, -5, false, false));
}

TEST(CharsetUtil, EveryByteValueAndLargeBodiesAreJudged)
{
    std::mt19937 random(TestSeed(25));
    // Of random bytes about half are 0x80 or above, far more than 17 percent. The lengths 0 and 1
    // give Base64 because they are too short, whatever the byte is.
    for (size_t length : {size_t(0), size_t(1), size_t(255), size_t(4096), size_t(25) * 1024 * 1024}) {
        std::string data(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            data[i] = static_cast<char>(random() & 0xFF);
        }
        EXPECT_EQ(Util::MIME_ENCODING_BASE64, Best(data)) << length;
    }
    std::string plain(25 * 1024 * 1024, 'q');
    // Breaks the text into lines of 70 characters, since a CRLF takes 2 of every 72 bytes. No line
    // passes 76, and the answer is still QP, as for the short text with a CRLF above.
    for (size_t i = 70; i < plain.size(); i += 72) {
        plain[i] = '\r';
        plain[i + 1] = '\n';
    }
    EXPECT_EQ(Util::MIME_ENCODING_QP, Best(plain));
}

// Different code pages may share a name, as 50220 and 50222 do. A number without a name of its own
// becomes "windows-" and the number, printed unsigned: 4294967295 must not turn into -1.
TEST(CharsetUtil, CodePagesGiveTheClientsNames)
{
    // The names are released with Mapi::Memory::FreeBuffer, so the allocators must be in place
    // before the first one is made.
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    struct Case {
        unsigned codePage;
        const char *name;
    } cases[] = {{10004, "x-max-arabic"}, {20284, "X-EBCDIC-Spain"}, {1252, "windows-1252"}, {50222, "iso-2022-jp"},
                 {50220, "iso-2022-jp"},  {28599, "iso-8859-9"},     {57011, "x-iscii-pa"},   {65001, "utf-8"},
                 {37, "ebcdic-cp-us"},    {4294967295u, "windows-4294967295"}};
    for (const Case &c : cases) {
        char *name = nullptr;
        ASSERT_EQ(S_OK, CharsetUtil::CharsetStringFromCodePageId(c.codePage, name));
        EXPECT_STREQ(c.name, name);
        Mapi::Memory::FreeBuffer(name);
    }
}

// A header needs encoding for a control character such as the tab as well as for bytes above 0x7F;
// null and empty text need none. The content type is matched without regard to case, and a null
// one is treated like a type that is not text. An encoding number outside the known ones, here 9,
// gets the same transfer number as Base64.
TEST(CharsetUtil, HeadersContentTypesAndTransferNumbers)
{
    EXPECT_EQ(0, CharsetUtil::NeedsEncoding(""));
    EXPECT_EQ(0, CharsetUtil::NeedsEncoding(nullptr));
    EXPECT_EQ(0, CharsetUtil::NeedsEncoding("Plain subject"));
    EXPECT_EQ(1, CharsetUtil::NeedsEncoding("Tab\there"));
    EXPECT_EQ(1, CharsetUtil::NeedsEncoding("Gr\xC3\xBC\xC3\x9F"));
    EXPECT_EQ(Util::MIME_ENCODING_QP, CharsetUtil::FindEncoding("TEXT/plain"));
    EXPECT_EQ(Util::MIME_ENCODING_BASE64, CharsetUtil::FindEncoding("image/png"));
    EXPECT_EQ(Util::MIME_ENCODING_BASE64, CharsetUtil::FindEncoding(nullptr));
    EXPECT_EQ(2, CharsetUtil::TEFromME(Util::MIME_ENCODING_7BIT));
    EXPECT_EQ(4, CharsetUtil::TEFromME(Util::MIME_ENCODING_QP));
    EXPECT_EQ(5, CharsetUtil::TEFromME(Util::MIME_ENCODING_BASE64));
    EXPECT_EQ(5, CharsetUtil::TEFromME(static_cast<MIME_ENCODING>(9)));
}

TEST(CharsetUtil, BodiesAreEncodedByTheChosenEncoder)
{
    // Used for all three calls: the last check compares the whole content, so each call must
    // replace what the one before left.
    mimepp::String out;
    CharsetUtil::EncodeBody(Util::MIME_ENCODING_BASE64, mimepp::String("hello"), out);
    // Five bytes make exactly 8 Base64 characters with the padding; the cut leaves out whatever
    // the encoder puts after them, such as a line end.
    EXPECT_STREQ("aGVsbG8=", std::string(out.data(), out.size()).substr(0, 8).c_str());
    CharsetUtil::EncodeBody(Util::MIME_ENCODING_QP, mimepp::String("caf\xE9"), out);
    // Quoted-printable writes the byte 0xE9 as an equals sign and its two hex digits.
    EXPECT_NE(std::string::npos, std::string(out.data(), out.size()).find("=E9"));
    CharsetUtil::EncodeBody(Util::MIME_ENCODING_7BIT, mimepp::String("as is"), out);
    EXPECT_EQ("as is", std::string(out.data(), out.size()));
}

}  // namespace
}  // namespace Korvex::Test::CharsetUtilTest

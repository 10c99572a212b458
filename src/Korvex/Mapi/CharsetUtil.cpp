/*
 * Maps code page numbers to charset names and chooses and applies the transfer encoding of a MIME
 * body. FindBestEncoding scans the bytes and returns a MIME_ENCODING; the same value must then go
 * to EncodeBody for the content and to TEFromME for the header, or the two disagree. FindEncoding
 * is the cheaper choice, judging by the content type without seeing the data. The functions keep
 * no state between calls, and the charset name is the one result allocated here for the caller.
 */
#include "Mapi/CharsetUtil.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "mimepp/Base64Encoder.h"
#include "mimepp/QuotedPrintableEncoder.h"
#include "mimepp/String.h"
#include "mimepp/TransferEncodingType.h"

namespace Korvex::Util {

namespace {

using LogBits::AreaMAPI;
using LogBits::General;

#define KVX_CHARSET_COMMENT KVX_RPC_COMMENT(AreaMAPI, General)

struct CharsetName {
    unsigned codePage;
    const char *name;
};

// Written as the client names them, "x-max-arabic" and "X-EBCDIC-Spain" included.
const CharsetName kCharsets[] = {
    {37, "ebcdic-cp-us"}, {437, "IBM437"}, {708, "ASMO-708"}, {720, "DOS-720"}, {737, "ibm737"},
    {775, "ibm775"}, {850, "ibm850"}, {852, "ibm852"}, {857, "ibm857"}, {861, "ibm861"}, {862, "DOS-862"},
    {866, "cp866"}, {869, "ibm869"}, {870, "CP870"}, {875, "x-EBCDIC-GreekModern"}, {932, "shift_jis"},
    {936, "gb2312"}, {949, "ks_c_5601-1987"}, {950, "big5"}, {1026, "CP1026"}, {1140, "x-ebcdic-cp-us-euro"},
    {1141, "x-ebcdic-germany-euro"}, {1142, "x-ebcdic-denmarknorway-euro"}, {1143, "x-ebcdic-finlandsweden-euro"},
    {1144, "x-ebcdic-italy-euro"}, {1145, "x-ebcdic-spain-euro"}, {1146, "x-ebcdic-uk-euro"},
    {1147, "x-ebcdic-france-euro"}, {1148, "x-ebcdic-international-euro"}, {1149, "x-ebcdic-icelandic-euro"},
    {1200, "unicode"}, {1201, "unicodeFFFE"}, {1361, "Johab"}, {10000, "macintosh"}, {10001, "x-mac-japanese"},
    {10002, "x-mac-chinesetrad"}, {10003, "x-mac-korean"}, {10004, "x-max-arabic"}, {10005, "x-mac-hebrew"},
    {10006, "x-mac-greek"}, {10007, "x-mac-cyrillic"}, {10008, "x-mac-chinesesimp"}, {10029, "x-mac-ce"},
    {10079, "x-mac-icelandic"}, {10081, "x-mac-turkish"}, {20000, "x-Chinese-CNS"}, {20002, "x-Chinese-Eten"},
    {20105, "x-IA5"}, {20106, "x-IA5-German"}, {20107, "x-IA5-Swedish"}, {20108, "x-IA5-Norwegian"},
    {20127, "us-ascii"}, {20273, "x-EBCDIC-Germany"}, {20277, "x-EBCDIC-DenmarkNorway"},
    {20278, "x-EBCDIC-FinlandSweden"}, {20280, "x-EBCDIC-Italy"}, {20284, "X-EBCDIC-Spain"},
    {20285, "x-EBCDIC-UK"}, {20290, "x-EBCDIC-JapaneseKatakana"}, {20420, "x-EBCDIC-Arabic"},
    {20423, "x-EBCDIC-Greek"}, {20424, "x-EBCDIC-Hebrew"}, {20833, "x-EBCDIC-KoreanExtended"},
    {20838, "x-EBCDIC-Thai"}, {20866, "koi8-r"}, {20871, "x-EBCDIC-Icelandic"}, {20880, "x-EBCDIC-CyrillicRussian"},
    {20905, "x-EBCDIC-Turkish"}, {21025, "x-EBCDIC-CyrillicSerbianBulgarian"}, {21866, "koi8-u"},
    {28591, "iso-8859-1"}, {28592, "iso-8859-2"}, {28593, "iso-8859-3"}, {28594, "iso-8859-4"},
    {28595, "iso-8859-5"}, {28596, "iso-8859-6"}, {28597, "iso-8859-7"}, {28598, "iso-8859-8"},
    {28599, "iso-8859-9"}, {28605, "iso-8859-15"}, {29001, "x-Europa"}, {38598, "iso-8859-8-i"},
    {50220, "iso-2022-jp"}, {50221, "csISO2022JP"}, {50222, "iso-2022-jp"}, {50225, "iso-2022-kr"},
    {50930, "x-EBCDIC-JapaneseAndKana"}, {50931, "x-EBCDIC-JapaneseAndUSCanada"},
    {50933, "x-EBCDIC-KoreanAndKoreanExtended"}, {50935, "x-EBCDIC-SimplifiedChinese"},
    {50937, "x-EBCDIC-TraditionalChinese"}, {50939, "x-EBCDIC-JapaneseAndJapaneseLatin"}, {51932, "euc-jp"},
    {51936, "EUC-CN"}, {51949, "euc-kr"}, {52936, "hz-gb-2312"}, {57002, "x-iscii-de"}, {57003, "x-iscii-be"},
    {57004, "x-iscii-ta"}, {57005, "x-iscii-te"}, {57006, "x-iscii-as"}, {57007, "x-iscii-or"},
    {57008, "x-iscii-ka"}, {57009, "x-iscii-ma"}, {57010, "x-iscii-gu"}, {57011, "x-iscii-pa"}, {65000, "utf-7"},
    {65001, "utf-8"},
};

// Room for "windows-" (8 characters), the 10 digits of the largest 32-bit number and the
// terminator, 19 bytes in all, with some to spare.
constexpr size_t kFallbackBytes = 36;

// n x 17 / 100 and n x 100 / d, rounded half away from zero, in integers (no overflow for any int).
long long RoundedPercentOf(long long n, long long percent, long long of)
{
    // Adding half the divisor before dividing does the rounding; both sides are doubled so that
    // the half stays whole. For 17 percent of 10, (340 + 100) / 200 gives 2; for 17 percent of 2,
    // (68 + 100) / 200 gives 0. The divisor must not be zero.
    return (n * percent * 2 + of) / (of * 2);
}

}  // namespace

// Null and empty texts give 0. A tab or line break counts as a control character and gives 1,
// while byte 127 passes here although FindBestEncoding counts it as special.
int CharsetUtil::NeedsEncoding(const char *text)
{
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); c && *c; ++c) {
        if (*c < 32 || *c >= 128) {
            return 1;
        }
    }
    return 0;
}

HRESULT CharsetUtil::CharsetStringFromCodePageId(unsigned codePage, char *&name)
{
    // Cleared first, so a failed call leaves null and not a stale pointer.
    name = nullptr;
    const char *known = nullptr;
    for (const CharsetName &entry : kCharsets) {
        if (entry.codePage == codePage) {
            known = entry.name;
            break;
        }
    }
    // The terminator is counted in, so the memcpy below copies it along with the name.
    const size_t bytes = known ? strlen(known) + 1 : kFallbackBytes;
    void *buffer = nullptr;
    const HRESULT hr = Mapi::Memory::AllocateBuffer(static_cast<ULONG>(bytes), &buffer);
    // A successful call that yields no buffer is turned into E_OUTOFMEMORY, so S_OK means that
    // name points to a string.
    if (FAILED(hr) || !buffer) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    name = static_cast<char *>(buffer);
    if (known) {
        memcpy(name, known, bytes);
    } else {
        // Code page 1252 is not in the table, for example, and becomes "windows-1252".
        snprintf(name, kFallbackBytes, "windows-%u", codePage);
    }
    return S_OK;
}

MIME_ENCODING CharsetUtil::FindEncoding(const char *contentType)
{
    // The slash is part of the match: "TEXT/html" qualifies, a bare "text" does not.
    return contentType && _strnicmp(contentType, "text/", 5) == 0 ? MIME_ENCODING_QP : MIME_ENCODING_BASE64;
}

// Makes one pass over the data, counting special bytes and watching line lengths. The pass ends as
// soon as the count reaches the base64 limit, since nothing later in the data could change that
// result.
MIME_ENCODING CharsetUtil::FindBestEncoding(const char *data, int length, bool checkForPdf, bool loneLfForcesBase64)
{
    if (!data || length < 0) {
        return MIME_ENCODING_BASE64;
    }
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(data);
    // The length is tested before the four bytes are compared, so shorter data is not read past
    // its end. The mark is looked for only at the very start.
    if (checkForPdf && length >= 4 && memcmp(bytes, "%PDF", 4) == 0) {
        KVX_CHARSET_COMMENT(L"Forcing encoding to Base64 for PDF");
        return MIME_ENCODING_BASE64;
    }
    // 100 bytes give a limit of 17 and 10 bytes a limit of 2. Lengths 0 to 2 round to a limit of
    // 0, so the loop does not run and the answer is base64.
    const long long limit = RoundedPercentOf(length, 17, 100);
    long long special = 0;
    int line = 0;
    bool wrap = false;
    for (int i = 0; special < limit && i < length; ++i) {
        const unsigned char c = bytes[i];
        // A line feed is lone when no carriage return stands directly before it. The test for
        // index 0 comes first because there is no earlier byte to read. A lone one beyond an early
        // stop is not seen, but the answer is base64 then as well.
        if (loneLfForcesBase64 && c == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
            if (i == 0) {
                KVX_CHARSET_COMMENT(L"Lone LF first byte -> force BASE64");
            } else {
                KVX_CHARSET_COMMENT(L"Lone LF at index %d -> force BASE64", i);
            }
            KVX_CHARSET_COMMENT(L"LoneLF -> BASE64");
            return MIME_ENCODING_BASE64;
        }
        if (c == '\r' || c == '\n') {
            line = 0;
        }
        // Tabs, carriage returns and line feeds count too. Plain ASCII text of 100 bytes with five
        // CRLF pairs has 10 special bytes, which is below 17 and gives quoted-printable, not 7bit.
        if (c < 32 || c >= 127) {
            ++special;
        }
        if (++line > 76) {
            wrap = true;
        }
    }
    // After an early stop the logged count and percentage cover only the special bytes seen so
    // far, measured against the full length. The test on length avoids a division by zero for
    // empty data.
    KVX_CHARSET_COMMENT(L"Chars: %d, NonAscii: %d(%d%%), OneOrMoreLinesNeedsWrapping: %s", length,
                        static_cast<int>(special), length ? static_cast<int>(RoundedPercentOf(special, 100, length)) : 0,
                        wrap ? L"Yes" : L"No");
    if (special >= limit) {
        KVX_CHARSET_COMMENT(L">=17%% NonAscii -> BASE64");
        return MIME_ENCODING_BASE64;
    }
    if (special == 0) {
        // With no special byte there was no line break either, so wrap here means that the whole
        // body is a single line of more than 76 characters.
        if (wrap) {
            KVX_CHARSET_COMMENT(L"Forcing 7BIT->QP due to OneOrMoreLinesNeedsWrapping");
            return MIME_ENCODING_QP;
        }
        KVX_CHARSET_COMMENT(L"7BIT");
        return MIME_ENCODING_7BIT;
    }
    KVX_CHARSET_COMMENT(L"<17%% NonAscii -> QP");
    return MIME_ENCODING_QP;
}

int CharsetUtil::TEFromME(MIME_ENCODING encoding)
{
    switch (encoding) {
    case MIME_ENCODING_7BIT:
        return mimepp::TransferEncodingType::k7Bit;
    case MIME_ENCODING_QP:
        return mimepp::TransferEncodingType::kQuotedPrintable;
    // Base64 and any value outside the enumeration end up here.
    default:
        return mimepp::TransferEncodingType::kBase64;
    }
}

// A 7bit body is copied unchanged. A new MIME_ENCODING value needs a case both here and in
// TEFromME, because the two switches have different defaults.
void CharsetUtil::EncodeBody(MIME_ENCODING encoding, const mimepp::String &input, mimepp::String &output)
{
    switch (encoding) {
    case MIME_ENCODING_QP:
        output = mimepp::QuotedPrintableEncoder().encode(input);
        break;
    case MIME_ENCODING_BASE64:
        output = mimepp::Base64Encoder().encode(input);
        break;
    default:
        output = input;
        break;
    }
}

}  // namespace Korvex::Util

// Bad input and bounded mutation fuzzing into messages on storage: no crash, a result of the
// allowed set, and every leaf's bytes somewhere in the message.
#include "ConvCorpus.h"
#include "ConvTags.h"
#include "PartHeaders.h"
#include "TextCodec.h"
#include "TransferDecoder.h"

#include "MimeTestSupport.h"
#include "mimepp/mimepp.h"
#include "TestSeed.h"

#include <mapiutil.h>

#include <gtest/gtest.h>

#include <random>

namespace ConvFuzzTest {

using ConvTest::ComPtr;

// The codes are compared one by one because SUCCEEDED would not do: it would let other success
// codes through and would reject MAPI_E_CORRUPT_DATA, which is an accepted answer to broken input.
bool Allowed(HRESULT hr)
{
    return hr == S_OK || hr == MAPI_W_PARTIAL_COMPLETION || hr == MAPI_E_CORRUPT_DATA;
}

// Every attachment's data, the HTML body and the text body (as UTF-8) of a message on storage.
void Blobs(IMessage *message, std::vector<std::string> &blobs, std::wstring &body)
{
    // One pointer serves several reads in turn. Each successful HrGetOneProp allocates a value
    // that must go back through MAPIFreeBuffer before the next read overwrites the pointer.
    LPSPropValue v = nullptr;
    if (SUCCEEDED(HrGetOneProp(message, KvxConvSess::kTagHtml, &v))) {
        // The length comes from cb, so zero bytes inside the data are kept. A search for a leaf
        // with NULs depends on that.
        blobs.emplace_back(reinterpret_cast<char *>(v->Value.bin.lpb), v->Value.bin.cb);
        MAPIFreeBuffer(v);
    }
    if (SUCCEEDED(HrGetOneProp(message, PR_BODY_W, &v))) {
        body = v->Value.lpszW;
        MAPIFreeBuffer(v);
    }
    ComPtr<IMAPITable> table;
    message->GetAttachmentTable(0, table.Put());
    SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
    LPSRowSet rows = nullptr;
    // Only the attachment number is asked for, so it is column 0 of each row below. If the table
    // can't be read, the HTML and text bodies gathered so far still stand.
    if (!table || FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows))) {
        return;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        ComPtr<IAttach> attach;
        if (FAILED(message->OpenAttach(static_cast<ULONG>(rows->aRow[i].lpProps[0].Value.l), nullptr, 0, attach.Put()))) {
            continue;
        }
        if (SUCCEEDED(HrGetOneProp(attach.Get(), PR_ATTACH_DATA_BIN, &v))) {
            blobs.emplace_back(reinterpret_cast<char *>(v->Value.bin.lpb), v->Value.bin.cb);
            MAPIFreeBuffer(v);
        }
        // An embedded message's bodies and attachments count as the leaves they came from.
        ComPtr<IMessage> inner;
        // This open succeeds only where the attachment holds a message; for plain data it fails
        // and the block is skipped. The recursion follows messages inside messages to any depth.
        if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                           reinterpret_cast<LPUNKNOWN *>(inner.Put())))) {
            // The inner text goes to its own variable so that it can't overwrite the outer
            // message's body. It is added to the blobs as UTF-8, since CheckLeaves compares one
            // body only, the outermost.
            std::wstring innerBody;
            Blobs(inner.Get(), blobs, innerBody);
            blobs.push_back(KvxConvSess::TextCodec::ToUtf8(innerBody));
        }
    }
    FreeProws(rows);
}

// This is a substring search, so a leaf also counts as found inside a larger blob, such as a text
// merged into the HTML body. An empty string would be found in any blob, so the callers sort out
// empty leaves first.
bool InBlobs(const std::string &bytes, const std::vector<std::string> &blobs)
{
    for (const std::string &b : blobs) {
        if (b.find(bytes) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A leaf is found when its decoded bytes or its text as it stands are in an attachment or the
// HTML body, or when it is the text body.
void CheckLeaves(mimepp::Entity &e, const std::vector<std::string> &blobs, const std::wstring &body,
                 std::vector<std::string> &lost)
{
    // The order of the tests matters: an embedded message is followed first, then the parts of a
    // multipart, and only what has neither is a leaf whose bytes are looked up.
    mimepp::Body &b = e.body();
    if (mimepp::Message *inner = b.message()) {
        CheckLeaves(*inner, blobs, body, lost);
        return;
    }
    if (b.numBodyParts() > 0) {
        for (size_t i = 0; i < b.numBodyParts(); ++i) {
            CheckLeaves(b.bodyPartAt(i), blobs, body, lost);
        }
        return;
    }
    const mimepp::String &raw = b.getString();
    if (raw.empty()) {
        return;
    }
    // Built from pointer and length, so a body with zero bytes is compared whole and not up to the
    // first NUL.
    const std::string text(raw.data(), raw.length());
    if (InBlobs(text, blobs)) {
        return;
    }
    // Without the field the encoding is kNull. The cast is to a reference, so it would throw if
    // the library gave the field a body of another type.
    const mimepp::Field *cte = e.headers().findField("Content-Transfer-Encoding");
    const auto encoding = cte ? dynamic_cast<const mimepp::TransferEncodingType &>(cte->fieldBody()).asEnum()
                              : mimepp::TransferEncodingType::kNull;
    // The library doesn't open a message/rfc822 body that is itself encoded, so message() was null
    // above and the part arrived here as a leaf. It is decoded and parsed by hand, then walked
    // like any other message.
    if (KvxConvSess::PartHeaders::Of(e).Is("message", "rfc822") && KvxConvSess::TransferDecoder::CanDecode(encoding)) {
        // An encoded message is stored as the message it decodes to: its leaves are checked.
        const std::string bytes = KvxConvSess::TransferDecoder::Decode(raw, encoding);
        mimepp::Message inner;
        inner.setString(mimepp::String(bytes.data(), bytes.size()));
        inner.parse();
        CheckLeaves(inner, blobs, body, lost);
        return;
    }
    if (KvxConvSess::TransferDecoder::CanDecode(encoding)) {
        const std::string bytes = KvxConvSess::TransferDecoder::Decode(raw, encoding);
        // Data that decodes to nothing, such as a base64 body without one valid character, leaves
        // no bytes to look for and isn't counted as lost.
        if (bytes.empty() || InBlobs(bytes, blobs)) {
            return;
        }
        const std::wstring guessed = KvxConvSess::TextCodec::Guess(bytes.data(), bytes.size());
        // An exact match can't be demanded, because Guess may pick another charset than the
        // converter did. A length bound stands in for it: 10 decoded bytes accept a text body of
        // up to 20 wide characters. An empty body accepts nothing.
        if (!body.empty() && (body == guessed || body.size() <= bytes.size() * 2)) {
            return;  // the text body, in whichever charset it named
        }
        if (InBlobs(KvxConvSess::TextCodec::ToUtf8(guessed), blobs)) {
            return;  // an embedded message's text body (8-bit text without a charset)
        }
    }
    // The first 60 bytes are enough to recognise the leaf in a failure message, even when the leaf
    // is a megabyte long.
    lost.push_back(text.substr(0, 60));
}

// Parses the MIME afresh, apart from the converter, and matches its leaves against what the
// message holds. An empty result means that nothing was lost.
std::vector<std::string> LostLeaves(const std::string &mime, IMessage *message)
{
    std::vector<std::string> blobs;
    std::wstring body;
    Blobs(message, blobs, body);
    mimepp::Message parsed;
    parsed.setString(mimepp::String(mime.data(), mime.size()));
    parsed.parse();
    std::vector<std::string> lost;
    CheckLeaves(parsed, blobs, body, lost);
    return lost;
}

std::string Repeat(const std::string &s, size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// The head grows at its end and the tail at its front, so the innermost multipart closes first.
// With depth 2 the head opens n0 and then n1, and the tail reads --n1-- followed by --n0--. Each
// Content-Type directly follows the opening delimiter and so becomes a header of that part.
std::string Nested(size_t depth)
{
    std::string head;
    std::string tail;
    for (size_t i = 0; i < depth; ++i) {
        const std::string b = "n" + std::to_string(i);
        head += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
        tail = "\r\n--" + b + "--\r\n" + tail;
    }
    return "Subject: deep\r\n" + head + "Content-Type: text/plain\r\n\r\ninnermost\r\n" + tail;
}

// Wraps from the inside out. With depth 2 the text starts as m2, is wrapped by m1 and then by m0,
// which makes three messages with m0 outermost. The test i-- > 0 lets the unsigned counter reach 0
// without wrapping round inside the loop.
std::string NestedMessages(size_t depth)
{
    std::string text = "Subject: m" + std::to_string(depth) + "\r\n\r\ninnermost\r\n";
    for (size_t i = depth; i-- > 0;) {
        text = "Subject: m" + std::to_string(i) + "\r\nContent-Type: message/rfc822\r\n\r\n" + text;
    }
    return text;
}

// The name becomes part of a test name, so googletest needs it to be unique and free of blanks and
// punctuation. BadInputResults also finds its cases by it.
struct BadCase {
    const char *name;
    std::string mime;
};

// These cases serve three times: as tests of their own, as a table of exact results, and as seeds
// for the mutations. In the embedded header case the literal is split after \xE9, because the c
// that follows is a hex digit and would be read as part of the escape.
std::vector<BadCase> BadCases()
{
    // An array keeps the zero bytes, where a string built from the bare literal would end at the
    // first. The size used below leaves out the terminating zero.
    static const char kNul[] = "Subject: n\0ul\r\nContent-Type: text/plain\r\n\r\nab\0cd\r\n";
    return {
        {"NoBoundaryParameter", "Content-Type: multipart/mixed\r\n\r\n--x\r\nbody\r\n--x--\r\n"},
        {"BoundaryNeverAppears", "Content-Type: multipart/mixed; boundary=nothere\r\n\r\ntext only\r\n"},
        {"TruncatedBase64", "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBER!i0x*LjQK\r\nQQ"},
        {"BrokenQp", "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=ZZ =4 =\r\n=E"},
        {"HeaderWithoutColon", "From: a@b.c\r\nNo colon here\r\nSubject: lost\r\n\r\nbody\r\n"},
        {"ContinuationFirst", " folded first\r\nSubject: x\r\n\r\nbody\r\n"},
        {"NulBytes", std::string(kNul, sizeof kNul - 1)},
        {"MegabyteLine", "Subject: " + std::string(1 << 20, 'x') + "\r\n\r\n" + std::string(1 << 20, 'y')},
        {"ThousandNestedMultiparts", Nested(1000)},
        {"DeepEmbeddedMessages", NestedMessages(30)},
        {"TypeWithoutSubtype", "Content-Type: text\r\n\r\nplain\r\n"},
        {"TypeTwice", "Content-Type: text/html\r\nContent-Type: image/png\r\n\r\n<p>x</p>\r\n"},
        {"UnknownCharset", "Content-Type: text/plain; charset=x-martian\r\n\r\n\xF0\x9F\x91\xBD\r\n"},
        {"UnknownEncoding", "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 a\r\n"},
        {"NoMimeAtAll", "just some text\r\nwithout any header\r\n"},
        {"BinaryNoise", Repeat(std::string("\x00\xFF\x1B\x80\r\n--\x01", 8), 500)},
        {"OnlyNewlines", "\r\n\r\n\r\n"},
        {"AsciiWith8Bit", "Content-Type: text/plain; charset=us-ascii\r\n\r\ncaf\xE9\r\n"},
        // The 8-bit line ends the embedded message's headers: all of it is its text.
        {"EightBitHeaderInAnEmbeddedMessage",
         "Subject: fwd\r\nContent-Type: message/rfc822\r\n\r\nSubj\xE9" "ct: inner\r\nFrom: a@b.c\r\n\r\nbody\r\n"},
    };
}

// MAPI is initialised before a test creates a message on storage and shut down after it. The
// message is a local of the test body, so it is gone before TearDown runs.
class BadInput : public testing::TestWithParam<BadCase> {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, MAPIInitialize(nullptr)); }
    void TearDown() override { MAPIUninitialize(); }
};

TEST_P(BadInput, ConvertsToAnAllowedResultAndLosesNoLeaf)
{
    ConvTest::StorageMessage message;
    const HRESULT hr = ConvTest::Convert(message.Get(), GetParam().mime);
    EXPECT_TRUE(Allowed(hr)) << std::hex << hr;
    // The leaves are checked whatever the result was: even a message reported as corrupt must
    // still hold all of its data.
    for (const std::string &lost : LostLeaves(GetParam().mime, message.Get())) {
        ADD_FAILURE() << "lost: " << lost;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(BadCases()),
                         [](const testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

TEST(MimeLibraryCorpus, EveryMessageConvertsAndLosesNoLeaf)
{
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    for (const MimeTest::CorpusEntry &e : MimeTest::Corpus()) {
        SCOPED_TRACE(e.name);
        // Declared inside the loop so that each entry gets a fresh message, and so that the last
        // one is released before MAPIUninitialize.
        ConvTest::StorageMessage message;
        const HRESULT hr = ConvTest::Convert(message.Get(), e.text);
        EXPECT_TRUE(Allowed(hr)) << std::hex << hr;
        for (const std::string &lost : LostLeaves(e.text, message.Get())) {
            ADD_FAILURE() << "lost: " << lost;
        }
    }
    MAPIUninitialize();
}

// BadInput accepts any allowed code; here the exact one is fixed for some cases. The names must
// match those in BadCases, as a conversion runs only on a match.
TEST(BadInputResults, PartialWhereNoRuleRepresentsThePart)
{
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    const struct {
        const char *name;
        HRESULT result;
    } cases[] = {
        {"NoMimeAtAll", MAPI_W_PARTIAL_COMPLETION}, {"UnknownCharset", MAPI_W_PARTIAL_COMPLETION},
        {"UnknownEncoding", MAPI_W_PARTIAL_COMPLETION}, {"BoundaryNeverAppears", MAPI_W_PARTIAL_COMPLETION},
        {"DeepEmbeddedMessages", MAPI_W_PARTIAL_COMPLETION}, {"TruncatedBase64", S_OK}, {"AsciiWith8Bit", S_OK},
    };
    for (const auto &c : cases) {
        for (const BadCase &b : BadCases()) {
            if (std::string(b.name) == c.name) {
                ConvTest::StorageMessage message;
                EXPECT_EQ(c.result, ConvTest::Convert(message.Get(), b.mime)) << c.name;
            }
        }
    }
    MAPIUninitialize();
}

// Pieces that steer the converter into its corners.
const char *const kInserts[] = {
    "\r\n", "\n", "--", "--alt-1\r\n", "--mix--\r\n", ";", "\"", "=?", "?=", "=?utf-8?B?", "=E9", "=\r\n",
    "Content-Type: multipart/mixed; boundary=zz\r\n", "Content-Type: message/rfc822\r\n\r\n",
    "Content-Transfer-Encoding: base64\r\n", "Content-Transfer-Encoding: x-gzip\r\n", "; charset=x-none",
    "; charset=iso-2022-jp", "; charset=utf-8", "Content-Disposition: attachment; filename=\"../a\"\r\n",
    "Content-Type: text/calendar\r\n", "Content-Type: multipart/signed; boundary=s\r\n", "\x1B$B", "\xFF",
};

// Applies one to four random edits. The values come straight from the generator, not through the
// library's distributions, whose output may differ between implementations. An added or dropped
// draw shifts every later input of the sequence.
std::string Mutate(const std::string &in, std::mt19937 &rng)
{
    std::string s = in;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        // The position may be one past the last byte, which insert, erase and resize all accept,
        // so text can also be added at the very end.
        const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 6) {
        case 0:
            if (!s.empty()) {
                s[rng() % s.size()] ^= static_cast<char>(1 << (rng() % 8));
            }
            break;
        case 1:
            s.insert(at, kInserts[rng() % (sizeof kInserts / sizeof kInserts[0])]);
            break;
        case 2:
            s.erase(at, rng() % 32);
            break;
        case 3:
            if (!s.empty()) {
                const size_t from = rng() % s.size();
                // substr makes a copy first, so inserting a string into itself is sound. The copy
                // is at most 199 bytes and shorter near the end.
                s.insert(at, s.substr(from, rng() % 200));
            }
            break;
        case 4:
            // Cuts the text off at the position. At 0 nothing is left, which is why the other
            // edits test for an empty string.
            s.resize(at);
            break;
        default:
            // A whole message nested in itself.
            if (s.size() < 20000) {
                s = "Content-Type: multipart/mixed; boundary=dup\r\n\r\n--dup\r\n" + s + "\r\n--dup\r\n" + s + "\r\n--dup--\r\n";
            }
            break;
        }
    }
    return s;
}

// Runs `first` to `last` of the mutated sequence (the same inputs on every machine).
void RunMutatedCorpus(int first, int last)
{
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    std::vector<std::string> seeds;
    for (const ConvTest::CorpusCase &c : ConvTest::Corpus()) {
        // Large cases such as MegabyteLine are left out to keep the runs short. Seeds are picked
        // by index, so their number and order belong to the sequence: a new corpus case changes
        // what the later runs convert.
        if (c.mime.size() < 100000) {
            seeds.push_back(c.mime);
        }
    }
    for (const BadCase &b : BadCases()) {
        if (b.mime.size() < 100000) {
            seeds.push_back(b.mime);
        }
    }
    for (const MimeTest::CorpusEntry &e : MimeTest::Corpus()) {
        seeds.push_back(e.text);
    }
    std::mt19937 rng(Korvex::Test::TestSeed(20240707));
    int runs = 0;
    int failures = 0;
    while (runs < last && failures < 5) {
        const std::string mime = Mutate(seeds[rng() % seeds.size()], rng);
        // A skipped run has already drawn its mutation, so the generator stands where it would
        // after a real run. With first = 1001 the first thousand inputs are made and dropped, and
        // run 1001 is the first converted.
        if (runs + 1 < first) {
            ++runs;
            continue;
        }
        ConvTest::StorageMessage message;
        const HRESULT hr = ConvTest::Convert(message.Get(), mime);
        ++runs;
        // Leaves are looked up only after an allowed result; any other result is a failure by
        // itself.
        std::vector<std::string> lost = Allowed(hr) ? LostLeaves(mime, message.Get()) : std::vector<std::string>();
        if (!Allowed(hr) || !lost.empty()) {
            ++failures;
            // The number printed is already counted from 1, so it can be passed to
            // RunMutatedCorpus as both first and last to repeat that one run.
            ADD_FAILURE() << "run " << runs << " result " << std::hex << hr << std::dec << ", lost "
                          << (lost.empty() ? std::string() : lost[0]) << " of\n" << mime.substr(0, 2000);
        }
    }
    MAPIUninitialize();
}

TEST(Fuzz, MutatedCorpusIntoMessagesOnStorage)
{
    RunMutatedCorpus(1, 1000);
}

// Runs 1087 and 1130: a base64-encoded forward inside a forward with no text body of its own.
TEST(Fuzz, MutatedCorpusIntoMessagesOnStorageBeyondTheFirstThousand)
{
    // Both ends count, so these are 200 conversions, after a thousand inputs that are only
    // generated.
    RunMutatedCorpus(1001, 1200);
}

}  // namespace ConvFuzzTest

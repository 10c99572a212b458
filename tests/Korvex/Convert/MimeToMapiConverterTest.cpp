// Downloaded mail converted into messages of a folder of the personal-folders stand-in: the
// server's metadata as properties (flags, received time, ids, tags), the header setters of the
// parsed-header path, the repairs around the converter session (subject line breaks, anchors with
// blank names, share notifications) and its failure reports.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Convert/ConverterSessionFunctions.h"
#include "Convert/MapiSupConvertSup.h"
#include "Mapi/DDLWrapper.h"
#include "Convert/MimeToMapiConverter.h"
#include "Errors/C_Exception.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "LogCapture.h"
#include "KvxMapiWrapping.h"
#include "OneOffSupport.h"
#include "ProfileSandbox.h"
#include "StoreTest.h"
#include "TempDir.h"
#include "mimepp/mimepp.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace mime_to_mapi_test {

using Mail::MimeToMapiConverter;
using Mapi::NamedProps;

// PROP_TAG places the property id in the high 16 bits and the type in the low 16. The literals
// below are already in that form: 0x10900003 is id 0x1090 with type 0x0003, PT_LONG, so their
// values are read through Value.l.
constexpr ULONG kPrProcessed = PROP_TAG(PT_BOOLEAN, 0x7D01);
constexpr ULONG kPrFlagStatus = 0x10900003;
constexpr ULONG kPrFlagIcon = 0x10950003;
constexpr ULONG kPrTodoItemFlags = 0x0E2B0003;
constexpr ULONG kPrIconIndex = 0x10800003;
// The FILETIME tick count at 1970-01-01 00:00 UTC. FILETIME counts units of 100 nanoseconds from
// the start of 1601, so subtracting this moves a time to the Unix epoch.
constexpr LONGLONG kEpochTicks = 116444736000000000LL;

// Converts to whole Unix seconds, so the tables below can use plain numbers. The division
// truncates toward zero: the milliseconds of 1700000000999 vanish, and a time less than a second
// before the epoch also reads as 0.
LONGLONG UnixSeconds(const FILETIME &time)
{
    // The high half is widened before the shift, because shifting a 32-bit value by 32 bits is
    // undefined.
    const LONGLONG ticks = static_cast<LONGLONG>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - kEpochTicks) / 10000000LL;
}

// The converter with the members a test reaches.
class TestConverter : public MimeToMapiConverter {
public:
    using MimeToMapiConverter::MimeToMapiConverter;
    using MimeToMapiConverter::DeliveryFileTime;
    using MimeToMapiConverter::normalizeSubject;
    using MimeToMapiConverter::ParseLong;
    using MimeToMapiConverter::SetDeliveryTime;
    using MimeToMapiConverter::SetFrom;
    using MimeToMapiConverter::SetImportance;
    using MimeToMapiConverter::SetKeywordsFromStr;
    using MimeToMapiConverter::SetMAPIConversation;
    using MimeToMapiConverter::SetMessageFlags;
    using MimeToMapiConverter::SetMessageFlagsFromStr;
    using MimeToMapiConverter::SetReplyTo;
    using MimeToMapiConverter::SetSender;
    using MimeToMapiConverter::SetSensitivity;
};

// Returns the first entry whose whole tag matches, type included, so the PT_STRING8 form of a
// property is not found under its PT_UNICODE tag. The pointer refers into the caller's array, and
// null means the converter did not write the property.
const SPropValue *Find(const SPropValue *props, ULONG count, ULONG tag)
{
    for (ULONG i = 0; i < count; ++i) {
        if (props[i].ulPropTag == tag) {
            return &props[i];
        }
    }
    return nullptr;
}

// Holds a parsed message so that the header setters can be called without a full conversion. The
// reference from headers() belongs to the message inside, so the Parsed object has to outlive its
// use. The text is passed as a C string and ends at the first NUL.
struct Parsed {
    explicit Parsed(const std::string &text)
    {
        message.setString(text.c_str());
        message.parse();
    }
    mimepp::Headers &headers() { return message.headers(); }
    mimepp::Message message;
};

// Gives each test a registered store with a new Inbox, the store's named-property mapping and an
// initialized COM apartment. Messages are created in that folder, and the converter gets the same
// store, so tags composed from m_np fit what it writes.
class MimeToMapiTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_folder = NewFolder(Ipm(m_store).Get(), L"Inbox");
        // The mapping is taken from the store just opened, so this has to follow
        // OpenRegisteredStore; Tag() and SetOwner() depend on it.
        m_np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_store);
        ASSERT_NE(nullptr, m_np);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        CoUninitialize();
        StoreTest::TearDown();
    }

    // Ids of named properties are assigned by the store, so these tags cannot be constants like
    // those at the top. They are composed at run time from the index, the wanted type and this
    // store's mapping.
    ULONG Tag(NamedProps::PropIdx index, ULONG type) const { return Mapi::NAMED_PROP(index, type, m_np); }
    ComPtr<IMessage> Fresh() { return NewMessage(m_folder.Get()); }
    // Anything other than S_OK counts as absent, so a property that exists but cannot be read
    // gives false too.
    static bool Has(IMAPIProp *object, ULONG tag) { return PropError(object, tag) == S_OK; }
    // Reads a time property as Unix seconds, with -1 for one that is missing or unreadable. The
    // value is allocated by MAPI, so the seconds are computed before the buffer is freed.
    static LONGLONG Seconds(IMAPIProp *object, ULONG tag)
    {
        SPropValue *value = nullptr;
        if (FAILED(HrGetOneProp(object, tag, &value))) {
            return -1;
        }
        const LONGLONG seconds = UnixSeconds(value->Value.ft);
        MAPIFreeBuffer(value);
        return seconds;
    }
    // Stores the mailbox owner's address, against which the grantor of a share is compared. It has
    // to be called before the conversion. The const_cast is needed because the MAPI union holds a
    // non-const pointer; SetProps takes the value as input.
    void SetOwner(const wchar_t *address)
    {
        SPropValue owner{};
        owner.ulPropTag = Tag(NamedProps::PR_KORVEX_OWNER_EMAIL, PT_UNICODE);
        owner.Value.lpszW = const_cast<wchar_t *>(address);
        ASSERT_EQ(S_OK, m_store->SetProps(1, &owner, nullptr));
    }

    // A plain pointer that the fixture does not release, unlike m_folder, which holds its own
    // reference.
    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_folder;
    NamedProps *m_np = nullptr;
    // A member rather than a local, because each test's MapiSupConvertSup receives its address and
    // must not outlive it.
    OneOffSupport m_oneOffs;
    // No test puts entries into this map. The keywords expected below come from tag names given as
    // text, either as an argument or in a header.
    std::map<long, std::wstring> m_tagMap;
};

// The tests pass sizeof(kMail) - 1 as the length, which leaves out the terminating NUL. The Date
// header is Unix second 1700000000.
const char kMail[] = "From: Olga Ivanova <olga@example.com>\r\n"
                     "To: Bob <bob@example.com>\r\n"
                     "Subject: Quarterly\r\n"
                     "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                     "Numbers attached.\r\n";

// Checks the flag letters by the properties they produce. A mail is read unless "u" occurs, so ""
// gives MSGFLAG_READ and "su" only MSGFLAG_FROMME. When "r" and "w" meet, "r" decides the icon:
// "rw" gives 261, while "w" alone gives 262. In "u?U" the characters after the "u" add nothing.
TEST_F(MimeToMapiTest, FlagStringsGiveTheirProperties)
{
    struct Case {
        const char *flags;
        LONG messageFlags;
        LONG flagStatus, followUp, todo, icon;  // -1: not set
        bool post;
    } cases[] = {
        {"", MSGFLAG_READ, -1, -1, -1, -1, false},
        {"su", MSGFLAG_FROMME, -1, -1, -1, -1, false},
        {"sfr", MSGFLAG_FROMME | MSGFLAG_READ, 2, 6, 1, 261, false},
        {"w", MSGFLAG_READ, -1, -1, -1, 262, false},
        {"rw", MSGFLAG_READ, -1, -1, -1, 261, false},
        {"du", MSGFLAG_UNSENT, -1, -1, -1, -1, false},
        {"u?U", 0, -1, -1, -1, -1, false},
        {"^n", MSGFLAG_READ, -1, -1, -1, -1, true},
    };
    MapiSupConvertSup support(&m_oneOffs);
    for (const Case &c : cases) {
        TestConverter converter(kMail, sizeof(kMail) - 1, &support, m_tagMap, m_store, FALSE);
        SPropValue props[32] = {};
        ULONG count = 0;
        converter.SetMessageFlagsFromStr(c.flags, props, count, nullptr);
        SCOPED_TRACE(c.flags);
        // Guards the count - 1 index below, which would wrap around for an empty result.
        ASSERT_GT(count, 0u);
        // PR_MESSAGE_FLAGS has to be the last property written. The receipt test relies on the
        // same order when it reads props[count - 1] without looking at the tag.
        EXPECT_EQ(static_cast<ULONG>(PR_MESSAGE_FLAGS), props[count - 1].ulPropTag);
        EXPECT_EQ(c.messageFlags, props[count - 1].Value.l);
        // Turns a missing property into -1, the table's mark for "not set", so a single comparison
        // covers both presence and value.
        auto value = [&](ULONG tag) { const SPropValue *v = Find(props, count, tag); return v ? v->Value.l : -1; };
        EXPECT_EQ(c.flagStatus, value(kPrFlagStatus));
        EXPECT_EQ(c.followUp, value(kPrFlagIcon));
        EXPECT_EQ(c.todo, value(kPrTodoItemFlags));
        EXPECT_EQ(c.icon, value(kPrIconIndex));
        EXPECT_EQ(c.post, Find(props, count, PR_MESSAGE_CLASS_W) != nullptr);
    }
}

// The request is looked for in the raw MIME text, so the rows probe the limits of that scan. The
// name must not match behind "X-" or in the body after the blank line, but must match at the very
// first byte and in a text that has no line break at its end.
TEST_F(MimeToMapiTest, ReadReceiptRequestCountsOnlyAtTheStartOfAHeaderLine)
{
    struct Case {
        const char *mime;
        LONG messageFlags;
    } cases[] = {
        {"From: a@b.c\r\nDisposition-Notification-To: a@b.c\r\n\r\nbody\r\n", MSGFLAG_READ | 0x300},
        {"From: a@b.c\r\nX-Disposition-Notification-To: a@b.c\r\n\r\nbody\r\n", MSGFLAG_READ},
        {"From: a@b.c\r\n\r\nDisposition-Notification-To: a@b.c\r\n", MSGFLAG_READ},
        {"Disposition-Notification-To: a@b.c", MSGFLAG_READ | 0x300},
    };
    MapiSupConvertSup support(&m_oneOffs);
    for (const Case &c : cases) {
        TestConverter converter(c.mime, static_cast<ULONG>(std::strlen(c.mime)), &support, m_tagMap, m_store, FALSE);
        SPropValue props[32] = {};
        ULONG count = 0;
        // The "s" adds MSGFLAG_FROMME to each expected value. The two bits of 0x300 appear
        // together, and just in the rows where the header is recognised.
        converter.SetMessageFlagsFromStr("s", props, count, nullptr);
        EXPECT_EQ(MSGFLAG_FROMME | c.messageFlags, props[count - 1].Value.l) << c.mime;
        // The notified letter and the header form never scan.
        count = 0;
        // Starting again at count 0 overwrites the entries of the first call. Without "s" there is
        // no MSGFLAG_FROMME, and the result stays plain MSGFLAG_READ even in the rows that do
        // contain the request header.
        converter.SetMessageFlagsFromStr("n", props, count, nullptr);
        EXPECT_EQ(MSGFLAG_READ, props[count - 1].Value.l);
    }
    // The header form differs from the string form in one more way: "f" still gives flag status 2
    // but writes no to-do item flags, where "sfr" above gave 1. The "u" leaves the message flags
    // at 0.
    Parsed header("x-korvex-flags: fu\r\n\r\n");
    TestConverter converter(kMail, sizeof(kMail) - 1, &support, m_tagMap, m_store, FALSE);
    SPropValue props[32] = {};
    ULONG count = 0;
    converter.SetMessageFlags(header.headers(), props, count);
    EXPECT_EQ(nullptr, Find(props, count, kPrTodoItemFlags));
    EXPECT_EQ(2, Find(props, count, kPrFlagStatus)->Value.l);
    EXPECT_EQ(0, props[count - 1].Value.l);
}

// The text is a count of milliseconds since the Unix epoch. 4102444800000 is the year 2100, whose
// 4102444800 seconds exceed a signed 32-bit value of at most 2147483647, so narrower arithmetic
// would show up here. An empty text gives the epoch silently; unusable ones give it with a
// warning.
TEST_F(MimeToMapiTest, ReceivedTimesStaySixtyFourBitAndBadOnesGiveTheEpoch)
{
    struct Case {
        const char *text;
        bool set;
        LONGLONG seconds;
        bool warned;
    } cases[] = {
        {"", true, 0, false},
        {"1700000000123", true, 1700000000, false},
        {"1700000000999", true, 1700000000, false},
        {"4102444800000", true, 4102444800LL, false},  // 2100-01-01 00:00 UTC
        {"-1", true, 0, false},
        {"-1500", false, 0, false},
        {"99999999999999999999", true, 0, true},
        {"soon", true, 0, true},
        {"-99999999999999999", true, 0, true},
    };
    for (const Case &c : cases) {
        // A new capture for each row keeps a warning from one text out of the next row's count.
        LogCapture log;
        FILETIME time{};
        // The return value tells whether the time may be used. "-1" still yields second 0, while
        // "-1500" lies more than a second before the epoch and is refused without a warning.
        // "-99999999999999999" fits into 64 bits as milliseconds, but not once turned into
        // 100-nanosecond ticks.
        EXPECT_EQ(c.set, TestConverter::DeliveryFileTime(c.text, time)) << c.text;
        // For a refused text the content of the FILETIME is left unchecked.
        if (c.set) {
            EXPECT_EQ(c.seconds, UnixSeconds(time)) << c.text;
        }
        EXPECT_EQ(c.warned, log.Warnings() > 0) << c.text;
    }
}

// Leading blanks are skipped and parsing stops at the first character that is no digit, so "12x"
// is 12. A text without digits gives 0 and a warning, but an empty one gives 0 silently.
// 99999999999 does not fit the 32-bit long of Windows and becomes 0 instead of being clamped to
// the limit.
TEST_F(MimeToMapiTest, NumbersParseLikeAtoiWithinRange)
{
    struct Case {
        const char *text;
        long value;
        bool warned;
    } cases[] = {{"-51", -51, false}, {"", 0, false}, {" 7", 7, false}, {"12x", 12, false},
                 {"x", 0, true},      {"99999999999", 0, true}};
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(c.value, TestConverter::ParseLong(c.text, L"number")) << c.text;
        EXPECT_EQ(c.warned, log.Warnings() > 0) << c.text;
    }
}

// Runs the header setters one at a time on small header blocks. The converter is built from kMail,
// but the setters must take their values from the headers passed in, as none of the expected
// results match that mail.
TEST_F(MimeToMapiTest, ParsedHeadersGiveTimeImportanceSensitivityAndTopic)
{
    // The rows are in order of precedence: the product's own header wins over Date, then the date
    // behind the semicolon of Received, then Date itself. The Received row is one day later than
    // its Date, 978393600 against 978307200, so the result shows which header was used.
    struct TimeCase {
        const char *headers;
        LONGLONG seconds;  // -1: no value
    } times[] = {
        {"X-Korvex-Received: 1700000000999\r\nDate: Mon, 1 Jan 2001 00:00:00 +0000\r\n\r\n", 1700000000},
        {"Received: from a by b; Tue, 2 Jan 2001 00:00:00 +0000\r\nDate: Mon, 1 Jan 2001 00:00:00 +0000\r\n\r\n",
         978393600},
        {"Date: Mon, 1 Jan 2001 00:00:00 +0000\r\n\r\n", 978307200},
        {"Subject: none\r\n\r\n", -1},
    };
    MapiSupConvertSup support(&m_oneOffs);
    TestConverter converter(kMail, sizeof(kMail) - 1, &support, m_tagMap, m_store, FALSE);
    for (const TimeCase &c : times) {
        Parsed parsed(c.headers);
        SPropValue props[32] = {};
        ULONG count = 0;
        converter.SetDeliveryTime(parsed.headers(), props, count);
        const SPropValue *delivery = Find(props, count, PR_MESSAGE_DELIVERY_TIME);
        EXPECT_EQ(c.seconds, delivery ? UnixSeconds(delivery->Value.ft) : -1) << c.headers;
        // A usable time adds three properties, the delivery time among them. Without any date
        // nothing is added, rather than a property holding a made-up time.
        EXPECT_EQ(c.seconds < 0 ? 0u : 3u, count);
    }
    // Only the leading number of X-Priority matters, so "1 (Highest)" is high importance, and the
    // sensitivity words match regardless of case. The last row has neither header and still
    // expects both properties, with their default values.
    struct LongCase {
        const char *headers;
        LONG importance, sensitivity;
    } longs[] = {
        {"X-Priority: 1 (Highest)\r\nSensitivity: private\r\n\r\n", IMPORTANCE_HIGH, SENSITIVITY_PRIVATE},
        {"X-Priority: 3\r\nSensitivity: Company-Confidential\r\n\r\n", IMPORTANCE_NORMAL, 3},
        {"X-Priority: 5\r\nSensitivity: Personal\r\n\r\n", IMPORTANCE_LOW, SENSITIVITY_PERSONAL},
        {"Subject: x\r\n\r\n", IMPORTANCE_NORMAL, SENSITIVITY_NONE},
    };
    for (const LongCase &c : longs) {
        Parsed parsed(c.headers);
        SPropValue props[32] = {};
        ULONG count = 0;
        converter.SetImportance(parsed.headers(), props, count);
        converter.SetSensitivity(parsed.headers(), props, count);
        ASSERT_EQ(2u, count);
        // The calls above append in turn, so index 0 is the importance and index 1 the
        // sensitivity.
        EXPECT_EQ(c.importance, props[0].Value.l) << c.headers;
        EXPECT_EQ(c.sensitivity, props[1].Value.l) << c.headers;
    }
    // Prefixes are removed repeatedly, so "RE: Fw: Plan" loses both. What stays shows the limits:
    // an ordinary word before a colon, a prefix containing a digit, and "Re:x", where no blank
    // follows the colon.
    struct SubjectCase {
        const char *subject;
        const char *normalized;
    } subjects[] = {{"RE: Fw: Plan", "Plan"}, {"Plan: today", "Plan: today"}, {"R2: x", "R2: x"}, {"Re:x", "Re:x"}};
    for (const SubjectCase &c : subjects) {
        std::string text = c.subject;
        TestConverter::normalizeSubject(text);
        EXPECT_EQ(c.normalized, text);
    }
    Parsed topic("Subject: RE: Budget\r\n\r\n");
    SPropValue props[32] = {};
    ULONG count = 0;
    // Writes the topic first and the conversation index second. The topic is the subject without
    // its prefix, and the index must have at least the 22 bytes of its header block.
    converter.SetMAPIConversation(topic.headers(), props, count);
    ASSERT_EQ(2u, count);
    EXPECT_STREQ("Budget", props[0].Value.lpszA);
    EXPECT_GE(props[1].Value.bin.cb, 22u);
}

// From has to appear in the PR_SENDER properties and Sender in the PR_SENT_REPRESENTING ones. A
// display name that merely repeats the address is cut to the part before the "@", which gives
// "olga"; carol, who has no display name, is treated the same way. The group "Team" and its member
// do not appear among the reply recipients.
TEST_F(MimeToMapiTest, FromSenderAndReplyToMakeOneOffEntries)
{
    Parsed parsed("From: \"olga@example.com\" <olga@example.com>\r\n"
                  "Sender: Ann <ann@example.com>\r\n"
                  "Reply-To: Team: x@example.com;, Bob <bob@example.com>, carol@example.com\r\n\r\n");
    MapiSupConvertSup support(&m_oneOffs);
    TestConverter converter(kMail, sizeof(kMail) - 1, &support, m_tagMap, m_store, FALSE);
    SPropValue props[32] = {};
    ULONG count = 0;
    converter.SetFrom(parsed.headers(), props, count);
    converter.SetSender(parsed.headers(), props, count);
    converter.SetReplyTo(parsed.headers(), props, count);
    EXPECT_STREQ("olga", Find(props, count, PR_SENDER_NAME_A)->Value.lpszA);
    EXPECT_STREQ("olga@example.com", Find(props, count, PR_SENDER_EMAIL_ADDRESS_A)->Value.lpszA);
    EXPECT_NE(nullptr, Find(props, count, PR_SENDER_ENTRYID));
    EXPECT_STREQ("Ann", Find(props, count, PR_SENT_REPRESENTING_NAME_A)->Value.lpszA);
    EXPECT_STREQ("Bob; carol", Find(props, count, PR_REPLY_RECIPIENT_NAMES_A)->Value.lpszA);
    // The value is a flat entry list: a 4-byte number of entries, a 4-byte size of all that
    // follows, then the entries. It is read with memcpy because the bytes carry no alignment
    // guarantee.
    const SBinary &list = Find(props, count, PR_REPLY_RECIPIENT_ENTRIES)->Value.bin;
    ULONG entries = 0, bytes = 0;
    std::memcpy(&entries, list.lpb, 4);
    std::memcpy(&bytes, list.lpb + 4, 4);
    EXPECT_EQ(2u, entries);
    EXPECT_EQ(list.cb - 8, bytes);
    // Each entry's size, then its bytes; the next one at a multiple of four.
    ULONG first = 0;
    std::memcpy(&first, list.lpb + 8, 4);
    // The first entry's bytes start at 12, after the 8-byte list header and their own 4-byte size.
    // The sum is rounded up to a multiple of four: a first entry of 61 bytes ends at 73, so the
    // second would start at 76.
    const ULONG second = (12 + first + 3) & ~3u;
    // Stops the test before a size is read from beyond the end of the list.
    ASSERT_LT(second + 4, list.cb);
    ULONG secondSize = 0;
    std::memcpy(&secondSize, list.lpb + second, 4);
    // The list ends exactly with the last entry's bytes; padding stands between entries but not
    // after the last one.
    EXPECT_EQ(list.cb, second + 4 + secondSize);
}

// The sync answer's metadata on a converted mail.
TEST_F(MimeToMapiTest, ConvertViaIConvSessWritesTheMetadata)
{
    ComPtr<IMessage> message = Fresh();
    MapiSupConvertSup support(&m_oneOffs);
    MimeToMapiConverter converter(kMail, sizeof(kMail) - 1, &support, m_tagMap, m_store, FALSE);
    // Each argument is checked through the property it ends in: 41 as the id, -51 as the
    // conversation id, "1700000000123" as delivery and modification time, and "sfr" as the flags.
    // A result of 1 means the message was converted.
    ASSERT_EQ(1, converter.ConvertViaIConvSess(message.Get(), 41, "3,7", "", "-51", "1700000000123", "sfr", 0));
    EXPECT_FALSE(converter.HasLocalFailure());
    // 0x21 is MSGFLAG_READ (0x01) with MSGFLAG_FROMME (0x20), from the "s" and the missing "u".
    EXPECT_EQ(0x21, Long(message.Get(), PR_MESSAGE_FLAGS));
    EXPECT_EQ(2, Long(message.Get(), kPrFlagStatus));
    EXPECT_EQ(261, Long(message.Get(), kPrIconIndex));
    EXPECT_EQ(1700000000, Seconds(message.Get(), PR_MESSAGE_DELIVERY_TIME));
    EXPECT_EQ(1700000000, Seconds(message.Get(), Tag(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME)));
    EXPECT_EQ(41, Long(message.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
    EXPECT_EQ(-51, Long(message.Get(), Tag(NamedProps::PR_KORVEX_CONV_ID, PT_LONG)));
    EXPECT_TRUE(Has(message.Get(), kPrProcessed));
    EXPECT_EQ(L"Quarterly", Text(message.Get(), PR_SUBJECT_W));
    // The text has to stand at the start of the body; what follows it, such as the final line
    // break, is left open.
    EXPECT_EQ(0u, Text(message.Get(), PR_BODY_W).find(L"Numbers attached."));
}

// The first subject decodes to "Line", "one" and "two" separated by line breaks with a blank after
// each, and both breaks and blanks must go. The second row is a draft, which gets no submit time;
// its escaped comma does not split the tag names and is stored as "|", giving "Red| dark". The
// third is a read receipt, which must become a report message and is not marked as processed.
TEST_F(MimeToMapiTest, SessionPathRepairsSubjectDraftsReceiptsAndTags)
{
    struct Case {
        std::string mime;
        const char *flags;
        const char *tagNames;
        const wchar_t *subject;
        bool processed, submitTime;
        std::vector<std::wstring> keywords;
    } cases[] = {
        {"From: a@example.com\r\nSubject: =?utf-8?Q?Line=0D=0A_one=0D=0A_two?=\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nx\r\n",
         "", "", L"Lineonetwo", true, true, {}},
        {"From: a@example.com\r\nSubject: Draft\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nx\r\n", "d",
         "Blue,Red\\, dark", L"Draft", true, false, {L"Blue", L"Red| dark"}},
        {"From: a@example.com\r\nSubject: Read: x\r\nContent-Type: multipart/report; report-type=disposition-notification; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nread\r\n--b\r\nContent-Type: message/disposition-notification\r\n\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n--b--\r\n",
         "", "", nullptr, false, false, {}},
    };
    MapiSupConvertSup support(&m_oneOffs);
    for (const Case &c : cases) {
        ComPtr<IMessage> message = Fresh();
        LogCapture log;
        MimeToMapiConverter converter(c.mime.data(), static_cast<ULONG>(c.mime.size()), &support, m_tagMap, m_store,
                                      FALSE);
        ASSERT_EQ(1, converter.ConvertViaIConvSess(message.Get(), 7, "", c.tagNames, "", "", c.flags, 0));
        SCOPED_TRACE(c.mime);
        if (c.subject) {
            EXPECT_EQ(c.subject, Text(message.Get(), PR_SUBJECT_W));
            // The repair is logged once per mail, although this subject holds two line breaks. The
            // draft's subject needs no repair and must log nothing.
            EXPECT_EQ(std::wstring(c.subject) == L"Lineonetwo" ? 1u : 0u,
                      log.Count(Util::LogBits::General, L"Bogus line break removed from Subject 'Lineonetwo'"));
        } else {
            // Compares the first 16 characters, the length of "Report.IPM.Note.", without regard
            // to case. The ending, which names the kind of report, is not checked.
            EXPECT_EQ(0, _wcsnicmp(Text(message.Get(), PR_MESSAGE_CLASS_W).c_str(), L"Report.IPM.Note.", 16));
        }
        EXPECT_EQ(c.processed, Has(message.Get(), kPrProcessed));
        // The receipt row meets neither condition, so whether a report has a submit time is left
        // open. The draft row needs the second condition, since its expected value is false.
        if (c.submitTime || std::string(c.flags) == "d") {
            EXPECT_EQ(c.submitTime, Has(message.Get(), PR_CLIENT_SUBMIT_TIME));
        }
        SPropValue *keywords = nullptr;
        std::vector<std::wstring> got;
        // If the property is missing, the vector stays empty and equals the empty list of the rows
        // without tag names. The strings are copied out before their buffer is freed.
        if (SUCCEEDED(HrGetOneProp(message.Get(), Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE), &keywords))) {
            for (ULONG i = 0; i < keywords->Value.MVszW.cValues; ++i) {
                got.push_back(keywords->Value.MVszW.lppszW[i]);
            }
            MAPIFreeBuffer(keywords);
        }
        EXPECT_EQ(c.keywords, got);
    }
}

// A bare calendar part makes the session return 263808, which is 0x40680,
// MAPI_W_PARTIAL_COMPLETION. That is a success code, so the conversion answers 1 either way; the
// constructor's last argument decides whether it is also recorded as a local failure. The id is
// written in both cases.
TEST_F(MimeToMapiTest, PartialConversionsAreReportedUnlessCalendarTolerated)
{
    const std::string calendar = "Content-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    MapiSupConvertSup support(&m_oneOffs);
    for (BOOL tolerant : {TRUE, FALSE}) {
        ComPtr<IMessage> message = Fresh();
        MimeToMapiConverter converter(calendar.data(), static_cast<ULONG>(calendar.size()), &support, m_tagMap,
                                      m_store, tolerant);
        ASSERT_EQ(1, converter.ConvertViaIConvSess(message.Get(), 5, "", "", "", "", "", 0));
        EXPECT_EQ(!tolerant, converter.HasLocalFailure());
        EXPECT_EQ(5, Long(message.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
        if (!tolerant) {
            EXPECT_EQ(L"Convert() - mime to mapi conversion returned partial completion. hr = 263808",
                      converter.GetLocalFailureText());
            EXPECT_EQ(calendar, converter.GetFailedMIMEBody());
        }
    }
}

// A long stream is converted whole; the failure report holds its first megabyte.
TEST_F(MimeToMapiTest, LongStreamIsConvertedWholeAndReportedByItsStart)
{
    std::string text = "no MIME at all ";
    // Grows the text in steps of 17 characters until it is at least 4096 bytes longer than the
    // failure report can hold, so a conversion limited to the copied part would lose "END".
    while (text.size() < MimeToMapiConverter::kMaxTextCopy + 4096) {
        text += "0123456789abcdef ";
    }
    text += "END";
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
    // Writing leaves the stream's position at its end and nothing here rewinds it, so the
    // converter has to go back to the start itself.
    ASSERT_EQ(S_OK, stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr));
    ComPtr<IMessage> message = Fresh();
    MapiSupConvertSup support(&m_oneOffs);
    MimeToMapiConverter converter(stream.Get(), &support, m_tagMap, m_store, FALSE);
    ASSERT_EQ(1, converter.ConvertViaIConvSess(message.Get(), 9, "", "", "", "", "", 0));
    ASSERT_TRUE(converter.HasLocalFailure());
    EXPECT_EQ(text.substr(0, MimeToMapiConverter::kMaxTextCopy), converter.GetFailedMIMEBody());
    ComPtr<IStream> body;
    // Opening the body as a stream lets the test look at its size and its last bytes without
    // fetching more than a megabyte as one property value.
    ASSERT_EQ(S_OK, message->OpenProperty(PR_BODY_A, &IID_IStream, 0, 0, reinterpret_cast<IUnknown **>(body.Put())));
    STATSTG stat{};
    body->Stat(&stat, STATFLAG_NONAME);
    std::string tail(16, '\0');
    LARGE_INTEGER back{};
    back.QuadPart = -16;
    body->Seek(back, STREAM_SEEK_END, nullptr);
    ULONG read = 0;
    body->Read(tail.data(), 16, &read);
    EXPECT_GT(stat.cbSize.QuadPart, static_cast<ULONGLONG>(MimeToMapiConverter::kMaxTextCopy));
    // "END" is searched for in the last 16 bytes rather than expected as the very last three,
    // which leaves room for a line break after it.
    EXPECT_NE(std::string::npos, tail.find("END")) << tail;
}

// On this path just the id is passed in; flags, received time, conversation id and tag names come
// from the mail's own headers. As in the header case of the receipt test, "f" writes no to-do item
// flags. The received time is again beyond signed 32-bit seconds.
TEST_F(MimeToMapiTest, ParsedHeaderPathReadsTheProductHeaders)
{
    const std::string mime = "From: a@example.com\r\nSubject: Card\r\nx-korvex-conv: 77\r\nx-korvex-flags: fr\r\n"
                             "X-Korvex-Received: 4102444800000\r\nx-korvex-tag-names: Work,Home\r\n\r\nBody\r\n";
    ComPtr<IMessage> message = Fresh();
    MapiSupConvertSup support(&m_oneOffs);
    MimeToMapiConverter converter(mime.data(), static_cast<ULONG>(mime.size()), &support, m_tagMap, m_store, FALSE);
    ASSERT_EQ(1, converter.ConvertViaMimePP(message.Get(), 12));
    EXPECT_EQ(12, Long(message.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
    EXPECT_EQ(77, Long(message.Get(), Tag(NamedProps::PR_KORVEX_CONV_ID, PT_LONG)));
    EXPECT_EQ(4102444800LL, Seconds(message.Get(), PR_MESSAGE_DELIVERY_TIME));
    EXPECT_EQ(MSGFLAG_READ, Long(message.Get(), PR_MESSAGE_FLAGS));
    EXPECT_EQ(261, Long(message.Get(), kPrIconIndex));
    EXPECT_FALSE(Has(message.Get(), kPrTodoItemFlags));
    SPropValue *keywords = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(message.Get(), Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE), &keywords));
    EXPECT_EQ(2u, keywords->Value.MVszW.cValues);
    MAPIFreeBuffer(keywords);
}

// Builds a two-part mail whose second part carries the share XML. The encoding name goes into the
// header as given, but the XML is transformed for "base64" alone, so other callers should pass an
// encoding that leaves the text as it is, such as "7bit".
std::string ShareMail(const std::string &from, const std::string &xml, const char *encoding)
{
    std::string part = xml;
    if (std::string(encoding) == "base64") {
        part = mimepp::Base64Encoder().encode(xml.c_str()).c_str();
    }
    return "From: " + from + "\r\nSubject: Share\r\nContent-Type: multipart/mixed; boundary=s\r\n\r\n--s\r\n"
           "Content-Type: text/plain\r\n\r\nShared with you\r\n--s\r\nContent-Type: xml/x-korvex-share\r\n"
           "Content-Transfer-Encoding: " + encoding + "\r\n\r\n" + part + "\r\n--s--\r\n";
}

TEST_F(MimeToMapiTest, ShareNotificationsFromTheGrantorBecomeSharingMessages)
{
    SetOwner(L"me@example.com");
    const std::string grant = "<share xmlns=\"urn:korvexShare\" version=\"0.1\" action=\"new\">"
                              "<grantee id=\"1\" email=\"me@example.com\"/>"
                              "<grantor id=\"2\" email=\"Olga@Example.com\" name=\"Olga &amp; co\"/>"
                              "<link id=\"9\" name=\"Calendar\" view=\"appointment\"/></share>";
    struct Case {
        std::string from;
        std::string xml;
        const char *encoding;
        const wchar_t *messageClass;
        LONG action;  // -1: not set
        const wchar_t *log;
    } cases[] = {
        {"olga@example.com", grant, "base64", L"IPM.Sharing", 1, nullptr},
        {"olga@example.com", grant, "7bit", L"IPM.Sharing", 1, nullptr},
        {"mallory@example.com", grant, "base64", L"IPM.Note", -1, L"is not the sender"},
        {"me@example.com",
         "<share action=\"new\"><grantor email=\"ME@example.com\"/></share>", "7bit", L"IPM.Note", -1,
         L"Ignoring - grantor is store owner"},
        // The owner's address is a prefix of the grantor's and the grantor's of the sender's: neither is equal.
        {"me@example.community", "<share action=\"new\"><grantor email=\"me@example.community\"/></share>", "7bit",
         L"IPM.Sharing", 1, nullptr},
        {"olga@example.com.test", grant, "7bit", L"IPM.Note", -1, L"is not the sender"},
        {"olga@example.com", "<share action=\"edit\"><grantee email=\"x@y\"/></share>", "7bit", L"IPM.Note", -1,
         L"Grantor not found"},
        {"olga@example.com", "<share><grantor email=\"olga@example.com\"/></share>", "7bit", L"IPM.Note", -1,
         L"Action not found"},
        {"olga@example.com", "<notshare action=\"new\"/>", "7bit", L"IPM.Note", -1, L"Not a share message"},
        {"olga@example.com", "<share action=\"edit\"><grantor email=\"olga@example.com\"/></share>", "7bit",
         L"IPM.Note", 2, nullptr},
    };
    MapiSupConvertSup support(&m_oneOffs);
    for (const Case &c : cases) {
        const std::string mime = ShareMail(c.from, c.xml, c.encoding);
        ComPtr<IMessage> message = Fresh();
        LogCapture log;
        MimeToMapiConverter converter(mime.data(), static_cast<ULONG>(mime.size()), &support, m_tagMap, m_store,
                                      FALSE);
        ASSERT_EQ(1, converter.ConvertViaIConvSess(message.Get(), 3, "", "", "", "", "", 1));
        SCOPED_TRACE(c.xml + " from " + c.from);
        EXPECT_EQ(c.messageClass, Text(message.Get(), PR_MESSAGE_CLASS_W));
        const ULONG actionTag = Tag(NamedProps::PR_KORVEX_SHARE_ACTION, PT_LONG);
        EXPECT_EQ(c.action, Has(message.Get(), actionTag) ? Long(message.Get(), actionTag) : -1);
        if (c.action > 0) {
            // The stored XML must be readable text, which for the base64 row means that the part
            // was decoded first.
            EXPECT_NE(std::wstring::npos,
                      Text(message.Get(), Tag(NamedProps::PR_KORVEX_SHARE_XML, PT_UNICODE)).find(L"<grantor"));
        }
        // The reason must be logged exactly once. The three counts are added so that the test does
        // not depend on the level it is logged at.
        if (c.log) {
            EXPECT_EQ(1u, log.Count(Util::LogBits::Error, c.log) + log.Count(Util::LogBits::Warning, c.log) +
                              log.Count(Util::LogBits::General, c.log));
        }
    }
}

// The text copy and the stream both keep their length; only blank names inside anchors of the
// HTML part change.
TEST_F(MimeToMapiTest, CleanUpHtmlEmptiesBlankAnchorNames)
{
    // The plain-text part contains the same blank anchor name on purpose: it has to come through
    // unchanged.
    const std::string head = "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                             "<a name=\" \">plain</a>\r\n--b\r\nContent-Type: text/html\r\n\r\n";
    const std::string html = "<p><a name=\" \">top</a><a href=\"x\">x</a> name=\" \" <a id=1 name=\" \" >y</a></p>";
    // The blank moves behind the closing quote instead of being dropped, so the length stays the
    // same: name=" " followed by ">" becomes name="" followed by a blank and ">". The name outside
    // any tag keeps its blank.
    const std::string fixed = "<p><a name=\"\" >top</a><a href=\"x\">x</a> name=\" \" <a id=1 name=\"\"  >y</a></p>";
    const std::string mime = head + html + "\r\n--b--\r\n";
    MapiSupConvertSup support(&m_oneOffs);

    // Anchors that straddle the stream's windows, and one cut off at the end.
    std::string padding(MimeToMapiConverter::kCleanUpWindow - head.size() - 6, ' ');
    const std::string longMime = head + padding + html + padding + html + "<a name=\" \"";
    // The final anchor has no closing ">" and therefore keeps its blank name.
    const std::string longFixed = head + padding + fixed + padding + fixed + "<a name=\" \"";
    struct Case {
        const std::string *in;
        const std::string expected;
    } cases[] = {{&mime, head + fixed + "\r\n--b--\r\n"}, {&longMime, longFixed}};
    for (const Case &c : cases) {
        {
            TestConverter converter(c.in->data(), static_cast<ULONG>(c.in->size()), &support, m_tagMap, m_store, FALSE);
            // For a converter built from memory, the test requires just that the session still
            // accepts the cleaned copy. The exact bytes are compared in the stream half below,
            // where the caller can read them back.
            converter.CleanUpHTML();
            ComPtr<IMessage> message = Fresh();
            // The text copy is what the session converts.
            ASSERT_EQ(1, converter.ConvertViaIConvSess(message.Get(), 1, "", "", "", "", "", 0));
        }
        ComPtr<IStream> stream;
        ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
        ASSERT_EQ(S_OK, stream->Write(c.in->data(), static_cast<ULONG>(c.in->size()), nullptr));
        TestConverter converter(stream.Get(), &support, m_tagMap, m_store, FALSE);
        converter.CleanUpHTML();
        STATSTG stat{};
        stream->Stat(&stat, STATFLAG_NONAME);
        ASSERT_EQ(c.in->size(), stat.cbSize.QuadPart);
        std::string out(c.in->size(), '\0');
        const LARGE_INTEGER zero{};
        // Cleaning may leave the position anywhere, so the stream is rewound before the
        // comparison.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG read = 0;
        stream->Read(out.data(), static_cast<ULONG>(out.size()), &read);
        // EXPECT_TRUE is used instead of EXPECT_EQ so that a mismatch prints the size and not the
        // whole long text.
        EXPECT_TRUE(out == c.expected) << "stream of " << c.in->size() << " bytes";
    }
}

// Mutated mails into store messages: every outcome is a result, never a crash or an exception.
TEST_F(MimeToMapiTest, FuzzedMimeConvertsOrFailsCleanly)
{
    const std::string corpus[] = {
        kMail,
        ShareMail("olga@example.com", "<share action=\"new\"><grantor email=\"olga@example.com\"/></share>", "base64"),
        "From: a@b\r\nContent-Type: multipart/mixed; boundary=q\r\nx-korvex-flags: sfr\r\n\r\n--q\r\n"
        "Content-Type: text/html\r\n\r\n<a name=\" \">x</a>\r\n--q\r\nContent-Type: application/pdf; name=a.pdf\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--q--\r\n",
    };
    // The mutations depend on this generator alone, so the same seed gives the same mails again.
    std::mt19937 random(TestSeed(49));
    MapiSupConvertSup support(&m_oneOffs);
    SetOwner(L"me@example.com");
    // The remainder by 3 picks the mail and the remainder by 2 the conversion path, so the six
    // combinations repeat every six rounds and each runs 8 times in 48.
    for (int round = 0; round < 48; ++round) {
        std::string mime = corpus[round % 3];
        const int edits = 1 + static_cast<int>(random() % 8);
        // Erasing can use up the whole text, and the remainder by its size below would then divide
        // by zero.
        for (int e = 0; e < edits && !mime.empty(); ++e) {
            const size_t at = random() % mime.size();
            switch (random() % 4) {
            case 0: mime[at] = static_cast<char>(random()); break;
            case 1: mime.erase(at, 1 + random() % 16); break;
            // The literal has nine characters, so index 9 picks its terminating NUL as a tenth
            // choice.
            case 2: mime.insert(at, 1, "\r\n:;=\"<>-"[random() % 10]); break;
            // Inserts a copy of up to 31 bytes from elsewhere in the mail, which can duplicate
            // boundaries and headers. substr shortens the piece at the end of the text.
            default: mime.insert(at, mime.substr(random() % mime.size(), random() % 32)); break;
            }
        }
        ComPtr<IMessage> message = Fresh();
        MimeToMapiConverter converter(mime.data(), static_cast<ULONG>(mime.size()), &support, m_tagMap, m_store,
                                      round % 2);
        // Neither accepted result, so the check below cannot pass on the initial value.
        int result = -1;
        try {
            result = round % 2 ? converter.ConvertViaMimePP(message.Get(), round)
                               : converter.ConvertViaIConvSess(message.Get(), round, "1,,x", "a\\,b,", "9x",
                                                               "99999999999999999999", "zz^", round % 3 == 1);
        } catch (const Util::C_Exception &) {
            // A C_Exception counts as a failed conversion. Other exception types are not caught
            // here and would fail the test.
            result = 0;
        }
        EXPECT_TRUE(result == 0 || result == 1) << mime;
        if (converter.HasLocalFailure()) {
            EXPECT_NE(std::wstring::npos, converter.GetLocalFailureText().find(L" hr = "));
        }
    }
}

// With the client's library loaded: MIME into a message of a store file (argument 1), the library
// refusing to wrap it when argument 2 is "refuse". Answers 0 when the subject arrived and the
// fallback was logged exactly when the wrap was refused.
KVX_CHILD_ROLE(mime_into_unwrappable_message)
{
    // The library is loaded by its full path before the wrapper object is first requested. This
    // return and the next come before the registry is changed, so they have nothing to undo.
    if (args.size() < 2 || !LoadLibraryW((BinDir() + L"\\OLMAPI32.dll").c_str())) {
        return 2;
    }
    Mapi::DDLWrapper::get_ddlWrapper();
    if (!Mapi::DDLWrapper::IsSupported()) {
        return 7;
    }
    const bool refuse = args[1] == L"refuse";
    const DWORD fails = refuse ? 1 : 0;
    // The switch is set before the conversion, and in both modes, so that a value left by an
    // earlier run cannot decide the outcome. It is deleted again at the end.
    RegSetKeyValueW(HKEY_CURRENT_USER, KVX_OLMAPI_SWITCH_KEY, KVX_OLMAPI_WRAP_FAILS, REG_DWORD, &fails, sizeof(fails));
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Stays 3 when MAPI cannot start or when the store, its root folder or the message cannot be
    // opened.
    int result = 3;
    if (SUCCEEDED(MAPIInitialize(nullptr))) {
        KvxPstTest::Logon pst = KvxPstTest::Provider::Open(args[0]);
        ComPtr<IMAPIFolder> root;
        ComPtr<IMessage> message;
        ULONG type = 0;
        // Asking for a null entry id opens the root folder of the store, and MAPI_MODIFY is needed
        // to create a message in it. The && chain stops at the first failure, so no null pointer
        // is used further on.
        if (pst.store &&
            SUCCEEDED(pst.store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(root.Put()))) &&
            SUCCEEDED(root->CreateMessage(nullptr, 0, message.Put()))) {
            const char mime[] = "From: a@example.com\r\nTo: b@example.com\r\nSubject: Unwrapped\r\n\r\nBody\r\n";
            LogCapture log;
            int failed = 0, unused = 0;
            std::wstring failure;
            const HRESULT hr =
                Mail::ConvertMimeToMessage(message.Get(), nullptr, mime, sizeof(mime) - 1, nullptr, failed, unused, failure);
            Buffer<SPropValue> subject;
            const bool arrived = SUCCEEDED(HrGetOneProp(message.Get(), PR_SUBJECT_W, &subject)) &&
                                 std::wstring(subject->Value.lpszW) == L"Unwrapped";
            const size_t logged = log.Count(Util::LogBits::Warning, L"could not wrap the message");
            // The first failing check decides the exit code: 4 for the conversion, 5 for the
            // subject, 6 for the number of warnings. One warning is required when wrapping is
            // refused, and none when it works.
            result = hr != S_OK || failed ? 4 : !arrived ? 5 : logged != (refuse ? 1u : 0u) ? 6 : 0;
        }
        // Message, folder and logon are released here, in that order, because their destructors
        // would otherwise run at the end of the block, after MAPIUninitialize.
        message = {};
        root = {};
        pst = KvxPstTest::Logon();
        MAPIUninitialize();
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, KVX_OLMAPI_SWITCH_KEY, KVX_OLMAPI_WRAP_FAILS);
    CoUninitialize();
    return result;
}

// A message the client's library does not wrap is converted into as it is, with a warning.
TEST(ConverterSessionWrapping, AMessageThatCannotBeWrappedIsConvertedIntoUnwrapped)
{
    ProfileSandbox sandbox;
    ProfileSandbox::SetClientVersion(L"Outlook.Application.16");
    for (const wchar_t *mode : {L"wrap", L"refuse"}) {
        // Each mode gets a new directory and its own child process, so neither the store file nor
        // the loaded library carries over from one mode to the other.
        TempDir dir;
        // An exit code other than 0 names the step that failed in the child.
        EXPECT_EQ(0, RunChild("mime_into_unwrappable_message", {(dir / L"store.kdb").wstring(), mode}, 120000)) << mode;
    }
}

}  // namespace mime_to_mapi_test
}  // namespace Korvex::Test

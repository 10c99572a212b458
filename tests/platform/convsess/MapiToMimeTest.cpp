// MAPIToMIMEStm: messages built on storage and messages converted from the corpus, written as MIME
// and read back; the envelope, the structure, meeting calendars and bad input.
#include "CConverterSession.h"
#include "ConvCorpus.h"
#include "ChildProcess.h"
#include "ConvTags.h"
#include "MapiToMimeSupport.h"

#include "ical/ICalWriter.h"
#include "ical/MeetingCalendar.h"
#include "mimepp/mimepp.h"

#include <gtest/gtest.h>

#include <mapiutil.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace MapiToMimeTest {

using ConvTest::ComPtr;
using ConvTest::StorageMessage;


// The acceptance message: an HTML body, two To, one Cc, one Bcc and a 2 MB PDF.
void BuildReport(IMessage *m)
{
    SetSender(m, L"Alice", L"alice@example.com");
    SetText(m, PR_MESSAGE_CLASS_W, L"IPM.Note");
    SetText(m, PR_SUBJECT_W, L"Bericht M\u00E4rz");
    SetText(m, PR_BODY_W, L"Zahlen f\u00FCr M\u00E4rz\r\n");
    // The HTML is given as UTF-8 bytes, which is what code page 65001 below declares.
    SetBinary(m, KvxConvSess::kTagHtml, "<p>Zahlen f\xC3\xBCr M\xC3\xA4rz</p>\r\n");
    SetLong(m, KvxConvSess::kTagInternetCodePage, 65001);
    AddRecipients(m, {{L"Bob", L"SMTP", L"bob@example.com", MAPI_TO},
                      {L"Carol", L"SMTP", L"carol@example.com", MAPI_TO},
                      {L"Dave", L"SMTP", L"dave@example.com", MAPI_CC},
                      {L"Eve", L"SMTP", L"eve@example.com", MAPI_BCC}});
    // 2 << 20 is 2,097,152 bytes; the test calls Pdf with the same size to get the bytes it
    // expects back.
    AddAttachment(m, {L"report.pdf", L"application/pdf", Pdf(2 << 20)});
}

// Converts one message twice, first with the upload flags and then with none, so that the Bcc and
// Message-ID differences can come from the flags alone.
TEST(MapiToMime, UploadFlagsGiveBccAndNoMessageIdAroundAnAlternativeAndThePdf)
{
    StorageMessage m;
    BuildReport(m.Get());
    SetText(m.Get(), KvxConvSess::kTagInternetMessageId, L"<id1@example.com>");
    const Written w = ToMime(m.Get(), kUploadFlags);
    ASSERT_EQ(S_OK, w.hr);
    mimepp::Message parsed = Parsed(w.mime);
    EXPECT_EQ("<none>", Field(parsed, "Message-ID"));
    EXPECT_NE("<none>", Field(parsed, "To"));
    EXPECT_NE("<none>", Field(parsed, "Cc"));
    EXPECT_NE(std::string::npos, Field(parsed, "Bcc").find("eve@example.com"));
    EXPECT_EQ("<none>", Field(parsed, "Thread-Topic"));
    // Position 0 means the subject begins with an encoded word; the next check shows that it
    // decodes to the original text.
    EXPECT_EQ(0u, Field(parsed, "Subject").find("=?utf-8?"));
    EXPECT_EQ(L"Bericht M\u00E4rz", DecodedHeader(parsed, "Subject"));
    ASSERT_EQ("multipart/mixed", TypeOf(parsed));
    // The two bodies are nested in one alternative part, so the mixed level holds that part and
    // the PDF, not three parts.
    ASSERT_EQ(2u, parsed.body().numBodyParts());
    EXPECT_EQ("multipart/alternative", TypeOf(parsed.body().bodyPartAt(0)));
    EXPECT_EQ("application/pdf", TypeOf(parsed.body().bodyPartAt(1)));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both values of 2 MB on a failure.
    EXPECT_TRUE(Decoded(parsed.body().bodyPartAt(1)) == Pdf(2 << 20));
    EXPECT_LT(LongestLine(w.mime), 998u);

    // Same message, flags 0: the Bcc line disappears and the stored id is written.
    const Written plain = ToMime(m.Get(), 0);
    mimepp::Message withoutFlags = Parsed(plain.mime);
    EXPECT_EQ("<none>", Field(withoutFlags, "Bcc"));
    EXPECT_EQ("<id1@example.com>", Field(withoutFlags, "Message-ID"));
}

// Passes a null for one argument at a time while the other is valid, so each check is reached by
// itself.
TEST(MapiToMime, NullArgumentsAreInvalid)
{
    ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
    StorageMessage m;
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
    EXPECT_EQ(E_INVALIDARG, session->MAPIToMIMEStm(nullptr, stream.Get(), 0));
    EXPECT_EQ(E_INVALIDARG, session->MAPIToMIMEStm(m.Get(), nullptr, 0));
}

// The image is hidden and has a content id that the HTML refers to, so it is placed beside the
// HTML and not as an ordinary attachment. With nothing else attached, the alternative part is the
// top level and there is no multipart/mixed.
TEST(MapiToMime, HiddenImageWithContentIdGoesIntoRelated)
{
    StorageMessage m;
    SetSender(m.Get(), L"Alice", L"alice@example.com");
    SetText(m.Get(), PR_BODY_W, L"See it.");
    SetBinary(m.Get(), KvxConvSess::kTagHtml, "<img src=\"cid:img1@x\">");
    AddAttachment(m.Get(), {L"pic.png", L"image/png", ConvTest::PngBytes(), L"img1@x", true});
    const Written w = ToMime(m.Get(), kUploadFlags);
    ASSERT_EQ(S_OK, w.hr);
    mimepp::Message parsed = Parsed(w.mime);
    ASSERT_EQ("multipart/alternative", TypeOf(parsed));
    mimepp::BodyPart &related = parsed.body().bodyPartAt(1);
    ASSERT_EQ("multipart/related", TypeOf(related));
    ASSERT_EQ(2u, related.body().numBodyParts());
    EXPECT_EQ("text/html", TypeOf(related.body().bodyPartAt(0)));
    // The stored id has no angle brackets; the writer adds them, while the cid in the HTML stays
    // bare.
    EXPECT_EQ("<img1@x>", Field(related.body().bodyPartAt(1), "Content-ID"));
    EXPECT_TRUE(Decoded(related.body().bodyPartAt(1)) == ConvTest::PngBytes());
}

// Puts line breaks followed by "Bcc:" into the sender name and the subject, then checks the
// complete list of field names. An extra Bcc entry in that list would mean a value had broken out
// of its own line.
TEST(MapiToMime, LineBreaksInTheSubjectNeverStartAHeader)
{
    StorageMessage m;
    SetSender(m.Get(), L"Al\r\nBcc: z@y.test", L"al@example.com");
    // The length 18 takes in the embedded null and the "b" after it. SetText passes a
    // null-terminated string, so the property ends after 16 characters, which is the value
    // expected back below.
    SetText(m.Get(), PR_SUBJECT_W, std::wstring(L"a\r\nBcc: x@y.test\0b", 18));
    SetText(m.Get(), PR_BODY_W, L"x");
    const Written w = ToMime(m.Get(), kUploadFlags);
    mimepp::Message parsed = Parsed(w.mime);
    std::vector<std::string> names;
    for (size_t i = 0; i < parsed.headers().numFields(); ++i) {
        names.push_back(parsed.headers().fieldAt(i).fieldName().c_str());
    }
    // The comparison covers order as well as names. The message has no recipients, hence no To, Cc
    // or Bcc.
    EXPECT_EQ((std::vector<std::string>{"From", "Subject", "Date", "MIME-Version", "Content-Type",
                                        "Content-Transfer-Encoding"}),
              names);
    StorageMessage back;
    ASSERT_EQ(S_OK, ConvTest::Convert(back.Get(), w.mime));
    // The line breaks are kept as part of the value, not stripped: they come back in both the
    // subject and the sender name.
    EXPECT_EQ(L"a\r\nBcc: x@y.test", ConvTest::Render(back.Get(), "", PR_SUBJECT_W));
    EXPECT_EQ(L"Al\r\nBcc: z@y.test", ConvTest::Render(back.Get(), "", PR_SENT_REPRESENTING_NAME_W));
}

// A run of blanks inside a name survives two round trips, whichever form the name is written in;
// single blanks between atoms stay plain.
TEST(MapiToMime, RunsOfBlanksInANameSurviveTheRoundTrips)
{
    struct Case {
        std::wstring name;
        std::string from;  // the From line as written
        std::wstring back;
    };
    // The three forms of a name: plain atoms, a quoted string for the double blank, and an encoded
    // word for the control character. In the last, the carriage return is written as =0D and each
    // blank as an underscore; reading it back drops the leading carriage return.
    const Case cases[] = {
        {L"Ann Smith", "From: Ann Smith <a@example.com>", L"Ann Smith"},
        {L"d  kd", "From: \"d  kd\" <a@example.com>", L"d  kd"},
        {L"\rd  kd", "From: =?utf-8?Q?=0Dd__kd?= <a@example.com>", L"d  kd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ConvTest::Narrow(c.name));
        StorageMessage m;
        SetSender(m.Get(), c.name, L"a@example.com");
        SetText(m.Get(), PR_BODY_W, L"x");
        const Written w = ToMime(m.Get(), kUploadFlags);
        // Position 0 also requires From to be the first header line.
        EXPECT_EQ(0u, w.mime.find(c.from + "\r\n")) << w.mime.substr(0, 200);
        StorageMessage first;
        ASSERT_EQ(S_OK, ConvTest::Convert(first.Get(), w.mime));
        EXPECT_EQ(c.back, ConvTest::Render(first.Get(), "", PR_SENT_REPRESENTING_NAME_W));
        StorageMessage second;
        // Converts what the first trip produced. The third name has lost its carriage return by
        // now, so it starts this trip as the second name does, with its double blank.
        ASSERT_EQ(S_OK, ConvTest::Convert(second.Get(), ToMime(first.Get(), kUploadFlags).mime));
        EXPECT_EQ(c.back, ConvTest::Render(second.Get(), "", PR_SENT_REPRESENTING_NAME_W));
    }
}

// The meeting request of the acceptance: one SMTP one-off, one EX entry without an SMTP address.
void BuildMeeting(IMessage *m)
{
    SetSender(m, L"Alice", L"alice@example.com");
    SetText(m, PR_MESSAGE_CLASS_W, L"IPM.Schedule.Meeting.Request");
    SetText(m, PR_SUBJECT_W, L"Planung; Q3, alles");
    SetText(m, PR_BODY_W, L"Agenda");
    // The EX address is a directory path and not a mail address, and ToMime passes a null address
    // book by default, so this row stands for an attendee without a usable address.
    AddRecipients(m, {{L"Bob", L"SMTP", L"bob@example.com", MAPI_TO},
                      {L"Rita Room", L"EX", L"/o=Org/ou=Site/cn=Recipients/cn=rita", MAPI_CC}});
    const GUID appointment = {0x00062002, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    const GUID meeting = {0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};
    // Named properties: start, end, location and the binary id that becomes the UID, in this
    // order. The indexes into tags below depend on it.
    MAPINAMEID names[4] = {{const_cast<GUID *>(&appointment), MNID_ID, {0x820D}},
                           {const_cast<GUID *>(&appointment), MNID_ID, {0x820E}},
                           {const_cast<GUID *>(&appointment), MNID_ID, {0x8208}},
                           {const_cast<GUID *>(&meeting), MNID_ID, {0x0003}}};
    LPMAPINAMEID pointers[4] = {&names[0], &names[1], &names[2], &names[3]};
    LPSPropTagArray tags = nullptr;
    // The ids behind these names are assigned by the message's store, so they must be asked for;
    // MAPI_CREATE assigns ids to names it does not know yet. The returned array is allocated by
    // MAPI and is freed at the end.
    ASSERT_HRESULT_SUCCEEDED(m->GetIDsFromNames(4, pointers, MAPI_CREATE, &tags));
    SYSTEMTIME start = {2024, 7, 0, 2, 9, 30, 0, 0};
    SYSTEMTIME end = {2024, 7, 0, 2, 10, 0, 0, 0};
    SPropValue v{};
    // The returned tags carry the id without a usable type, so each is rebuilt with the type of
    // the value about to be set.
    v.ulPropTag = PROP_TAG(PT_SYSTIME, PROP_ID(tags->aulPropTag[0]));
    SystemTimeToFileTime(&start, &v.Value.ft);
    SetProp(m, v);
    v.ulPropTag = PROP_TAG(PT_SYSTIME, PROP_ID(tags->aulPropTag[1]));
    SystemTimeToFileTime(&end, &v.Value.ft);
    SetProp(m, v);
    SetText(m, PROP_TAG(PT_UNICODE, PROP_ID(tags->aulPropTag[2])), L"Raum 1");
    // The explicit length 6 is needed because of the zero bytes; without it the string would end
    // after the first byte. Written as hex this is the UID 0400000082AB that the test looks for.
    SetBinary(m, PROP_TAG(PT_BINARY, PROP_ID(tags->aulPropTag[3])), std::string("\x04\x00\x00\x00\x82\xAB", 6));
    MAPIFreeBuffer(tags);
}

// Checks that a meeting becomes one text/calendar body with no multipart around it, and that
// properties, recipients and sender each arrive in their calendar line.
TEST(MapiToMime, MeetingRequestIsOneCalendarWithAttendeesAndNomailForTheExchangeEntry)
{
    StorageMessage m;
    BuildMeeting(m.Get());
    const Written w = ToMime(m.Get(), kUploadFlags);
    ASSERT_EQ(S_OK, w.hr);
    mimepp::Message parsed = Parsed(w.mime);
    ASSERT_EQ("text/calendar", TypeOf(parsed));
    EXPECT_EQ(0u, parsed.body().numBodyParts());
    EXPECT_NE(std::string::npos, Field(parsed, "Content-Type").find("method=REQUEST"));
    const std::string ics = Decoded(parsed);
    EXPECT_NE(std::string::npos, ics.find("METHOD:REQUEST\r\n"));
    // The whole line can be searched for because it stays under the 75 octets at which lines are
    // folded: this one has 69, the next 67. A longer name or address here would put a fold inside
    // the searched text.
    EXPECT_NE(std::string::npos, ics.find("ATTENDEE;CN=Bob;ROLE=REQ-PARTICIPANT;RSVP=TRUE:mailto:bob@example.com\r\n"));
    // The Cc recipient becomes an optional participant, and the missing mail address is replaced
    // by invalid:nomail.
    EXPECT_NE(std::string::npos, ics.find("ATTENDEE;CN=Rita Room;ROLE=OPT-PARTICIPANT;RSVP=TRUE:invalid:nomail\r\n"));
    EXPECT_NE(std::string::npos, ics.find("ORGANIZER;CN=Alice:mailto:alice@example.com\r\n"));
    EXPECT_NE(std::string::npos, ics.find("DTSTART:20240702T093000Z\r\n"));
    EXPECT_NE(std::string::npos, ics.find("DTEND:20240702T100000Z\r\n"));
    // The semicolon and the comma of the subject are escaped with backslashes, as both are
    // separators in calendar text.
    EXPECT_NE(std::string::npos, ics.find("SUMMARY:Planung\\; Q3\\, alles\r\n"));
    EXPECT_NE(std::string::npos, ics.find("LOCATION:Raum 1\r\n"));
    EXPECT_NE(std::string::npos, ics.find("UID:0400000082AB\r\n"));
    EXPECT_EQ(std::string::npos, Field(parsed, "Cc").find("/o=Org"));
}

// The class is compared without regard to case and as a whole: "Requests" gives no method although
// it begins with "Request". The three kinds of response share REPLY, and classes outside the
// table's meeting kinds give an empty string.
TEST(MapiToMime, MeetingClassesGiveTheirMethods)
{
    const std::pair<const wchar_t *, const char *> cases[] = {
        {L"IPM.Schedule.Meeting.Request", "REQUEST"}, {L"ipm.schedule.meeting.canceled", "CANCEL"},
        {L"IPM.Schedule.Meeting.Resp.Pos", "REPLY"},  {L"IPM.Schedule.Meeting.Resp.Neg", "REPLY"},
        {L"IPM.Schedule.Meeting.Resp.Tent", "REPLY"}, {L"IPM.Schedule.Meeting.Notification", ""},
        {L"IPM.Schedule.Meeting.Requests", ""},       {L"IPM.Note", ""}};
    for (const auto &[messageClass, method] : cases) {
        EXPECT_EQ(method, KvxIcal::MeetingCalendar::MethodOf(messageClass)) << ConvTest::Narrow(messageClass);
    }
}

TEST(ICalWriter, EscapesTextAndFoldsAt75OctetsWithoutCuttingCharacters)
{
    // CRLF, a single LF and a single CR each become one \n escape. Length 16 takes in the written
    // null and the literal's own terminator, and both are dropped from the result.
    EXPECT_EQ("a\\\\b\\,c\\;d\\ne\\nf\\ng", KvxIcal::ICalWriter::EscapeText(std::string("a\\b,c;d\r\ne\nf\rg\0", 16)));
    // The line has 8 + 60 * 2 = 128 octets, so it must be folded. A cut at exactly 75 would fall
    // inside a character, since 8 + 2 * 33 is 74; a correct first line therefore holds at most 74.
    std::string line = "SUMMARY:";
    for (int i = 0; i < 60; ++i) {
        line += "\xC3\xA4";  // two octets each
    }
    const std::string folded = KvxIcal::ICalWriter::Fold(line);
    std::string unfolded;
    size_t start = 0;
    while (start < folded.size()) {
        const size_t end = folded.find("\r\n", start);
        ASSERT_NE(std::string::npos, end);
        // The blank that opens a continuation line counts towards the 75 octets.
        EXPECT_LE(end - start, 75u);
        const std::string piece = folded.substr(start, end - start);
        // Looks at the first octet of content, skipping the blank on continuation lines. An octet
        // of the form 10xxxxxx there would be the second half of a character that was cut.
        EXPECT_FALSE((static_cast<unsigned char>(piece[start == 0 ? 0 : 1]) & 0xC0) == 0x80);
        unfolded += start == 0 ? piece : piece.substr(1);
        start = end + 2;
    }
    EXPECT_EQ(line, unfolded);
    KvxIcal::ICalWriter w;
    // The comma forces quotes around the parameter value, and the inner quotes and line breaks are
    // removed because a quoted parameter cannot hold them. In the property value the line break
    // goes too, so BEGIN:VALARM stays in the same line and opens no component.
    w.Line("ATTENDEE", {{"CN", "Doe, \"J\"\r\n"}}, "mailto:j@x\r\nBEGIN:VALARM");
    EXPECT_EQ("ATTENDEE;CN=\"Doe, J\":mailto:j@xBEGIN:VALARM\r\n", w.Str());
}



// Takes the message of BuildRich through MIME and back within the store, then compares every
// property that the built message had.
TEST_F(MapiToMimeStore, RichMessageComesBackAsItWasBuilt)
{
    ComPtr<IMessage> built = NewMessage(m_folder.Get());
    BuildRich(built.Get());
    // KEEP_OPEN_READWRITE keeps the message usable after the save; it is converted twice and read
    // for its expectations below.
    ASSERT_HRESULT_SUCCEEDED(built->SaveChanges(KEEP_OPEN_READWRITE));
    // With 0x20 the Bcc recipient and the Message-ID both come back; the upload flags used further
    // down add 0x4000 and lose the id.
    const Written w = ToMime(built.Get(), 0x20);
    ASSERT_EQ(S_OK, w.hr);
    EXPECT_LT(LongestLine(w.mime), 998u);
    // Back into the store, which holds embedded messages.
    ComPtr<IMessage> back = NewMessage(m_folder.Get());
    ASSERT_EQ(S_OK, ConvTest::Convert(back.Get(), w.mime)) << w.mime.substr(0, 3000);
    // What the built message has; the rest (class, display names) the conversion adds.
    std::vector<ConvTest::Expect> expects;
    for (const ConvTest::Expect &e : Agreement(built.Get())) {
        if (e.value != ConvTest::Missing()) {
            expects.push_back(e);
        }
    }
    for (const std::string &d : Disagreements("rich", built.Get(), back.Get(), expects)) {
        ADD_FAILURE() << d;
    }
    // Paths name the position: a0 is the first attachment, r2 the third recipient, and a2.m.a0 the
    // first attachment of the message inside the third attachment.
    EXPECT_EQ(L"logo@x", ConvTest::Render(back.Get(), "a0", KvxConvSess::kTagAttachContentId));
    EXPECT_EQ(L"3", ConvTest::Render(back.Get(), "r2", PR_RECIPIENT_TYPE));
    EXPECT_EQ(L"notes.txt", ConvTest::Render(back.Get(), "a2.m.a0", PR_ATTACH_LONG_FILENAME_W));

    const Written upload = ToMime(built.Get(), kUploadFlags);
    ComPtr<IMessage> noId = NewMessage(m_folder.Get());
    ASSERT_EQ(S_OK, ConvTest::Convert(noId.Get(), upload.mime));
    EXPECT_EQ(ConvTest::Missing(), ConvTest::Render(noId.Get(), "", KvxConvSess::kTagInternetMessageId));
}

// Both round trips into the store: the messages read back in a second process agree with the
// first message of each (the corpus) or with the message the test built.
TEST_F(MapiToMimeStore, RoundTripsReadBackInAnotherProcess)
{
    const std::filesystem::path tablesFile = m_dir / L"roundtrips.txt";
    // The child gets the store, the report to write and the table of expectations, followed by one
    // name=entry id argument per message, which keep appends.
    std::vector<std::wstring> args = {StorePath().wstring(), (m_dir / L"report.txt").wstring(), tablesFile.wstring()};
    std::ofstream tables(tablesFile);
    // Saves the message, writes its expectations as tab-separated lines and adds its entry id to
    // the arguments. The save comes first because a new message may have no entry id before it. A
    // failed assertion leaves this lambda, not the test.
    auto keep = [&](const std::string &name, IMessage *second, const std::vector<ConvTest::Expect> &expects) {
        ASSERT_HRESULT_SUCCEEDED(second->SaveChanges(KEEP_OPEN_READWRITE));
        for (const ConvTest::Expect &e : AgreementWith(second, expects)) {
            tables << name << '\t' << ConvTest::ExpectLine(e) << '\n';
        }
        args.push_back(std::wstring(name.begin(), name.end()) + L"=" + ConvTest::Hex(EntryIdOf(second)));
    };
    for (const ConvTest::CorpusCase &c : ConvTest::Corpus()) {
        SCOPED_TRACE(c.name);
        ComPtr<IMessage> first = NewMessage(m_folder.Get());
        ConvTest::Convert(first.Get(), c.mime);
        // Saved first: the store derives the bodies a message lacks.
        ASSERT_HRESULT_SUCCEEDED(first->SaveChanges(KEEP_OPEN_READWRITE));
        const Written w = ToMime(first.Get(), 0x20);
        ASSERT_TRUE(SUCCEEDED(w.hr));
        ComPtr<IMessage> second = NewMessage(m_folder.Get());
        ConvTest::Convert(second.Get(), w.mime);
        // Absent properties stay in the expectations here, so the second message must lack them as
        // well; for the rich message below they are filtered out.
        keep("roundtrip." + c.name, second.Get(), Agreement(first.Get()));
    }
    ComPtr<IMessage> built = NewMessage(m_folder.Get());
    BuildRich(built.Get());
    ASSERT_HRESULT_SUCCEEDED(built->SaveChanges(KEEP_OPEN_READWRITE));
    ComPtr<IMessage> back = NewMessage(m_folder.Get());
    ASSERT_EQ(S_OK, ConvTest::Convert(back.Get(), ToMime(built.Get(), 0x20).mime));
    std::vector<ConvTest::Expect> expects;
    for (const ConvTest::Expect &e : Agreement(built.Get())) {
        if (e.value != ConvTest::Missing()) {
            expects.push_back(e);
        }
    }
    keep("roundtrip.rich", back.Get(), expects);
    // Closing flushes the table to disk before the child reads it.
    tables.close();
    // The folder and the logon are given up before the child opens the same store file, folder
    // first because it came from that logon.
    m_folder = ComPtr<IMAPIFolder>();
    m_logon = KvxPstTest::Logon();
    // EXPECT lets the test go on to print the report when the child fails. The exit code matters
    // by itself, since a report that was never written yields no lines and so no failure below.
    EXPECT_EQ(0, Korvex::Test::RunChild("convsess_reader", args, 240000));
    std::ifstream report(m_dir / L"report.txt");
    std::string line;
    while (std::getline(report, line)) {
        ADD_FAILURE() << "in the second process: " << line;
    }
}

// MIME -> MAPI -> MIME -> MAPI over the corpus: both messages agree.
TEST(MapiToMime, CorpusRoundTripsAgree)
{
    for (const ConvTest::CorpusCase &c : ConvTest::Corpus()) {
        StorageMessage first;
        ConvTest::Convert(first.Get(), c.mime);
        // 0x20 keeps Bcc recipients and the Message-ID in the text, so both can be compared on the
        // second message.
        const Written w = ToMime(first.Get(), 0x20);
        ASSERT_TRUE(SUCCEEDED(w.hr)) << c.name;
        EXPECT_LT(LongestLine(w.mime), 998u) << c.name;
        StorageMessage second;
        ConvTest::Convert(second.Get(), w.mime);
        // The expectations come from the first message as converted, not from the corpus text, so
        // this checks that the two conversions agree with each other.
        for (const std::string &d : Disagreements(c.name, first.Get(), second.Get(), Agreement(first.Get()))) {
            ADD_FAILURE() << d;
        }
    }
}

// MIME -> MAPI -> MIME twice: the second text has the same headers and leaf bytes as the first.
void Leaves(const mimepp::Entity &e, std::vector<std::string> &out)
{
    // Walks depth first, through multiparts and into embedded messages, and records type and
    // decoded bytes for each leaf. Boundaries and transfer encodings leave no trace in the list,
    // so two texts that differ in those alone compare equal.
    if (e.body().numBodyParts() > 0) {
        for (size_t i = 0; i < e.body().numBodyParts(); ++i) {
            Leaves(e.body().bodyPartAt(i), out);
        }
    } else if (const mimepp::Message *inner = e.body().message()) {
        Leaves(*inner, out);
    } else {
        out.push_back(TypeOf(e) + " " + Decoded(e));
    }
}

TEST(MapiToMime, SecondConversionWritesTheSameHeadersAndLeaves)
{
    for (const ConvTest::CorpusCase &c : ConvTest::Corpus()) {
        StorageMessage first;
        ConvTest::Convert(first.Get(), c.mime);
        const Written once = ToMime(first.Get(), kUploadFlags);
        StorageMessage second;
        ConvTest::Convert(second.Get(), once.mime);
        const Written twice = ToMime(second.Get(), kUploadFlags);
        const mimepp::Message a = Parsed(once.mime);
        const mimepp::Message b = Parsed(twice.mime);
        for (const char *name : {"From", "Sender", "To", "Cc", "Bcc", "Reply-To", "Subject", "Date", "In-Reply-To",
                                 "References", "Importance", "X-Priority", "Sensitivity", "Thread-Index",
                                 "Disposition-Notification-To"}) {
            EXPECT_EQ(DecodedHeader(a, name), DecodedHeader(b, name)) << c.name << ": " << name;
        }
        std::vector<std::string> leavesA;
        std::vector<std::string> leavesB;
        Leaves(a, leavesA);
        Leaves(b, leavesB);
        // The order of the leaves counts as well. The lists can hold whole attachments, so a
        // failure names the case instead of printing them.
        EXPECT_TRUE(leavesA == leavesB) << c.name << ": leaf parts differ";
    }
}

}  // namespace MapiToMimeTest

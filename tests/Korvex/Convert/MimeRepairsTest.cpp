// Local messages as MIME for the upload and the repairs of the converter session's text: the Bcc
// field, the conversation topic, PDF attachments of drafts, recipients with colons, meeting
// requests (against the store provider stand-in's meeting recipients), and a mail that goes down
// into the store and up again unchanged.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>
#include <mapix.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Convert/ConverterSessionFunctions.h"
#include "Mapi/ClientSwitches.h"
#include "Convert/MapiSupConvertSup.h"
#include "Convert/MimeToMapiConverter.h"
#include "Rpc/UserSession.h"
#include "LogCapture.h"
#include "OneOffSupport.h"
#include "PrimaryStoreEid.h"
#include "ProfileSandbox.h"
#include "RtfBody.h"
#include "StoreTest.h"
#include "TestServer.h"
#include "json/json.h"
#include "mimepp/mimepp.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace mime_repairs_test {

constexpr ULONG kPrHtml = PROP_TAG(PT_BINARY, 0x1013);
constexpr ULONG kPrConversationTopicW = PROP_TAG(PT_UNICODE, 0x0070);
constexpr ULONG kPrInternetCpid = PROP_TAG(PT_LONG, 0x3FDE);
// SetUp registers the support object under this name and ConvertMessageToMime is given the same
// name, so the two must agree.
const wchar_t kProfile[] = L"RepairsProfile";

// Takes the full path of the running program and cuts it at the last slash of either kind, so the
// result has no trailing separator and callers add their own.
std::wstring BinDir()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

// The one-off support that also opens the test's store for any entry id.
class StoreSupport : public OneOffSupport {
public:
    // Borrowed: the fixture sets it and this class does not release it. While it is null,
    // OpenEntry answers MAPI_E_NOT_FOUND.
    IMsgStore *store = nullptr;
    STDMETHODIMP OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG *type, LPUNKNOWN *object) override
    {
        if (!store) {
            return MAPI_E_NOT_FOUND;
        }
        // The caller gets a reference of its own to release, as COM asks of a returned interface;
        // without it the fixture's store would lose one with each call.
        store->AddRef();
        *type = MAPI_STORE;
        *object = store;
        return S_OK;
    }
};

// The memory behind the stream is freed with its last reference (TRUE). Writing leaves the
// position at the end, so it is set back to the start for the function under test.
ComPtr<IStream> StreamOf(const std::string &text)
{
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
    stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
    const LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Reads the whole stream by its Stat size, not up to an expected end, so leftover bytes behind a
// shortened text show up in the result. The position is set to the start before reading, since a
// repair may leave it anywhere, and again afterwards, so that the stream can go straight into the
// next repair.
std::string TextOf(IStream *stream)
{
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::string text(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    const LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(text.data(), static_cast<ULONG>(text.size()), &read);
    // Trims the buffer to what was really read, so a short read does not leave zero bytes at the
    // end.
    text.resize(read);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return text;
}

// One row for AddRecipients. The strings are borrowed, and type is MAPI_TO, MAPI_CC or MAPI_BCC.
struct Recipient {
    const wchar_t *name;
    const wchar_t *address;
    LONG type;
};

// Fixture with an open store, an Outbox folder and COM started on the test's thread. Tests that
// need resolved meeting recipients call LoadStoreStandIn themselves; without that call the repair
// has to cope with the module being absent.
class RepairsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_store = OpenRegisteredStore();
        m_folder = NewFolder(Ipm(m_store).Get(), L"Outbox");
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ProfileSandbox::SetClientVersion(L"Outlook.Application.16");
        // The store goes into the support object before that is registered, so a conversion that
        // looks it up can open the store from the start.
        m_support.store = m_store;
        Rpc::UserSession::SetSupportObject(kProfile, &m_support);
    }
    void TearDown() override
    {
        // The registration refers to m_support, a member of this fixture, so it has to end before
        // the fixture is destroyed.
        Rpc::UserSession::ReleaseSupportObject(kProfile);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Outlook.Application");
        // Set only when the test called LoadStoreStandIn. Unloading matters to other tests:
        // MeetingRepairLeavesWhatItCannotFix expects to find no such module in the process.
        if (m_module) {
            FreeLibrary(m_module);
        }
        CoUninitialize();
        StoreTest::TearDown();
    }

    // Makes a saved message from Olga, who is both the sender and the represented sender. A null
    // body leaves PR_BODY_W unset, which the meeting test needs to supply an RTF body or none at
    // all. An empty recipient list skips AddRecipients.
    ComPtr<IMessage> Message(const wchar_t *messageClass, const wchar_t *subject, const std::vector<Recipient> &to,
                             const wchar_t *body = L"Agenda follows.")
    {
        ComPtr<IMessage> message = NewMessage(m_folder.Get());
        SetText(message.Get(), PR_MESSAGE_CLASS_W, messageClass);
        SetText(message.Get(), PR_SUBJECT_W, subject);
        if (body) {
            SetText(message.Get(), PR_BODY_W, body);
        }
        SetText(message.Get(), PR_SENDER_NAME_W, L"Olga");
        SetText(message.Get(), PR_SENDER_EMAIL_ADDRESS_W, L"olga@example.com");
        SetText(message.Get(), PR_SENDER_ADDRTYPE_W, L"SMTP");
        SetText(message.Get(), PR_SENT_REPRESENTING_NAME_W, L"Olga");
        SetText(message.Get(), PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, L"olga@example.com");
        SetText(message.Get(), PR_SENT_REPRESENTING_ADDRTYPE_W, L"SMTP");
        if (!to.empty()) {
            AddRecipients(message.Get(), to);
        }
        // Saved but kept open for writing, since tests go on to add files, properties or a body to
        // the same object.
        EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        return message;
    }
    // Builds an address list with one separately allocated row per recipient, the layout
    // FreePadrlist expects when it frees the rows and then the list. The name and address pointers
    // in a row point into the caller's strings, which must therefore live until ModifyRecipients
    // returns.
    void AddRecipients(IMessage *message, const std::vector<Recipient> &recipients)
    {
        ADRLIST *list = nullptr;
        MAPIAllocateBuffer(CbNewADRLIST(recipients.size()), reinterpret_cast<void **>(&list));
        list->cEntries = static_cast<ULONG>(recipients.size());
        for (size_t i = 0; i < recipients.size(); ++i) {
            SPropValue *row = nullptr;
            MAPIAllocateBuffer(5 * sizeof(SPropValue), reinterpret_cast<void **>(&row));
            row[0].ulPropTag = PR_DISPLAY_NAME_W;
            row[0].Value.lpszW = const_cast<wchar_t *>(recipients[i].name);
            row[1].ulPropTag = PR_EMAIL_ADDRESS_W;
            row[1].Value.lpszW = const_cast<wchar_t *>(recipients[i].address);
            row[2].ulPropTag = PR_ADDRTYPE_W;
            row[2].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
            row[3].ulPropTag = PR_RECIPIENT_TYPE;
            row[3].Value.l = recipients[i].type;
            ULONG size = 0;
            LPENTRYID id = nullptr;
            // Each recipient gets a one-off entry id, so it stands for itself without an address
            // book entry behind it.
            m_support.CreateOneOff(const_cast<wchar_t *>(recipients[i].name), const_cast<wchar_t *>(L"SMTP"),
                                   const_cast<wchar_t *>(recipients[i].address), 0, &size, &id);
            void *copy = nullptr;
            // The id is copied into memory chained to the row, so freeing the row frees the copy
            // as well. The original is a block of its own and is freed here; storing it in the row
            // directly would leak it.
            MAPIAllocateMore(size, row, &copy);
            std::memcpy(copy, id, size);
            MAPIFreeBuffer(id);
            row[4].ulPropTag = PR_ENTRYID;
            row[4].Value.bin.cb = size;
            row[4].Value.bin.lpb = static_cast<BYTE *>(copy);
            list->aEntries[i].cValues = 5;
            list->aEntries[i].rgPropVals = row;
        }
        ASSERT_EQ(S_OK, message->ModifyRecipients(MODRECIP_ADD, list));
        FreePadrlist(list);
    }
    // Attaches bytes by value under the same long and short name. The property array points into
    // the arguments, which is enough because they outlive the SetProps call.
    void AddFile(IMessage *message, const wchar_t *name, const std::string &bytes, const wchar_t *mimeTag)
    {
        ComPtr<IAttach> attach;
        ULONG number = 0;
        ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, attach.Put()));
        SPropValue props[5] = {};
        props[0].ulPropTag = PR_ATTACH_METHOD;
        props[0].Value.l = ATTACH_BY_VALUE;
        props[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
        props[1].Value.lpszW = const_cast<wchar_t *>(name);
        props[2].ulPropTag = PR_ATTACH_FILENAME_W;
        props[2].Value.lpszW = const_cast<wchar_t *>(name);
        props[3].ulPropTag = PR_ATTACH_DATA_BIN;
        props[3].Value.bin.cb = static_cast<ULONG>(bytes.size());
        props[3].Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()));
        props[4].ulPropTag = PR_ATTACH_MIME_TAG_W;
        props[4].Value.lpszW = const_cast<wchar_t *>(mimeTag);
        ASSERT_EQ(S_OK, attach->SetProps(5, props, nullptr));
        // The attachment is saved first and the message after it: under MAPI an attachment becomes
        // part of the stored message only when the message itself is saved.
        ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // The store provider stand-in, loaded so that its meeting recipients answer.
    void LoadStoreStandIn(HRESULT hr, std::vector<const wchar_t *> namesAndAddresses)
    {
        // Loaded by full path from the folder beside the test program, so no other copy on the
        // search path can be picked up.
        m_module = LoadLibraryW((BinDir() + L"\\" + kPrimaryStoreModuleFolder + L"\\KVXSTORE32.dll").c_str());
        ASSERT_NE(nullptr, m_module);
        auto answer = reinterpret_cast<KvxMeetingRecipientsAnswerFn>(
            reinterpret_cast<void *>(GetProcAddress(m_module, "KvxMeetingRecipientsAnswer")));
        ASSERT_NE(nullptr, answer);
        // The list is flat, name then address, so the count handed over is half its length: four
        // strings are two recipients.
        answer(hr, namesAndAddresses.data(), static_cast<ULONG>(namesAndAddresses.size() / 2));
    }

    IMsgStore *m_store = nullptr;
    ComPtr<IMAPIFolder> m_folder;
    StoreSupport m_support;
    // Null until LoadStoreStandIn succeeds; TearDown uses it to decide whether there is a module
    // to free.
    HMODULE m_module = nullptr;
};

// Calls the repair on six header blocks for one message, showing where the new field goes and when
// none is added.
TEST_F(RepairsTest, BccFieldFollowsToThenCcThenFrom)
{
    const std::vector<Recipient> recipients = {{L"Bob", L"bob@example.com", MAPI_TO},
                                               {L"Cy", L"cy@example.com", MAPI_CC},
                                               {L"D\u00e9sir\u00e9e", L"dee@example.com", MAPI_BCC},
                                               {L"Eve", L"eve@example.com", MAPI_BCC},
                                               {L"No Address", L"nobody", MAPI_BCC}};
    ComPtr<IMessage> message = Message(L"IPM.Note", L"Plan", recipients);
    // The accented name becomes a base64 encoded word in UTF-8, while the plain one stays
    // readable. The fifth recipient is missing because "nobody" is no mail address, and the To and
    // Cc recipients of the message do not belong here.
    const std::string bcc = "Bcc: =?UTF-8?B?RMOpc2lyw6ll?= <dee@example.com>, Eve <eve@example.com>\r\n";
    // The new field goes behind To, including its folded second line, even when Cc comes later;
    // without To it goes behind Cc, then behind From, and with none of them to the very start.
    // Text that already has a Bcc field stays as it is. The last case has no blank line, and its
    // header is repaired all the same.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"From: o@x\r\nTo: bob@example.com,\r\n cy@example.com\r\nCc: cy@example.com\r\nSubject: s\r\n\r\nb",
         "From: o@x\r\nTo: bob@example.com,\r\n cy@example.com\r\n" + bcc + "Cc: cy@example.com\r\nSubject: s\r\n\r\nb"},
        {"From: o@x\r\nCc: cy@example.com\r\nSubject: s\r\n\r\nb",
         "From: o@x\r\nCc: cy@example.com\r\n" + bcc + "Subject: s\r\n\r\nb"},
        {"Subject: s\r\nFrom: o@x\r\n\r\nb", "Subject: s\r\nFrom: o@x\r\n" + bcc + "\r\nb"},
        {"Subject: s\r\n\r\nb", bcc + "Subject: s\r\n\r\nb"},
        {"To: a@x\r\nBcc: a@x\r\n\r\nb", "To: a@x\r\nBcc: a@x\r\n\r\nb"},
        {"To: a@x\r\nSubject: no header end", "To: a@x\r\n" + bcc + "Subject: no header end"},
    };
    for (const Case &c : cases) {
        ComPtr<IStream> stream = StreamOf(c.in);
        // This repair works in place and reports no size, so the test judges it by the text alone.
        Mail::WorkaroundBCC(message.Get(), stream.Get());
        EXPECT_EQ(c.out, TextOf(stream.Get()));
    }
}

// The header block is read to its blank line however long; one past the MIME buffer limit is
// left as it is, with a warning.
TEST_F(RepairsTest, HeaderBlocksAreReadWholeUpToTheBufferLimit)
{
    ComPtr<IMessage> message = Message(L"IPM.Note", L"Plan", {{L"Eve", L"eve@example.com", MAPI_BCC}});
    const std::string bcc = "Bcc: Eve <eve@example.com>\r\n";
    // A single field of 9000 characters pushes To far back into the header, so a repair that
    // looked at just a first small block would not find it.
    const std::string chunks = "X-Long: " + std::string(9000, 'a') + "\r\n";
    // Sixteen characters over the limit, on top of the field name, put the end of the header out
    // of reach whatever follows.
    const std::string beyond = "X-Long: " + std::string(Mapi::GetMaxMimeBufferSize() + 16, 'a') + "\r\n";
    struct Case {
        std::string in, out;
        size_t warnings;
    } cases[] = {
        {chunks + "To: a@x\r\nSubject: s\r\n\r\nb", chunks + "To: a@x\r\n" + bcc + "Subject: s\r\n\r\nb", 0},
        {beyond + "To: a@x\r\n\r\nb", beyond + "To: a@x\r\n\r\nb", 1},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ComPtr<IStream> stream = StreamOf(c.in);
        Mail::WorkaroundBCC(message.Get(), stream.Get());
        const std::string out = TextOf(stream.Get());
        // Size and equality are checked apart and the message shows 200 characters, because
        // printing two texts as long as the buffer limit would bury the failure.
        EXPECT_EQ(c.out.size(), out.size());
        EXPECT_TRUE(c.out == out) << out.substr(0, 200);
        EXPECT_EQ(c.warnings, log.Count(Util::LogBits::Warning, L"not repaired"));
    }
}

TEST_F(RepairsTest, ThreadTopicRepeatsTheSubjectOrWritesTheTopic)
{
    ComPtr<IMessage> plain = Message(L"IPM.Note", L"Plan", {});
    ComPtr<IMessage> topic = Message(L"IPM.Note", L"RE: Plan", {});
    // The explicit topic differs from the subject "RE: Plan", so the output shows which of the two
    // was used.
    SetText(topic.Get(), kPrConversationTopicW, L"\u00dcberblick");
    SPropValue cpid{};
    cpid.ulPropTag = kPrInternetCpid;
    // Code page 65001 is UTF-8, so the topic is written as a utf-8 encoded word, with the first
    // letter as the two bytes C3 9C.
    cpid.Value.l = 65001;
    Set(topic.Get(), cpid);
    // Without a topic property the field repeats the subject as the stream has it, encoded word
    // and folded line included, not the "Plan" stored in the message. An existing Thread-Topic
    // stays. A Subject line behind the blank line belongs to the body, so the repair finds none
    // and returns E_FAIL with the text unchanged.
    struct Case {
        IMessage *message;
        std::string in;
        std::string out;
        HRESULT hr;
    } cases[] = {
        {plain.Get(), "From: a@x\r\nSubject: =?utf-8?Q?Pl=C3=A4n?=\r\n\tnext\r\nTo: b@x\r\n\r\nbody",
         "From: a@x\r\nSubject: =?utf-8?Q?Pl=C3=A4n?=\r\n\tnext\r\nThread-Topic: =?utf-8?Q?Pl=C3=A4n?=\r\n\tnext\r\n"
         "To: b@x\r\n\r\nbody",
         S_OK},
        {topic.Get(), "Subject: RE: Plan\r\n\r\nbody",
         "Subject: RE: Plan\r\nThread-Topic: =?utf-8?Q?=C3=9Cberblick?=\r\n\r\nbody", S_OK},
        {plain.Get(), "Subject: x\r\nThread-Topic: y\r\n\r\nbody", "Subject: x\r\nThread-Topic: y\r\n\r\nbody", S_OK},
        {plain.Get(), "From: a@x\r\n\r\nSubject: in the body", "From: a@x\r\n\r\nSubject: in the body", E_FAIL},
    };
    for (const Case &c : cases) {
        ComPtr<IStream> stream = StreamOf(c.in);
        // Size goes in as the length of the text and comes out as the new one; where nothing is
        // inserted it must keep its value.
        ULONG size = static_cast<ULONG>(c.in.size());
        EXPECT_EQ(c.hr, Mail::SetThreadTopic(c.message, stream.Get(), size));
        const std::string out = TextOf(stream.Get());
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(out.size(), size);
    }
    ULONG size = 0;
    // The temporary stream lives until the end of the whole expression, long enough for the call.
    EXPECT_EQ(E_INVALIDARG, Mail::SetThreadTopic(nullptr, StreamOf("x").Get(), size));
    EXPECT_EQ(E_POINTER, Mail::SetThreadTopic(plain.Get(), nullptr, size));
}

// Checks the inserted line, the result code and the size together. A result of 1 means that the
// text had an id already and was left alone.
TEST_F(RepairsTest, AMessageIdGoesFirstIntoTextThatHasNone)
{
    struct Case {
        std::string in;
        const wchar_t *id;
        std::string out;
        HRESULT hr;
    };
    // The new line takes the line ending of the text. In the first case it adds 26 bytes, 12 for
    // the name with colon and space, 12 for the id and 2 for CR LF; in the second it ends with LF
    // alone and adds 25.
    const Case cases[] = {
        {"From: a@x\r\nSubject: s\r\n\r\nbody\r\n", L"<1.2.3@host>",
         "Message-ID: <1.2.3@host>\r\nFrom: a@x\r\nSubject: s\r\n\r\nbody\r\n", S_OK},
        {"From: a@x\n\nbody\n", L"<1.2.3@host>", "Message-ID: <1.2.3@host>\nFrom: a@x\n\nbody\n", S_OK},
        // A field of its own stays, whatever its case.
        {"message-id: <own@x>\r\nFrom: a@x\r\n\r\nb", L"<1.2.3@host>", "message-id: <own@x>\r\nFrom: a@x\r\n\r\nb", 1},
        // A field in the body is no field.
        {"From: a@x\r\n\r\nMessage-ID: <b@x>\r\n", L"<1@h>", "Message-ID: <1@h>\r\nFrom: a@x\r\n\r\nMessage-ID: <b@x>\r\n",
         S_OK},
        // An id that would end the field or start another is refused.
        {"From: a@x\r\n\r\nb", L"<1@h>\r\nBcc: c@x", "From: a@x\r\n\r\nb", E_INVALIDARG},
        {"From: a@x\r\n\r\nb", L"", "From: a@x\r\n\r\nb", E_INVALIDARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        ComPtr<IStream> stream = StreamOf(c.in);
        ULONG size = static_cast<ULONG>(c.in.size());
        EXPECT_EQ(c.hr, Mail::AddMessageId(stream.Get(), size, c.id));
        const std::string out = TextOf(stream.Get());
        EXPECT_EQ(c.out, out);
        // The refused and the skipped cases are covered too: there the size must equal the input
        // length.
        EXPECT_EQ(out.size(), size);
    }
    ULONG size = 0;
    EXPECT_EQ(E_INVALIDARG, Mail::AddMessageId(nullptr, size, L"<1@h>"));
}

// The PDF part has to be encoded anew as base64 in the same stream, whether the text grows or
// shrinks by it. A message without a PDF attachment leaves the text alone.
TEST_F(RepairsTest, QuotedPrintablePdfOfADraftBecomesBase64)
{
    const std::string pdf = "%PDF-1.4\r\n\xE2\x82\xAC binary=stuff\r\n";
    // The same bytes in quoted-printable: the three bytes of the euro sign become =E2=82=AC and
    // the equals sign becomes =3D, while the line breaks stay literal.
    const std::string qp = "%PDF-1.4\r\n=E2=82=AC binary=3Dstuff\r\n";
    const std::string head = "From: a@x\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
                             "Content-Type: text/plain\r\n\r\nsee attached\r\n--m\r\n";
    // The MIME of a draft whose PDF attachment has that quoted-printable text, and the text the
    // repair leaves in its stream (with the size it gives).
    auto withPdf = [&head](const std::string &body) {
        return head + "Content-Type: application/pdf; name=Report.Pdf\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n"
                      "Content-Disposition: attachment; filename=\"Report.Pdf\"\r\n\r\n" +
               body + "\r\n--m--\r\n";
    };
    // Makes a draft that really holds the file, runs the repair and hands back the text. The
    // attachment name equals the filename in the MIME part, so the two can be matched.
    auto repaired = [this](const std::string &bytes, const std::string &text, ULONG &size) {
        ComPtr<IMessage> draft = Message(L"IPM.Note", L"Draft", {});
        AddFile(draft.Get(), L"Report.Pdf", bytes, L"application/pdf");
        ComPtr<IStream> stream = StreamOf(text);
        IStream *held = stream.Get();
        size = static_cast<ULONG>(text.size());
        EXPECT_EQ(S_OK, Mail::FixMimeForSpecialAttachments(draft.Get(), &held, size));
        // Read through stream and not through held, so a result placed in some other stream would
        // not count: the repair must write into the one it was given.
        return TextOf(stream.Get());
    };
    const std::string mime = withPdf(qp);
    ULONG size = 0;
    const std::string out = repaired(pdf, mime, size);
    EXPECT_EQ(out.size(), size);
    mimepp::Message parsed;
    parsed.setString(out.c_str());
    parsed.parse();
    // Part 0 is the text and part 1 the PDF; stopping here on another count keeps bodyPartAt(1)
    // within range.
    ASSERT_EQ(2u, parsed.body().numBodyParts());
    mimepp::BodyPart &part = parsed.body().bodyPartAt(1);
    EXPECT_EQ(mimepp::TransferEncodingType::kBase64, part.headers().contentTransferEncoding().asEnum());
    EXPECT_NE(std::string::npos, out.find("Content-Transfer-Encoding: base64"));
    // Compared with the original file bytes, so both the decoding and the new encoding must be
    // right.
    EXPECT_EQ(pdf, mimepp::Base64Decoder().decode(part.body().getString()).c_str());

    // Base64 shorter than the quoted-printable text it replaces: the stream ends with the new text.
    const std::string bytes(3000, '\xFF');
    std::string escaped;
    // Each byte takes three characters, and a soft line break of three more follows every 25
    // bytes: 3000 bytes give 9000 + 120 * 3 = 9360 characters. Base64 needs 4000 plus its line
    // breaks, so the new text is clearly shorter.
    for (size_t i = 0; i < bytes.size(); ++i) {
        escaped += (i % 25 == 24) ? "=FF=\r\n" : "=FF";
    }
    const std::string shrinking = withPdf(escaped);
    const std::string rewritten = repaired(bytes, shrinking, size);
    EXPECT_LT(rewritten.size(), shrinking.size());
    EXPECT_EQ(rewritten.size(), size);
    // Guards the subtraction below, which would wrap around on a text shorter than seven
    // characters.
    ASSERT_GE(rewritten.size(), 8u);
    EXPECT_EQ("--m--\r\n", rewritten.substr(rewritten.size() - 7)) << "no tail of the old text";

    ComPtr<IMessage> image = Message(L"IPM.Note", L"Picture", {});
    AddFile(image.Get(), L"photo.png", "\x89PNG", L"image/png");
    ComPtr<IStream> untouched = StreamOf(mime);
    IStream *held = untouched.Get();
    size = static_cast<ULONG>(mime.size());
    // The MIME still contains a PDF part, yet the message has just a picture attached: the
    // message's attachments decide, and 1 reports that nothing was done.
    EXPECT_EQ(1, Mail::FixMimeForSpecialAttachments(image.Get(), &held, size));
    EXPECT_EQ(mime, TextOf(untouched.Get()));
    EXPECT_EQ(E_POINTER, Mail::FixMimeForSpecialAttachments(image.Get(), nullptr, size));
}

// The repair changes the recipients in the message, not the text of the stream. Order matters
// here: the quoted field is tried first and must leave the names untouched, so the change seen
// afterwards comes from the encoded field.
TEST_F(RepairsTest, RecipientsWithColonsAreRewrittenWhenTheFieldIsEncoded)
{
    ComPtr<IMessage> message =
        Message(L"IPM.Note", L"x", {{L"Doe: Ann", L"ann@example.com", MAPI_TO}, {L"Bob", L"bob@example.com", MAPI_CC}});
    IMessage *held = message.Get();
    // A quoted name keeps its colon readable, so nothing has to be done and the answer is 0.
    EXPECT_EQ(0, Mail::WorkAroundRecepientForSpecialChars(held, StreamOf("To: \"Doe: Ann\" <ann@example.com>\r\n\r\n").Get()));
    EXPECT_EQ(1, Mail::WorkAroundRecepientForSpecialChars(
                     held, StreamOf("To: =?utf-8?Q?Doe:_Ann?= <ann@example.com>\r\n\r\n").Get()));
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, message->GetRecipientTable(MAPI_UNICODE, table.Put()));
    // The column order fixes the indexes below: property 0 is the name, property 1 the address.
    SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}};
    SRowSet *rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows));
    ASSERT_EQ(2u, rows->cRows);
    // The colon becomes an underscore and the rest, the space included, stays. The address is not
    // touched, nor is Bob, whose name has no colon.
    EXPECT_STREQ(L"Doe_ Ann", rows->aRow[0].lpProps[0].Value.lpszW);
    EXPECT_STREQ(L"ann@example.com", rows->aRow[0].lpProps[1].Value.lpszW);
    EXPECT_STREQ(L"Bob", rows->aRow[1].lpProps[0].Value.lpszW);
    FreeProws(rows);
}

// A request whose whole body is the calendar. Ann, Nobody and Ghost have a placeholder where the
// address belongs and Cy has a real one, so one text shows attendees that are resolved, dropped
// and left alone.
const char kBareRequest[] = "From: Olga <olga@example.com>\r\n"
                            "To: Ann Lee <ann@example.com>\r\n"
                            "Subject: Review\r\n"
                            "MIME-Version: 1.0\r\n"
                            "Content-Type: text/calendar; charset=\"utf-8\"; method=REQUEST\r\n"
                            "Content-Transfer-Encoding: 8bit\r\n\r\n"
                            "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
                            "ORGANIZER;CN=Olga:mailto:olga@example.com\r\n"
                            "ATTENDEE;CN=\"Ann Lee\";ROLE=REQ-PARTICIPANT:invalid:nomail\r\n"
                            "ATTENDEE;CN=Nobody:invalid:nomail\r\n"
                            "ATTENDEE;CN=Ghost;RSVP=FALSE:invalid:nomail\r\n"
                            "ATTENDEE;CN=Cy:mailto:cy@example.com\r\n"
                            "SUMMARY:Review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The pieces of a repaired request as copied strings, which stay usable after the parsed message
// is gone.
struct MeetingParts {
    std::string top, plain, plainBody, html, calendarHeaders, calendar;
    size_t parts = 0;
};

MeetingParts Split(const std::string &text)
{
    MeetingParts out;
    mimepp::Message parsed;
    parsed.setString(text.c_str());
    parsed.parse();
    out.top = parsed.headers().getString().c_str();
    out.parts = parsed.body().numBodyParts();
    // The pieces are filled when there are exactly three parts; otherwise they stay empty and the
    // caller sees the real count in parts.
    if (out.parts == 3) {
        out.plain = parsed.body().bodyPartAt(0).headers().getString().c_str();
        out.plainBody = parsed.body().bodyPartAt(0).body().getString().c_str();
        out.html = parsed.body().bodyPartAt(1).getString().c_str();
        out.calendarHeaders = parsed.body().bodyPartAt(2).headers().getString().c_str();
        out.calendar = parsed.body().bodyPartAt(2).body().getString().c_str();
    }
    return out;
}

TEST_F(RepairsTest, MeetingRequestBecomesAlternativeWithResolvedAttendees)
{
    // Names Ann and Cy but neither Nobody nor Ghost, which is what makes the difference between a
    // filled-in attendee and a removed one.
    LoadStoreStandIn(S_OK, {L"Ann Lee", L"ann@example.com", L"Cy", L"cy@example.com"});
    // The plain part comes from the RTF body.
    ComPtr<IMessage> request = Message(L"IPM.Schedule.Meeting.Request", L"Review", {}, nullptr);
    ASSERT_EQ(S_OK, WriteRtfBody(request.Get(), "{\\rtf1\\ansi Agenda: budget\\par}"));
    ASSERT_EQ(S_OK, request->SaveChanges(KEEP_OPEN_READWRITE));
    ComPtr<IStream> stream = StreamOf(kBareRequest);
    // The array's size includes the terminating zero, which is no part of the mail.
    ULONG size = sizeof(kBareRequest) - 1;
    // Sender and represented address are the same, so no delegate comes into play and the
    // ORGANIZER line must come out as it went in.
    ASSERT_EQ(S_OK, Mail::MtgRequestFix(request.Get(), stream.Get(), size, L"olga@example.com", L"olga@example.com"));
    const std::string out = TextOf(stream.Get());
    EXPECT_EQ(out.size(), size);
    const MeetingParts parts = Split(out);
    ASSERT_EQ(3u, parts.parts) << out;
    EXPECT_NE(std::string::npos, parts.top.find("Subject: Review\r\n"));
    EXPECT_NE(std::string::npos, parts.top.find("To: Ann Lee <ann@example.com>\r\n"));
    EXPECT_NE(std::string::npos, parts.top.find("multipart/alternative"));
    // The transfer encoding described the calendar body. It must move into the calendar part with
    // that body and not stay at the top, over a multipart.
    EXPECT_EQ(std::string::npos, parts.top.find("8bit"));
    EXPECT_NE(std::string::npos, parts.plain.find("text/plain; charset=utf-8"));
    EXPECT_NE(std::string::npos, parts.plainBody.find("Agenda: budget")) << parts.plainBody;
    EXPECT_NE(std::string::npos, parts.html.find("Agenda: budget"));
    EXPECT_NE(std::string::npos, parts.calendarHeaders.find("text/calendar; charset=\"utf-8\"; method=REQUEST"));
    EXPECT_NE(std::string::npos, parts.calendarHeaders.find("Content-Transfer-Encoding: 8bit"));
    // The address replaces the placeholder, existing parameters keep their order and RSVP=TRUE is
    // added behind them.
    EXPECT_NE(std::string::npos,
              parts.calendar.find("ATTENDEE;CN=\"Ann Lee\";ROLE=REQ-PARTICIPANT;RSVP=TRUE:mailto:ann@example.com\r\n"))
        << parts.calendar;
    // An attendee with a placeholder and no match loses the whole line, with or without further
    // parameters.
    EXPECT_EQ(std::string::npos, parts.calendar.find("Nobody"));
    EXPECT_EQ(std::string::npos, parts.calendar.find("Ghost"));
    EXPECT_NE(std::string::npos, parts.calendar.find("ATTENDEE;CN=Cy:mailto:cy@example.com\r\n"));
    EXPECT_NE(std::string::npos, parts.calendar.find("ORGANIZER;CN=Olga:mailto:olga@example.com\r\n"));

    // Without any body the HTML part is the empty default document.
    ComPtr<IMessage> bare = Message(L"IPM.Schedule.Meeting.Request", L"Review", {}, nullptr);
    ComPtr<IStream> again = StreamOf(kBareRequest);
    size = sizeof(kBareRequest) - 1;
    ASSERT_EQ(S_OK, Mail::MtgRequestFix(bare.Get(), again.Get(), size, L"olga@example.com", L"olga@example.com"));
    // The repair still makes an HTML part when the message has neither a plain nor an RTF body.
    EXPECT_NE(std::string::npos, Split(TextOf(again.Get())).html.find("<BODY></BODY></HTML>"));
}

TEST_F(RepairsTest, DelegatedMeetingsNameTheDelegate)
{
    LoadStoreStandIn(S_OK, {L"Ann Lee", L"ann@example.com"});
    const std::string response = "From: Ann <ann@example.com>\r\nSubject: Accepted: Review\r\n"
                                 "Content-Type: text/calendar; method=REPLY\r\n\r\n"
                                 "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n"
                                 "END:VEVENT\r\nEND:VCALENDAR\r\n";
    // A request sent by somebody else keeps its organizer and gains SENT-BY. A response sent by
    // somebody else has the attendee's address replaced by the represented one, so the old address
    // must vanish. The third case has the same address on both sides and stays unchanged.
    struct Case {
        const wchar_t *messageClass;
        std::string mime;
        const wchar_t *sender;
        std::string expected;  // in the calendar part
        std::string absent;
    } cases[] = {
        {L"IPM.Schedule.Meeting.Request", kBareRequest, L"pa@example.com",
         "ORGANIZER;CN=Olga;SENT-BY=\"mailto:pa@example.com\":mailto:olga@example.com", ""},
        {L"IPM.Schedule.Meeting.Resp.Pos", response, L"pa@example.com",
         "ATTENDEE;PARTSTAT=ACCEPTED:mailto:olga@example.com", "mailto:ann@example.com"},
        {L"IPM.Schedule.Meeting.Resp.Pos", response, L"olga@example.com",
         "ATTENDEE;PARTSTAT=ACCEPTED:mailto:ann@example.com", ""},
    };
    for (const Case &c : cases) {
        ComPtr<IMessage> message = Message(c.messageClass, L"Review", {});
        ComPtr<IStream> stream = StreamOf(c.mime);
        ULONG size = static_cast<ULONG>(c.mime.size());
        ASSERT_EQ(S_OK, Mail::MtgRequestFix(message.Get(), stream.Get(), size, c.sender, L"olga@example.com"));
        const MeetingParts parts = Split(TextOf(stream.Get()));
        ASSERT_EQ(3u, parts.parts);
        EXPECT_NE(std::string::npos, parts.calendar.find(c.expected)) << parts.calendar;
        // An empty string would be found at position 0 of the text, so cases with nothing to
        // exclude have to skip this check.
        if (!c.absent.empty()) {
            EXPECT_EQ(std::string::npos, parts.calendar.find(c.absent));
        }
    }
}

// The first two cases succeed without a change: a note is no meeting message, and a body that is
// multipart already is no bare calendar. The third has a calendar line without a colon; it fails,
// but the stream must still hold the old text.
TEST_F(RepairsTest, MeetingRepairLeavesWhatItCannotFix)
{
    ComPtr<IMessage> note = Message(L"IPM.Note", L"x", {});
    ComPtr<IMessage> request = Message(L"IPM.Schedule.Meeting.Request", L"Review", {});
    const std::string multipart = "Subject: s\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\n\r\nx\r\n--z--\r\n";
    const std::string broken = "Subject: s\r\nContent-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\nno colon here\r\n";
    struct Case {
        IMessage *message;
        std::string mime;
        HRESULT hr;
        bool changed;
    } cases[] = {{note.Get(), kBareRequest, S_OK, false},
                 {request.Get(), multipart, S_OK, false},
                 {request.Get(), broken, E_FAIL, false},
                 // Without the store provider the attendees stay as they are; the parts are made.
                 {request.Get(), kBareRequest, S_OK, true}};
    for (const Case &c : cases) {
        ComPtr<IStream> stream = StreamOf(c.mime);
        ULONG size = static_cast<ULONG>(c.mime.size());
        // A new capture for each case, so the count below belongs to this call alone.
        LogCapture log;
        EXPECT_EQ(c.hr, Mail::MtgRequestFix(c.message, stream.Get(), size, L"olga@example.com", L"olga@example.com"));
        const std::string out = TextOf(stream.Get());
        EXPECT_EQ(c.changed, out != c.mime);
        EXPECT_EQ(out.size(), size);
        if (c.changed) {
            // Exactly one error, although three attendees need an address: the lookup failure is
            // reported per message and not per attendee.
            EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Failed to get module handle to KVXSTORE32.dll"));
            EXPECT_NE(std::string::npos, Split(out).calendar.find("ATTENDEE;CN=Nobody:invalid:nomail"));
        }
    }
}

// A mail as the server sends it, into the store and back out as the upload's MIME.
TEST_F(RepairsTest, MailGoesDownAndUpWithItsFieldsBodiesAndAttachments)
{
    // The length is given because the bytes contain a zero, at which a plain C string would end:
    // six bytes of signature and binary, seven of " binary" and two of line end make 15.
    const std::string attachment = std::string("PK\x03\x04\x00\xFF binary\r\n", 15) + std::string(300, 'z');
    // Some literals are split in the middle of a word, since a hex escape takes in every hex digit
    // that follows and "\x9Fe" would be read as one escape.
    const std::string mime = "From: Olga <olga@example.com>\r\n"
                             "To: Bob <bob@example.com>\r\n"
                             "Cc: Cy <cy@example.com>\r\n"
                             "Bcc: Dee <dee@example.com>, Eve <eve@example.com>\r\n"
                             "Subject: =?utf-8?Q?=C3=9Cbersicht_Q3?=\r\n"
                             "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                             "--m\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                             "Gr\xC3\xBC\xC3\x9F" "e, numbers attached.\r\n"
                             "--m\r\nContent-Type: application/zip; name=\"q3.zip\"\r\n"
                             "Content-Disposition: attachment; filename=\"q3.zip\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                             std::string(mimepp::Base64Encoder().encode(mimepp::String(attachment.data(), attachment.size())).c_str()) +
                             "--m--\r\n";
    ComPtr<IMessage> message = NewMessage(m_folder.Get());
    std::map<long, std::wstring> tags;
    MapiSupConvertSup support(&m_support);
    {
        // The inner block ends the converter's life before the message is saved.
        Mail::MimeToMapiConverter down(mime.data(), static_cast<ULONG>(mime.size()), &support, tags, m_store, FALSE);
        ASSERT_EQ(1, down.ConvertViaIConvSess(message.Get(), 41, "3,7", "", "-51", "1700000000123", "sfr", 0));
    }
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    // 0x21 is MSGFLAG_READ (0x01) plus MSGFLAG_FROMME (0x20). The flag letters "sfr" hold s for
    // the second and no u, so the mail counts as read. The attachment bit is masked out because it
    // depends on the content and not on the letters.
    EXPECT_EQ(0x21, Long(message.Get(), PR_MESSAGE_FLAGS) & ~MSGFLAG_HASATTACH);

    IStream *up = nullptr;
    ULONG size = 0;
    ASSERT_EQ(S_OK, Mail::ConvertMessageToMime(message.Get(), nullptr, &up, size, kProfile));
    ComPtr<IStream> held(up);
    const std::string text = TextOf(up);
    EXPECT_EQ(text.size(), size);
    mimepp::Message parsed;
    parsed.setString(text.c_str());
    parsed.parse();
    mimepp::Headers &headers = parsed.headers();
    // Compared after decoding, so the converter is free to choose another encoded word for the
    // same subject.
    EXPECT_EQ(std::string("\xC3\x9C" "bersicht Q3"), headers.subject().textUtf8().c_str());
    // The topic line repeats the subject line.
    const std::string subjectLine = headers.findField("Subject")->getString().c_str();
    // Dropping the seven letters of "Subject" leaves the colon and the value, which must follow
    // "Thread-Topic" unchanged, encoding included.
    EXPECT_EQ("Thread-Topic" + subjectLine.substr(7), std::string(headers.findField("Thread-Topic")->getString().c_str()));
    // Joins the addresses of one field, each closed by a semicolon, and leaves out display names.
    // The cast to a reference throws if the field is no address list; every entry is taken for a
    // single mailbox, so a group address must not appear here.
    auto addresses = [&](const char *name) {
        std::string out;
        mimepp::AddressList &list = dynamic_cast<mimepp::AddressList &>(headers.findField(name)->fieldBody());
        for (size_t i = 0; i < list.numAddresses(); ++i) {
            const auto &box = static_cast<const mimepp::Mailbox &>(list.addressAt(i));
            out += std::string(box.localPart().c_str()) + "@" + box.domain().c_str() + ";";
        }
        return out;
    };
    ASSERT_TRUE(headers.hasField("Bcc"));
    EXPECT_EQ("bob@example.com;", addresses("To"));
    EXPECT_EQ("cy@example.com;", addresses("Cc"));
    // Both hidden recipients come back in their order, which needs them to have survived the store
    // as recipients and to have been written into the text again.
    EXPECT_EQ("dee@example.com;eve@example.com;", addresses("Bcc"));
    EXPECT_NE(std::string::npos, text.find("olga@example.com"));
    std::string body, bytes;
    // A std::function, because a lambda held by auto could not call itself by name. The search
    // goes down through nested multiparts, so the test does not depend on how deep the converter
    // puts the body and the file.
    std::function<void(mimepp::Entity &)> walk = [&](mimepp::Entity &entity) {
        for (size_t i = 0; i < entity.body().numBodyParts(); ++i) {
            mimepp::BodyPart &part = entity.body().bodyPartAt(i);
            if (part.body().numBodyParts() > 0) {
                walk(part);
                continue;
            }
            const mimepp::String &raw = part.body().getString();
            const auto encoding = part.headers().contentTransferEncoding().asEnum();
            // Decodes by the part's own header and takes the text as it is for other encodings, so
            // the comparison is between contents and not encodings.
            const mimepp::String decoded = encoding == mimepp::TransferEncodingType::kBase64
                                               ? mimepp::Base64Decoder().decode(raw)
                                           : encoding == mimepp::TransferEncodingType::kQuotedPrintable
                                               ? mimepp::QuotedPrintableDecoder().decode(raw)
                                               : raw;
            if (part.headers().contentDisposition().filename() == "q3.zip") {
                // Assigned with a length, since the file has a zero byte in its first six bytes.
                bytes.assign(decoded.data(), decoded.length());
            } else if (mimepp::Strcasecmp(part.headers().contentType().subtype(), "plain") == 0) {
                body.assign(decoded.data(), decoded.length());
            }
        }
    };
    walk(parsed);
    EXPECT_EQ(attachment, bytes);
    // Looked for and not compared as a whole, so an extra line end around the text does no harm.
    EXPECT_NE(std::string::npos, body.find("Gr\xC3\xBC\xC3\x9F" "e, numbers attached.")) << text;
}

// A contact forwarded in a mail goes up as a vCard file; the stored mail keeps its contact.
TEST_F(RepairsTest, AttachedContactsGoUpAsVCards)
{
    ComPtr<IMessage> message = Message(L"IPM.Note", L"Card", {{L"Bob", L"bob@example.com", MAPI_TO}});
    Embedded contact = AttachMessage(message.Get(), L"IPM.Contact", L"Ann");
    // The display name differs from the name given to AttachMessage, which shows below that the
    // vCard takes both its file name and its FN line from this property.
    SetText(contact.message.Get(), PR_DISPLAY_NAME_W, L"Ann Doe");
    SetText(contact.message.Get(), PR_BODY_W, L"Met at the fair");
    contact.Save();
    // Lets go of the embedded message and its attachment before the outer message is saved.
    contact = Embedded();
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));

    IStream *up = nullptr;
    ULONG size = 0;
    ASSERT_EQ(S_OK, Mail::ConvertMessageToMime(message.Get(), nullptr, &up, size, kProfile));
    ComPtr<IStream> held(up);
    mimepp::Message parsed;
    parsed.setString(TextOf(up).c_str());
    parsed.parse();
    std::string card;
    for (size_t i = 0; i < parsed.body().numBodyParts(); ++i) {
        mimepp::BodyPart &part = parsed.body().bodyPartAt(i);
        // If no part has this name, card stays empty and the check for its beginning fails, so a
        // missing vCard cannot pass unnoticed.
        if (part.headers().contentDisposition().filename() == "Ann Doe.vcf") {
            const mimepp::String &raw = part.body().getString();
            const mimepp::String decoded =
                part.headers().contentTransferEncoding().asEnum() == mimepp::TransferEncodingType::kBase64
                    ? mimepp::Base64Decoder().decode(raw)
                    : mimepp::QuotedPrintableDecoder().decode(raw);
            card.assign(decoded.data(), decoded.length());
        }
    }
    // Position 0 demands that the card starts with these lines and not merely contains them.
    EXPECT_EQ(0u, card.find("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Doe\r\n")) << parsed.getString().c_str();
    EXPECT_NE(std::string::npos, card.find("NOTE:Met at the fair\r\n"));
    ComPtr<IAttach> attach;
    // The conversion replaces the contact in what it sends. The attachment in the opened mail must
    // still be an embedded message, or sending would destroy the user's contact.
    ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, 0, attach.Put()));
    EXPECT_EQ(ATTACH_EMBEDDED_MSG, Long(attach.Get(), PR_ATTACH_METHOD)) << "the copy was changed, not the mail";
}

// Mutated upload MIME through every repair: each leaves a stream whose size is the one reported.
TEST_F(RepairsTest, FuzzedMimeThroughTheRepairs)
{
    LoadStoreStandIn(S_OK, {L"Ann Lee", L"ann@example.com"});
    // One message gives each repair something to do: a meeting class, a hidden recipient for the
    // Bcc field and a PDF that matches the second corpus text.
    ComPtr<IMessage> request = Message(L"IPM.Schedule.Meeting.Request", L"Review",
                                       {{L"Bob", L"bob@example.com", MAPI_TO}, {L"Dee", L"dee@example.com", MAPI_BCC}});
    AddFile(request.Get(), L"a.pdf", "%PDF", L"application/pdf");
    const std::string corpus[] = {
        kBareRequest,
        "From: a@x\r\nTo: b@x\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
        "Content-Disposition: attachment; filename=a.pdf\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "%PDF=0D=0A=\r\nx\r\n--m--\r\n",
    };
    // A seeded generator, so the same seed gives the same mutations again.
    std::mt19937 random(TestSeed(4949));
    for (int round = 0; round < 40; ++round) {
        std::string mime = corpus[round % 2];
        // The bound is drawn anew at each check, so a round makes at least one edit and at most
        // six, with small numbers more likely. The test for empty text guards the remainder
        // operations below against a zero divisor.
        for (int e = 0; e < 1 + static_cast<int>(random() % 6) && !mime.empty(); ++e) {
            const size_t at = random() % mime.size();
            switch (random() % 3) {
            // The literal has eight characters, so index 8 picks its terminating zero and a zero
            // byte can get into the text as well.
            case 0: mime[at] = "\r\n:;=\" -"[random() % 9]; break;
            // Erasing past the end is fine: the count is cut to what is left behind the position.
            case 1: mime.erase(at, 1 + random() % 12); break;
            // Copies up to 23 characters from one place to another, which doubles headers,
            // boundaries or parts of them.
            default: mime.insert(at, mime.substr(random() % mime.size(), random() % 24)); break;
            }
        }
        ComPtr<IStream> stream = StreamOf(mime);
        ULONG size = static_cast<ULONG>(mime.size());
        Mail::WorkaroundBCC(request.Get(), stream.Get());
        // WorkaroundBCC has no size argument, so the length is measured again; the next repairs
        // would otherwise start from the length before the Bcc field was added.
        size = static_cast<ULONG>(TextOf(stream.Get()).size());
        // Result codes are ignored, as a mutated text may rightly be refused. The size runs on
        // from one repair to the next, so an error in an early one is still visible in the
        // comparison at the end.
        Mail::MtgRequestFix(request.Get(), stream.Get(), size, L"a@x", L"b@x");
        Mail::SetThreadTopic(request.Get(), stream.Get(), size);
        IStream *held = stream.Get();
        Mail::FixMimeForSpecialAttachments(request.Get(), &held, size);
        EXPECT_EQ(TextOf(stream.Get()).size(), size) << mime;
    }
}

}  // namespace mime_repairs_test
}  // namespace Korvex::Test

namespace Korvex::Test {
namespace mime_repairs_test {

// A mail seeded on the test server, fetched as the server keeps it, converted into the store with
// the sync answer's metadata and converted back for the upload.
TEST_F(RepairsTest, ServerMailRoundTripsThroughTheStore)
{
    const std::string account = "mime-user@korvex.test";
    TestServer server;
    const std::string mail = "From: Olga <olga@example.com>\r\nTo: Bob <bob@example.com>\r\n"
                             "Cc: Cy <cy@example.com>\r\nBcc: Dee <dee@example.com>\r\n"
                             "Subject: =?utf-8?Q?R=C3=BCckblick?=\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
                             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"s\"\r\n\r\n"
                             "--s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the file.\r\n"
                             "--s\r\nContent-Type: application/octet-stream; name=\"d.bin\"\r\n"
                             "Content-Disposition: attachment; filename=\"d.bin\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\nAAECA/7/\r\n--s--\r\n";
    Json::Value seed;
    seed["accounts"][0]["name"] = account;
    seed["accounts"][0]["password"] = "mime-secret";
    TestServer::Reply reply = server.Control(L"POST", L"/seed", Json::FastWriter().write(seed));
    ASSERT_EQ(200u, reply.status) << reply.body;
    Json::Value change;
    change["account"] = account;
    change["ops"][0]["op"] = "add_message";
    change["ops"][0]["mime"] = mail;
    reply = server.Control(L"POST", L"/change", Json::FastWriter().write(change));
    ASSERT_EQ(200u, reply.status) << reply.body;
    Json::Value changed;
    Json::Reader().parse(reply.body, changed);
    // The server assigns the id, so it is taken from the answer and goes into the download path
    // below.
    const int id = changed["results"][0]["id"].asInt();

    const std::string auth =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header><context "
        "xmlns=\"urn:korvex\"/></soap:Header><soap:Body><AuthRequest xmlns=\"urn:korvexAccount\"><account "
        "by=\"name\">" + account + "</account><password>mime-secret</password><virtualHost>127.0.0.1</virtualHost>"
        "</AuthRequest></soap:Body></soap:Envelope>";
    reply = server.Request(L"POST", L"/service/soap/AuthRequest", auth);
    const size_t start = reply.body.find("<authToken>");
    ASSERT_NE(std::string::npos, start) << reply.body;
    // Eleven is the length of "<authToken>", so the token starts right behind the tag and runs to
    // the closing one.
    const std::string token = reply.body.substr(start + 11, reply.body.find("</authToken>") - start - 11);
    const std::wstring path = L"/service/user/~/?fmt=native&id=" + std::to_wstring(id);
    // Widening the token character by character is enough as long as it is ASCII.
    reply = server.Request(L"GET", path, {}, {}, L"Cookie: KX_AUTH_TOKEN=" + std::wstring(token.begin(), token.end()) + L"\r\n");
    ASSERT_EQ(200u, reply.status) << reply.body;
    // Everything below starts from the fetched text and not from the mail as written above, since
    // the server may store it with changes of its own.
    const std::string fetched = reply.body;

    ComPtr<IMessage> message = NewMessage(m_folder.Get());
    std::map<long, std::wstring> tags;
    MapiSupConvertSup support(&m_support);
    {
        Mail::MimeToMapiConverter down(fetched.data(), static_cast<ULONG>(fetched.size()), &support, tags, m_store,
                                       FALSE);
        // The time is in milliseconds: 4102444800000 / 1000 seconds after 1970 is midnight UTC on
        // 1 January 2100. That lies far from the mail's own Date of 2023, so the two cannot be
        // confused.
        ASSERT_EQ(1, down.ConvertViaIConvSess(message.Get(), 41, "3,7", "", "-51", "4102444800000", "sfr", 0));
    }
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(2, Long(message.Get(), 0x10900003));
    EXPECT_EQ(261, Long(message.Get(), 0x10800003));
    SPropValue *delivery = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(message.Get(), PR_MESSAGE_DELIVERY_TIME, &delivery));
    SYSTEMTIME st{};
    FileTimeToSystemTime(&delivery->Value.ft, &st);
    MAPIFreeBuffer(delivery);
    // The delivery time has to come from the metadata handed to the converter; with the Date field
    // the year would be 2023.
    EXPECT_EQ(2100, st.wYear);
    EXPECT_EQ(1, st.wMonth);
    EXPECT_EQ(1, st.wDay);
    EXPECT_EQ(0, st.wHour);

    IStream *up = nullptr;
    ULONG size = 0;
    ASSERT_EQ(S_OK, Mail::ConvertMessageToMime(message.Get(), nullptr, &up, size, kProfile));
    ComPtr<IStream> held(up);
    mimepp::Message before, after;
    before.setString(fetched.c_str());
    before.parse();
    const std::string text = TextOf(up);
    after.setString(text.c_str());
    after.parse();
    EXPECT_EQ(std::string(before.headers().subject().textUtf8().c_str()), after.headers().subject().textUtf8().c_str());
    for (const char *name : {"To", "Cc", "Bcc"}) {
        ASSERT_TRUE(after.headers().hasField(name)) << name << "\n" << text;
        // Only the first address of each field is compared, which is enough because the mail has
        // one in each.
        const auto &list = dynamic_cast<const mimepp::AddressList &>(after.headers().findField(name)->fieldBody());
        const auto &box = static_cast<const mimepp::Mailbox &>(list.addressAt(0));
        const auto &sent = dynamic_cast<const mimepp::AddressList &>(before.headers().findField(name)->fieldBody());
        const auto &sentBox = static_cast<const mimepp::Mailbox &>(sent.addressAt(0));
        EXPECT_EQ(std::string(sentBox.localPart().c_str()) + "@" + sentBox.domain().c_str(),
                  std::string(box.localPart().c_str()) + "@" + box.domain().c_str());
    }
    EXPECT_NE(std::string::npos, text.find("See the file."));
    // The six bytes 00 01 02 03 FE FF fit into eight base64 characters without a line break, so
    // the file can be looked for in its encoded form.
    EXPECT_NE(std::string::npos, text.find("AAECA/7/"));
}

}  // namespace mime_repairs_test
}  // namespace Korvex::Test

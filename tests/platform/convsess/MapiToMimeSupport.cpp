/*
 * Builds MAPI messages property by property, turns them into MIME through a converter session, and
 * reads the result back for comparison. The builders write straight into a message the caller owns
 * and leave the outer SaveChanges to the caller. ToMime returns the text with its HRESULT, Parsed
 * makes an entity tree of it, and Field, TypeOf and Decoded read parts of that tree. For round
 * trips, Agreement lists what the first message holds, and Disagreements checks a second message
 * against that list.
 */
#include "MapiToMimeSupport.h"

#include "CConverterSession.h"
#include "ConvCorpus.h"
#include "ConvTags.h"

#include <gtest/gtest.h>

#include <mapiutil.h>

namespace MapiToMimeTest {

// Runs the conversion into a memory stream and copies the stream out. The HRESULT is handed back
// unchecked, so a test must look at hr itself; mime holds whatever was written, even after a
// failure.
Written ToMime(IMessage *message, ULONG flags, IAddrBook *book)
{
    ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
    session->SetAdrBook(book);
    session->SetSaveFormat(SAVE_RFC1521);
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
    Written w;
    w.hr = session->MAPIToMIMEStm(message, stream.Get(), flags);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    const LARGE_INTEGER zero{};
    // Writing leaves the stream position at the end, so without this seek the read would find
    // nothing.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    w.mime.resize(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    if (!w.mime.empty()) {
        stream->Read(w.mime.data(), static_cast<ULONG>(w.mime.size()), &read);
    }
    return w;
}

// Takes the value by copy because SetProps wants a non-const pointer. The assertion returns from
// this helper alone: the test is marked as failed, but the caller runs on.
void SetProp(IMAPIProp *object, SPropValue value)
{
    ASSERT_HRESULT_SUCCEEDED(object->SetProps(1, &value, nullptr));
}

// The property is handed over as a null-terminated string, so text after an embedded null never
// reaches the message.
void SetText(IMAPIProp *object, ULONG tag, const std::wstring &text)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(text.c_str());
    SetProp(object, v);
}

void SetLong(IMAPIProp *object, ULONG tag, LONG value)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = value;
    SetProp(object, v);
}

// Passes an explicit byte count, so zero bytes inside the data are kept, unlike in SetText.
void SetBinary(IMAPIProp *object, ULONG tag, const std::string &bytes)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.bin.cb = static_cast<ULONG>(bytes.size());
    v.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()));
    SetProp(object, v);
}

// Adds rows in the order given, which tests rely on when they address a recipient by index: in
// BuildRich the Bcc row is third and is read as r2.
void AddRecipients(IMessage *message, const std::vector<Row> &rows)
{
    for (const Row &r : rows) {
        SPropValue values[4] = {};
        values[0].ulPropTag = PR_DISPLAY_NAME_W;
        values[0].Value.lpszW = const_cast<wchar_t *>(r.name.c_str());
        values[1].ulPropTag = PR_ADDRTYPE_W;
        values[1].Value.lpszW = const_cast<wchar_t *>(r.type.c_str());
        values[2].ulPropTag = PR_EMAIL_ADDRESS_W;
        values[2].Value.lpszW = const_cast<wchar_t *>(r.address.c_str());
        values[3].ulPropTag = PR_RECIPIENT_TYPE;
        values[3].Value.l = static_cast<LONG>(r.kind);
        // ADRLIST is declared with room for one entry, so a list on the stack carries one
        // recipient per call.
        ADRLIST list{};
        list.cEntries = 1;
        list.aEntries[0].cValues = 4;
        list.aEntries[0].rgPropVals = values;
        ASSERT_HRESULT_SUCCEEDED(message->ModifyRecipients(MODRECIP_ADD, &list));
    }
}

// Writes the same person as sender and as represented sender; the message then gets a From line
// and no separate Sender line.
void SetSender(IMessage *message, const std::wstring &name, const std::wstring &address)
{
    SetText(message, PR_SENT_REPRESENTING_NAME_W, name);
    SetText(message, PR_SENT_REPRESENTING_ADDRTYPE_W, L"SMTP");
    SetText(message, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, address);
    SetText(message, PR_SENDER_NAME_W, name);
    SetText(message, PR_SENDER_ADDRTYPE_W, L"SMTP");
    SetText(message, PR_SENDER_EMAIL_ADDRESS_W, address);
}

void AddAttachment(IMessage *message, const AttachSpec &spec)
{
    ULONG number = 0;
    ComPtr<IAttach> attach;
    ASSERT_HRESULT_SUCCEEDED(message->CreateAttach(nullptr, 0, &number, attach.Put()));
    SetLong(attach.Get(), PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    SetText(attach.Get(), PR_ATTACH_LONG_FILENAME_W, spec.name);
    // An empty MIME tag or content id leaves the property absent rather than set to an empty
    // string.
    if (!spec.mimeTag.empty()) {
        SetText(attach.Get(), PR_ATTACH_MIME_TAG_W, spec.mimeTag);
    }
    if (!spec.contentId.empty()) {
        SetText(attach.Get(), KvxConvSess::kTagAttachContentId, spec.contentId);
    }
    SPropValue hidden{};
    hidden.ulPropTag = KvxConvSess::kTagAttachmentHidden;
    hidden.Value.b = spec.hidden;
    SetProp(attach.Get(), hidden);
    ComPtr<IStream> stream;
    // MAPI_CREATE makes the data property when it does not exist yet, and needs MAPI_MODIFY with
    // it. Success here also covers empty data: the stream is opened and committed without a write.
    if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                       reinterpret_cast<LPUNKNOWN *>(stream.Put())))) {
        if (!spec.bytes.empty()) {
            stream->Write(spec.bytes.data(), static_cast<ULONG>(spec.bytes.size()), nullptr);
        }
        stream->Commit(0);
        // Lets go of the data stream before the attachment itself is saved.
        stream = ComPtr<IStream>();
    } else {
        // Messages on storage take the data in one value.
        SetBinary(attach.Get(), PR_ATTACH_DATA_BIN, spec.bytes);
    }
    ASSERT_HRESULT_SUCCEEDED(attach->SaveChanges(0));
}

// An embedded message whose contents fill writes.
void AddEmbedded(IMessage *message, const std::function<void(IMessage *)> &fill)
{
    ULONG number = 0;
    ComPtr<IAttach> attach;
    ASSERT_HRESULT_SUCCEEDED(message->CreateAttach(nullptr, 0, &number, attach.Put()));
    SetLong(attach.Get(), PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
    ComPtr<IMessage> inner;
    ASSERT_HRESULT_SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                                  reinterpret_cast<LPUNKNOWN *>(inner.Put())));
    // Saving goes from the inside out: fill completes the inner message, that message is saved and
    // released, then the attachment is saved. The caller's save of the outer message comes last.
    fill(inner.Get());
    ASSERT_HRESULT_SUCCEEDED(inner->SaveChanges(0));
    inner = ComPtr<IMessage>();
    ASSERT_HRESULT_SUCCEEDED(attach->SaveChanges(0));
}

mimepp::Message Parsed(const std::string &mime)
{
    mimepp::Message m;
    m.setString(mimepp::String(mime.data(), mime.size()));
    m.parse();
    return m;
}

std::string Field(const mimepp::Entity &e, const char *name)
{
    const mimepp::Field *f = e.headers().findField(name);
    return f ? std::string(f->fieldBody().getString().data(), f->fieldBody().getString().length()) : "<none>";
}

// Falls back to text/plain, the MIME default, when the field is absent or its body was not parsed
// as a media type.
std::string TypeOf(const mimepp::Entity &e)
{
    const mimepp::Field *f = e.headers().findField("Content-Type");
    const auto *t = f ? dynamic_cast<const mimepp::MediaType *>(&f->fieldBody()) : nullptr;
    return t ? std::string(t->type().c_str()) + "/" + t->subtype().c_str() : "text/plain";
}

// Undoes base64 or quoted-printable, matched in lower case; under any other encoding, or none, the
// body comes back unchanged.
std::string Decoded(const mimepp::Entity &e)
{
    const mimepp::String &body = e.body().getString();
    const std::string cte = Field(e, "Content-Transfer-Encoding");
    mimepp::String out = cte == "base64"             ? mimepp::Base64Decoder().decode(body)
                         : cte == "quoted-printable" ? mimepp::QuotedPrintableDecoder().decode(body)
                                                     : body;
    return std::string(out.data(), out.length());
}

// Header lines of the whole text: every one under 998 bytes.
size_t LongestLine(const std::string &mime)
{
    size_t longest = 0;
    size_t start = 0;
    while (start < mime.size()) {
        // Lines end at CRLF, which is not counted, and body lines are measured too. For
        // "ab\r\ncdef" the lengths are 2 and 4; the last line has no CRLF, so it ends at the size
        // of the text.
        size_t end = mime.find("\r\n", start);
        end = end == std::string::npos ? mime.size() : end;
        longest = std::max(longest, end - start);
        start = end + 2;
    }
    return longest;
}

// Unlike Field, this decodes encoded words, so two headers that are encoded differently but mean
// the same text compare equal.
std::wstring DecodedHeader(const mimepp::Entity &e, const char *name)
{
    const mimepp::Field *f = e.headers().findField(name);
    if (!f) {
        return L"<none>";
    }
    mimepp::Text text;
    text.setString(f->fieldBody().getString());
    text.parse();
    const mimepp::String utf8 = text.textUtf8();
    // The first call measures, the second fills. The length is passed explicitly, so no terminator
    // is counted; for an empty value both calls return 0 and the string stays empty.
    std::wstring out(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.length()), nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.length()), out.data(), static_cast<int>(out.size()));
    return out;
}

// The same size gives the same bytes on every call, so a test can compare an attachment with a
// fresh Pdf(n) instead of keeping a copy. Sizes below the 9-byte header still return the whole
// header.
std::string Pdf(size_t bytes)
{
    std::string data = "%PDF-1.4\n";
    unsigned x = 7;
    while (data.size() < bytes) {
        // Unsigned arithmetic wraps, which keeps the sequence defined; the cast keeps bits 23 to
        // 30 of x.
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(x >> 23);
    }
    return data;
}

// Builds the rich message of the round trips: non-ASCII in every text, all recipient kinds, an
// HTML body with an inline image, a PDF, an embedded message with its own attachment.
void BuildRich(IMessage *m)
{
    SetSender(m, L"J\u00FCrgen \u00C4rger", L"juergen@example.com");
    SetText(m, PR_SUBJECT_W, L"\u00DCbersicht \u65E5\u672C \u2013 Stand");
    SetText(m, PR_BODY_W, L"Gr\u00FC\u00DFe \u65E5\u672C\r\nZeile zwei\r\n");
    // The literal is split before the "e" because a hex escape would otherwise take it in as
    // another digit. The cid in the HTML matches the content id of logo.png below.
    SetBinary(m, KvxConvSess::kTagHtml, "<p>Gr\xC3\xBC\xC3\x9F" "e <img src=\"cid:logo@x\"></p>\r\n");
    SetLong(m, KvxConvSess::kTagInternetCodePage, 65001);
    SetLong(m, PR_IMPORTANCE, IMPORTANCE_HIGH);
    SetLong(m, PR_SENSITIVITY, 2);
    SPropValue receipt{};
    receipt.ulPropTag = PR_READ_RECEIPT_REQUESTED;
    receipt.Value.b = TRUE;
    SetProp(m, receipt);
    // 14 March 2024, 08:15:42; the day of week is ignored by the conversion. Milliseconds are zero
    // because a mail date carries whole seconds.
    SYSTEMTIME sent = {2024, 3, 0, 14, 8, 15, 42, 0};
    SPropValue date{};
    date.ulPropTag = PR_CLIENT_SUBMIT_TIME;
    SystemTimeToFileTime(&sent, &date.Value.ft);
    SetProp(m, date);
    SetText(m, KvxConvSess::kTagInternetMessageId, L"<rich@example.com>");
    AddRecipients(m, {{L"Bj\u00F6rn", L"SMTP", L"bjoern@example.com", MAPI_TO},
                      {L"\u00C9lise, \"Chef\"", L"SMTP", L"elise@example.com", MAPI_CC},
                      {L"Geheim \u00DF", L"SMTP", L"geheim@example.com", MAPI_BCC}});
    // The order fixes the paths used by the tests: a0 is the image, a1 the PDF, a2 the embedded
    // message.
    AddAttachment(m, {L"logo.png", L"image/png", ConvTest::PngBytes(), L"logo@x", true});
    AddAttachment(m, {L"Pr\u00FCfbericht M\u00E4rz.pdf", L"application/pdf", Pdf(70000)});
    AddEmbedded(m, [](IMessage *inner) {
        SetText(inner, PR_MESSAGE_CLASS_W, L"IPM.Note");
        SetSender(inner, L"Zo\u00EB", L"zoe@example.com");
        SetText(inner, PR_SUBJECT_W, L"Anhang \u00E0 part");
        SetText(inner, PR_BODY_W, L"Inhalt \u00E9\r\n");
        AddRecipients(inner, {{L"Ann", L"SMTP", L"ann@example.com", MAPI_TO}});
        AddAttachment(inner, {L"notes.txt", L"text/plain", "line one\r\nline two\r\n"});
    });
}

// The properties the round trips compare, beyond the snapshot of the corpus tests.
std::vector<ConvTest::Expect> Agreement(IMessage *message)
{
    std::vector<ConvTest::Expect> e = ConvTest::Snapshot(message);
    for (ULONG tag : {PR_SENT_REPRESENTING_NAME_W, PR_CLIENT_SUBMIT_TIME, PR_SENSITIVITY, PR_READ_RECEIPT_REQUESTED,
                      KvxConvSess::kTagInternetMessageId}) {
        const std::wstring value = ConvTest::Render(message, "", tag);
        // A message without a date or an id is given new ones.
        if (value != ConvTest::Missing() || (tag != PR_CLIENT_SUBMIT_TIME && tag != KvxConvSess::kTagInternetMessageId)) {
            e.push_back({"", tag, value});
        }
    }
    std::wstring importance = ConvTest::Render(message, "", PR_IMPORTANCE);
    // Absent importance counts as normal, so the expectation is always written as a value;
    // AgreementWith turns "1" back into absent where the second message lacks the property.
    e.push_back({"", PR_IMPORTANCE, importance == ConvTest::Missing() ? L"1" : importance});
    return e;
}

// Differences between two messages, named after the message and the property.
std::vector<ConvTest::Expect> AgreementWith(IMessage *second, std::vector<ConvTest::Expect> expects)
{
    for (ConvTest::Expect &e : expects) {
        // With no importance on the second message, an expected "1" becomes absent and matches,
        // while an expected "2" stays and is reported.
        if (e.tag == PR_IMPORTANCE && ConvTest::Render(second, e.path, e.tag) == ConvTest::Missing()) {
            e.value = e.value == L"1" ? ConvTest::Missing() : e.value;
        }
    }
    return expects;
}

// The expectations carry the first message's side, taken from it beforehand; an empty result means
// the two agree.
std::vector<std::string> Disagreements(const std::string &name, IMessage *first, IMessage *second,
                                       std::vector<ConvTest::Expect> expects)
{
    std::vector<std::string> out;
    for (const std::string &m : ConvTest::Mismatches(second, AgreementWith(second, std::move(expects)))) {
        out.push_back(name + ": " + m);
    }
    (void)first;
    return out;
}

}  // namespace MapiToMimeTest

/*
 * Builds a fixed set of MIME messages, each paired with the result code and property values its
 * conversion has to give. A case holds the raw message text and a list of expectations addressed
 * by paths such as "a2.m.a0". Generated payloads come from Noise, which depends on its arguments
 * alone, so a message and the digest expected for it are made from equal bytes. Corpus builds the
 * whole list on first use and keeps it, and FindCase searches that list by name. Expected values
 * use the text form that Render returns, so a change to that form must be matched here.
 */
#include "ConvCorpus.h"

#include "ConvTags.h"

#include <mapitags.h>

namespace ConvTest {

using namespace KvxConvSess;

namespace {

// This is a success code, so SUCCEEDED accepts it just like S_OK. A test has to compare the result
// exactly to tell a partial conversion from a full one.
constexpr HRESULT kPartial = MAPI_W_PARTIAL_COMPLETION;

// Fills a string from a linear congruential generator, so equal arguments give equal bytes on
// every run. That lets PdfBytes or PngBytes be called again elsewhere and still match the bytes
// inside a message. Zero bytes can occur, so the result must be handled by its size.
std::string Noise(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned x = seed;
    for (char &c : bytes) {
        // Unsigned arithmetic wraps modulo 2^32 here, which is well defined, where a signed type
        // would overflow.
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat in short cycles, so the byte is taken from bits
        // 23 to 30. With seed 7 the first x is 3429651764, the shift gives 408 (0x198), and the
        // cast keeps 0x98.
        c = static_cast<char>(x >> 23);
    }
    return bytes;
}

// Covers the headers of a simple single-part message. From feeds the sent-representing properties
// and Sender the sender ones, so the two must stay different for a mix-up to show. The subject is
// expected whole, as the prefix "RE: ", and as the remainder, which is also the conversation
// topic.
CorpusCase Plain()
{
    // Times are expected in UTC, so 10:13:59 +0200 becomes 08:13:59. The delivery time comes from
    // the topmost Received line, 08:15:02, and not from the older one below it. The folded
    // References header joins up with a single space. The body keeps its last line break, because
    // no multipart delimiter follows to claim it. In the search keys, "\\0" is how Bytes shows the
    // terminating zero byte.
    return {"Plain",
            "Received: from mx.example.org by mail.example.com; Tue, 2 Jul 2024 08:15:02 +0000\r\n"
            "Received: from relay by mx.example.org; Tue, 2 Jul 2024 08:14:00 +0000\r\n"
            "Date: Tue, 2 Jul 2024 10:13:59 +0200\r\n"
            "From: Alice Example <alice@example.com>\r\n"
            "Sender: Assistant <assist@example.com>\r\n"
            "To: Bob <bob@example.org>\r\n"
            "Subject: RE: Quarterly numbers\r\n"
            "Message-ID: <m1@example.com>\r\n"
            "In-Reply-To: <m0@example.org>\r\n"
            "References: <mm@example.org>\r\n <m0@example.org>\r\n"
            "Importance: high\r\n"
            "Sensitivity: Private\r\n"
            "Disposition-Notification-To: alice@example.com\r\n"
            "Thread-Index: AQHa0Q==\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n"
            "\r\n"
            "Hi Bob,\r\n\r\nthe numbers are in.\r\n",
            S_OK,
            {
                {"", PR_MESSAGE_CLASS_W, L"IPM.Note"},
                {"", PR_SUBJECT_W, L"RE: Quarterly numbers"},
                {"", PR_SUBJECT_PREFIX_W, L"RE: "},
                {"", PR_NORMALIZED_SUBJECT_W, L"Quarterly numbers"},
                {"", PR_CONVERSATION_TOPIC_W, L"Quarterly numbers"},
                {"", PR_CONVERSATION_INDEX, L"0x0101DAD1"},
                {"", PR_SENT_REPRESENTING_NAME_W, L"Alice Example"},
                {"", PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, L"alice@example.com"},
                {"", PR_SENT_REPRESENTING_ADDRTYPE_W, L"SMTP"},
                {"", PR_SENT_REPRESENTING_ENTRYID, L"Alice Example|SMTP|alice@example.com", View::OneOff},
                {"", PR_SENT_REPRESENTING_SEARCH_KEY, L"SMTP:ALICE@EXAMPLE.COM\\0"},
                {"", PR_SENDER_NAME_W, L"Assistant"},
                {"", PR_SENDER_EMAIL_ADDRESS_W, L"assist@example.com"},
                {"", PR_SENDER_SEARCH_KEY, L"SMTP:ASSIST@EXAMPLE.COM\\0"},
                {"", PR_CLIENT_SUBMIT_TIME, L"2024-07-02 08:13:59"},
                {"", PR_MESSAGE_DELIVERY_TIME, L"2024-07-02 08:15:02"},
                {"", kTagInternetMessageId, L"<m1@example.com>"},
                {"", kTagInReplyToId, L"<m0@example.org>"},
                {"", kTagInternetReferences, L"<mm@example.org> <m0@example.org>"},
                {"", PR_IMPORTANCE, L"2"},
                {"", PR_SENSITIVITY, L"2"},
                {"", PR_READ_RECEIPT_REQUESTED, L"true"},
                {"", PR_BODY_W, L"Hi Bob,\r\n\r\nthe numbers are in.\r\n"},
                {"", kTagInternetCodePage, L"20127"},
                {"", 0, L"1", View::Recipients},
                {"", 0, L"0", View::Attachments},
                {"r0", PR_DISPLAY_NAME_W, L"Bob"},
                {"r0", PR_RECIPIENT_TYPE, L"1"},
            }};
}

// Covers a message whose plain and HTML parts are two forms of the same text, so both become body
// properties and no attachment is left. The recipients follow the header order To, Cc, Bcc: two,
// one and two addresses give the count 5 and the types 1, 1, 2, 3, 3. An address without a display
// name, such as r1, uses the address itself as its name.
CorpusCase Alternative()
{
    // "Grüße aus Köln" in UTF-8, base64 encoded word.
    return {"Alternative",
            "From: Alice <alice@example.com>\r\n"
            "To: Bob <bob@example.org>, carol@example.net\r\n"
            "Cc: \"Dave D.\" <dave@example.com>\r\n"
            "Bcc: eve@example.com, Frank <frank@example.com>\r\n"
            "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n"
            "Date: Wed, 3 Jul 2024 12:00:00 +0000\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/alternative; boundary=\"alt-1\"\r\n"
            "\r\n"
            "--alt-1\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "Gr=C3=BC=C3=9Fe!\r\n"
            "--alt-1\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "\r\n"
            "<p>Greetings</p>\r\n"
            "--alt-1--\r\n",
            S_OK,
            {
                {"", PR_SUBJECT_W, L"Gr\u00FC\u00DFe aus K\u00F6ln"},
                {"", PR_BODY_W, L"Gr\u00FC\u00DFe!"},
                {"", kTagHtml, L"<p>Greetings</p>"},
                {"", kTagInternetCodePage, L"65001"},
                {"", 0, L"5", View::Recipients},
                {"", 0, L"0", View::Attachments},
                {"r0", PR_RECIPIENT_TYPE, L"1"},
                {"r1", PR_RECIPIENT_TYPE, L"1"},
                {"r2", PR_RECIPIENT_TYPE, L"2"},
                {"r3", PR_RECIPIENT_TYPE, L"3"},
                {"r4", PR_RECIPIENT_TYPE, L"3"},
                {"r1", PR_DISPLAY_NAME_W, L"carol@example.net"},
                {"r2", PR_DISPLAY_NAME_W, L"Dave D."},
                {"r4", PR_ENTRYID, L"Frank|SMTP|frank@example.com", View::OneOff},
                {"r4", kTagSmtpAddress, L"frank@example.com"},
                {"r4", PR_SEARCH_KEY, L"SMTP:FRANK@EXAMPLE.COM\\0"},
                {"r3", PR_ADDRTYPE_W, L"SMTP"},
            }};
}

// Covers an HTML body with pictures that belong to it, nested inside an alternative. Both pictures
// are expected as hidden attachments, one referred to by Content-ID and one by Content-Location.
// The first has no file name, so a generated one with an extension fitting its type is expected.
CorpusCase Related()
{
    // The same string goes into the message and into Digest below, so the attachment has to come
    // back byte for byte.
    const std::string png = PngBytes();
    // The delimiter is appended directly to Base64(png), so the encoder's output has to end with a
    // line break, or the delimiter would not start a line. The HTML is expected in its own
    // charset: "caf=E9" stays the single byte E9 and is not turned into UTF-8. That byte is not
    // printable ASCII and the text is only 37 bytes long, so Bytes shows it as hex.
    return {"Related",
            "From: news@example.com\r\nTo: bob@example.org\r\nSubject: Newsletter\r\n"
            "Content-Type: multipart/alternative; boundary=outer\r\n\r\n"
            "--outer\r\nContent-Type: text/plain\r\n\r\nSee the picture.\r\n"
            "--outer\r\nContent-Type: multipart/related; boundary=rel; type=\"text/html\"\r\n\r\n"
            "--rel\r\nContent-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            "<img src=3D\"cid:logo@example.com\"> caf=E9\r\n"
            "--rel\r\nContent-Type: image/png\r\nContent-ID: <logo@example.com>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                Base64(png) +
                "--rel\r\nContent-Type: image/gif; name=\"dot.gif\"\r\nContent-Location: http://example.com/dot.gif\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\nR0lGODlhAQABAAAAACw=\r\n"
                "--rel--\r\n--outer--\r\n",
            S_OK,
            {
                {"", PR_BODY_W, L"See the picture."},
                {"", kTagHtml, L"0x3C696D67207372633D226369643A6C6F676F406578616D706C652E636F6D223E20636166E9"},
                {"", kTagInternetCodePage, L"28591"},
                {"", 0, L"2", View::Attachments},
                {"a0", kTagAttachContentId, L"logo@example.com"},
                {"a0", kTagAttachFlags, L"4"},
                {"a0", kTagAttachmentHidden, L"true"},
                {"a0", PR_ATTACH_MIME_TAG_W, L"image/png"},
                {"a0", 0, Digest(png), View::Data},
                {"a0", PR_ATTACH_LONG_FILENAME_W, L"ATT00001.png"},
                {"a1", kTagAttachContentLocation, L"http://example.com/dot.gif"},
                {"a1", PR_ATTACH_LONG_FILENAME_W, L"dot.gif"},
                {"a1", kTagAttachmentHidden, L"true"},
            }};
}

// Covers ordinary attachments beside a body, and a forwarded message that has an attachment of its
// own. The path "a2.m.a0" means the third attachment, the message embedded in it, and the first
// attachment of that message. The order of the parts fixes the indexes, so a part inserted in the
// middle shifts the later paths.
CorpusCase Mixed()
{
    const std::string pdf = PdfBytes();
    const std::string png = PngBytes();
    // The line before the first delimiter is a preamble and must not reach the body. The second
    // text/plain part is an attachment because of its disposition, and its digest is taken over
    // ISO-8859-1 bytes: the transfer encoding is undone, the charset is left alone. Its short name
    // drops the accented letters, giving RSUM~1.TXT. The line break before each delimiter belongs
    // to the delimiter, so neither the body nor this file ends with one.
    return {"Mixed",
            "From: Alice <alice@example.com>\r\nTo: bob@example.org\r\nSubject: Documents\r\n"
            "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
            "This is a multi-part message in MIME format.\r\n"
            "--mix\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThree files attached.\r\n"
            "--mix\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
            "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                Base64(pdf) +
                "--mix\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                "Content-Disposition: attachment; filename*=iso-8859-1''r%E9sum%E9.txt\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\nR=E9sum=E9 de Jos=E9\r\n"
                "--mix\r\nContent-Type: message/rfc822\r\n\r\n"
                "From: Carol <carol@example.net>\r\nTo: alice@example.com\r\nSubject: Holiday picture\r\n"
                "Content-Type: multipart/mixed; boundary=inner\r\n\r\n"
                "--inner\r\nContent-Type: text/plain\r\n\r\nLook!\r\n"
                "--inner\r\nContent-Type: image/png; name=beach.png\r\nContent-Disposition: inline\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" +
                Base64(png) +
                "--inner--\r\n"
                "--mix--\r\n",
            S_OK,
            {
                {"", PR_BODY_W, L"Three files attached."},
                {"", 0, L"3", View::Attachments},
                {"a0", PR_ATTACH_LONG_FILENAME_W, L"report.pdf"},
                {"a0", PR_ATTACH_FILENAME_W, L"REPORT.PDF"},
                {"a0", PR_ATTACH_EXTENSION_W, L".pdf"},
                {"a0", PR_ATTACH_MIME_TAG_W, L"application/pdf"},
                {"a0", kTagAttachDisposition, L"attachment"},
                {"a0", PR_RENDERING_POSITION, L"-1"},
                {"a0", 0, Digest(pdf), View::Data},
                {"a1", PR_ATTACH_LONG_FILENAME_W, L"r\u00E9sum\u00E9.txt"},
                {"a1", PR_ATTACH_FILENAME_W, L"RSUM~1.TXT"},
                {"a1", 0, Digest("R\xE9sum\xE9 de Jos\xE9"), View::Data},
                {"a2", PR_ATTACH_METHOD, L"5"},
                {"a2", PR_DISPLAY_NAME_W, L"Holiday picture"},
                {"a2.m", PR_SUBJECT_W, L"Holiday picture"},
                {"a2.m", PR_SENT_REPRESENTING_NAME_W, L"Carol"},
                {"a2.m", PR_BODY_W, L"Look!"},
                {"a2.m", 0, L"1", View::Attachments},
                {"a2.m", 0, L"1", View::Recipients},
                {"a2.m.a0", PR_ATTACH_LONG_FILENAME_W, L"beach.png"},
                {"a2.m.a0", 0, Digest(png), View::Data},
            }};
}

// Covers messages nested two levels deep. Only one prefix is taken off a subject, so "FW: FW:
// original" splits into "FW: " and "FW: original".
CorpusCase Forwarded()
{
    // The innermost message is itself base64 encoded, which RFC 2046 does not allow for
    // message/rfc822, yet it is expected to be decoded and opened. Its body keeps the final line
    // break because that break lies inside the encoded data. The body "once more" has none, since
    // there the break belongs to the delimiter.
    return {"Forwarded",
            "From: a@example.com\r\nTo: b@example.com\r\nSubject: FW: FW: original\r\n"
            "Content-Type: multipart/mixed; boundary=f1\r\n\r\n"
            "--f1\r\nContent-Type: text/plain\r\n\r\nsee below\r\n"
            "--f1\r\nContent-Type: message/rfc822\r\n\r\n"
            "From: c@example.com\r\nSubject: FW: original\r\nContent-Type: multipart/mixed; boundary=f2\r\n\r\n"
            "--f2\r\nContent-Type: text/plain\r\n\r\nonce more\r\n"
            "--f2\r\nContent-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                Base64("From: d@example.com\r\nSubject: original\r\n\r\nthe first text\r\n") +
                "--f2--\r\n--f1--\r\n",
            S_OK,
            {
                {"", PR_SUBJECT_PREFIX_W, L"FW: "},
                {"", PR_NORMALIZED_SUBJECT_W, L"FW: original"},
                {"a0.m", PR_SUBJECT_W, L"FW: original"},
                {"a0.m", PR_BODY_W, L"once more"},
                {"a0.m.a0", PR_DISPLAY_NAME_W, L"original"},
                {"a0.m.a0.m", PR_BODY_W, L"the first text\r\n"},
                {"a0.m.a0.m", PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, L"d@example.com"},
            }};
}

// Covers a clear-signed message. Its text is readable as the body, while the whole signed
// structure is kept as one attachment, so the signature part is not listed separately.
CorpusCase Signed()
{
    // The expected data starts with the Content-Type header of the message, leaves out the other
    // headers and runs through the closing delimiter line. A signature covers exact bytes, so
    // refolding a header or re-encoding a part has to fail here. An edit to the message text must
    // be repeated in the Digest argument.
    return {"Signed",
            "From: alice@example.com\r\nTo: bob@example.org\r\nSubject: signed\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=sig\r\n"
            "\r\n--sig\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n"
            "--sig\r\nContent-Type: application/pkcs7-signature; name=smime.p7s\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "MIAGCSqGSIb3DQEHAqCAMIACAQExDzANBglghkgBZQMEAgEFADCABgkqhkiG9w0BBwEAAA==\r\n"
            "--sig--\r\n",
            S_OK,
            {
                {"", PR_MESSAGE_CLASS_W, L"IPM.Note.SMIME.MultipartSigned"},
                {"", PR_BODY_W, L"signed text"},
                {"", 0, L"1", View::Attachments},
                {"a0", PR_ATTACH_MIME_TAG_W, L"multipart/signed"},
                {"a0", PR_ATTACH_LONG_FILENAME_W, L"smime.p7m"},
                {"a0", 0,
                 Digest("Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; "
                        "boundary=sig\r\n\r\n--sig\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n"
                        "--sig\r\nContent-Type: application/pkcs7-signature; name=smime.p7s\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n"
                        "MIAGCSqGSIb3DQEHAqCAMIACAQExDzANBglghkgBZQMEAgEFADCABgkqhkiG9w0BBwEAAA==\r\n--sig--\r\n"),
                 View::Data},
            }};
}

// Covers a message that consists of a single enveloped S/MIME blob, which is expected as an
// attachment and not as a body.
CorpusCase Opaque()
{
    // The data is read here as a plain property without View::Data. It is 20 bytes long and not
    // all printable, so it can be compared as hex and not by digest.
    return {"Opaque",
            "From: alice@example.com\r\nSubject: enveloped\r\n"
            "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n"
            "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=smime.p7m\r\n\r\n"
            "MIAGCSqGSIb3DQEHA6CAMIACAQA=\r\n",
            S_OK,
            {
                {"", PR_MESSAGE_CLASS_W, L"IPM.Note.SMIME"},
                {"a0", PR_ATTACH_LONG_FILENAME_W, L"smime.p7m"},
                {"a0", PR_ATTACH_DATA_BIN, L"0x308006092A864886F70D010703A0803080020100"},
            }};
}

// Builds a three-part multipart/report: a readable text, the machine-readable fields and the
// headers of the original message. The type argument fills the report-type parameter, and part the
// subtype after "message/". The fields must use CRLF line ends, because they are inserted
// unchanged.
std::string Report(const char *type, const char *part, const std::string &fields)
{
    // The first literal is wrapped in std::string because two character pointers cannot be added.
    // The CRLF put after the fields belongs to the next delimiter, so the line break that ends the
    // fields themselves survives.
    return std::string("From: MAILER-DAEMON@example.org\r\nTo: alice@example.com\r\nSubject: report\r\n"
                       "Content-Type: multipart/report; report-type=") +
           type + "; boundary=rep\r\n\r\n--rep\r\nContent-Type: text/plain\r\n\r\nThe report.\r\n--rep\r\n"
                  "Content-Type: message/" +
           part + "\r\n\r\n" + fields + "\r\n--rep\r\nContent-Type: text/rfc822-headers\r\n\r\n"
           "Subject: what was sent\r\n\r\n--rep--\r\n";
}

// Covers a calendar request that is the whole message, with no text part beside it. It is the one
// case that expects kPartial: the body must be missing and the calendar must be found as an
// attachment.
CorpusCase BareCalendar()
{
    const std::string ics = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:Planning\r\nEND:VEVENT\r\n"
                            "END:VCALENDAR\r\n";
    // The message gives no file name, so the expected invite.ics has to come from the converter.
    // The digest covers the final CRLF too, because the content runs to the end of the message.
    return {"BareCalendar",
            "From: boss@example.com\r\nTo: alice@example.com\r\nSubject: Planning\r\n"
            "Content-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\n" + ics,
            kPartial,
            {
                {"", PR_BODY_W, Missing()},
                {"", 0, L"1", View::Attachments},
                {"a0", PR_ATTACH_MIME_TAG_W, L"text/calendar"},
                {"a0", PR_ATTACH_LONG_FILENAME_W, L"invite.ics"},
                {"a0", 0, Digest(ics), View::Data},
            }};
}

// Covers text in many charsets, where each encoded word or file name must be read in the charset
// it names itself. The third attachment shows this: its content is declared as iso-2022-jp, its
// name as EUC-JP. The folding between the two subject words is dropped, and the space in the
// result comes from the "_" that opens the second word. The code page 950 belongs to the Big5 body
// and not to the charsets in the headers.
CorpusCase Charsets()
{
    return {"Charsets",
            // Q and B words in four charsets, a Shift_JIS name, an 8-bit UTF-8 header, a folded
            // subject, RFC 2047 and RFC 2231 file names.
            "From: =?KOI8-R?B?8NLJ18XU?= <ivan@example.ru>\r\n"
            "To: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= <taro@example.jp>, =?Shift_JIS?B?k/qWe4zq?= <jp@example.jp>\r\n"
            "Cc: J\xC3\xB6rg <joerg@example.de>\r\n"
            "Subject: =?ISO-8859-1?Q?Caf=E9?=\r\n =?windows-1251?Q?_=CF=F0=E8?=\r\n"
            "Content-Type: multipart/mixed; boundary=cs\r\n\r\n"
            "--cs\r\nContent-Type: text/plain; charset=big5\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "pKSk5Q==\r\n"
            "--cs\r\nContent-Type: application/octet-stream; name=\"=?GB2312?B?1tDOxA==?=.bin\"\r\n\r\nzz\r\n"
            "--cs\r\nContent-Type: text/plain; charset=euc-kr\r\n"
            "Content-Disposition: attachment; filename*=euc-kr''%C7%D1.txt\r\n\r\nk\r\n"
            "--cs\r\nContent-Type: text/plain; charset=iso-2022-jp\r\n"
            "Content-Disposition: attachment; filename=\"=?EUC-JP?B?xvzL3A==?=.txt\"\r\n\r\nj\r\n"
            "--cs--\r\n",
            S_OK,
            {
                {"", PR_SENT_REPRESENTING_NAME_W, L"\u041F\u0440\u0438\u0432\u0435\u0442"},
                {"", PR_SUBJECT_W, L"Caf\u00E9 \u041F\u0440\u0438"},
                {"", PR_BODY_W, L"\u4E2D\u6587"},
                {"", kTagInternetCodePage, L"950"},
                {"r0", PR_DISPLAY_NAME_W, L"\u65E5\u672C"},
                {"r1", PR_DISPLAY_NAME_W, L"\u65E5\u672C\u8A9E"},
                {"r2", PR_DISPLAY_NAME_W, L"J\u00F6rg"},
                {"a0", PR_ATTACH_LONG_FILENAME_W, L"\u4E2D\u6587.bin"},
                {"a1", PR_ATTACH_LONG_FILENAME_W, L"\uD55C.txt"},
                {"a2", PR_ATTACH_LONG_FILENAME_W, L"\u65E5\u672C.txt"},
            }};
}

// Covers address groups. The members of "Team" are listed like ordinary recipients, the empty
// group in Cc adds none, and so two members and one single address give the count 3. Reply-To
// names are joined with "; ", and the address stands in where there is no name.
CorpusCase Groups()
{
    return {"Groups",
            "From: list@example.com\r\n"
            "To: Team: ann@example.com, \"Ben B\" <ben@example.com>;, solo@example.com\r\n"
            "Cc: undisclosed-recipients:;\r\n"
            "Reply-To: Ann <ann@example.com>, ben@example.com\r\n"
            "Subject: groups\r\n\r\nbody\r\n",
            S_OK,
            {
                {"", 0, L"3", View::Recipients},
                {"r0", PR_EMAIL_ADDRESS_W, L"ann@example.com"},
                {"r1", PR_DISPLAY_NAME_W, L"Ben B"},
                {"r2", PR_EMAIL_ADDRESS_W, L"solo@example.com"},
                {"", PR_REPLY_RECIPIENT_NAMES_W, L"Ann; ben@example.com"},
            }};
}

// Covers a message whose lines end in a bare LF. Headers, folding and delimiters must still be
// recognised, and the line breaks inside the text must stay LF without being turned into CRLF.
CorpusCase LineFeeds()
{
    return {"LineFeeds",
            "From: a@example.com\nTo: b@example.com\nSubject: bare\n line feeds\n"
            "Content-Type: multipart/mixed; boundary=lf\n\n--lf\nContent-Type: text/plain\n\nline one\nline two\n"
            "--lf\nContent-Type: text/csv; name=t.csv\n\na,b\n1,2\n--lf--\n",
            S_OK,
            {
                {"", PR_SUBJECT_W, L"bare line feeds"},
                {"", PR_BODY_W, L"line one\nline two"},
                {"a0", 0, Digest("a,b\n1,2"), View::Data},
            }};
}

// Covers raw 8-bit text with no charset declared. In the headers, 0xE9 is followed by a space or a
// letter, which is not valid UTF-8, so it is expected to be read as a Latin letter. The body is
// valid UTF-8 and is expected as code page 65001, so headers and body must be judged separately.
CorpusCase EightBit()
{
    return {"EightBit",
            "From: Ren\xE9 <rene@example.fr>\r\nTo: b@example.com\r\nSubject: d\xE9j\xE0 vu\r\n"
            "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xC3\xA9t\xC3\xA9\r\n",
            S_OK,
            {
                {"", PR_SUBJECT_W, L"d\u00E9j\u00E0 vu"},
                {"", PR_SENT_REPRESENTING_NAME_W, L"Ren\u00E9"},
                {"", PR_BODY_W, L"\u00E9t\u00E9\r\n"},
                {"", kTagInternetCodePage, L"65001"},
            }};
}

// Covers an attachment far larger than one read of the data stream. Base64 makes the message text
// about a third larger again.
CorpusCase Large()
{
    // A local copy avoids generating the 25 MiB twice. The expectation keeps only the short digest
    // of it.
    const std::string data = LargeBytes();
    return {"Large",
            "From: a@example.com\r\nSubject: big\r\nContent-Type: multipart/mixed; boundary=big\r\n\r\n"
            "--big\r\nContent-Type: text/plain\r\n\r\nA big file.\r\n"
            "--big\r\nContent-Type: application/octet-stream; name=big.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                Base64(data) + "--big--\r\n",
            S_OK,
            {
                {"a0", PR_ATTACH_LONG_FILENAME_W, L"big.bin"},
                {"a0", 0, Digest(data), View::Data},
            }};
}

// Puts the cases in a fixed order. Names should stay unique, because FindCase returns the first
// match. Short cases are written in place, and the longer ones have their own functions.
std::vector<CorpusCase> MakeCorpus()
{
    std::vector<CorpusCase> c = {Plain(), Alternative(), Related(), Mixed(), Forwarded(), Signed(), Opaque()};
    // With no plain part, the HTML alone is checked. Its bytes stay in UTF-8, so the euro sign
    // appears as E2 82 AC, and the final 0D 0A remains because the message is not a multipart.
    c.push_back({"HtmlOnly",
                 "From: a@example.com\r\nSubject: html\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
                 "Content-Transfer-Encoding: quoted-printable\r\n\r\n<b>bold</b> =E2=82=AC\r\n",
                 S_OK,
                 {{"", kTagHtml, L"0x3C623E626F6C643C2F623E20E282AC0D0A"}, {"", kTagInternetCodePage, L"65001"}}});
    // This report and the next differ in the Action and Status fields, not in the report type, so
    // the converter has to read the fields to choose between the NDR and DR classes. The readable
    // part becomes the body, and the other two parts are the two attachments.
    c.push_back({"Ndr",
                 Report("delivery-status", "delivery-status",
                        "Reporting-MTA: dns; mx.example.org\r\n\r\nFinal-Recipient: rfc822; x@example.net\r\n"
                        "Action: failed\r\nStatus: 5.1.1\r\n"),
                 S_OK,
                 {{"", PR_MESSAGE_CLASS_W, L"REPORT.IPM.Note.NDR"}, {"", PR_BODY_W, L"The report."},
                  {"", 0, L"2", View::Attachments}, {"a0", PR_ATTACH_MIME_TAG_W, L"message/delivery-status"}}});
    c.push_back({"Dr",
                 Report("delivery-status", "delivery-status",
                        "Reporting-MTA: dns; mx.example.org\r\n\r\nFinal-Recipient: rfc822; x@example.net\r\n"
                        "Action: delivered\r\nStatus: 2.0.0\r\n"),
                 S_OK,
                 {{"", PR_MESSAGE_CLASS_W, L"REPORT.IPM.Note.DR"}}});
    // Here the word after the semicolon in Disposition decides: "displayed" must give the read
    // class, and "deleted" in the next case the not-read class.
    c.push_back({"ReadReceipt",
                 Report("disposition-notification", "disposition-notification",
                        "Final-Recipient: rfc822; bob@example.org\r\n"
                        "Disposition: manual-action/MDN-sent-manually; displayed\r\n"),
                 S_OK,
                 {{"", PR_MESSAGE_CLASS_W, L"REPORT.IPM.Note.IPNRN"}}});
    c.push_back({"NotRead",
                 Report("disposition-notification", "disposition-notification",
                        "Final-Recipient: rfc822; bob@example.org\r\n"
                        "Disposition: manual-action/MDN-sent-manually; deleted\r\n"),
                 S_OK,
                 {{"", PR_MESSAGE_CLASS_W, L"REPORT.IPM.Note.IPNNRN"}}});
    c.push_back(BareCalendar());
    c.push_back(Charsets());
    c.push_back(Groups());
    c.push_back(LineFeeds());
    c.push_back(EightBit());
    // The length 6 is passed explicitly because the data ends in zero bytes, at which a string
    // built from the bare literal would stop. The attachment has no name in the message, so
    // winmail.dat is expected from the converter.
    c.push_back({"Tnef",
                 "From: a@example.com\r\nSubject: tnef\r\nContent-Type: multipart/mixed; boundary=t\r\n\r\n"
                 "--t\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                 "--t\r\nContent-Type: application/ms-tnef\r\nContent-Transfer-Encoding: base64\r\n\r\neJ8+IgAA\r\n--t--\r\n",
                 S_OK,
                 {{"a0", PR_ATTACH_LONG_FILENAME_W, L"winmail.dat"}, {"a0", 0, Digest(std::string("x\x9F>\"\0\0", 6)), View::Data}}});
    // Alternatives that are neither plain text nor HTML must not be lost, so both are expected as
    // attachments. The calendar has a text part beside it here, and the result is S_OK, unlike in
    // BareCalendar.
    c.push_back({"Enriched",
                 "From: a@example.com\r\nSubject: x\r\nContent-Type: multipart/alternative; boundary=e\r\n\r\n"
                 "--e\r\nContent-Type: text/plain\r\n\r\nplain\r\n--e\r\nContent-Type: text/enriched\r\n\r\n"
                 "<bold>plain</bold>\r\n--e\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\n"
                 "END:VCALENDAR\r\n--e--\r\n",
                 S_OK,
                 {{"", PR_BODY_W, L"plain"}, {"", 0, L"2", View::Attachments},
                  {"a0", PR_ATTACH_MIME_TAG_W, L"text/enriched"}, {"a1", PR_ATTACH_MIME_TAG_W, L"text/calendar"}}});
    c.push_back(Large());
    return c;
}

}  // namespace

// Wraps noise in the first and last lines of a PDF. It only has to look like one to code that
// inspects the start of the data, since the middle is not valid PDF.
std::string PdfBytes()
{
    return "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + Noise(3000, 7) + "\n%%EOF\n";
}

// Starts with the eight-byte PNG signature, followed by noise in place of real image chunks. A
// seed other than the one in PdfBytes keeps the two payloads different.
std::string PngBytes()
{
    return "\x89PNG\r\n\x1A\n" + Noise(700, 11);
}

// Gives 25 * 1048576 = 26214400 bytes, built anew on each call.
std::string LargeBytes()
{
    return Noise(25u << 20, 3);
}

// Returns the shared list, which stays const so that no test can change what another one sees.
const std::vector<CorpusCase> &Corpus()
{
    // The list is built once, on the first call, and C++ guarantees this even if several threads
    // arrive together. That call also pays for the large message, whichever case is wanted.
    static const std::vector<CorpusCase> corpus = MakeCorpus();
    return corpus;
}

// Compares names exactly, including case. The pointer leads into the static list, so it stays
// valid until the program ends and must not be deleted. An unknown name gives a null pointer,
// which the caller has to check.
const CorpusCase *FindCase(const std::string &name)
{
    for (const CorpusCase &c : Corpus()) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace ConvTest

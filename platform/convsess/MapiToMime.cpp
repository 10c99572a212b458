#include "MapiToMime.h"

#include "ConvTags.h"
#include "FileNames.h"
#include "HeaderWriter.h"
#include "KvxConverterSession.h"
#include "TextCodec.h"

#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "mimepp/DateTime.h"

#include <mapiutil.h>

#include <atomic>
#include <cstdio>
#include <cwctype>

namespace KvxConvSess {

namespace {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

constexpr ULONG kTagSenderSmtp = PROP_TAG(PT_UNICODE, 0x5D01);
constexpr ULONG kTagSentRepresentingSmtp = PROP_TAG(PT_UNICODE, 0x5D02);

// The values of one GetProps call, found by tag.
class Values {
public:
    Values(IMAPIProp *object, const std::vector<ULONG> &tags)
    {
        std::vector<ULONG> array(tags.size() + 1);
        array[0] = static_cast<ULONG>(tags.size());
        std::copy(tags.begin(), tags.end(), array.begin() + 1);
        const HRESULT hr = object->GetProps(reinterpret_cast<LPSPropTagArray>(array.data()), MAPI_UNICODE, &m_count, &m_values);
        HResultError::Check(hr);
    }
    ~Values() { MAPIFreeBuffer(m_values); }
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;

    const SPropValue *Find(ULONG tag) const
    {
        for (ULONG i = 0; m_values != nullptr && i < m_count; ++i) {
            if (m_values[i].ulPropTag == tag) {
                return &m_values[i];
            }
        }
        return nullptr;
    }
    // The error a value came back with (0 when it came back).
    HRESULT Error(ULONG tag) const
    {
        for (ULONG i = 0; m_values != nullptr && i < m_count; ++i) {
            if (PROP_ID(m_values[i].ulPropTag) == PROP_ID(tag)) {
                return PROP_TYPE(m_values[i].ulPropTag) == PT_ERROR ? m_values[i].Value.err : S_OK;
            }
        }
        return MAPI_E_NOT_FOUND;
    }
    std::wstring Text(ULONG tag) const
    {
        const SPropValue *v = Find(tag);
        return v && v->Value.lpszW ? std::wstring(v->Value.lpszW) : std::wstring();
    }
    LONG Long(ULONG tag, LONG otherwise) const
    {
        const SPropValue *v = Find(tag);
        return v ? v->Value.l : otherwise;
    }
    const SBinary *Binary(ULONG tag) const
    {
        const SPropValue *v = Find(tag);
        return v ? &v->Value.bin : nullptr;
    }

private:
    ULONG m_count = 0;
    LPSPropValue m_values = nullptr;
};

struct RowSet {
    LPSRowSet rows = nullptr;
    ~RowSet() { FreeProws(rows); }
};

bool SameAddress(const std::wstring &a, const std::wstring &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) {
            return false;
        }
    }
    return true;
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t &c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

// The bytes of a property too large for GetProps, through its stream.
std::string ReadStream(IMAPIProp *object, ULONG tag)
{
    ComPtr<IStream> stream;
    if (FAILED(object->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN *>(stream.Put()))) || !stream) {
        return std::string();
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ULONG read = 0;
        if (FAILED(stream->Read(buffer, sizeof buffer, &read)) || read == 0) {
            return bytes;
        }
        bytes.append(buffer, read);
    }
}

std::wstring WideOf(const std::string &bytes)
{
    return std::wstring(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::string DateText(const FILETIME &time)
{
    const unsigned long long ticks = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    mimepp::DateTime date;
    date.setUnixTime(static_cast<long long>(ticks / 10000000ULL) - 11644473600LL, 0);
    date.assemble();
    return std::string(date.getString().data(), date.getString().length());
}

std::string NewMessageId(const std::wstring &sender)
{
    GUID guid{};
    CoCreateGuid(&guid);
    char local[48];
    snprintf(local, sizeof local, "%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2, guid.Data3,
             guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
             guid.Data4[7]);
    const std::string address = HeaderWriter::CleanAddress(sender);
    const size_t at = address.find('@');
    return "<" + std::string(local) + "@" + (at == std::string::npos ? std::string("localhost") : address.substr(at + 1)) + ">";
}

// A MIME type of the attachment's tag, extension or neither; never a malformed one.
std::string MimeTypeOf(const std::wstring &tag, const std::wstring &fileName)
{
    std::string type;
    const size_t slash = tag.find(L'/');
    bool ok = slash != std::wstring::npos && slash > 0 && slash + 1 < tag.size();
    for (wchar_t c : tag) {
        ok = ok && c > 0x20 && c < 0x7F && std::wstring(L"()<>@,;:\\\"[]?=").find(c) == std::wstring::npos;
    }
    if (ok) {
        type = TextCodec::ToUtf8(Lower(tag));
    } else {
        type = FileNames::TypeOf(fileName);
    }
    if (type.empty() || type.compare(0, 10, "multipart/") == 0 || type == "message/rfc822" ||
        type == "message/partial" || type == "message/external-body") {
        // Bodies of these types have rules of their own; the bytes go as they are.
        return "application/octet-stream";
    }
    return type;
}

// Text that needs base64 to come back byte for byte: line breaks that are not CR LF, or NULs.
bool NeedsBase64(const std::string &bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\0' || (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) ||
            (c == '\n' && (i == 0 || bytes[i - 1] != '\r'))) {
            return true;
        }
    }
    return false;
}

// PR_ATTACH_DATA_BIN as a stream; attachments that give no stream hand over their value. Null
// when there are no data (complete stays true for an attachment that has none at all).
ComPtr<IStream> OpenData(IAttach *attach, bool &complete)
{
    ComPtr<IStream> data;
    const HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0,
                                            reinterpret_cast<LPUNKNOWN *>(data.Put()));
    if (SUCCEEDED(hr) && data) {
        return data;
    }
    const Values v(attach, {PR_ATTACH_DATA_BIN});
    const SBinary *bytes = v.Binary(PR_ATTACH_DATA_BIN);
    if (!bytes) {
        complete = v.Error(PR_ATTACH_DATA_BIN) == MAPI_E_NOT_FOUND && (hr == MAPI_E_NOT_FOUND || hr == MAPI_E_NO_SUPPORT);
        return ComPtr<IStream>();
    }
    ComPtr<IStream> copy;
    HResultError::Check(CreateStreamOnHGlobal(nullptr, TRUE, copy.Put()));
    HResultError::Check(copy->Write(bytes->lpb, bytes->cb, nullptr));
    const LARGE_INTEGER zero{};
    copy->Seek(zero, STREAM_SEEK_SET, nullptr);
    return copy;
}

}  // namespace

HRESULT MapiToMime::Convert(IMessage *message, IStream *stream)
{
    m_partial = false;
    MimeOut out(stream);
    WriteMessage(message, out, 0);
    return m_partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

void MapiToMime::WriteMessage(IMessage *message, MimeOut &out, int depth)
{
    const Values v(message, {PR_MESSAGE_CLASS_W, PR_SUBJECT_W, kTagInternetCodePage, PR_SENT_REPRESENTING_NAME_W,
                             PR_SENT_REPRESENTING_ADDRTYPE_W, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W,
                             PR_SENT_REPRESENTING_ENTRYID, kTagSentRepresentingSmtp, PR_SENDER_NAME_W,
                             PR_SENDER_ADDRTYPE_W, PR_SENDER_EMAIL_ADDRESS_W, PR_SENDER_ENTRYID, kTagSenderSmtp,
                             PR_REPLY_RECIPIENT_ENTRIES, PR_REPLY_RECIPIENT_NAMES_W, PR_CLIENT_SUBMIT_TIME,
                             PR_MESSAGE_DELIVERY_TIME, kTagInternetMessageId, kTagInReplyToId,
                             kTagInternetReferences, PR_IMPORTANCE, PR_SENSITIVITY, PR_READ_RECEIPT_REQUESTED,
                             PR_CONVERSATION_INDEX, PR_BODY_W, kTagHtml});
    Content c;
    c.messageClass = v.Text(PR_MESSAGE_CLASS_W);
    const LONG codePage = v.Long(kTagInternetCodePage, 0);
    if (codePage > 0 && !TextCodec::CharsetName(static_cast<unsigned>(codePage)).empty()) {
        c.codePage = static_cast<unsigned>(codePage);
        c.charset = TextCodec::CharsetName(c.codePage);
    }
    if (v.Find(PR_BODY_W)) {
        c.hasPlain = true;
        c.plain = v.Text(PR_BODY_W);
    } else if (v.Error(PR_BODY_W) == MAPI_E_NOT_ENOUGH_MEMORY) {
        c.hasPlain = true;
        c.plain = WideOf(ReadStream(message, PR_BODY_W));
    }
    if (const SBinary *html = v.Binary(kTagHtml)) {
        c.hasHtml = true;
        c.html.assign(reinterpret_cast<const char *>(html->lpb), html->cb);
    } else if (v.Error(kTagHtml) == MAPI_E_NOT_ENOUGH_MEMORY) {
        c.hasHtml = true;
        c.html = ReadStream(message, kTagHtml);
    }
    if (c.hasHtml && codePage <= 0) {
        c.codePage = TextCodec::GuessCodePage(c.html.data(), c.html.size());
        c.charset = TextCodec::CharsetName(c.codePage);
        if (c.charset.empty()) {
            c.codePage = CP_UTF8;
            c.charset = "utf-8";
        }
    }
    c.recipients = ReadRecipients(message);

    // The header charset is the body's when the text fits it.
    HeaderWriter h(c.charset, c.codePage);
    SmtpAddress from;
    from.name = v.Text(PR_SENT_REPRESENTING_NAME_W);
    from.address = m_resolver.Resolve(v.Text(PR_SENT_REPRESENTING_ADDRTYPE_W), v.Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W),
                                      v.Text(kTagSentRepresentingSmtp), v.Binary(PR_SENT_REPRESENTING_ENTRYID));
    SmtpAddress sender;
    sender.name = v.Text(PR_SENDER_NAME_W);
    sender.address = m_resolver.Resolve(v.Text(PR_SENDER_ADDRTYPE_W), v.Text(PR_SENDER_EMAIL_ADDRESS_W),
                                        v.Text(kTagSenderSmtp), v.Binary(PR_SENDER_ENTRYID));
    if (HeaderWriter::CleanAddress(from.address).empty()) {
        from = sender;
    }
    h.Mailboxes("From", {from});
    if (!HeaderWriter::CleanAddress(sender.address).empty() && !SameAddress(sender.address, from.address)) {
        h.Mailboxes("Sender", {sender});
    }
    if (const SBinary *reply = v.Binary(PR_REPLY_RECIPIENT_ENTRIES)) {
        h.Mailboxes("Reply-To", m_resolver.FlatList(*reply, v.Text(PR_REPLY_RECIPIENT_NAMES_W)));
    }
    const struct {
        const char *field;
        ULONG type;
    } kinds[] = {{"To", MAPI_TO}, {"Cc", MAPI_CC}, {"Bcc", MAPI_BCC}};
    for (const auto &kind : kinds) {
        if (kind.type == MAPI_BCC && !(m_flags & CCSF_INCLUDE_BCC)) {
            continue;
        }
        std::vector<SmtpAddress> list;
        for (const Recipient &r : c.recipients) {
            if (r.type == kind.type) {
                list.push_back(r.address);
            }
        }
        h.Mailboxes(kind.field, list);
    }
    if (v.Find(PR_SUBJECT_W)) {
        h.Text("Subject", v.Text(PR_SUBJECT_W));
    }
    FILETIME date{};
    if (const SPropValue *t = v.Find(PR_CLIENT_SUBMIT_TIME)) {
        date = t->Value.ft;
    } else if (const SPropValue *d = v.Find(PR_MESSAGE_DELIVERY_TIME)) {
        date = d->Value.ft;
    } else {
        GetSystemTimeAsFileTime(&date);
    }
    h.Raw("Date", DateText(date));
    if (!(m_flags & CCSF_NO_MSGID)) {
        const std::string id = TextCodec::ToUtf8(v.Text(kTagInternetMessageId));
        h.Raw("Message-ID", id.empty() ? NewMessageId(from.address) : id);
    }
    for (const auto &[field, tag] : {std::pair<const char *, ULONG>{"In-Reply-To", kTagInReplyToId},
                                     std::pair<const char *, ULONG>{"References", kTagInternetReferences}}) {
        if (!v.Text(tag).empty()) {
            h.Raw(field, TextCodec::ToUtf8(v.Text(tag)));
        }
    }
    const LONG importance = v.Long(PR_IMPORTANCE, IMPORTANCE_NORMAL);
    if (importance == IMPORTANCE_HIGH || importance == IMPORTANCE_LOW) {
        h.Raw("Importance", importance == IMPORTANCE_HIGH ? "high" : "low");
        h.Raw("X-Priority", importance == IMPORTANCE_HIGH ? "1" : "5");
    }
    const char *sensitivities[] = {nullptr, "Personal", "Private", "Company-Confidential"};
    const LONG sensitivity = v.Long(PR_SENSITIVITY, 0);
    if (sensitivity >= 1 && sensitivity <= 3) {
        h.Raw("Sensitivity", sensitivities[sensitivity]);
    }
    const SPropValue *receipt = v.Find(PR_READ_RECEIPT_REQUESTED);
    if (receipt && receipt->Value.b) {
        h.Mailboxes("Disposition-Notification-To", {from});
    }
    if (const SBinary *index = v.Binary(PR_CONVERSATION_INDEX)) {
        h.Raw("Thread-Index", MimeOut::Base64Text(std::string(reinterpret_cast<const char *>(index->lpb), index->cb)));
    }
    h.Raw("MIME-Version", "1.0");
    out.Write(h.Str());

    if (!KvxIcal::MeetingCalendar::MethodOf(c.messageClass).empty()) {
        WriteCalendar(message, c, from, out);
        return;
    }
    c.attachments = ReadAttachments(message, c.hasHtml);
    if (Lower(c.messageClass).compare(0, 14, L"ipm.note.smime") == 0 && c.attachments.size() == 1 &&
        c.attachments[0].method == ATTACH_BY_VALUE) {
        WriteSmime(message, c.attachments[0], out);
        return;
    }
    WriteBody(message, c, out, depth);
}

std::vector<MapiToMime::Recipient> MapiToMime::ReadRecipients(IMessage *message) const
{
    std::vector<Recipient> out;
    ComPtr<IMAPITable> table;
    const HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, table.Put());
    if (hr == MAPI_E_NO_RECIPIENTS || hr == MAPI_E_NOT_FOUND) {
        return out;
    }
    HResultError::Check(hr);
    SizedSPropTagArray(6, columns) = {6, {PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W,
                                          kTagSmtpAddress, PR_ENTRYID}};
    HResultError::Check(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0));
    for (;;) {
        RowSet rows;
        HResultError::Check(table->QueryRows(256, 0, &rows.rows));
        if (rows.rows == nullptr || rows.rows->cRows == 0) {
            return out;
        }
        for (ULONG i = 0; i < rows.rows->cRows; ++i) {
            const SRow &row = rows.rows->aRow[i];
            auto text = [&](ULONG k) {
                return row.cValues > k && row.lpProps[k].ulPropTag == columns.aulPropTag[k] && row.lpProps[k].Value.lpszW
                           ? std::wstring(row.lpProps[k].Value.lpszW)
                           : std::wstring();
            };
            if (row.cValues < 6 || row.lpProps[0].ulPropTag != PR_RECIPIENT_TYPE) {
                continue;
            }
            Recipient r;
            r.type = static_cast<ULONG>(row.lpProps[0].Value.l) & ~MAPI_SUBMITTED;
            if (r.type != MAPI_TO && r.type != MAPI_CC && r.type != MAPI_BCC) {
                continue;  // no header has room for other kinds
            }
            const SBinary *id = row.lpProps[5].ulPropTag == PR_ENTRYID ? &row.lpProps[5].Value.bin : nullptr;
            r.address.name = text(1);
            r.address.address = m_resolver.Resolve(text(2), text(3), text(4), id);
            out.push_back(std::move(r));
        }
    }
}

std::vector<MapiToMime::Attachment> MapiToMime::ReadAttachments(IMessage *message, bool hasHtml)
{
    std::vector<Attachment> out;
    ComPtr<IMAPITable> table;
    const HRESULT hr = message->GetAttachmentTable(0, table.Put());
    if (hr == MAPI_E_NOT_FOUND) {
        return out;
    }
    HResultError::Check(hr);
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
    HResultError::Check(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0));
    std::vector<LONG> numbers;
    for (;;) {
        RowSet rows;
        HResultError::Check(table->QueryRows(256, 0, &rows.rows));
        if (rows.rows == nullptr || rows.rows->cRows == 0) {
            break;
        }
        for (ULONG i = 0; i < rows.rows->cRows; ++i) {
            if (rows.rows->aRow[i].cValues > 0 && rows.rows->aRow[i].lpProps[0].ulPropTag == PR_ATTACH_NUM) {
                numbers.push_back(rows.rows->aRow[i].lpProps[0].Value.l);
            }
        }
    }
    for (LONG number : numbers) {
        ComPtr<IAttach> attach;
        HResultError::Check(message->OpenAttach(static_cast<ULONG>(number), nullptr, 0, attach.Put()));
        const Values v(attach.Get(), {PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W,
                                      PR_DISPLAY_NAME_W, PR_ATTACH_MIME_TAG_W, kTagAttachContentId,
                                      kTagAttachContentLocation, kTagAttachDisposition, kTagAttachmentHidden,
                                      kTagAttachFlags});
        Attachment a;
        a.number = number;
        a.method = v.Long(PR_ATTACH_METHOD, NO_ATTACHMENT);
        a.fileName = v.Text(PR_ATTACH_LONG_FILENAME_W);
        if (a.fileName.empty()) {
            a.fileName = v.Text(PR_ATTACH_FILENAME_W);
        }
        a.displayName = v.Text(PR_DISPLAY_NAME_W);
        a.mimeTag = v.Text(PR_ATTACH_MIME_TAG_W);
        a.contentId = v.Text(kTagAttachContentId);
        a.contentLocation = v.Text(kTagAttachContentLocation);
        a.disposition = Lower(v.Text(kTagAttachDisposition));
        const SPropValue *hidden = v.Find(kTagAttachmentHidden);
        const bool referenced = hidden ? hidden->Value.b != 0 : (v.Long(kTagAttachFlags, 0) & kAttachMhtmlRef) != 0;
        a.inlineRelated = hasHtml && referenced && !a.contentId.empty() && a.method == ATTACH_BY_VALUE;
        if (a.method != ATTACH_BY_VALUE && a.method != ATTACH_EMBEDDED_MSG) {
            // By reference, OLE objects and empty rows have no MIME form.
            m_partial = true;
            continue;
        }
        out.push_back(std::move(a));
    }
    return out;
}

void MapiToMime::WriteCalendar(IMessage *message, const Content &c, const SmtpAddress &organizer, MimeOut &out)
{
    KvxIcal::MeetingEvent event;
    event.method = KvxIcal::MeetingCalendar::MethodOf(c.messageClass);
    KvxIcal::MeetingCalendar::ReadItem(message, event);
    event.organizer.name = organizer.name;
    event.organizer.smtp = TextCodec::Utf8(HeaderWriter::CleanAddress(organizer.address).c_str());
    for (const Recipient &r : c.recipients) {
        KvxIcal::CalendarPerson p;
        p.name = r.address.name;
        p.smtp = TextCodec::Utf8(HeaderWriter::CleanAddress(r.address.address).c_str());
        p.type = r.type;
        event.attendees.push_back(std::move(p));
    }
    const std::string text = KvxIcal::MeetingCalendar::Text(event);
    bool ascii = true;
    for (char ch : text) {
        ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    }
    // The lines are folded already; the text stays readable as it is for the repairs that follow.
    out.Write("Content-Type: text/calendar; charset=\"utf-8\"; method=" + event.method + "\r\n");
    out.Write(std::string("Content-Transfer-Encoding: ") + (ascii ? "7bit" : "8bit") + "\r\n\r\n");
    out.Write(text);
}

void MapiToMime::WriteSmime(IMessage *message, const Attachment &a, MimeOut &out)
{
    ComPtr<IAttach> attach;
    HResultError::Check(message->OpenAttach(static_cast<ULONG>(a.number), nullptr, 0, attach.Put()));
    bool complete = true;
    ComPtr<IStream> data = OpenData(attach.Get(), complete);
    if (!data) {
        HResultError::Check(MAPI_E_NOT_FOUND);
    }
    if (Lower(a.mimeTag) == L"multipart/signed") {
        // The signed entity as it was received: its signature covers these bytes.
        if (!out.CopyFrom(data.Get())) {
            m_partial = true;
        }
        return;
    }
    HeaderWriter h("utf-8", CP_UTF8);
    h.WithParams("Content-Type", MimeTypeOf(a.mimeTag, L"smime.p7m"), {{"name", L"smime.p7m"}});
    h.Raw("Content-Transfer-Encoding", "base64");
    h.WithParams("Content-Disposition", "attachment", {{"filename", L"smime.p7m"}});
    out.Write(h.Str() + "\r\n");
    if (!out.Base64From(data.Get())) {
        m_partial = true;
    }
}

void MapiToMime::WriteText(const std::wstring &text, const Content &c, MimeOut &out) const
{
    std::string charset = c.charset;
    std::optional<std::string> bytes = TextCodec::Encode(text, c.codePage);
    if (!bytes) {
        charset = "utf-8";
        bytes = TextCodec::ToUtf8(text);
    }
    const bool base64 = NeedsBase64(*bytes);
    out.Write("Content-Type: text/plain; charset=\"" + charset + "\"\r\n");
    out.Write(std::string("Content-Transfer-Encoding: ") + (base64 ? "base64" : "quoted-printable") + "\r\n\r\n");
    base64 ? out.Base64(*bytes) : out.QuotedPrintable(*bytes);
}

void MapiToMime::WriteHtml(const Content &c, MimeOut &out) const
{
    const bool base64 = NeedsBase64(c.html);
    out.Write("Content-Type: text/html; charset=\"" + c.charset + "\"\r\n");
    out.Write(std::string("Content-Transfer-Encoding: ") + (base64 ? "base64" : "quoted-printable") + "\r\n\r\n");
    base64 ? out.Base64(c.html) : out.QuotedPrintable(c.html);
}

void MapiToMime::WriteBody(IMessage *message, const Content &c, MimeOut &out, int depth)
{
    std::vector<PartWriter> related;
    std::vector<PartWriter> mixed;
    for (const Attachment &a : c.attachments) {
        if (a.method == ATTACH_EMBEDDED_MSG && depth + 1 > kMaxEmbeddedDepth) {
            m_partial = true;
            continue;
        }
        (a.inlineRelated ? related : mixed).push_back([this, message, &a, depth](MimeOut &o) {
            WriteAttachment(message, a, o, depth);
        });
    }
    PartWriter html = [&](MimeOut &o) {
        if (related.empty()) {
            WriteHtml(c, o);
            return;
        }
        std::vector<PartWriter> parts = {[&](MimeOut &p) { WriteHtml(c, p); }};
        parts.insert(parts.end(), related.begin(), related.end());
        WriteMultipart("related", parts, o);
    };
    PartWriter body;
    if (c.hasHtml && c.hasPlain) {
        body = [&](MimeOut &o) {
            WriteMultipart("alternative", {[&](MimeOut &p) { WriteText(c.plain, c, p); }, html}, o);
        };
    } else if (c.hasHtml) {
        body = html;
    } else if (c.hasPlain || mixed.empty()) {
        body = [&](MimeOut &o) { WriteText(c.plain, c, o); };
    }
    if (mixed.empty()) {
        body(out);
        return;
    }
    if (body) {
        mixed.insert(mixed.begin(), body);
    }
    std::string kind = "mixed";
    if (Lower(c.messageClass).compare(0, 7, L"report.") == 0) {
        for (const Attachment &a : c.attachments) {
            const std::wstring tag = Lower(a.mimeTag);
            if (tag == L"message/delivery-status" || tag == L"message/disposition-notification") {
                kind = "report; report-type=" + TextCodec::ToUtf8(tag.substr(8));
            }
        }
    }
    WriteMultipart(kind.c_str(), mixed, out);
}

void MapiToMime::WriteAttachment(IMessage *message, const Attachment &a, MimeOut &out, int depth)
{
    ComPtr<IAttach> attach;
    HResultError::Check(message->OpenAttach(static_cast<ULONG>(a.number), nullptr, 0, attach.Put()));
    if (a.method == ATTACH_EMBEDDED_MSG) {
        ComPtr<IMessage> inner;
        const HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                                reinterpret_cast<LPUNKNOWN *>(inner.Put()));
        out.Write("Content-Type: message/rfc822\r\n");
        out.Write("Content-Disposition: attachment\r\n\r\n");
        if (FAILED(hr) || !inner) {
            // The part stays well formed: an empty message.
            m_partial = true;
            out.Write("MIME-Version: 1.0\r\n\r\n");
            return;
        }
        WriteMessage(inner.Get(), out, depth + 1);
        return;
    }
    HeaderWriter h("utf-8", CP_UTF8);
    std::wstring name = FileNames::Clean(a.fileName.empty() ? a.displayName : a.fileName);
    std::vector<HeaderWriter::Param> typeParams;
    std::vector<HeaderWriter::Param> dispositionParams;
    if (!name.empty()) {
        typeParams.push_back({"name", name, true});
        dispositionParams.push_back({"filename", name});
    }
    h.WithParams("Content-Type", MimeTypeOf(a.mimeTag, name), typeParams);
    h.Raw("Content-Transfer-Encoding", "base64");
    const bool inlined = a.disposition == L"inline" || (a.disposition != L"attachment" && a.inlineRelated);
    h.WithParams("Content-Disposition", inlined ? "inline" : "attachment", dispositionParams);
    if (!a.contentId.empty()) {
        h.Raw("Content-ID", "<" + TextCodec::ToUtf8(a.contentId) + ">");
    }
    if (!a.contentLocation.empty()) {
        h.Raw("Content-Location", TextCodec::ToUtf8(a.contentLocation));
    }
    out.Write(h.Str());
    out.Write("\r\n");
    bool complete = true;
    ComPtr<IStream> data = OpenData(attach.Get(), complete);
    if (!complete || (data && !out.Base64From(data.Get()))) {
        m_partial = true;
    }
}

std::string MapiToMime::NewBoundary()
{
    static std::atomic<unsigned> serial{0};
    GUID guid{};
    CoCreateGuid(&guid);
    char text[64];
    snprintf(text, sizeof text, "----=_KvxPart_%u_%08lX%04X%04X%02X%02X", ++serial, guid.Data1, guid.Data2,
             guid.Data3, guid.Data4[0], guid.Data4[7]);
    return text;
}

void MapiToMime::WriteMultipart(const char *subtype, const std::vector<PartWriter> &parts, MimeOut &out)
{
    const std::string boundary = NewBoundary();
    out.Write(std::string("Content-Type: multipart/") + subtype + ";\r\n\tboundary=\"" + boundary + "\"\r\n\r\n");
    for (size_t i = 0; i < parts.size(); ++i) {
        out.Write((i == 0 ? "--" : "\r\n--") + boundary + "\r\n");
        parts[i](out);
    }
    out.Write("\r\n--" + boundary + "--\r\n");
}

}  // namespace KvxConvSess

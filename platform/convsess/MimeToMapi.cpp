#include "MimeToMapi.h"

#include "ConvTags.h"
#include "Envelope.h"
#include "FileNames.h"
#include "MessageClass.h"
#include "TextCodec.h"
#include "TransferDecoder.h"

#include "mimepp/BodyPart.h"

#include <cwchar>
#include <cwctype>
#include <memory>

namespace KvxConvSess {

namespace {

std::string Bytes(const mimepp::String &text)
{
    return std::string(text.data(), text.length());
}

bool SameId(const std::wstring &a, const std::string &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(b[i])))) {
            return false;
        }
    }
    return true;
}

// The Content- fields and the body of a signed entity, as they stand in the message.
std::string SignedEntity(const mimepp::Entity &entity)
{
    std::string out;
    const mimepp::Headers &headers = entity.headers();
    for (size_t i = 0; i < headers.numFields(); ++i) {
        const mimepp::Field &f = headers.fieldAt(i);
        if (mimepp::Strncasecmp(f.fieldName(), "Content-", 8) == 0) {
            out += Bytes(f.getString());
        }
    }
    const std::string block = Bytes(headers.getString());
    out += block.find("\r\n") != std::string::npos || block.empty() ? "\r\n" : "\n";
    return out + Bytes(entity.body().getString());
}

std::wstring SubjectOf(const mimepp::Message &message)
{
    const mimepp::Field *f = message.headers().findField("Subject");
    return f ? TextCodec::Header(f->fieldBody().getString()) : std::wstring();
}

}  // namespace

HRESULT MimeToMapi::Convert(mimepp::String text, IMessage *message)
{
    mimepp::Message parsed;
    parsed.setString(std::move(text));
    parsed.parse();
    return Convert(parsed, message);
}

HRESULT MimeToMapi::Convert(mimepp::Message &parsed, IMessage *message)
{
    m_partial = false;
    WriteMessage(parsed, message, 0);
    return m_partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

void MimeToMapi::WriteMessage(mimepp::Message &message, IMessage *target, int depth)
{
    Content c(target, depth);
    c.props.Text(PR_MESSAGE_CLASS_W, MessageClass::Of(message));
    const Envelope envelope(m_entries, m_flags);
    envelope.Read(message.headers(), c.props);
    if (message.headers().numFields() == 0) {
        // No MIME at all: the text is taken as a plain body.
        m_partial = true;
    }
    const PartHeaders h = PartHeaders::Of(message);
    if (depth == 0 && h.Is("text", "calendar")) {
        AttachBareCalendar(message, h, c);
    } else {
        Walk(message, c, Role::Mixed);
    }
    if (c.codePage != 0) {
        c.props.Long(kTagInternetCodePage, static_cast<LONG>(c.codePage));
    }
    c.props.WriteTo(target);
    envelope.WriteRecipients(message.headers(), target);
}

void MimeToMapi::Walk(mimepp::Entity &entity, Content &c, Role role)
{
    const PartHeaders h = PartHeaders::Of(entity);
    mimepp::Body &body = entity.body();
    if (mimepp::Message *inner = body.message()) {
        if (role != Role::BodiesOnly) {
            AttachMessage(entity, *inner, c);
        }
        return;
    }
    if (h.type == "multipart") {
        if (body.numBodyParts() == 0) {
            // No boundary, no delimiter, or nested too deep to be read: its text as it stands.
            if (role != Role::BodiesOnly && !body.getString().empty()) {
                AttachRaw(Bytes(body.getString()), std::wstring(), c);
            }
            return;
        }
        if (h.subtype == "related") {
            WalkRelated(entity, c, role);
        } else if (h.subtype == "signed") {
            WalkSigned(entity, c, role);
        } else {
            const Role inner = role == Role::BodiesOnly ? Role::BodiesOnly
                               : h.subtype == "alternative" ? Role::Alternative
                                                            : Role::Mixed;
            for (size_t i = 0; i < body.numBodyParts(); ++i) {
                Walk(body.bodyPartAt(i), c, inner);
            }
        }
        return;
    }
    if (h.Is("message", "rfc822") && TransferDecoder::CanDecode(h.encoding) && role != Role::BodiesOnly) {
        // An encoded message: decoded, then read as one.
        const std::string text = TransferDecoder::Decode(body.getString(), h.encoding);
        auto inner = std::make_unique<mimepp::Message>();
        inner->setString(mimepp::String(text.data(), text.size()));
        inner->parse();
        AttachMessage(entity, *inner, c);
        return;
    }
    Leaf(entity, h, c, role);
}

void MimeToMapi::WalkRelated(mimepp::Entity &entity, Content &c, Role role)
{
    mimepp::Body &body = entity.body();
    std::string start = PartHeaders::TypeParameter(entity, "start");
    if (start.size() >= 2 && start.front() == '<' && start.back() == '>') {
        start = start.substr(1, start.size() - 2);
    }
    size_t root = 0;
    for (size_t i = 0; !start.empty() && i < body.numBodyParts(); ++i) {
        if (SameId(PartHeaders::Of(body.bodyPartAt(i)).contentId, start)) {
            root = i;
            break;
        }
    }
    Walk(body.bodyPartAt(root), c, role);
    if (role == Role::BodiesOnly) {
        return;
    }
    for (size_t i = 0; i < body.numBodyParts(); ++i) {
        if (i == root) {
            continue;
        }
        mimepp::BodyPart &part = body.bodyPartAt(i);
        const PartHeaders h = PartHeaders::Of(part);
        if (h.type == "multipart" || part.body().message() || h.Is("message", "rfc822")) {
            Walk(part, c, Role::Mixed);
        } else {
            Attach(part, h, c, true);
        }
    }
}

void MimeToMapi::WalkSigned(mimepp::Entity &entity, Content &c, Role role)
{
    // The bodies of the signed content are shown; the signed entity itself is kept whole, as
    // its signature covers it byte for byte.
    Walk(entity.body().bodyPartAt(0), c, Role::BodiesOnly);
    if (role == Role::BodiesOnly) {
        return;
    }
    const std::string whole = SignedEntity(entity);
    AttachmentInfo info;
    info.longName = L"smime.p7m";
    info.mimeTag = "multipart/signed";
    c.attachments.ByValue(info, [&](const AttachmentWriter::Sink &sink) { sink(whole.data(), whole.size()); });
}

void MimeToMapi::Leaf(mimepp::Entity &entity, const PartHeaders &h, Content &c, Role role)
{
    const bool textBody = h.type == "text" && !h.IsAttachment() && (h.subtype == "plain" || h.subtype == "html");
    const bool plain = h.subtype == "plain";
    bool free = false;
    if (textBody) {
        free = role == Role::Mixed ? !c.hasPlain && !c.hasHtml : plain ? !c.hasPlain : !c.hasHtml;
    }
    if (role == Role::BodiesOnly) {
        if (textBody && (plain ? !c.hasPlain : !c.hasHtml)) {
            TakeBody(entity, h, c);
        }
        return;
    }
    if (free) {
        TakeBody(entity, h, c);
    } else {
        Attach(entity, h, c, false);
    }
}

void MimeToMapi::TakeBody(mimepp::Entity &entity, const PartHeaders &h, Content &c)
{
    const mimepp::String &text = entity.body().getString();
    if (!TransferDecoder::CanDecode(h.encoding)) {
        AttachRaw(Bytes(text), h.fileName, c);
        return;
    }
    const std::string bytes = TransferDecoder::Decode(text, h.encoding);
    unsigned codePage = h.hasCharset ? TextCodec::CodePageOf(h.charset) : TextCodec::GuessCodePage(bytes.data(), bytes.size());
    std::optional<std::wstring> wide;
    if (codePage != 0 && h.subtype == "plain") {
        wide = TextCodec::Decode(bytes.data(), bytes.size(), codePage);
        if (!wide && (!h.hasCharset || codePage == 20127)) {
            // Undeclared or US-ASCII text with 8-bit bytes: what the bytes look like.
            codePage = TextCodec::GuessCodePage(bytes.data(), bytes.size());
            wide = TextCodec::Guess(bytes.data(), bytes.size());
        }
    }
    if (codePage == 0 || (h.subtype == "plain" && (!wide || wide->find(L'\0') != std::wstring::npos))) {
        // A charset this system does not know, text that is none of it, or text with NULs that
        // a text property would cut.
        AttachRaw(bytes, h.fileName, c);
        return;
    }
    if (h.subtype == "plain") {
        c.props.Text(PR_BODY_W, std::move(*wide));
        c.hasPlain = true;
        if (!c.hasHtml) {
            c.codePage = codePage;
        }
    } else {
        c.props.Binary(kTagHtml, bytes);
        c.hasHtml = true;
        c.codePage = codePage;
    }
}

std::wstring MimeToMapi::MadeUpName(Content &c, const std::string &mimeTag)
{
    wchar_t name[16];
    swprintf(name, 16, L"ATT%05d", ++c.unnamed);
    return name + FileNames::ExtensionOf(mimeTag);
}

void MimeToMapi::Attach(mimepp::Entity &entity, const PartHeaders &h, Content &c, bool hidden)
{
    const mimepp::String &text = entity.body().getString();
    if (!TransferDecoder::CanDecode(h.encoding)) {
        AttachRaw(Bytes(text), h.fileName, c);
        return;
    }
    AttachmentInfo info;
    info.mimeTag = h.MimeTag();
    info.longName = h.fileName;
    if (info.longName.empty()) {
        info.longName = h.Is("application", "ms-tnef") ? L"winmail.dat" : MadeUpName(c, info.mimeTag);
    }
    info.contentId = h.contentId;
    info.contentLocation = h.contentLocation;
    info.disposition = h.disposition;
    info.hidden = hidden;
    c.attachments.ByValue(info, [&](const AttachmentWriter::Sink &sink) {
        TransferDecoder::Decode(text, h.encoding, sink);
    });
}

void MimeToMapi::AttachMessage(mimepp::Entity &part, mimepp::Message &inner, Content &c)
{
    const PartHeaders h = PartHeaders::Of(part);
    const std::wstring subject = SubjectOf(inner);
    if (c.depth + 1 <= kMaxEmbeddedDepth) {
        const bool written = c.attachments.Embedded(subject.empty() ? h.fileName : subject, [&](IMessage *message) {
            WriteMessage(inner, message, c.depth + 1);
        });
        if (written) {
            return;
        }
    }
    // Nested too deep, or the message holds no embedded messages: the message's text.
    AttachRaw(Bytes(inner.getString()), h.fileName, c);
}

void MimeToMapi::AttachRaw(const std::string &bytes, const std::wstring &name, Content &c)
{
    m_partial = true;
    AttachmentInfo info;
    info.mimeTag = "application/octet-stream";
    info.longName = name.empty() ? MadeUpName(c, info.mimeTag) : name;
    c.attachments.ByValue(info, [&](const AttachmentWriter::Sink &sink) { sink(bytes.data(), bytes.size()); });
}

void MimeToMapi::AttachBareCalendar(mimepp::Entity &entity, const PartHeaders &h, Content &c)
{
    // A calendar without a text to show: the caller makes the meeting from the attachment.
    m_partial = true;
    const mimepp::String &text = entity.body().getString();
    if (!TransferDecoder::CanDecode(h.encoding)) {
        AttachRaw(Bytes(text), h.fileName, c);
        return;
    }
    AttachmentInfo info;
    info.mimeTag = "text/calendar";
    info.longName = h.fileName.empty() ? L"invite.ics" : h.fileName;
    info.disposition = h.disposition;
    c.attachments.ByValue(info, [&](const AttachmentWriter::Sink &sink) {
        TransferDecoder::Decode(text, h.encoding, sink);
    });
}

}  // namespace KvxConvSess

// A local message as MIME for the upload through Outlook's converter session, and the repairs of
// the text it writes: the Bcc field, meeting requests, the conversation topic, PDF attachments
// of drafts and recipients whose names hold colons.
#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Convert/ConverterSessionFunctions.h"
#include "Convert/MimeStreamEdits.h"
#include "Convert/MimeText.h"
#include "Environment/OutlookEnvironment.h"
#include "KorvexTrace.h"
#include "KvxConverterSession.h"
#include "Logging/CLogBlock.h"
#include "Mapi/AttachmentHelpers.h"
#include "Mapi/CharsetUtil.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/ItemType.h"
#include "Mapi/Memory.h"
#include "Mapi/TemporaryMessages.h"
#include "Rpc/TempFileStream.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "mimepp/mimepp.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"Convert/MimeRepairs";

constexpr ULONG kMapiToMimeFlags = 0x4020;  // no Message-ID, Bcc included
// HrQueryAllRows fails with a table-too-big error above this count, so a caller gets the full
// recipient list or an error, not a cut list.
constexpr LONG kMaxRecipientRows = 65535;
constexpr ULONG kPrInternetCpid = PROP_TAG(PT_LONG, 0x3FDE);
constexpr ULONG kPrConversationTopicW = PROP_TAG(PT_UNICODE, 0x0070);

// Frees the row set at the end of its scope, which covers the early returns. Column hands out
// pointers into these rows, so the holder has to outlive them.
struct RowsHolder {
    SRowSet *rows = nullptr;
    ~RowsHolder() { Mapi::Memory::FreeRows(rows); }
};

// The message's recipients of one type (all types for 0), with the columns asked for.
HRESULT ReadRecipients(IMessage *message, const SPropTagArray *columns, LONG type, RowsHolder &out)
{
    ScopedInterface<IMAPITable> table;
    HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr)) {
        return hr;
    }
    // The restriction and the value it points to live on this stack frame, which is enough because
    // HrQueryAllRows finishes with them before it returns. Type 0 passes no restriction at all.
    SPropValue wanted{};
    wanted.ulPropTag = PR_RECIPIENT_TYPE;
    wanted.Value.l = type;
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_RECIPIENT_TYPE;
    restriction.res.resProperty.lpProp = &wanted;
    return HrQueryAllRows(table.Get(), const_cast<SPropTagArray *>(columns), type ? &restriction : nullptr, nullptr,
                          kMaxRecipientRows, &out.rows);
}

// The index is the position in the requested column set. MAPI keeps the slot of a value it can't
// supply but puts an error type in its tag, so comparing the full tag keeps error codes from being
// read as string pointers.
const SPropValue *Column(const SRow &row, ULONG index, ULONG tag)
{
    return index < row.cValues && row.lpProps[index].ulPropTag == tag ? &row.lpProps[index] : nullptr;
}

// The headers of a header block, parsed on their own.
struct HeaderBlock {
    // Fills text and message from the stream. On false nothing has been parsed, so callers leave
    // without looking at the headers. The field offsets taken from this parse are used as stream
    // positions, so they hold only until something is inserted.
    bool Read(IStream *stream, const wchar_t *function)
    {
        if (!MimeStreamEdits::ReadHeaderBlock(stream, text, function)) {
            return false;
        }
        message.setString(mimepp::String(text.data(), text.size()));
        message.parse();
        return true;
    }
    mimepp::Headers &headers() { return message.headers(); }
    // Gives the whole field as it stands in the text, with its name and closing line break;
    // LineBreakOf and SetThreadTopic depend on both. An absent field gives an empty string.
    std::string FieldText(const char *name)
    {
        const mimepp::Field *field = headers().findField(name);
        return field ? std::string(field->getString().c_str()) : std::string();
    }
    std::string text;
    mimepp::Message message;
};

// Looks at the last two characters only: "Subject: Hi\r\n" gives "\r\n", while text ending in a
// bare "\n", or shorter than two characters, gives "\n".
std::string LineBreakOf(const std::string &fieldText)
{
    return fieldText.size() >= 2 && fieldText.compare(fieldText.size() - 2, 2, "\r\n") == 0 ? "\r\n" : "\n";
}

// With noClone set, the message itself is worked on, so the caller must pass one that may be
// altered. On success the caller owns the reference in out and reads from the start of the stream;
// on failure out is left as it was.
HRESULT ConvertMessageToMimeInternal(IMessage *message, IAddrBook *addrBook, IStream **out, ULONG &size,
                                     const wchar_t *profileName, bool noClone)
{
    const wchar_t *function = L"ConvertMessageToMimeInternal";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    ScopedInterface<IMessage> clone;
    IMessage *work = message;
    HRESULT hr = S_OK;
    if (!noClone) {
        hr = Mapi::CloneMessage(message, clone.Out(), profileName, nullptr);
        // A success code without an object is turned into E_FAIL, so no caller takes it for a
        // converted message. The same test follows the session and stream creation below.
        if (FAILED(hr) || !clone) {
            return FAILED(hr) ? hr : E_FAIL;
        }
        // From here on only work is used. It is a borrowed pointer; clone keeps the copy alive
        // until the function returns.
        work = clone.Get();
    }
    // Attached contacts go to the server as vCards.
    Mapi::ReplaceContactAttachments(work, profileName);

    ScopedInterface<IConverterSession> session;
    hr = CreateConverterSession(session.Out());
    if (FAILED(hr) || !session) {
        KVX_RPC_ERROR(function)(L"failed to CreateConverterSession call: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (addrBook) {
        session->SetAdrBook(addrBook);
    }
    session->SetSaveFormat(SAVE_RFC1521);
    // This holder covers the error returns. The caller gets a reference of its own through the
    // AddRef at the end.
    ScopedInterface<IStream> stream;
    hr = Rpc::TempFileStream::Open(stream.Out());
    if (FAILED(hr) || !stream) {
        KVX_RPC_ERROR(function)(L"failed to OpenStreamOnFile call: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(3, tags) = {
        3, {PR_SUBJECT_W, PR_SENDER_EMAIL_ADDRESS_W, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W}};
    ULONG count = 0;
    SPropValue *props = nullptr;
    // GetProps returns the values in the order of the tags, so sender and represented sender are
    // read below as props[1] and props[2]. A missing one still counts as success and shows only in
    // its tag.
    hr = work->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &props);
    ScopedBuffer<SPropValue> propsHeld(props);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"Failed to get message props: %x", static_cast<unsigned>(hr));
        return hr;
    }
    {
        CLogBlock convert(AreaMAPI, FnInternal, L"MAPIToMimeWrapper", L"");
        hr = session->MAPIToMIMEStm(work, stream.Get(), kMapiToMimeFlags);
    }
    if (FAILED(hr)) {
        // An upload of what the session left would replace the item with an empty one.
        KVX_RPC_ERROR(function)(L"failed to pConvSess->MAPIToMime call: %x", static_cast<unsigned>(hr));
        return hr;
    }
    // Has to run before Stat: it inserts text without reporting a length, and the size read below
    // must include it.
    WorkaroundBCC(work, stream.Get());
    const LARGE_INTEGER zero{};
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"failed to pStream->Seek call: %x", static_cast<unsigned>(hr));
        return hr;
    }
    STATSTG stat{};
    const HRESULT statHr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(statHr)) {
        KVX_RPC_ERROR(function)(L"failed to pStream->Stat call: %x", static_cast<unsigned>(statHr));
        return statHr;
    }
    size = stat.cbSize.LowPart;
    // Both addresses must really be present, since an error value in either slot has no string to
    // pass on.
    if (props[1].ulPropTag == PR_SENDER_EMAIL_ADDRESS_W && props[2].ulPropTag == PR_SENT_REPRESENTING_EMAIL_ADDRESS_W) {
        MtgRequestFix(work, stream.Get(), size, props[1].Value.lpszW, props[2].Value.lpszW);
    }
    // Takes the size and raises it by what it inserts, so it comes after Stat. Its result is not
    // passed on: a text without a Subject field is still returned, just without the topic.
    SetThreadTopic(work, stream.Get(), size);
    // The edits move the stream position, so it is set back to the start before the stream is
    // handed over.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    *out = stream.Get();
    (*out)->AddRef();
    return statHr;
}

}  // namespace

// Clears the stream pointer before any work, so it stays null on later failures. Appointments and
// tasks take a separate path because attachments must be removed from them before conversion.
HRESULT ConvertMessageToMime(IMessage *message, IAddrBook *addrBook, IStream **stream, ULONG &size,
                             const wchar_t *profileName)
{
    const wchar_t *function = L"Korvex::Mail::ConvertMessageToMime";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!message || !stream) {
        return E_INVALIDARG;
    }
    *stream = nullptr;
    // The result is not checked; the null pointer stands for a message whose class can't be read,
    // which is then typed by an empty class name.
    SPropValue *messageClass = nullptr;
    HrGetOneProp(message, PR_MESSAGE_CLASS_W, &messageClass);
    ScopedBuffer<SPropValue> classHeld(messageClass);
    const MailItemType type = Mapi::MsgClassToItemType(messageClass ? messageClass->Value.lpszW : L"");
    if (type != Item_Appointment && type != Item_Task) {
        return ConvertMessageToMimeInternal(message, addrBook, stream, size, profileName, false);
    }
    ScopedInterface<IMessage> clone;
    HRESULT hr = Mapi::CloneMessage(message, clone.Out(), profileName, nullptr);
    if (FAILED(hr) || !clone) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Works on the clone, so the caller's message keeps its exception attachments.
    Mapi::RemoveExceptionAttachments(clone.Get());
    // The clone is already private to this call, so true avoids copying the message a second time.
    return ConvertMessageToMimeInternal(clone.Get(), addrBook, stream, size, profileName, true);
}

// Builds a Bcc field from the recipient table and inserts it into the header text. It reports
// nothing: on each early return the stream text stays as the session wrote it. The length grows
// without notice, so a size taken earlier is out of date.
void WorkaroundBCC(IMessage *message, IStream *stream)
{
    const wchar_t *function = L"Korvex::Mail::WorkaroundBCC";
    unsigned char major = 0, minor = 0;
    Util::GetOutlookVersion(major, minor);
    // Runs only for major versions above 11. The zero set beforehand also ends here if no version
    // was filled in.
    if (major <= 11 || !message || !stream) {
        return;
    }
    SizedSPropTagArray(3, columns) = {3, {PR_RECIPIENT_TYPE, PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W}};
    RowsHolder rows;
    if (FAILED(ReadRecipients(message, reinterpret_cast<SPropTagArray *>(&columns), MAPI_BCC, rows)) || !rows.rows ||
        rows.rows->cRows == 0) {
        return;
    }
    HeaderBlock block;
    // A Bcc field already in the text is left alone, which prevents a second one.
    if (!block.Read(stream, function) || block.headers().hasField("Bcc")) {
        return;
    }
    mimepp::Field bcc("Bcc", "");
    // The field body is usable here only if the library made an address list for this field name;
    // otherwise there is nothing to fill.
    auto *list = dynamic_cast<mimepp::AddressList *>(&bcc.fieldBody());
    if (!list) {
        return;
    }
    for (ULONG i = 0; i < rows.rows->cRows; ++i) {
        const SPropValue *column = Column(rows.rows->aRow[i], 1, PR_EMAIL_ADDRESS_W);
        const std::string address = column && column->Value.lpszW ? FromWide(column->Value.lpszW, CP_ACP) : "";
        const size_t at = address.find('@');
        if (at == std::string::npos) {
            continue;
        }
        auto mailbox = std::make_unique<mimepp::Mailbox>();
        mailbox->setLocalPart(address.substr(0, at).c_str());
        mailbox->setDomain(address.substr(at + 1).c_str());
        if (const SPropValue *name = Column(rows.rows->aRow[i], 2, PR_DISPLAY_NAME_W)) {
            mailbox->setDisplayNameUtf8(FromWide(name->Value.lpszW).c_str());
        }
        // Ownership of the mailbox moves to the list, so it must not be used after this call.
        list->addAddress(std::move(mailbox));
    }
    // When every address was skipped, no empty Bcc field is written.
    if (list->numAddresses() == 0) {
        return;
    }
    // The mailboxes were added as objects; assemble turns them into the text that getString
    // returns.
    bcc.assemble();
    std::string text = bcc.getString().c_str();
    // The field goes right behind the first of To, Cc and From that exists, in that order of
    // preference. With none of them it stays at 0, the very top of the headers.
    size_t offset = 0;
    for (const char *name : {"To", "Cc", "From"}) {
        const size_t end = block.headers().fieldEndOffset(name);
        if (end != mimepp::String::npos) {
            offset = end;
            // The new field takes the line breaks of the text around it.
            if (LineBreakOf(block.FieldText(name)) == "\n" && text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
                // Removes just the carriage return: in text of length 20 ending in "\r\n", the
                // character at index 18 goes and the "\n" stays.
                text.erase(text.size() - 2, 1);
            }
            break;
        }
    }
    if (SUCCEEDED(MimeStreamEdits::InsertAt(stream, offset, text))) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"MIME updated.");
    }
}

// Adds the conversation topic as a field behind Subject and raises size by the inserted bytes,
// only when the insertion succeeds. Headers that can't be read and a topic already present both
// return S_OK with nothing changed; a missing Subject is an error.
HRESULT SetThreadTopic(IMessage *message, IStream *stream, ULONG &size)
{
    const wchar_t *function = L"Korvex::Mail::SetThreadTopic";
    if (!message) {
        return E_INVALIDARG;
    }
    if (!stream) {
        return E_POINTER;
    }
    HeaderBlock block;
    if (!block.Read(stream, function)) {
        return S_OK;
    }
    if (!block.headers().hasField("Subject")) {
        KVX_RPC_ERROR(function)(L"Failed to find Subject in MIME.");
        return E_FAIL;
    }
    if (block.headers().hasField("Thread-Topic")) {
        KVX_RPC_WARNING(function)(L"MIME already includes Thread-Topic - not expected.");
        return S_OK;
    }
    const std::string subject = block.FieldText("Subject");
    SizedSPropTagArray(2, tags) = {2, {kPrInternetCpid, kPrConversationTopicW}};
    ULONG count = 0;
    SPropValue *props = nullptr;
    // The result is not checked because the tests below cover it: props may be null, and each
    // value is used only if its tag matches.
    message->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &props);
    ScopedBuffer<SPropValue> held(props);
    std::string text;
    if (props && props[1].ulPropTag == kPrConversationTopicW && props[1].Value.lpszW && *props[1].Value.lpszW) {
        // The topic is encoded in the message's own code page; without that property the system's
        // ANSI code page is used.
        const UINT codePage = props[0].ulPropTag == kPrInternetCpid ? static_cast<UINT>(props[0].Value.l) : GetACP();
        text = "Thread-Topic: " + EncodedHeaderText(props[1].Value.lpszW, codePage) + LineBreakOf(subject);
    } else {
        // Without a stored topic the subject serves as one. "Subject" has 7 characters, so
        // "Subject: Plan\r\n" becomes "Thread-Topic: Plan\r\n". Encoding, folded lines and the
        // final line break come along, so none is added here.
        text = "Thread-Topic" + subject.substr(std::min<size_t>(7, subject.size()));
    }
    const HRESULT hr = MimeStreamEdits::InsertAt(stream, block.headers().fieldEndOffset("Subject"), text);
    if (SUCCEEDED(hr)) {
        size += static_cast<ULONG>(text.size());
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"MIME updated. Returning %x", static_cast<unsigned>(hr));
    return hr;
}

// Returns S_OK after inserting the field and 1, also a success code, when the text already has
// one. Callers that need to tell the two apart must compare the value, not use SUCCEEDED alone.
// The id is written as given, without adding angle brackets.
HRESULT AddMessageId(IStream *stream, ULONG &size, const wchar_t *messageId)
{
    const wchar_t *function = L"Korvex::Mail::AddMessageId";
    if (!stream || !messageId || !*messageId) {
        return E_INVALIDARG;
    }
    std::string id;
    for (const wchar_t *c = messageId; *c; ++c) {
        // Accepts "!" to "~" only. A line break inside the id would end the field early and turn
        // the rest into another header line; this range also makes the cast to char lossless.
        if (*c <= L' ' || *c > L'~') {
            KVX_RPC_ERROR(function)(L"the message id is not printable ASCII");
            return E_INVALIDARG;
        }
        id += static_cast<char>(*c);
    }
    HeaderBlock block;
    if (!block.Read(stream, function)) {
        return E_FAIL;
    }
    const LARGE_INTEGER zero{};
    if (block.headers().hasField("Message-ID")) {
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        return 1;
    }
    // Follows the line breaks found in the header block, and uses "\r\n" when the block is empty.
    const std::string field =
        "Message-ID: " + id + (block.text.find("\r\n") != std::string::npos || block.text.empty() ? "\r\n" : "\n");
    // Position 0 needs no offset from the parse and puts the field ahead of all others.
    const HRESULT hr = MimeStreamEdits::InsertAt(stream, 0, field);
    if (SUCCEEDED(hr)) {
        size += static_cast<ULONG>(field.size());
    }
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return hr;
}

// Re-encodes PDF attachments from quoted-printable to base64. S_OK means the text was rewritten or
// the message has no attachments; 1 means it was left as it was. The attachment table is checked
// first, so that messages without a PDF skip reading and parsing the whole MIME text.
HRESULT FixMimeForSpecialAttachments(IMessage *message, IStream **stream, ULONG &size)
{
    const wchar_t *function = L"Korvex::Mail::FixMimeForSpecialAttachments";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!message) {
        return E_INVALIDARG;
    }
    if (!stream || !*stream) {
        return E_POINTER;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = message->GetAttachmentTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr)) {
        return hr;
    }
    ULONG rowCount = 0;
    hr = table->GetRowCount(0, &rowCount);
    if (FAILED(hr) || rowCount == 0) {
        return hr;
    }
    SizedSPropTagArray(3, columns) = {3, {PR_ATTACH_FILENAME_W, PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_W}};
    RowsHolder rows;
    // A row limit of 0 means no limit, unlike the recipient query above.
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows.rows);
    if (FAILED(hr)) {
        return hr;
    }
    bool special = false;
    for (ULONG i = 0; rows.rows && i < rows.rows->cRows && !special; ++i) {
        // Columns 0 and 2 are the short and the long file name; column 1 is the attachment number
        // and holds no string.
        for (ULONG column : {0u, 2u}) {
            const SPropValue *name = Column(rows.rows->aRow[i], column, columns.aulPropTag[column]);
            if (name && name->Value.lpszW) {
                wchar_t upper[260] = {};
                // Copies at most 259 characters, so the last element of the zeroed buffer always
                // remains as terminator.
                wcsncpy(upper, name->Value.lpszW, 259);
                CharUpperW(upper);
                // Matches anywhere in the name, so "plan.pdf.zip" counts too. That only lets the
                // message through to the closer check of its parts.
                special = special || std::wcsstr(upper, L".PDF") != nullptr;
            }
        }
    }
    if (!special) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"no special handling -- returning");
        return 1;
    }
    // The text is read and parsed in memory as a whole, so its size is limited beforehand.
    if (size > Mapi::GetMaxMimeBufferSize()) {
        KVX_RPC_WARNING(function)(L"Message is too large to process -- returning");
        return 1;
    }
    std::string text;
    hr = MimeStreamEdits::ReadAll(*stream, size, text);
    if (FAILED(hr)) {
        return hr;
    }
    mimepp::Message parsed;
    parsed.setString(mimepp::String(text.data(), text.size()));
    parsed.parse();
    mimepp::Body &body = parsed.body();
    KVX_RPC_COMMENT(AreaMAPI, General)(L"FixMimeForSpecialAttachments: number of parts %d",
                                       static_cast<int>(body.numBodyParts()));
    bool changed = false;
    // Visits the direct parts of the top-level body; parts nested inside them are not entered.
    for (size_t i = 0; i < body.numBodyParts(); ++i) {
        mimepp::BodyPart &part = body.bodyPartAt(i);
        mimepp::Headers &headers = part.headers();
        // The presence tests come first, so the typed accessors are reached only for parts that
        // carry both fields.
        if (!headers.hasField("Content-Disposition") || !headers.hasField("Content-Transfer-Encoding") ||
            headers.contentDisposition().asEnum() != mimepp::DispositionType::kAttachment ||
            headers.contentTransferEncoding().asEnum() != mimepp::TransferEncodingType::kQuotedPrintable) {
            continue;
        }
        const std::string filename = headers.contentDisposition().filename().c_str();
        std::wstring upper = ToWide(filename, CP_ACP);
        CharUpperW(upper.data());
        if (upper.find(L".PDF") == std::wstring::npos) {
            continue;
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Found quoted printable encoded Attachment file name %hs\n",
                                           filename.c_str());
        // Decoding first restores the attachment's bytes. Body and transfer encoding header must
        // change together, or a reader would decode the base64 text as quoted-printable.
        const mimepp::String decoded = mimepp::QuotedPrintableDecoder().decode(part.body().getString());
        part.body().setString(mimepp::Base64Encoder().encode(decoded));
        headers.contentTransferEncoding().fromEnum(mimepp::TransferEncodingType::kBase64);
        changed = true;
    }
    if (!changed) {
        KVX_RPC_ERROR(function)(L"not reassembling -- returning");
        return 1;
    }
    // Rebuilds the full text from the changed parts; until then getString would not reflect the
    // edits.
    parsed.assemble();
    const mimepp::String &assembled = parsed.getString();
    // The length is taken afresh, since base64 and quoted-printable differ in size. The explicit
    // length below also keeps any zero bytes in the text.
    size = static_cast<ULONG>(assembled.length());
    hr = MimeStreamEdits::Rewrite(*stream, std::string(assembled.data(), assembled.length()));
    KVX_RPC_COMMENT(AreaMAPI, General)(L"MIME updated. Returning %x", static_cast<unsigned>(hr));
    return hr;
}

// Replaces colons in recipient names and saves the message passed in, not a copy. Returns 0 if it
// stopped before the recipients were gone through, otherwise 1, whether or not a name changed.
// Failures while resolving, modifying or saving are logged and don't alter the result.
int WorkAroundRecepientForSpecialChars(IMessage *&message, IStream *stream)
{
    const wchar_t *function = L"Korvex::Mail::WorkAroundRecepientForSpecialChars";
    if (!message || !stream) {
        return 0;
    }
    SizedSPropTagArray(3, first) = {3, {PR_RECIPIENT_TYPE, PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W}};
    RowsHolder present;
    if (FAILED(ReadRecipients(message, reinterpret_cast<SPropTagArray *>(&first), 0, present)) || !present.rows ||
        present.rows->cRows == 0) {
        return 0;
    }
    HeaderBlock block;
    if (!block.Read(stream, function)) {
        return 0;
    }
    bool encoded = false;
    for (const char *name : {"To", "Cc", "Bcc"}) {
        // "?Q?" is the middle of a Q-encoded word, as in "=?iso-8859-1?Q?J=FCrgen?=". Without one
        // in To, Cc or Bcc the recipients are left alone.
        encoded = encoded || block.FieldText(name).find("?Q?") != std::string::npos;
    }
    if (!encoded) {
        return 0;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"could not get the recipient table, hr: %x", static_cast<unsigned>(hr));
        return 0;
    }
    // This order fixes the indexes 0 to 5 used for the values below, so a change here has to be
    // carried through the loop.
    SizedSPropTagArray(6, columns) = {
        6, {PR_DISPLAY_NAME_W, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W, PR_ENTRYID, PR_RECIPIENT_TYPE, PR_ROWID}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"could not restrict the columns of the recipient table, hr: %x",
                                static_cast<unsigned>(hr));
        return 0;
    }
    ULONG count = 0;
    hr = table->GetRowCount(0, &count);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"could not get the recipient table row count, hr: %x", static_cast<unsigned>(hr));
        return 0;
    }
    RowsHolder rows;
    hr = table->QueryRows(static_cast<LONG>(count), 0, &rows.rows);
    if (FAILED(hr) || !rows.rows) {
        KVX_RPC_ERROR(function)(L"could not get the query recipient table rows, hr: %x", static_cast<unsigned>(hr));
        return 0;
    }
    ADRLIST *list = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(CbNewADRLIST(rows.rows->cRows), reinterpret_cast<void **>(&list)))) {
        return 0;
    }
    // Zeroing sets cEntries to 0, so the list can be freed correctly at any point while it is
    // being filled.
    std::memset(list, 0, CbNewADRLIST(rows.rows->cRows));
    std::unique_ptr<ADRLIST, void (*)(ADRLIST *)> listHeld(list, Mapi::Memory::FreeAdrList);
    bool changed = false;
    for (ULONG i = 0; i < rows.rows->cRows; ++i) {
        const SRow &row = rows.rows->aRow[i];
        SPropValue *values = nullptr;
        if (FAILED(Mapi::Memory::AllocateBuffer(6 * sizeof(SPropValue), reinterpret_cast<void **>(&values)))) {
            return 0;
        }
        // Each entry needs its own allocation, because ResolveName may replace an entry's property
        // array. It is attached to the list at once, so a later failed allocation frees it with
        // the rest.
        list->aEntries[list->cEntries].rgPropVals = values;
        list->aEntries[list->cEntries++].cValues = 6;
        for (ULONG c = 0; c < 6; ++c) {
            // Copies the value structures only; strings and binaries still point into rows. The
            // steps below give them memory linked to values, which is released together with it.
            // Columns the row lacks become PR_NULL.
            values[c] = c < row.cValues ? row.lpProps[c] : SPropValue{PR_NULL, 0, {}};
        }
        std::wstring name = values[0].ulPropTag == PR_DISPLAY_NAME_W ? values[0].Value.lpszW : L"";
        if (name.find(L':') != std::wstring::npos) {
            // For example, "Sales: North" becomes "Sales_ North".
            std::replace(name.begin(), name.end(), L':', L'_');
            changed = true;
        }
        // Set even when the row had no name; the slot then holds an empty string instead of an
        // error value.
        values[0].ulPropTag = PR_DISPLAY_NAME_W;
        Mapi::Memory::CopyStringMore(values[0].Value.lpszW, name.c_str(), values);
        values[1].ulPropTag = PR_ADDRTYPE_W;
        values[1].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
        Mapi::Memory::CopyStringMore(values[1].Value.lpszW, L"SMTP", values);
        if (values[2].ulPropTag == PR_EMAIL_ADDRESS_W) {
            Mapi::Memory::CopyStringMore(values[2].Value.lpszW, values[2].Value.lpszW, values);
        }
        if (values[3].ulPropTag == PR_ENTRYID) {
            void *copy = nullptr;
            // If this allocation fails, the pointer still refers to the row set, which stays alive
            // longer than the list.
            if (SUCCEEDED(Mapi::Memory::AllocateMore(values[3].Value.bin.cb, values, &copy))) {
                std::memcpy(copy, values[3].Value.bin.lpb, values[3].Value.bin.cb);
                values[3].Value.bin.lpb = static_cast<BYTE *>(copy);
            }
        }
    }
    // Without a colon in any name the message is neither modified nor saved.
    if (changed) {
        IMAPISupport *support = Rpc::UserSession::GetSupportObject();
        ScopedInterface<IAddrBook> book;
        if (!support) {
            KVX_RPC_ERROR(function)(L"Failed to get support object");
        } else {
            support->OpenAddressBook(nullptr, 0, book.Out());
        }
        if (book) {
            // Works on the list in place. If there is no address book or resolving fails, the list
            // is still written with the names changed above.
            hr = book->ResolveName(0, MAPI_UNICODE, nullptr, list);
            if (FAILED(hr)) {
                KVX_RPC_ERROR(function)(L"could not ResolveName, hr: %x", static_cast<unsigned>(hr));
            }
        }
        // Flag 0 replaces the entire recipient table with the list. That is why the loop copies
        // every row, not just the renamed ones; a row left out would be lost as a recipient.
        hr = message->ModifyRecipients(0, list);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"could not ModifyRecipients, hr: %x", static_cast<unsigned>(hr));
        }
        // Keeps the message open for reading and writing, so the caller can go on using it after
        // the save.
        hr = message->SaveChanges(KEEP_OPEN_READWRITE);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"could not SaveChanges, hr: %x", static_cast<unsigned>(hr));
        }
    }
    return 1;
}

}  // namespace Korvex::Mail

// The server's metadata of a message as property values: from the product's own MIME headers or
// from the strings of the sync answer. Every setter appends to the caller's array; texts and
// entry ids stay in the converter until the caller's SetProps.
#include <mapiutil.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Convert/MessageFlags.h"
#include "Convert/MimeText.h"
#include "Convert/MimeToMapiConverter.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/ItemTags.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "mimepp/mimepp.h"

namespace Korvex::Mail {

namespace {

using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"Convert/MimeHeaderSetters";

const char szReadReceiptRequested[] = "Disposition-Notification-To: ";

constexpr ULONG kPrConversationTopicA = PROP_TAG(PT_STRING8, 0x0070);
constexpr ULONG kPrConversationIndex = PROP_TAG(PT_BINARY, 0x0071);
constexpr ULONG kPrInternetMessageIdA = PROP_TAG(PT_STRING8, 0x1035);
constexpr LONGLONG kEpochDifferenceSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
constexpr LONGLONG kTicksPerSecond = 10000000LL;

FILETIME FileTimeFromUnix(long long seconds)
{
    const ULONGLONG ticks = static_cast<ULONGLONG>(seconds + kEpochDifferenceSeconds) * kTicksPerSecond;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

std::string FieldText(mimepp::Headers &headers, const char *name)
{
    const mimepp::Field *field = headers.findField(name);
    return field ? std::string(field->fieldBody().getString().c_str()) : std::string();
}

std::string Trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string> SplitAtCommas(const std::string &text)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

// The address and the display name of a mailbox: the UTF-8 display name unless it is empty or
// the address itself, else the local part.
void MailboxTexts(const mimepp::Mailbox &mailbox, std::string &name, std::string &address)
{
    address = std::string(mailbox.localPart().c_str()) + "@" + mailbox.domain().c_str();
    name = mailbox.displayNameUtf8().c_str();
    if (name.empty() || CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), -1, address.c_str(), -1) ==
                            CSTR_EQUAL) {
        name = mailbox.localPart().c_str();
    }
}

void AppendText(SPropValue *props, ULONG &count, ULONG tag, const char *text)
{
    props[count].ulPropTag = tag;
    props[count++].Value.lpszA = const_cast<char *>(text);
}

void AppendLong(SPropValue *props, ULONG &count, ULONG tag, LONG value)
{
    props[count].ulPropTag = tag;
    props[count++].Value.l = value;
}

}  // namespace

long MimeToMapiConverter::ParseLong(const std::string &text, const wchar_t *what)
{
    const std::string trimmed = Trimmed(text);
    if (trimmed.empty()) {
        return 0;
    }
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(trimmed.c_str(), &end, 10);
    if (end == trimmed.c_str() || errno == ERANGE || value < LONG_MIN || value > LONG_MAX) {
        KVX_RPC_WARNING(L"MimeToMapiConverter::ParseLong")(L"%s '%hs' is not a number, taken as 0", what,
                                                           trimmed.c_str());
        return 0;
    }
    return static_cast<long>(value);
}

bool MimeToMapiConverter::DeliveryFileTime(const std::string &milliseconds, FILETIME &time)
{
    const std::string trimmed = Trimmed(milliseconds);
    long long seconds = 0;
    if (!trimmed.empty()) {
        errno = 0;
        char *end = nullptr;
        const long long value = std::strtoll(trimmed.c_str(), &end, 10);
        if (end == trimmed.c_str() || errno == ERANGE) {
            KVX_RPC_WARNING(L"MimeToMapiConverter::DeliveryFileTime")(
                L"received time '%hs' is not a number, taken as 0", trimmed.c_str());
        } else {
            seconds = value / 1000;
        }
    }
    if (seconds == -1) {
        return false;
    }
    // Times before 1601 or beyond what a FILETIME holds.
    if (seconds < -kEpochDifferenceSeconds || seconds > LLONG_MAX / kTicksPerSecond - kEpochDifferenceSeconds) {
        KVX_RPC_WARNING(L"MimeToMapiConverter::DeliveryFileTime")(L"received time '%hs' out of range, taken as 0",
                                                                   trimmed.c_str());
        seconds = 0;
    }
    time = FileTimeFromUnix(seconds);
    return true;
}

void MimeToMapiConverter::SetKorvexID(long itemId, IMessage *, SPropValue *props, ULONG &count)
{
    Mapi::OnStampingKorId(itemId);
    AppendLong(props, count, Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG, m_namedProps), itemId);
}

void MimeToMapiConverter::SetKorvexConvId(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    if (!headers.hasField("x-korvex-conv")) {
        return;
    }
    AppendLong(props, count, Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_CONV_ID, PT_LONG, m_namedProps),
               ParseLong(FieldText(headers, "x-korvex-conv"), L"conversation id"));
}

void MimeToMapiConverter::SetKorvexConvIdFromStr(const std::string &text, SPropValue *props, ULONG &count, IMessage *)
{
    AppendLong(props, count, Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_CONV_ID, PT_LONG, m_namedProps),
               ParseLong(text, L"conversation id"));
}

void MimeToMapiConverter::AppendDeliveryTime(const FILETIME &time, SPropValue *props, ULONG &count)
{
    for (ULONG tag : {static_cast<ULONG>(PR_MESSAGE_DELIVERY_TIME), static_cast<ULONG>(PR_CREATION_TIME),
                      Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME, m_namedProps)}) {
        props[count].ulPropTag = tag;
        props[count++].Value.ft = time;
    }
}

void MimeToMapiConverter::SetDeliveryTimeFromStr(const std::string &text, SPropValue *props, ULONG &count, IMessage *)
{
    FILETIME time{};
    if (DeliveryFileTime(text, time)) {
        AppendDeliveryTime(time, props, count);
    }
}

void MimeToMapiConverter::SetDeliveryTime(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    FILETIME time{};
    if (headers.hasField("X-Korvex-Received")) {
        if (!DeliveryFileTime(FieldText(headers, "X-Korvex-Received"), time)) {
            return;
        }
    } else if (headers.hasField("Received") && headers.received().date().isValid()) {
        time = FileTimeFromUnix(headers.received().date().asUnixTime());
    } else if (headers.hasField("Date") && headers.date().isValid()) {
        time = FileTimeFromUnix(headers.date().asUnixTime());
    } else {
        return;
    }
    AppendDeliveryTime(time, props, count);
}

void MimeToMapiConverter::ScanReadReceipt(ULONG &messageFlags)
{
    const size_t length = std::strlen(szReadReceiptRequested);
    const char *line = m_text.data();
    const char *end = line + m_length;
    while (line < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const size_t lineLength = static_cast<size_t>((lineEnd ? lineEnd : end) - line);
        if (lineLength == 1 && line[0] == '\r') {
            return;
        }
        if (lineLength >= length && std::memcmp(line, szReadReceiptRequested, length) == 0) {
            messageFlags |= MSGFLAG_NRN_PENDING | MSGFLAG_RN_PENDING;
            KVX_RPC_COMMENT(AreaMAPI, General)(L"found Read receipt request in headers. msg flags value is %d",
                                               static_cast<int>(messageFlags));
            return;
        }
        if (!lineEnd) {
            return;
        }
        line = lineEnd + 1;
    }
}

// The flag table's values in the order of its rows, PR_MESSAGE_FLAGS last.
void MimeToMapiConverter::AppendFlagValues(const std::string *text, bool fromHeader, SPropValue *props, ULONG &count)
{
    if (!text || text->empty()) {
        AppendLong(props, count, PR_MESSAGE_FLAGS, MSGFLAG_READ);
        return;
    }
    MessageFlags flags;
    flags.FromString(text->c_str());
    ULONG messageFlags = 0;
    if (flags.FromMe()) {
        messageFlags |= MSGFLAG_FROMME;
    }
    if (flags.Draft()) {
        messageFlags |= MSGFLAG_UNSENT;
    }
    if (!flags.Unread()) {
        messageFlags |= MSGFLAG_READ;
    }
    if (flags.Flagged()) {
        AppendLong(props, count, Mapi::kPrFlagStatus, 2);
        AppendLong(props, count, Mapi::kPrFlagIcon, 6);
        if (!fromHeader) {
            AppendLong(props, count, Mapi::kPrTodoItemFlags, 1);
        }
    }
    if (flags.Replied()) {
        AppendLong(props, count, Mapi::kPrIconIndex, 261);
    } else if (flags.Forwarded()) {
        AppendLong(props, count, Mapi::kPrIconIndex, 262);
    }
    if (!fromHeader) {
        if (!flags.Notified()) {
            ScanReadReceipt(messageFlags);
        }
        if (flags.IsPost()) {
            props[count].ulPropTag = PR_MESSAGE_CLASS_W;
            props[count++].Value.lpszW = const_cast<wchar_t *>(L"IPM.Post");
        }
    }
    AppendLong(props, count, PR_MESSAGE_FLAGS, static_cast<LONG>(messageFlags));
}

void MimeToMapiConverter::SetMessageFlagsFromStr(const std::string &text, SPropValue *props, ULONG &count, IMessage *)
{
    CLogBlock block(AreaMAPI, FnInternal, L"MimeToMapiConverter::SetMessageFlagsFromStr", L"");
    AppendFlagValues(&text, false, props, count);
}

void MimeToMapiConverter::SetMessageFlags(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    if (!headers.hasField("x-korvex-flags")) {
        AppendFlagValues(nullptr, true, props, count);
        return;
    }
    const std::string text = Trimmed(FieldText(headers, "x-korvex-flags"));
    AppendFlagValues(&text, true, props, count);
}

void MimeToMapiConverter::KeywordsFromNames(const std::vector<std::wstring> &names, SPropValue *props, ULONG &count)
{
    std::vector<std::wstring> kept;
    for (const std::wstring &name : names) {
        if (!name.empty()) {
            kept.push_back(name);
        }
    }
    if (kept.empty()) {
        return;
    }
    SPropValue value{};
    Mapi::Memory::FreeBuffer(m_keywordsFromNames);
    m_keywordsFromNames = Mapi::MapTagNamesToKeywordsProp(value, kept, m_store);
    if (m_keywordsFromNames) {
        props[count++] = value;
    }
}

void MimeToMapiConverter::KeywordsFromIds(const std::vector<long> &ids, SPropValue *props, ULONG &count)
{
    if (ids.empty()) {
        return;
    }
    SPropValue value{};
    Mapi::Memory::FreeBuffer(m_keywordsFromIds);
    m_keywordsFromIds = Mapi::MapTagIdsToKeywordsProp(value, ids, m_store);
    if (m_keywordsFromIds) {
        props[count++] = value;
    }
}

void MimeToMapiConverter::SetKeywordsFromStr(const std::string &tagIds, const std::string &tagNames,
                                             SPropValue *props, ULONG &count, IMessage *)
{
    const ULONG before = count;
    if (!tagNames.empty()) {
        std::wstring wide = ToWide(tagNames);
        KVX_RPC_COMMENT(AreaMAPI, General)(L"SetKeywordsFromStr: %s", wide.c_str());
        std::vector<std::wstring> names;
        Util::TagNameStrToTagNameList(wide.data(), names);
        KeywordsFromNames(names, props, count);
    }
    if (count == before && !tagIds.empty()) {
        std::vector<long> ids;
        for (const std::string &item : SplitAtCommas(tagIds)) {
            ids.push_back(ParseLong(item, L"tag id"));
        }
        KeywordsFromIds(ids, props, count);
    }
}

void MimeToMapiConverter::SetKeywords(mimepp::Headers &headers, SPropValue *props, ULONG &count, IMessage *)
{
    const ULONG before = count;
    const std::string namesText = FieldText(headers, "x-korvex-tag-names");
    if (!Trimmed(namesText).empty()) {
        std::vector<std::wstring> names;
        for (const std::string &item : SplitAtCommas(namesText)) {
            names.push_back(ToWide(Trimmed(item), CP_ACP));
        }
        KeywordsFromNames(names, props, count);
    }
    if (count == before && headers.hasField("x-korvex-tags")) {
        std::vector<long> ids;
        const std::string idsText = Trimmed(FieldText(headers, "x-korvex-tags"));
        if (!idsText.empty()) {
            for (const std::string &item : SplitAtCommas(idsText)) {
                ids.push_back(ParseLong(item, L"tag id"));
            }
        }
        KeywordsFromIds(ids, props, count);
    }
}

void MimeToMapiConverter::SetSubject(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    if (headers.hasField("subject")) {
        AppendText(props, count, PR_SUBJECT_A, Keep(FieldText(headers, "subject")));
    }
}

void MimeToMapiConverter::SetMessageClass(SPropValue *props, ULONG &count)
{
    if (m_setMessageClass) {
        props[count].ulPropTag = PR_MESSAGE_CLASS_W;
        props[count++].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
    }
}

void MimeToMapiConverter::SetImportance(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    LONG importance = IMPORTANCE_NORMAL;
    if (headers.hasField("x-priority")) {
        const long priority = ParseLong(FieldText(headers, "x-priority"), L"priority");
        importance = priority == 1 ? IMPORTANCE_HIGH : priority == 5 ? IMPORTANCE_LOW : IMPORTANCE_NORMAL;
    }
    AppendLong(props, count, PR_IMPORTANCE, importance);
}

void MimeToMapiConverter::SetSensitivity(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    static const struct {
        const char *text;
        LONG value;
    } kSensitivities[] = {{"Company-Confidential", SENSITIVITY_COMPANY_CONFIDENTIAL},
                          {"Private", SENSITIVITY_PRIVATE},
                          {"Personal", SENSITIVITY_PERSONAL}};
    LONG sensitivity = SENSITIVITY_NONE;
    const std::string text = Trimmed(FieldText(headers, "sensitivity"));
    for (const auto &row : kSensitivities) {
        if (_stricmp(text.c_str(), row.text) == 0) {
            sensitivity = row.value;
        }
    }
    AppendLong(props, count, PR_SENSITIVITY, sensitivity);
}

void MimeToMapiConverter::SetSubmitTime(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    if (headers.hasField("date") && headers.date().isValid()) {
        props[count].ulPropTag = PR_CLIENT_SUBMIT_TIME;
        props[count++].Value.ft = FileTimeFromUnix(headers.date().asUnixTime());
    }
}

void MimeToMapiConverter::SetTransportHeaders(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    AppendText(props, count, PR_TRANSPORT_MESSAGE_HEADERS_A, Keep(std::string(headers.getString().c_str())));
}

void MimeToMapiConverter::SetMessageId(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    if (headers.hasField("message-id")) {
        AppendText(props, count, kPrInternetMessageIdA, Keep(Trimmed(FieldText(headers, "message-id"))));
    }
}

bool MimeToMapiConverter::MakeOneOff(const std::string &name, const std::string &address, OneOffMailbox &mailbox)
{
    mailbox.name = Keep(name);
    mailbox.address = Keep(address);
    mailbox.entryId = SBinary{};
    if (!m_support) {
        return false;
    }
    std::wstring wideName = ToWide(name);
    std::wstring wideAddress = ToWide(address);
    ULONG size = 0;
    LPENTRYID id = nullptr;
    if (FAILED(m_support->CreateOneOff(wideName.c_str(), L"SMTP", wideAddress.c_str(), 0, &size, &id)) || !id) {
        return false;
    }
    m_entryIds.push_back(id);
    mailbox.entryId.cb = size;
    mailbox.entryId.lpb = reinterpret_cast<BYTE *>(id);
    return true;
}

void MimeToMapiConverter::SetFrom(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    if (!headers.hasField("from") || Trimmed(FieldText(headers, "from")).empty() ||
        headers.from().numMailboxes() == 0) {
        return;
    }
    std::string name, address;
    MailboxTexts(headers.from().mailboxAt(0), name, address);
    const bool haveId = MakeOneOff(name, address, m_from);
    AppendText(props, count, PR_SENDER_NAME_A, m_from.name);
    AppendText(props, count, PR_SENDER_ADDRTYPE_A, "SMTP");
    AppendText(props, count, PR_SENDER_EMAIL_ADDRESS_A, m_from.address);
    if (haveId) {
        props[count].ulPropTag = PR_SENDER_ENTRYID;
        props[count++].Value.bin = m_from.entryId;
    }
}

void MimeToMapiConverter::SetSender(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    OneOffMailbox sender;
    if (headers.hasField("sender") && !headers.sender().localPart().empty()) {
        std::string name, address;
        MailboxTexts(headers.sender(), name, address);
        MakeOneOff(name, address, sender);
    } else if (m_from.address) {
        sender = m_from;
    } else {
        return;
    }
    AppendText(props, count, PR_SENT_REPRESENTING_NAME_A, sender.name);
    AppendText(props, count, PR_SENT_REPRESENTING_ADDRTYPE_A, "SMTP");
    AppendText(props, count, PR_SENT_REPRESENTING_EMAIL_ADDRESS_A, sender.address);
    if (sender.entryId.lpb) {
        props[count].ulPropTag = PR_SENT_REPRESENTING_ENTRYID;
        props[count++].Value.bin = sender.entryId;
    }
}

void MimeToMapiConverter::SetReplyTo(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    if (!headers.hasField("reply-to") || headers.replyTo().numAddresses() == 0) {
        return;
    }
    mimepp::AddressList &list = headers.replyTo();
    std::vector<BYTE> &entries = m_bytes.emplace_back(8, 0);  // count and byte count, written last
    std::string names;
    ULONG written = 0;
    for (size_t i = 0; i < list.numAddresses(); ++i) {
        if (list.addressAt(i).isGroup()) {
            continue;
        }
        std::string name, address;
        MailboxTexts(static_cast<mimepp::Mailbox &>(list.addressAt(i)), name, address);
        OneOffMailbox mailbox;
        if (!MakeOneOff(name, address, mailbox)) {
            continue;
        }
        entries.resize((entries.size() + 3) & ~static_cast<size_t>(3), 0);
        const ULONG size = mailbox.entryId.cb;
        const BYTE *sizeBytes = reinterpret_cast<const BYTE *>(&size);
        entries.insert(entries.end(), sizeBytes, sizeBytes + sizeof(size));
        entries.insert(entries.end(), mailbox.entryId.lpb, mailbox.entryId.lpb + size);
        names += (written ? "; " : "") + name;
        ++written;
    }
    if (written == 0) {
        return;
    }
    const ULONG byteCount = static_cast<ULONG>(entries.size() - 8);
    std::memcpy(entries.data(), &written, sizeof(written));
    std::memcpy(entries.data() + 4, &byteCount, sizeof(byteCount));
    props[count].ulPropTag = PR_REPLY_RECIPIENT_ENTRIES;
    props[count].Value.bin.cb = static_cast<ULONG>(entries.size());
    props[count++].Value.bin.lpb = entries.data();
    AppendText(props, count, PR_REPLY_RECIPIENT_NAMES_A, Keep(names));
}

void MimeToMapiConverter::normalizeSubject(std::string &subject)
{
    for (;;) {
        const size_t colon = subject.find(": ");
        if (colon == std::string::npos || colon >= 4) {
            return;
        }
        for (size_t i = 0; i < colon; ++i) {
            if (!IsCharAlphaA(subject[i])) {
                return;
            }
        }
        subject.erase(0, colon + 2);
    }
}

void MimeToMapiConverter::SetMAPIConversation(mimepp::Headers &headers, SPropValue *props, ULONG &count)
{
    std::string topic;
    if (headers.hasField("Thread-Topic")) {
        topic = Trimmed(FieldText(headers, "Thread-Topic"));
    } else if (headers.hasField("subject")) {
        topic = Trimmed(FieldText(headers, "subject"));
        normalizeSubject(topic);
    }
    AppendText(props, count, kPrConversationTopicA, Keep(topic));

    Mapi::Memory::FreeBuffer(m_conversationIndex);
    m_conversationIndex = nullptr;
    m_conversationIndexLength = 0;
    if (headers.hasField("Thread-Index")) {
        const mimepp::String decoded = mimepp::Base64Decoder().decode(FieldText(headers, "Thread-Index").c_str());
        void *buffer = nullptr;
        if (!decoded.empty() &&
            SUCCEEDED(Mapi::Memory::AllocateBuffer(static_cast<ULONG>(decoded.length()), &buffer))) {
            std::memcpy(buffer, decoded.data(), decoded.length());
            m_conversationIndex = static_cast<BYTE *>(buffer);
            m_conversationIndexLength = static_cast<ULONG>(decoded.length());
        }
    }
    if (!m_conversationIndex) {
        LPBYTE index = nullptr;
        ULONG size = 0;
        if (SUCCEEDED(ScCreateConversationIndex(0, nullptr, &size, &index)) && index) {
            m_conversationIndex = index;
            m_conversationIndexLength = size;
        }
    }
    if (m_conversationIndex) {
        props[count].ulPropTag = kPrConversationIndex;
        props[count].Value.bin.cb = m_conversationIndexLength;
        props[count++].Value.bin.lpb = m_conversationIndex;
    }
}

}  // namespace Korvex::Mail

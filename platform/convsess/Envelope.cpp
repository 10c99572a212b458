#include "Envelope.h"

#include "ConvTags.h"
#include "KvxConverterSession.h"
#include "TextCodec.h"

#include "common/HResultError.h"
#include "mimepp/AddressList.h"
#include "mimepp/Base64Decoder.h"
#include "mimepp/DateTime.h"
#include "mimepp/Group.h"
#include "mimepp/Mailbox.h"
#include "mimepp/MailboxList.h"
#include "mimepp/Stamp.h"

#include <mapiutil.h>

#include <cwctype>
#include <memory>

namespace KvxConvSess {

namespace {

const mimepp::Field *FindField(const mimepp::Headers &headers, const char *name)
{
    return headers.findField(name);
}

std::wstring FieldText(const mimepp::Headers &headers, const char *name)
{
    const mimepp::Field *f = FindField(headers, name);
    return f ? TextCodec::Header(f->fieldBody().getString()) : std::wstring();
}

std::wstring Trim(const std::wstring &text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && std::iswspace(text[start])) {
        ++start;
    }
    while (end > start && std::iswspace(text[end - 1])) {
        --end;
    }
    return text.substr(start, end - start);
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t &c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

SmtpAddress AddressOf(const mimepp::Mailbox &mailbox)
{
    SmtpAddress a;
    mimepp::String address = mailbox.localPart();
    if (!mailbox.domain().empty()) {
        address += "@";
        address += mailbox.domain();
    }
    a.address = Trim(TextCodec::Guess(address.data(), address.length()));
    a.name = Trim(TextCodec::Header(mailbox.displayName()));
    if (a.name.size() >= 2 && a.name.front() == L'\'' && a.name.back() == L'\'') {
        a.name = a.name.substr(1, a.name.size() - 2);
    }
    if (a.name.empty()) {
        a.name = a.address;
    }
    return a;
}

void AddMailbox(const mimepp::Mailbox &mailbox, std::vector<SmtpAddress> &out)
{
    SmtpAddress a = AddressOf(mailbox);
    if (!a.address.empty()) {
        out.push_back(std::move(a));
    }
}

// Importance: 0 low, 1 normal, 2 high; -1 when neither Importance nor X-Priority says.
LONG ImportanceOf(const mimepp::Headers &headers)
{
    const std::wstring importance = Lower(Trim(FieldText(headers, "Importance")));
    if (importance == L"high") {
        return 2;
    }
    if (importance == L"low") {
        return 0;
    }
    if (importance == L"normal") {
        return 1;
    }
    const std::wstring priority = Trim(FieldText(headers, "X-Priority"));
    if (!priority.empty() && priority[0] >= L'1' && priority[0] <= L'5') {
        return priority[0] <= L'2' ? 2 : priority[0] == L'3' ? 1 : 0;
    }
    return -1;
}

LONG SensitivityOf(const mimepp::Headers &headers)
{
    const std::wstring sensitivity = Lower(Trim(FieldText(headers, "Sensitivity")));
    if (sensitivity == L"personal") {
        return 1;
    }
    if (sensitivity == L"private") {
        return 2;
    }
    if (sensitivity == L"company-confidential") {
        return 3;
    }
    return sensitivity.empty() ? -1 : 0;
}

const mimepp::DateTime *DateOf(const mimepp::Field *field)
{
    if (!field) {
        return nullptr;
    }
    const mimepp::DateTime *date = dynamic_cast<const mimepp::DateTime *>(&field->fieldBody());
    if (const auto *stamp = dynamic_cast<const mimepp::Stamp *>(&field->fieldBody())) {
        date = &stamp->date();
    }
    return date && date->isValid() ? date : nullptr;
}

}  // namespace

std::pair<std::wstring, std::wstring> Envelope::SplitSubject(const std::wstring &subject)
{
    const size_t colon = subject.find(L':');
    if (colon != std::wstring::npos && colon >= 1 && colon <= 3 && colon + 1 < subject.size() &&
        subject[colon + 1] == L' ') {
        bool letters = true;
        for (size_t i = 0; i < colon; ++i) {
            letters = letters && std::iswalpha(subject[i]);
        }
        if (letters) {
            return {subject.substr(0, colon + 2), subject.substr(colon + 2)};
        }
    }
    return {std::wstring(), subject};
}

std::vector<SmtpAddress> Envelope::Addresses(const mimepp::FieldBody &list)
{
    std::vector<SmtpAddress> out;
    if (const auto *addresses = dynamic_cast<const mimepp::AddressList *>(&list)) {
        for (size_t i = 0; i < addresses->numAddresses(); ++i) {
            const mimepp::Address &a = addresses->addressAt(i);
            if (a.isGroup()) {
                const mimepp::MailboxList &members = static_cast<const mimepp::Group &>(a).mailboxList();
                for (size_t k = 0; k < members.numMailboxes(); ++k) {
                    AddMailbox(members.mailboxAt(k), out);
                }
            } else {
                AddMailbox(static_cast<const mimepp::Mailbox &>(a), out);
            }
        }
    } else if (const auto *mailboxes = dynamic_cast<const mimepp::MailboxList *>(&list)) {
        for (size_t k = 0; k < mailboxes->numMailboxes(); ++k) {
            AddMailbox(mailboxes->mailboxAt(k), out);
        }
    } else if (const auto *mailbox = dynamic_cast<const mimepp::Mailbox *>(&list)) {
        AddMailbox(*mailbox, out);
    }
    return out;
}

FILETIME Envelope::FileTimeOf(long long unixTime)
{
    const unsigned long long ticks = static_cast<unsigned long long>(unixTime + 11644473600LL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

void Envelope::Sender(const SmtpAddress &address, ULONG nameTag, ULONG typeTag, ULONG addressTag, ULONG idTag,
                      ULONG keyTag, PropList &props) const
{
    props.Text(nameTag, address.name);
    props.Text(typeTag, L"SMTP");
    props.Text(addressTag, address.address);
    props.Binary(idTag, m_entries.OneOff(address));
    props.Binary(keyTag, AddressEntries::SearchKey(address.address));
}

void Envelope::Read(mimepp::Headers &headers, PropList &props) const
{
    if (const mimepp::Field *subject = FindField(headers, "Subject")) {
        const std::wstring text = TextCodec::Header(subject->fieldBody().getString());
        auto [prefix, normalized] = SplitSubject(text);
        props.Text(PR_SUBJECT_W, text);
        props.Text(PR_SUBJECT_PREFIX_W, prefix);
        props.Text(PR_NORMALIZED_SUBJECT_W, normalized);
        props.Text(PR_CONVERSATION_TOPIC_W, normalized);
    }
    if (const mimepp::Field *topic = FindField(headers, "Thread-Topic")) {
        props.Text(PR_CONVERSATION_TOPIC_W, Trim(TextCodec::Header(topic->fieldBody().getString())));
    }
    if (const mimepp::Field *index = FindField(headers, "Thread-Index")) {
        const mimepp::String bytes = mimepp::Base64Decoder().decode(index->fieldBody().getString());
        if (!bytes.empty()) {
            props.Binary(PR_CONVERSATION_INDEX, std::string(bytes.data(), bytes.length()));
        }
    }

    std::vector<SmtpAddress> from;
    if (const mimepp::Field *f = FindField(headers, "From")) {
        from = Addresses(f->fieldBody());
    }
    std::vector<SmtpAddress> sender;
    if (const mimepp::Field *f = FindField(headers, "Sender")) {
        sender = Addresses(f->fieldBody());
    }
    if (!from.empty()) {
        Sender(from[0], PR_SENT_REPRESENTING_NAME_W, PR_SENT_REPRESENTING_ADDRTYPE_W,
               PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, PR_SENT_REPRESENTING_ENTRYID, PR_SENT_REPRESENTING_SEARCH_KEY,
               props);
    }
    if (!sender.empty() || !from.empty()) {
        Sender(sender.empty() ? from[0] : sender[0], PR_SENDER_NAME_W, PR_SENDER_ADDRTYPE_W,
               PR_SENDER_EMAIL_ADDRESS_W, PR_SENDER_ENTRYID, PR_SENDER_SEARCH_KEY, props);
    }
    if (const mimepp::Field *f = FindField(headers, "Reply-To")) {
        std::vector<std::vector<BYTE>> ids;
        std::wstring names;
        for (const SmtpAddress &a : Addresses(f->fieldBody())) {
            ids.push_back(m_entries.OneOff(a));
            names += (names.empty() ? L"" : L"; ") + a.name;
        }
        if (!ids.empty()) {
            props.Binary(PR_REPLY_RECIPIENT_ENTRIES, AddressEntries::FlatEntryList(ids));
            props.Text(PR_REPLY_RECIPIENT_NAMES_W, names);
        }
    }

    const mimepp::DateTime *date = DateOf(FindField(headers, "Date"));
    if (date) {
        props.Time(PR_CLIENT_SUBMIT_TIME, FileTimeOf(date->asUnixTime()));
    }
    const mimepp::DateTime *received = DateOf(FindField(headers, "Received"));
    if (received || date) {
        props.Time(PR_MESSAGE_DELIVERY_TIME, FileTimeOf((received ? received : date)->asUnixTime()));
    }

    const struct {
        const char *name;
        ULONG tag;
    } ids[] = {{"Message-ID", kTagInternetMessageId},
               {"In-Reply-To", kTagInReplyToId},
               {"References", kTagInternetReferences}};
    for (const auto &id : ids) {
        if (FindField(headers, id.name)) {
            props.Text(id.tag, Trim(FieldText(headers, id.name)));
        }
    }
    const LONG importance = ImportanceOf(headers);
    if (importance >= 0) {
        props.Long(PR_IMPORTANCE, importance);
    }
    const LONG sensitivity = SensitivityOf(headers);
    if (sensitivity >= 0) {
        props.Long(PR_SENSITIVITY, sensitivity);
    }
    if (FindField(headers, "Disposition-Notification-To")) {
        props.Bool(PR_READ_RECEIPT_REQUESTED, true);
    }
    const mimepp::String &block = headers.getString();
    props.Text(PR_TRANSPORT_MESSAGE_HEADERS_W, TextCodec::Guess(block.data(), block.length()));
}

void Envelope::WriteRecipients(mimepp::Headers &headers, IMessage *message) const
{
    struct Kind {
        const char *field;
        ULONG type;
    };
    std::vector<Kind> kinds = {{"To", MAPI_TO}, {"Cc", MAPI_CC}};
    if (m_flags & CCSF_INCLUDE_BCC) {
        kinds.push_back({"Bcc", MAPI_BCC});
    }
    std::vector<std::pair<SmtpAddress, ULONG>> rows;
    for (const Kind &kind : kinds) {
        // Every field of the name: a header block may hold To twice.
        for (size_t i = 0; i < headers.numFields(); ++i) {
            const mimepp::Field &f = headers.fieldAt(i);
            if (mimepp::Strcasecmp(f.fieldName(), kind.field) == 0) {
                for (SmtpAddress &a : Addresses(f.fieldBody())) {
                    rows.emplace_back(std::move(a), kind.type);
                }
            }
        }
    }
    if (rows.empty()) {
        return;
    }
    constexpr ULONG kColumns = 7;
    LPADRLIST list = nullptr;
    KvxPlatform::HResultError::Check(MAPIAllocateBuffer(CbNewADRLIST(rows.size()), reinterpret_cast<void **>(&list)));
    list->cEntries = 0;
    struct ListHolder {
        LPADRLIST list;
        ~ListHolder() { FreePadrlist(list); }
    } holder{list};
    for (const auto &[address, type] : rows) {
        const std::vector<BYTE> id = m_entries.OneOff(address);
        const std::vector<BYTE> key = AddressEntries::SearchKey(address.address);
        const size_t textBytes = (address.name.size() + 1 + 5 + 2 * (address.address.size() + 1)) * sizeof(wchar_t);
        const size_t size = kColumns * sizeof(SPropValue) + textBytes + id.size() + key.size();
        LPSPropValue values = nullptr;
        KvxPlatform::HResultError::Check(MAPIAllocateBuffer(static_cast<ULONG>(size), reinterpret_cast<void **>(&values)));
        ADRENTRY &entry = list->aEntries[list->cEntries++];
        entry.ulReserved1 = 0;
        entry.cValues = kColumns;
        entry.rgPropVals = values;
        BYTE *data = reinterpret_cast<BYTE *>(values + kColumns);
        auto text = [&](ULONG tag, const std::wstring &value, SPropValue &v) {
            v.ulPropTag = tag;
            v.Value.lpszW = reinterpret_cast<wchar_t *>(data);
            memcpy(data, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
            data += (value.size() + 1) * sizeof(wchar_t);
        };
        auto binary = [&](ULONG tag, const std::vector<BYTE> &value, SPropValue &v) {
            v.ulPropTag = tag;
            v.Value.bin.cb = static_cast<ULONG>(value.size());
            v.Value.bin.lpb = data;
            memcpy(data, value.data(), value.size());
            data += value.size();
        };
        text(PR_DISPLAY_NAME_W, address.name, values[0]);
        text(PR_ADDRTYPE_W, L"SMTP", values[1]);
        text(PR_EMAIL_ADDRESS_W, address.address, values[2]);
        text(kTagSmtpAddress, address.address, values[3]);
        binary(PR_ENTRYID, id, values[4]);
        binary(PR_SEARCH_KEY, key, values[5]);
        values[6].ulPropTag = PR_RECIPIENT_TYPE;
        values[6].Value.l = static_cast<LONG>(type);
    }
    KvxPlatform::HResultError::Check(message->ModifyRecipients(MODRECIP_ADD, list));
}

}  // namespace KvxConvSess

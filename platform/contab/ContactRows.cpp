#include "ContactRows.h"

#include "AnrMatch.h"
#include "ContabText.h"
#include "profile/TextArg.h"

#include <mapitags.h>

namespace KvxContab {

namespace {

// The row's own properties: computed for every row, never read from the item.
constexpr ULONG kOwnIds[] = {PROP_ID(PR_ENTRYID),
                             PROP_ID(PR_INSTANCE_KEY),
                             PROP_ID(PR_RECORD_KEY),
                             PROP_ID(PR_DISPLAY_NAME_W),
                             PROP_ID(PR_TRANSMITABLE_DISPLAY_NAME_W),
                             PROP_ID(PR_NORMALIZED_SUBJECT_W),
                             PROP_ID(PR_EMAIL_ADDRESS_W),
                             PROP_ID(PR_ADDRTYPE_W),
                             PROP_ID(PR_OBJECT_TYPE),
                             PROP_ID(PR_DISPLAY_TYPE),
                             PROP_ID(PR_SEARCH_KEY),
                             PROP_ID(PR_ORIGINAL_ENTRYID),
                             PROP_ID(PR_ORIGINAL_DISPLAY_NAME_W),
                             PROP_ID(AnrMatch::kWordsTag)};

bool IsOwn(ULONG id)
{
    for (ULONG own : kOwnIds) {
        if (own == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

ContactRows::ContactRows(const ContactSchema &schema, const std::vector<ULONG> &columns, const Key &container)
    : m_columns(columns), m_container(container), m_writer(m_columns)
{
    m_entryId = Add(PR_ENTRYID);
    m_instanceKey = Add(PR_INSTANCE_KEY);
    m_class = Add(PR_MESSAGE_CLASS_W);
    m_displayName = Add(PR_DISPLAY_NAME_W);
    m_subject = Add(PR_SUBJECT_W);
    m_normalizedSubject = Add(PR_NORMALIZED_SUBJECT_W);
    for (int s = 0; s < ContactSchema::kSlots; ++s) {
        m_slots[s].display = Add(schema.slots[s].display);
        m_slots[s].type = Add(schema.slots[s].type);
        m_slots[s].address = Add(schema.slots[s].address);
        m_slots[s].original = Add(schema.slots[s].original);
    }
    for (ULONG column : m_columns) {
        const ULONG id = PROP_ID(column);
        m_wantsWords = m_wantsWords || id == PROP_ID(AnrMatch::kWordsTag);
        if (IsOwn(id)) {
            m_readAt.push_back(-1);
            continue;
        }
        // Ids from 0x8000 up are names of the store there; in an address book they are the
        // address book's own properties, which a contact does not have.
        m_readAt.push_back(id < 0x8000 ? Add(column) : -1);
    }
}

int ContactRows::Add(ULONG tag)
{
    if (tag == PR_NULL) {
        return -1;
    }
    for (size_t i = 0; i < m_itemColumns.size(); ++i) {
        if (m_itemColumns[i] == tag) {
            return static_cast<int>(i);
        }
    }
    m_itemColumns.push_back(tag);
    return static_cast<int>(m_itemColumns.size() - 1);
}

std::wstring ContactRows::TextAt(const SPropValue *values, ULONG count, int at) const
{
    if (at < 0 || static_cast<ULONG>(at) >= count) {
        return {};
    }
    return ContabText::Of(values[at]);
}

bool ContactRows::IsContactClass(const std::wstring &cls)
{
    return ContabText::StartsWithNoCase(cls, L"IPM.Contact") && (cls.size() == 11 || cls[11] == L'.');
}

bool ContactRows::IsListClass(const std::wstring &cls)
{
    return ContabText::StartsWithNoCase(cls, L"IPM.DistList") && (cls.size() == 12 || cls[12] == L'.');
}

std::vector<BYTE> ContactRows::SearchKey(const std::wstring &type, const std::wstring &address)
{
    const std::string key = KvxMapi::Profiles::NarrowText(ContabText::Upper(type + L":" + address));
    std::vector<BYTE> out(key.begin(), key.end());
    out.push_back(0);
    return out;
}

void ContactRows::Common(const SPropValue *values, ULONG count, const std::wstring &displayName,
                         const std::wstring &address, IdKind kind, ULONG slot)
{
    const SPropValue &entryId = values[m_entryId];
    const std::vector<BYTE> id = ContabIds::Item(kind, kind == IdKind::MailUser ? slot : 0, entryId.Value.bin.lpb,
                                                 entryId.Value.bin.cb, m_container);
    std::vector<BYTE> instance;
    if (PROP_TYPE(values[m_instanceKey].ulPropTag) == PT_BINARY) {
        const SBinary &k = values[m_instanceKey].Value.bin;
        instance.assign(k.lpb, k.lpb + k.cb);
    } else {
        instance.assign(entryId.Value.bin.lpb, entryId.Value.bin.lpb + entryId.Value.bin.cb);
    }
    instance.push_back(static_cast<BYTE>(kind == IdKind::MailUser ? slot : ContactSchema::kSlots));
    std::wstring subject = TextAt(values, count, m_normalizedSubject);
    if (subject.empty()) {
        subject = TextAt(values, count, m_subject);
    }
    PropList &own = m_writer.Own();
    own.Bytes(PROP_ID(PR_ENTRYID), id)
        .Bytes(PROP_ID(PR_RECORD_KEY), id)
        .Bytes(PROP_ID(PR_INSTANCE_KEY), instance)
        .Bytes(PROP_ID(PR_ORIGINAL_ENTRYID), entryId.Value.bin.lpb, entryId.Value.bin.cb)
        .Text(PROP_ID(PR_DISPLAY_NAME_W), displayName)
        .Text(PROP_ID(PR_TRANSMITABLE_DISPLAY_NAME_W), displayName)
        .Text(PROP_ID(PR_NORMALIZED_SUBJECT_W), subject);
    if (m_wantsWords) {
        own.Texts(PROP_ID(AnrMatch::kWordsTag), AnrMatch::Words(displayName, address));
    }
    for (size_t i = 0; i < m_readAt.size(); ++i) {
        if (m_readAt[i] >= 0 && static_cast<ULONG>(m_readAt[i]) < count) {
            m_writer.Read(i, &values[m_readAt[i]]);
        }
    }
}

void ContactRows::Append(const SPropValue *values, ULONG count, std::vector<LPSPropValue> &out, ULONG onlySlot)
{
    if (count < m_itemColumns.size() || PROP_TYPE(values[m_entryId].ulPropTag) != PT_BINARY ||
        values[m_entryId].Value.bin.cb == 0) {
        return;
    }
    const std::wstring cls = TextAt(values, count, m_class);
    std::wstring name = TextAt(values, count, m_displayName);
    if (name.empty()) {
        name = TextAt(values, count, m_subject);
    }
    if (IsListClass(cls)) {
        m_writer.Clear();
        Common(values, count, name, {}, IdKind::DistList, 0);
        const SBinary &item = values[m_entryId].Value.bin;
        m_writer.Own()
            .Text(PROP_ID(PR_ADDRTYPE_W), L"MAPIPDL")
            .Long(PROP_ID(PR_OBJECT_TYPE), MAPI_DISTLIST)
            .Long(PROP_ID(PR_DISPLAY_TYPE), DT_DISTLIST)
            .Bytes(PROP_ID(PR_SEARCH_KEY), ContabIds::Item(IdKind::DistList, 0, item.lpb, item.cb, Key{}));
        out.push_back(m_writer.Write());
        return;
    }
    if (!IsContactClass(cls)) {
        return;
    }
    for (ULONG s = 0; s < ContactSchema::kSlots; ++s) {
        const std::wstring address = TextAt(values, count, m_slots[s].address);
        if (address.empty() || (onlySlot != kEverySlot && onlySlot != ContabIds::kFirstPresentSlot && onlySlot != s)) {
            continue;
        }
        std::wstring display = TextAt(values, count, m_slots[s].display);
        if (display.empty()) {
            display = name;
        }
        std::wstring type = TextAt(values, count, m_slots[s].type);
        if (type.empty()) {
            type = L"SMTP";
        }
        std::wstring original = TextAt(values, count, m_slots[s].original);
        m_writer.Clear();
        Common(values, count, display, address, IdKind::MailUser, s);
        m_writer.Own()
            .Text(PROP_ID(PR_EMAIL_ADDRESS_W), address)
            .Text(PROP_ID(PR_ORIGINAL_DISPLAY_NAME_W), original.empty() ? address : original)
            .Long(PROP_ID(PR_OBJECT_TYPE), MAPI_MAILUSER)
            .Long(PROP_ID(PR_DISPLAY_TYPE), DT_MAILUSER)
            .Bytes(PROP_ID(PR_SEARCH_KEY), SearchKey(type, address))
            .Text(PROP_ID(PR_ADDRTYPE_W), type);
        out.push_back(m_writer.Write());
        if (onlySlot != kEverySlot) {
            return;
        }
    }
}

}  // namespace KvxContab

#include "Mapi/Message.h"

#include <mapiutil.h>

#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Settings/RegUtil.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\Message.cpp";
const wchar_t kConstructor[] = L"Korvex::Mapi::Message::Message";

using Util::ScopedBuffer;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

constexpr LONG kIconReplied = 261;
constexpr LONG kIconForwarded = 262;
constexpr LONG kIconNoteBase = 768;

// The colour of new notes (the catalogue default when it is not set).
LONG NoteDefaultColor()
{
    Util::RegUtil reg(L"NoteDefColor", KEY_READ, 1);
    DWORD value = 0;
    if (reg.Status() == 0) {
        DWORD size = sizeof(value);
        reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);
    }
    return static_cast<LONG>(value);
}

}  // namespace

Message::Message(IMessage *message, IMsgStore *store) : KorvexMailItem(message, store)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnCtorDtor, kConstructor, L"");
}

Message::Message(SBinary *entryId, IMsgStore *store) : KorvexMailItem(entryId, store)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnCtorDtor, kConstructor, L"");
}

Message::Message(const Message &other) : KorvexMailItem(other.m_pInner, other.m_pStore)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnCtorDtor, kConstructor, L"");
    if (!m_pNamedProps) {
        m_pNamedProps = other.m_pNamedProps;
    }
}

long Message::ConvId()
{
    const wchar_t *function = L"Korvex::Mapi::Message::ConvId";
    if (!CheckInner(function)) {
        return -1;
    }
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadProp(Tag(NamedProps::PR_KORVEX_CONV_ID, PT_LONG), value);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetProps() failed, hr: %x", static_cast<unsigned>(hr));
        return -1;
    }
    if (!value) {
        KVX_RPC_ERROR(function)(L"could not retrieve the conversation id");
        return -1;
    }
    return value->Value.l;
}

void Message::ConvId(long id)
{
    const wchar_t *function = L"Korvex::Mapi::Message::ConvId";
    if (!CheckInner(function)) {
        return;
    }
    SPropValue value{};
    value.Value.l = id;
    HRESULT hr = WriteProp(Tag(NamedProps::PR_KORVEX_CONV_ID, PT_LONG), value);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SetProps() failed, hr: %x", static_cast<unsigned>(hr));
        return;
    }
    if (FAILED(hr = Save())) {
        KVX_RPC_ERROR(function)(L"SaveChanges() failed, hr: %x", static_cast<unsigned>(hr));
    }
}

void Message::Update(std::vector<long> &tagIds, std::vector<std::wstring> &tagNames, long convId,
                     Mail::MessageFlags &flags, FILETIME &lastModified, wchar_t *subject)
{
    const wchar_t *function = L"Korvex::Mapi::Message::Update";
    if (!CheckInner(function)) {
        return;
    }
    auto *message = static_cast<IMessage *>(m_pInner);
    SPropValue values[11] = {};
    ULONG count = 0;

    // 1. Tags: the names, else the ids; neither removes the keywords.
    SPropValue keywords{};
    ScopedBuffer<void> keywordsData;
    if (!tagNames.empty()) {
        keywordsData.Attach(MapTagNamesToKeywordsProp(keywords, tagNames, m_pStore));
    } else if (!tagIds.empty()) {
        keywordsData.Attach(MapTagIdsToKeywordsProp(keywords, tagIds, m_pStore));
    } else {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"All tags been removed from KorvexItem -> remove from MAPI item too");
        SizedSPropTagArray(1, remove) = {1, {Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE)}};
        m_pInner->DeleteProps(reinterpret_cast<LPSPropTagArray>(&remove), nullptr);
    }
    if (keywordsData) {
        values[count++] = keywords;
    }
    // 2. Conversation.
    if (convId != -1) {
        values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_CONV_ID, PT_LONG);
        values[count++].Value.l = convId;
    }
    // 3. Read state, with no receipt left pending.
    message->SetReadFlag(CLEAR_RN_PENDING | CLEAR_NRN_PENDING);
    message->SetReadFlag(flags.Unread() ? CLEAR_READ_FLAG : 0);
    // 4. Follow-up flag.
    if (flags.Flagged()) {
        values[count].ulPropTag = kPrFlagStatus;
        values[count++].Value.l = 2;
        values[count].ulPropTag = kPrFlagIcon;
        values[count++].Value.l = 6;
    } else {
        SizedSPropTagArray(2, remove) = {2, {kPrFlagStatus, kPrFlagIcon}};
        m_pInner->DeleteProps(reinterpret_cast<LPSPropTagArray>(&remove), nullptr);
        SPropValue todo{};
        todo.ulPropTag = kPrTodoItemFlags;
        HrSetOneProp(m_pInner, &todo);
    }
    // 5. Icon: a note without tags takes the default note colour.
    const bool hasTags = !tagNames.empty() || !tagIds.empty();
    if (!flags.IsNote() || hasTags) {
        if (flags.Replied() || flags.Forwarded()) {
            values[count].ulPropTag = kPrIconIndex;
            values[count++].Value.l = flags.Replied() ? kIconReplied : kIconForwarded;
        }
    } else {
        const LONG color = NoteDefaultColor();
        values[count].ulPropTag = Tag(NamedProps::PidLidNoteColor, PT_LONG);
        values[count++].Value.l = color;
        values[count].ulPropTag = kPrIconIndex;
        values[count++].Value.l = kIconNoteBase + color;
    }
    // 6. Modification time and subject.
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME);
    values[count++].Value.ft = lastModified;
    if (subject) {
        values[count].ulPropTag = PR_SUBJECT_W;
        values[count++].Value.lpszW = subject;
    }
    // 7. One write, one save.
    m_pInner->SetProps(count, values, nullptr);
    Save();
}

}  // namespace Korvex::Mapi

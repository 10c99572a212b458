#include "Convert/MessageFlags.h"

namespace Korvex::Mail {

namespace {

// Bit i belongs to letter i of the table.
enum FlagBit {
    BitFromMe = 0,
    BitAttach,
    BitReplied,
    BitForwarded,
    BitUnread,
    BitFlagged,
    BitDraft,
    BitIMAPDeleted,
    BitNotified,
    BitIsNote,
    BitIsPost,
    BitCount
};

}  // namespace

const char MessageFlags::m_pcszFlag[] = "sarwufdxnt^";
const wchar_t MessageFlags::m_pcszwFlag[] = L"sarwufdxnt^";

static_assert(sizeof(MessageFlags::m_pcszFlag) == BitCount + 1, "one letter per flag");

MessageFlags::MessageFlags() : m_nFlags(0) {}

template <class Char>
void MessageFlags::Parse(const Char *text, const Char *letters)
{
    if (!text) {
        return;
    }
    m_nFlags = 0;
    for (; *text; ++text) {
        for (int bit = 0; bit < BitCount; ++bit) {
            if (*text == letters[bit]) {
                m_nFlags |= 1 << bit;
                break;
            }
        }
    }
}

void MessageFlags::FromString(const char *text) { Parse(text, m_pcszFlag); }
void MessageFlags::FromString(const wchar_t *text) { Parse(text, m_pcszwFlag); }

const wchar_t *MessageFlags::AsString()
{
    int length = 0;
    for (int bit = 0; bit < BitCount; ++bit) {
        if (m_nFlags & (1 << bit)) {
            m_szBuffer[length++] = m_pcszwFlag[bit];
        }
    }
    m_szBuffer[length] = L'\0';
    return m_szBuffer;
}

int MessageFlags::Get(int bit) const { return m_nFlags & (1 << bit); }

void MessageFlags::Set(int bit, int set)
{
    if (set) {
        m_nFlags |= 1 << bit;
    } else {
        m_nFlags &= ~(1 << bit);
    }
}

int MessageFlags::FromMe() const { return Get(BitFromMe); }
int MessageFlags::Attach() const { return Get(BitAttach); }
int MessageFlags::Replied() const { return Get(BitReplied); }
int MessageFlags::Forwarded() const { return Get(BitForwarded); }
int MessageFlags::Unread() const { return Get(BitUnread); }
int MessageFlags::Flagged() const { return Get(BitFlagged); }
int MessageFlags::Draft() const { return Get(BitDraft); }
int MessageFlags::IMAPDeleted() const { return Get(BitIMAPDeleted); }
int MessageFlags::Notified() const { return Get(BitNotified); }
int MessageFlags::IsNote() const { return Get(BitIsNote); }
int MessageFlags::IsPost() const { return Get(BitIsPost); }

void MessageFlags::FromMe(int set) { Set(BitFromMe, set); }
void MessageFlags::Attach(int set) { Set(BitAttach, set); }
void MessageFlags::Replied(int set) { Set(BitReplied, set); }
void MessageFlags::Forwarded(int set) { Set(BitForwarded, set); }
void MessageFlags::Unread(int set) { Set(BitUnread, set); }
void MessageFlags::Flagged(int set) { Set(BitFlagged, set); }
void MessageFlags::Draft(int set) { Set(BitDraft, set); }
void MessageFlags::IMAPDeleted(int set) { Set(BitIMAPDeleted, set); }
void MessageFlags::Notified(int set) { Set(BitNotified, set); }
void MessageFlags::IsNote(int set) { Set(BitIsNote, set); }
void MessageFlags::IsPost(int set) { Set(BitIsPost, set); }

}  // namespace Korvex::Mail

// Header blocks: splitting into fields, typed access and rebuilding.
#include "mimepp/Headers.h"

#include "Lexer.h"
#include "mimepp/AddressList.h"
#include "mimepp/DateTime.h"
#include "mimepp/DispositionType.h"
#include "mimepp/Mailbox.h"
#include "mimepp/MailboxList.h"
#include "mimepp/MediaType.h"
#include "mimepp/MsgId.h"
#include "mimepp/Stamp.h"
#include "mimepp/Text.h"
#include "mimepp/TransferEncodingType.h"

namespace mimepp {

// Splits a header block into owned fields on parse and joins the field texts again on assemble.
// The typed accessors go through typedBody, which looks a field up by name and, when the block has
// none, creates one on a separate pending list. A pending field has this block as its parent, so a
// change in it arrives at setModified, which moves it into the block. Reading an absent field
// therefore adds nothing to the text. Parsing empties both lists, so references to fields or
// bodies obtained earlier end there.
Headers::Headers() = default;

// Clones the fields of the block only; pending ones are not taken over. Each clone needs this
// block as its parent, or its changes would be reported to nobody. The base copy constructor
// starts a component at offset 0, so each position is set again from the source field.
Headers::Headers(const Headers &other) : MessageComponent(other)
{
    m_fields.reserve(other.m_fields.size());
    for (const auto &f : other.m_fields) {
        m_fields.push_back(f->clone());
        m_fields.back()->setParent(this);
        placeChild(*m_fields.back(), f->offset());
    }
}

Headers::~Headers() = default;

// Field texts adjoin and cover the whole block, line breaks included. For "A: 1\r\n b\r\nC: 2" the
// first field is the 10 bytes at offset 0, fold included, and the second starts at offset 10.
void Headers::parse()
{
    m_fields.clear();
    m_pending.clear();
    const String &s = m_string;
    const size_t n = s.length();
    size_t pos = 0;
    while (pos < n) {
        // A field is its first line and the continuation lines that start with a space or tab.
        size_t next = Lexer::LineEnd(s, pos);
        while (next < n && Lexer::IsWsp(s[next])) {
            next = Lexer::LineEnd(s, next);
        }
        auto field = std::make_unique<Field>();
        field->setParent(this);
        // Loading sets text and offset without a change mark; setString would mark this block as
        // modified through the parent.
        loadChild(*field, s.substr(pos, next - pos), pos);
        field->parse();
        m_fields.push_back(std::move(field));
        pos = next;
    }
    markParsed();
}

// An unmodified block keeps its text byte for byte. Otherwise the first pass brings each field up
// to date and sums the lengths, and the second joins the texts and records the new offsets.
void Headers::assemble()
{
    if (!m_isModified) {
        return;
    }
    size_t total = 0;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i]->assemble();
        // A field with another one after it must end in a line break, or the two would run
        // together on one line. The last field stays as it is; terminateLastField handles that
        // one.
        if (i + 1 < m_fields.size()) {
            m_fields[i]->ensureLineBreak();
        }
        total += m_fields[i]->getString().length();
    }
    String text;
    text.reserve(total);
    for (auto &f : m_fields) {
        placeChild(*f, text.length());
        text.append(f->getString());
    }
    m_string = text;
    markParsed();
}

// Rebuilds the text from the field texts as they stand: it assembles nothing and leaves the change
// mark alone.
void Headers::terminateLastField()
{
    if (m_fields.empty()) {
        return;
    }
    m_fields.back()->ensureLineBreak();
    String text;
    text.reserve(m_string.length() + 2);
    for (auto &f : m_fields) {
        placeChild(*f, text.length());
        text.append(f->getString());
    }
    m_string = text;
}

void Headers::setModified()
{
    MessageComponent::setModified();
    for (size_t i = 0; i < m_pending.size();) {
        // The base class sets a component's mark before it tells the parent, so a pending field
        // that was just changed is already recognizable here. Moving the pointer leaves the field
        // at its address, and references handed out by the accessors stay valid.
        if (m_pending[i]->isModified()) {
            m_fields.push_back(std::move(m_pending[i]));
            m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            // Advances only when nothing was erased, since erasing shifts the next entry to this
            // index.
            ++i;
        }
    }
}

// Gives the first match in block order, ignoring case, or null. Pending fields are not searched,
// so an absent field stays absent for callers.
Field *Headers::findField(const String &name)
{
    for (auto &f : m_fields) {
        if (Strcasecmp(f->fieldName(), name) == 0) {
            return f.get();
        }
    }
    return nullptr;
}

const Field *Headers::findField(const String &name) const
{
    return const_cast<Headers *>(this)->findField(name);
}

// Searches the block, then the pending list, so repeated calls for an absent name return the same
// field instead of creating another.
Field &Headers::fieldOrPending(const String &name)
{
    if (Field *f = findField(name)) {
        return *f;
    }
    for (auto &f : m_pending) {
        if (Strcasecmp(f->fieldName(), name) == 0) {
            return *f;
        }
    }
    auto field = std::make_unique<Field>(name);
    // Not yet part of the block: it joins when something marks it changed.
    clearModified(*field);
    field->setParent(this);
    m_pending.push_back(std::move(field));
    return *m_pending.back();
}

FieldBody &Headers::fieldBody(const String &name)
{
    return fieldOrPending(name).fieldBody();
}

// Takes ownership and appends at the end, even when a field of that name exists. Null is ignored.
void Headers::addField(std::unique_ptr<Field> field)
{
    if (!field) {
        return;
    }
    field->setParent(this);
    m_fields.push_back(std::move(field));
    setModified();
}

// Hands ownership to the caller and clears the parent, so later changes to the field no longer
// reach this block. An index out of range gives null and marks nothing.
std::unique_ptr<Field> Headers::removeFieldAt(size_t index)
{
    if (index >= m_fields.size()) {
        return nullptr;
    }
    std::unique_ptr<Field> field = std::move(m_fields[index]);
    m_fields.erase(m_fields.begin() + static_cast<std::ptrdiff_t>(index));
    field->setParent(nullptr);
    setModified();
    return field;
}

// The offset counts from the outermost component: a field of 10 bytes at offset 0 in a block
// placed at 100 ends at 110. That is the position just past its last byte.
size_t Headers::fieldEndOffset(size_t index) const
{
    if (index >= m_fields.size()) {
        return String::npos;
    }
    const Field &f = *m_fields[index];
    return f.absoluteOffset() + f.getString().length();
}

size_t Headers::fieldEndOffset(const String &name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (Strcasecmp(m_fields[i]->fieldName(), name) == 0) {
            return fieldEndOffset(i);
        }
    }
    return String::npos;
}

template <typename T>
T &Headers::typedBody(const char *name)
{
    Field &field = fieldOrPending(name);
    if (T *body = dynamic_cast<T *>(&field.fieldBody())) {
        return *body;
    }
    // A body of another class was put in by hand: give the field a typed body of that text.
    auto typed = std::make_unique<T>();
    typed->setString(field.fieldBody().getString());
    typed->parse();
    // Taken first, because the next line gives up ownership of the pointer.
    T &ref = *typed;
    field.setFieldBody(std::move(typed));
    return ref;
}

MediaType &Headers::contentType() { return typedBody<MediaType>("Content-Type"); }
TransferEncodingType &Headers::contentTransferEncoding()
{
    return typedBody<TransferEncodingType>("Content-Transfer-Encoding");
}
DispositionType &Headers::contentDisposition() { return typedBody<DispositionType>("Content-Disposition"); }
MsgId &Headers::contentId() { return typedBody<MsgId>("Content-ID"); }
MsgId &Headers::messageId() { return typedBody<MsgId>("Message-ID"); }
Text &Headers::subject() { return typedBody<Text>("Subject"); }
DateTime &Headers::date() { return typedBody<DateTime>("Date"); }
// With several such fields in the block, this is the first one from the top.
Stamp &Headers::received() { return typedBody<Stamp>("Received"); }
MailboxList &Headers::from() { return typedBody<MailboxList>("From"); }
Mailbox &Headers::sender() { return typedBody<Mailbox>("Sender"); }
AddressList &Headers::to() { return typedBody<AddressList>("To"); }
AddressList &Headers::cc() { return typedBody<AddressList>("Cc"); }
AddressList &Headers::bcc() { return typedBody<AddressList>("Bcc"); }
AddressList &Headers::replyTo() { return typedBody<AddressList>("Reply-To"); }

}  // namespace mimepp

// The header block of an entity: its fields in order, and typed access to the common ones.
#pragma once

#include <memory>
#include <vector>

#include "mimepp/Field.h"
#include "mimepp/MessageComponent.h"

namespace mimepp {

class AddressList;
class DateTime;
class DispositionType;
class FieldBody;
class Mailbox;
class MailboxList;
class MediaType;
class MsgId;
class Stamp;
class Text;
class TransferEncodingType;

// Field names compare without regard to case. The typed accessors (and fieldBody) give the body
// of the first field of that name; when there is none, they give the body of a new field that
// joins the header block (at its end) only once something is set on it, so reading an absent
// field changes nothing.
class MIMEPP_API Headers : public MessageComponent {
public:
    Headers();
    Headers(const Headers &other);
    ~Headers() override;

    void parse() override;
    void assemble() override;
    void setModified() override;

    size_t numFields() const { return m_fields.size(); }
    // index < numFields()
    Field &fieldAt(size_t index) { return *m_fields[index]; }
    const Field &fieldAt(size_t index) const { return *m_fields[index]; }
    Field *findField(const String &name);
    const Field *findField(const String &name) const;
    bool hasField(const String &name) const { return findField(name) != nullptr; }
    FieldBody &fieldBody(const String &name);
    void addField(std::unique_ptr<Field> field);
    // The removed field, or null when the index is out of range.
    std::unique_ptr<Field> removeFieldAt(size_t index);

    // Byte position in the outermost message's text just past the field (after its line break),
    // as of the last parse or assemble; npos when out of range or absent.
    size_t fieldEndOffset(size_t index) const;
    size_t fieldEndOffset(const String &name) const;

    MediaType &contentType();
    TransferEncodingType &contentTransferEncoding();
    DispositionType &contentDisposition();
    MsgId &contentId();
    MsgId &messageId();
    Text &subject();
    DateTime &date();
    Stamp &received();
    MailboxList &from();
    Mailbox &sender();
    AddressList &to();
    AddressList &cc();
    AddressList &bcc();
    AddressList &replyTo();

private:
    friend class Entity;
    // Gives the last field a line break when it has none (a body is to follow).
    void terminateLastField();
    template <typename T>
    T &typedBody(const char *name);
    Field &fieldOrPending(const String &name);

    std::vector<std::unique_ptr<Field>> m_fields;
    std::vector<std::unique_ptr<Field>> m_pending;  // created by accessors, not yet set
};

}  // namespace mimepp

// Reading messages from the store and saving them: every save of a message writes the message, its
// recipients, its changed attachments and their embedded messages in one transaction, and refuses
// (MAPI_E_OBJECT_CHANGED) when another open copy saved the message since it was read.
#pragma once

#include "ChangeSet.h"
#include "MessageState.h"
#include "Store.h"

namespace KvxPst {

class MessageIO {
public:
    // changes (may be null) hears of every message a save creates or changes.
    explicit MessageIO(Store &store, ChangeSet *changes = nullptr) : m_store(store), m_changes(changes) {}

    // A stored message (or embedded message) by object id; MAPI_E_NOT_FOUND when there is none.
    std::shared_ptr<MessageState> Load(int64_t oid);
    // A message not yet in the file.
    std::shared_ptr<MessageState> New(int64_t parent, ULONG kind);

    void EnsureRecipients(MessageState &m);
    void EnsureAttachments(MessageState &m);
    // The attachment's properties (a new loaded copy replaces the map entry).
    std::shared_ptr<AttachState> Attachment(MessageState &m, ULONG num);
    // The attachment's embedded message, when it has one.
    std::shared_ptr<MessageState> Embedded(AttachState &a);
    // A lazy value read whole.
    Cell Whole(int64_t oid, ULONG id, const Cell &cell);
    // Every lazy value of a message tree read into memory (before it is copied elsewhere).
    void Materialize(MessageState &m);
    void Materialize(AttachState &a);

    // The values the store keeps up to date itself (flags, size, display lists, times).
    void Derive(MessageState &m);
    static ULONG Size(const MessageState &m);
    static std::wstring DisplayList(const MessageState &m, ULONG recipientType);

    // One transaction. force: save over a newer copy (FORCE_SAVE).
    void Save(MessageState &m, bool force);
    // A copied message tree, already under its new ids and materialized, written as it is (nothing
    // derived again) into the caller's transaction.
    void Insert(MessageState &m);

private:
    void WriteMessage(MessageState &m, bool rewrite);
    void WriteAttachment(AttachState &a, int64_t message);
    void WriteBag(int64_t oid, int64_t parent, const PropBag &bag, bool rewrite);
    static void MarkSaved(MessageState &m);

    Store &m_store;
    ChangeSet *m_changes;
};

}  // namespace KvxPst

// A message of the store, or a message embedded in an attachment. Changes stay in the object until
// SaveChanges, which writes the whole message (recipients, attachments, embedded messages) in one
// transaction; an embedded message's save puts it back into its attachment instead.
#pragma once

#include "PropObject.h"

#include "store/MessageState.h"

#include <functional>

namespace KvxPst {

class CMessage final : public PropObject<CMessage, IMessage> {
public:
    // How an embedded message's SaveChanges hands its state to the attachment.
    using CommitFn = std::function<void(std::shared_ptr<MessageState>)>;

    static bool Answers(REFIID riid) { return riid == IID_IMessage || riid == IID_IMAPIProp; }

    // owner (may be null) is kept alive while the message lives.
    CMessage(SessionPtr session, std::shared_ptr<MessageState> state, bool writable, CommitFn commit, IUnknown *owner);

    // IMAPIProp
    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    // IMessage
    STDMETHODIMP GetAttachmentTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH *lppAttach) override;
    STDMETHODIMP CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulAttachmentNum, LPATTACH *lppAttach) override;
    STDMETHODIMP DeleteAttach(ULONG ulAttachmentNum, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP GetRecipientTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) override;
    STDMETHODIMP SubmitMessage(ULONG ulFlags) override;
    STDMETHODIMP SetReadFlag(ULONG ulFlags) override;

    // An attachment saved by its object.
    void PutAttachment(std::shared_ptr<AttachState> attachment);

protected:
    PropBag &Bag() override { return m_state->props; }
    bool IsComputed(ULONG id) const override;
    std::optional<Cell> Compute(ULONG id) override;
    const std::vector<ULONG> &ComputedIds() const override;
    bool CanWrite() const override { return m_writable; }
    Cell Whole(ULONG id, const Cell &cell) override;
    HRESULT CopyParts(IMAPIProp *dest, const PropCopy::Parts &parts, ULONG flags) override;

private:
    ~CMessage() override;
    bool Embedded() const { return m_state->kind == kNodeEmbedded; }
    // Derives the bodies the caller did not write from the one it did (before a save).
    void SyncBodies();

    std::shared_ptr<MessageState> m_state;
    bool m_writable;
    CommitFn m_commit;
    IUnknown *m_owner;
};

}  // namespace KvxPst

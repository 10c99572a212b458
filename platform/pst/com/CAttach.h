// An attachment of a message. It works on its own copy of the attachment and puts it into the
// message when saved (the message's save then writes it); PR_ATTACH_DATA_OBJ opens its embedded
// message.
#pragma once

#include "PropObject.h"

#include "store/MessageState.h"

namespace KvxPst {

class CMessage;

class CAttach final : public PropObject<CAttach, IAttach> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IAttachment || riid == IID_IMAPIProp; }

    CAttach(SessionPtr session, CMessage *message, std::shared_ptr<AttachState> working, bool writable);

    STDMETHODIMP SaveChanges(ULONG ulFlags) override;

protected:
    PropBag &Bag() override { return m_working->props; }
    bool IsComputed(ULONG id) const override;
    std::optional<Cell> Compute(ULONG id) override;
    const std::vector<ULONG> &ComputedIds() const override;
    bool CanWrite() const override { return m_writable; }
    Cell Whole(ULONG id, const Cell &cell) override;
    HRESULT OpenObjectProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                               LPUNKNOWN *lppUnk) override;
    HRESULT CopyParts(IMAPIProp *dest, const PropCopy::Parts &parts, ULONG flags) override;

private:
    ~CAttach() override;

    CMessage *m_message;  // referenced
    std::shared_ptr<AttachState> m_working;
    bool m_writable;
};

}  // namespace KvxPst

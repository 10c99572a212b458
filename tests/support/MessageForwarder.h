// A message whose every method goes to another message unless the derived class overrides it: the
// property methods as PropForwarder passes them, and the message's own.
//   class Refusing final : public Korvex::Test::MessageForwarder<Refusing> {
//       STDMETHODIMP SubmitMessage(ULONG) override { return MAPI_E_NO_ACCESS; }
//   };
#pragma once

#include "common/PropForwarder.h"

#include <mapidefs.h>

namespace Korvex::Test {

template <typename Derived>
class MessageForwarder : public KvxPlatform::PropForwarder<Derived, IMessage> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp || riid == IID_IMessage; }

    STDMETHODIMP GetAttachmentTable(ULONG f, LPMAPITABLE *t) override { return m_message->GetAttachmentTable(f, t); }
    STDMETHODIMP OpenAttach(ULONG n, LPCIID i, ULONG f, LPATTACH *a) override { return m_message->OpenAttach(n, i, f, a); }
    STDMETHODIMP CreateAttach(LPCIID i, ULONG f, ULONG *n, LPATTACH *a) override
    {
        return m_message->CreateAttach(i, f, n, a);
    }
    STDMETHODIMP DeleteAttach(ULONG n, ULONG u, LPMAPIPROGRESS p, ULONG f) override
    {
        return m_message->DeleteAttach(n, u, p, f);
    }
    STDMETHODIMP GetRecipientTable(ULONG f, LPMAPITABLE *t) override { return m_message->GetRecipientTable(f, t); }
    STDMETHODIMP ModifyRecipients(ULONG f, LPADRLIST l) override { return m_message->ModifyRecipients(f, l); }
    STDMETHODIMP SubmitMessage(ULONG f) override { return m_message->SubmitMessage(f); }
    STDMETHODIMP SetReadFlag(ULONG f) override { return m_message->SetReadFlag(f); }

protected:
    // Takes over the reference to inner.
    explicit MessageForwarder(IMessage *inner) : KvxPlatform::PropForwarder<Derived, IMessage>(inner), m_message(inner) {}
    IMessage *Message() const { return m_message; }

private:
    IMessage *m_message;  // the reference is held by the property forwarder
};

}  // namespace Korvex::Test

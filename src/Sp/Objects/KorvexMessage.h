// The message of a Korvex store: the forwarding message wrapper whose property reads go through
// the column mapper. It answers IID_IKorvexMessageSelf with the object itself, so the store can
// recognise its own messages without looking at the type of a foreign pointer.
//   auto *message = new KorvexMessage(innerMessage, store);    // takes over the inner reference
//   hr = message->Initialize();
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Provider/IMessageWrapperImpl.h"

namespace Korvex::Store {

class KorvexMsgStore;

// {5C2D7A10-8E4B-4F0A-9B61-3E7A2C90D411}: answered only by KorvexMessage, with the object itself.
inline constexpr IID IID_IKorvexMessageSelf = {
    0x5c2d7a10, 0x8e4b, 0x4f0a, {0x9b, 0x61, 0x3e, 0x7a, 0x2c, 0x90, 0xd4, 0x11}};

class KorvexMessage : public Wrappers::IMessageWrapperImpl {
public:
    KorvexMessage(IMessage *inner, KorvexMsgStore *store);
    ~KorvexMessage() override;

    // The system's message behind object with one reference, or null for any other object.
    static KorvexMessage *FromObject(IUnknown *object);

    virtual HRESULT Initialize();

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    // Outside the BES edition a set force-save flag saves the message a second time with FORCE_SAVE.
    STDMETHODIMP SaveChanges(ULONG ulFlags) override;

    IMessage *InnerMessage() const { return Inner(); }
    KorvexMsgStore *Store() const { return m_pStore; }

protected:
    KorvexMsgStore *m_pStore;
};

// The message of a delegate store: what the store owner's rights on its folder allow.
class KorvexDelegateMessage : public KorvexMessage {
public:
    KorvexDelegateMessage(IMessage *inner, KorvexMsgStore *store);
    ~KorvexDelegateMessage() override = default;

    bool MayWrite() const { return m_bMayWrite; }
    bool MayInsert() const { return m_bMayInsert; }
    bool MayAdminister() const { return m_bMayAdminister; }
    bool NoPrivateRights() const { return m_bNoPrivateRights; }

private:
    bool m_bState = false;
    bool m_bNoPrivateRights = false;
    bool m_bMayWrite = true;
    bool m_bMayInsert = true;
    bool m_bMayAdminister = true;
};

}  // namespace Korvex::Store

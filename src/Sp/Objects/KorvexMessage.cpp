#include "Objects/KorvexMessage.h"

#include <mapicode.h>

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/Message.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/LoggedRelease.h"
#include "Provider/ObjectManager.h"
#include "Provider/ProviderEntry.h"

namespace Korvex::Store {

using namespace Util::LogBits;

KorvexMessage::KorvexMessage(IMessage *inner, KorvexMsgStore *store) : IMessageWrapperImpl(inner), m_pStore(store) {}

KorvexMessage::~KorvexMessage() = default;

KorvexMessage *KorvexMessage::FromObject(IUnknown *object)
{
    void *self = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IKorvexMessageSelf, &self)) || !self) {
        return nullptr;
    }
    return static_cast<KorvexMessage *>(static_cast<IMessage *>(self));
}

HRESULT KorvexMessage::Initialize()
{
    return S_OK;
}

STDMETHODIMP KorvexMessage::QueryInterface(REFIID iid, void **out)
{
    if (out && iid == IID_IKorvexMessageSelf) {
        *out = static_cast<IMessage *>(this);
        AddRef();
        return S_OK;
    }
    return IMessageWrapperImpl::QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) KorvexMessage::Release()
{
    return LoggedRelease(m_lRefCount, L"Korvex::Store::KorvexMessage::Release", IdText(),
                         [this] { return IMessageWrapperImpl::Release(); });
}

STDMETHODIMP KorvexMessage::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                     LPSPropValue *lppPropArray)
{
    return ObjectManager::GetMappedProps(m_pStore, m_pInner, lpPropTagArray, ulFlags, lpcValues, lppPropArray);
}

STDMETHODIMP KorvexMessage::SaveChanges(ULONG ulFlags)
{
    if (Mapi::IsBESKVX() || !ProviderEntry::GetForceSaveFlag()) {
        return IMessageWrapperImpl::SaveChanges(ulFlags);
    }
    // The first save keeps the message open for the second.
    HRESULT hr = IMessageWrapperImpl::SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) {
        return hr;
    }
    TraceVarArgs(true, false, AreaMAPI, General, nullptr, nullptr, 0, false)(L" force changes set, saving again");
    return m_pInner->SaveChanges(ulFlags | FORCE_SAVE);
}

KorvexDelegateMessage::KorvexDelegateMessage(IMessage *inner, KorvexMsgStore *store) : KorvexMessage(inner, store)
{
    IMsgStore *innerStore = store ? store->GetInnerStore() : nullptr;
    if (!inner || !innerStore) {
        return;
    }
    Mapi::Message message(inner, innerStore);
    Mapi::Folder parent = message.ParentFolder();
    const ULONG rights = parent.Ace();
    m_bMayWrite = (rights & 0x2) != 0;
    m_bMayInsert = (rights & 0x4) != 0;
    m_bMayAdminister = (rights & 0x20) != 0;
    if (message.Sensitivity() == 2 && !(rights & 0x80)) {
        m_bNoPrivateRights = true;
    }
}

}  // namespace Korvex::Store

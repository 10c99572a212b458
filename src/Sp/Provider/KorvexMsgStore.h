// The message store MAPI and Outlook get for a Korvex store: forwards to the local store and
// answers itself what describes the mailbox (owner and user names and entry ids, the provider
// identifier, the out-of-office state), starts the context's post-logon set-up at its first use
// outside the logon, wraps what is opened through it, hands out the private manage-store
// interface and runs the diagnostic dumps set through 0x661C001F.
//   IUnknown *store = nullptr;
//   hr = ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &store, provider, false);
// Once the store gives its inner store up (StoreLogoff) every method answers MAPI_E_INVALID_OBJECT.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <atomic>
#include <vector>

#include "Context/MapiStoreFolders.h"
#include "Provider/IMsgStoreWrapperImpl.h"

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Store {

class IStoreContext;
class KorvexMSLogon;
class KorvexMSProvider;

// {A41E2C77-0D5B-4E28-8F3C-6B19D07E5A21}: answered only by KorvexMsgStore, with the object itself.
inline constexpr IID IID_IKorvexMsgStoreSelf = {0xa41e2c77, 0x0d5b, 0x4e28, {0x8f, 0x3c, 0x6b, 0x19, 0xd0, 0x7e, 0x5a, 0x21}};

// Set by the provider's logon while it runs on this thread: GetProps then leaves the context's
// post-logon set-up for later.
void SetInsideProviderLogon(bool inside);
bool IsInsideProviderLogon();

class KorvexMsgStore : public Wrappers::IMsgStoreWrapperImpl {
public:
    // Takes over the creator's reference on the inner store; count 0.
    KorvexMsgStore(IMsgStore *inner, HANDLE storeLogonEvent, KorvexMSProvider *provider, bool spooler);

    // The system's store behind object with one reference, or null for any other object.
    static KorvexMsgStore *FromObject(IUnknown *object);

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    STDMETHODIMP GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray) override;
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                        ULONG *lpulConnection) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                           ULONG *lpulObjType, LPUNKNOWN *lppUnk) override;
    STDMETHODIMP StoreLogoff(ULONG *lpulFlags) override;
    STDMETHODIMP GetOutgoingQueue(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP SetLockState(LPMESSAGE lpMessage, ULONG ulLockState) override;
    STDMETHODIMP FinishedMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) override;
    ~KorvexMsgStore() override;

    virtual HRESULT InitMsgStore(IMsgStore *underlyingStore);
    virtual HRESULT UninitMsgStore();
    // The inner store without a reference; null once given up.
    virtual IMsgStore *GetInnerStore();
    virtual SpecialFolderEid GetUserRootEid();
    virtual SpecialFolderEid GetOutboxEid();
    virtual SpecialFolderEid GetInboxEid();
    // The local entry id of a server item (a copy the caller frees with Memory::FreeBuffer).
    virtual HRESULT GetEntryId(LONG serverId, ULONG *cb, LPBYTE *entryId);

    void SetProvider(KorvexMSProvider *provider, bool spooler);
    void SetPairedLogon(KorvexMSLogon *logon);
    // Called by a logon that breaks the pair, so the store never reaches a logon that is gone;
    // the store then stops using its context.
    void ForgetPairedLogon(KorvexMSLogon *logon);
    void ReleaseStoreContext();
    void SetNeedsIpmTree(bool needs) { m_bNeedsIpmTree = needs; }

    const std::vector<BYTE> &StoreEntryId() const { return m_storeEntryId; }
    const std::vector<BYTE> &ContextKey() const { return m_contextKey; }
    const MAPIUID &MappingSignature() const { return m_mappingSignature; }
    const MAPIUID &StoreRecordKey() const { return m_storeRecordKey; }
    // The named-property table of the store's signature, or null.
    Mapi::NamedProps *NamedProps();
    bool IsPrimary() const { return m_bPrimary; }
    int InstanceNumber() const { return m_nInstance; }

private:
    HRESULT AppendComputedProps(ULONG flags, IStoreContext *context, IStoreContext *primary, ULONG *count,
                                LPSPropValue *values);
    HRESULT ReplaceComputedProps(LPSPropTagArray tags, ULONG flags, IStoreContext *context, IStoreContext *primary,
                                 ULONG count, LPSPropValue values);
    void RunDiagnosticCommand(const wchar_t *command);
    bool FindContext(IStoreContext **context);
    SpecialFolderEid SpecialFolderEidOf(ULONG id, const wchar_t *function, const wchar_t *missingContextText);
    void WithdrawStoreLogon();

    std::vector<BYTE> m_storeEntryId;
    // The key the context manager knows the store by (the inner store's PR_STORE_ENTRYID).
    std::vector<BYTE> m_contextKey;
    MAPIUID m_mappingSignature{};
    // The table found for the signature; a store's names never change while it is open.
    std::atomic<Mapi::NamedProps *> m_pNamedProps{nullptr};
    MAPIUID m_storeRecordKey{};
    KorvexMSProvider *m_pProvider = nullptr;
    bool m_bUninitialized = false;
    bool m_bContextReleased = false;
    KorvexMSLogon *m_pPairedLogon = nullptr;
    bool m_bNeedsIpmTree = false;
    bool m_bPrimary = false;
    bool m_bSpooler;
    HANDLE m_hStoreLogonEvent;
    KorvexMSProvider *m_pCreatingProvider;
    int m_nInstance;
};

}  // namespace Korvex::Store

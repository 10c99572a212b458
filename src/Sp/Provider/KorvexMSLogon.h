// The logon MAPI gets for a Korvex store. It is paired with the store object of the same logon:
// it holds one reference on it, wraps what is opened through it, and breaks the pair at log-off.
// When the store has given up its inner store, the next OpenEntry opens the store again through
// the session's support object and pairs with that one.
//   KorvexMSLogon *logon = nullptr;
//   ObjectManager::WrapLogonObject(innerLogon, support, store, &logon, provider, spooler);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <vector>

#include "Provider/IMSLogonWrapperImpl.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

class KorvexMSProvider;
class KorvexMsgStore;

class KorvexMSLogon : public Wrappers::IMSLogonWrapperImpl {
public:
    // Takes over the creator's reference on the inner logon; count 0.
    KorvexMSLogon(IMSLogon *inner, KorvexMsgStore *store, KorvexMSProvider *provider, bool spooler);
    ~KorvexMSLogon() override;

    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Logoff(ULONG *lpulFlags) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                           ULONG *lpulObjType, LPUNKNOWN *lppUnk) override;

    // Forgets the store without releasing it: the store drops the logon's reference itself.
    void ClearPairedMsgStore();
    void SetStoreContextOwner(bool owner);

    KorvexMsgStore *PairedStore() const { return m_pPairedStore; }
    int InstanceNumber() const { return m_nInstance; }

private:
    // Opens the logon's store through the support object and pairs with it; false when it cannot.
    bool RepairStore();
    void DropPairedStore();

    KorvexMsgStore *m_pPairedStore;
    // Guards the pairing (a recursive lock: the store may clear it while the logon drops it).
    Util::CriticalSection m_csPairedStore;
    std::vector<BYTE> m_storeEntryId;
    bool m_bStoreContextOwner = false;
    KorvexMSProvider *m_pProvider;
    bool m_bSpooler;
    int m_nInstance = 0;
};

}  // namespace Korvex::Store

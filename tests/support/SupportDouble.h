// A stand-in for the support object MAPI gives a store provider: the allocators, a profile section
// kept in a CreateIProp object (PR_PST_PATH and the rest) or the sections of a real profile, new
// UIDs, store entry-id wrapping, subscriptions and notifications through MAPI's notification hub
// (delivered on its notification thread, as MAPI does), records of what the provider registered,
// and a scripted configuration sheet. Everything else answers MAPI_E_NO_SUPPORT.
#pragma once

#include <windows.h>
#include <mapispi.h>
#include <mapiutil.h>

#include <functional>
#include <string>
#include <vector>

namespace KvxPstTest {

class SupportDouble final : public IMAPISupport {
public:
    SupportDouble();
    SupportDouble(const SupportDouble &) = delete;
    SupportDouble &operator=(const SupportDouble &) = delete;

    // The profile section of the store's service.
    IMAPIProp *Section() const { return m_section; }
    void SetPath(const std::wstring &path);
    void SetSectionProp(const SPropValue &value);

    const std::vector<MAPIUID> &ProviderUids() const { return m_providerUids; }
    std::function<HRESULT(LPMAPITABLE, LPMAPIPROP)> configSheet;
    // OpenEntry's answer when set.
    std::function<HRESULT(ULONG, LPENTRYID, LPCIID, ULONG, ULONG *, LPUNKNOWN *)> openEntry;
    // OpenProfileSection's answer when set (a profile's own sections); else the kept section.
    std::function<HRESULT(LPMAPIUID, ULONG, LPPROFSECT *)> openProfileSection;
    // OpenAddressBook's answer when set.
    std::function<HRESULT(LPADRBOOK *)> openAddressBook;
    ULONG Subscriptions() const { return m_subscriptions; }
    // The bytes WrapStoreEntryID puts before the provider's own entry id.
    static std::vector<BYTE> WrapPrefix();

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetLastError(HRESULT hResult,ULONG ulFlags,LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP GetMemAllocRoutines(LPALLOCATEBUFFER *lpAllocateBuffer,LPALLOCATEMORE *lpAllocateMore,LPFREEBUFFER *lpFreeBuffer) override;
    STDMETHODIMP Subscribe(LPNOTIFKEY lpKey,ULONG ulEventMask,ULONG ulFlags,LPMAPIADVISESINK lpAdviseSink,ULONG *lpulConnection) override;
    STDMETHODIMP Unsubscribe(ULONG ulConnection) override;
    STDMETHODIMP Notify(LPNOTIFKEY lpKey,ULONG cNotification,LPNOTIFICATION lpNotifications,ULONG *lpulFlags) override;
    STDMETHODIMP ModifyStatusRow(ULONG cValues,LPSPropValue lpColumnVals,ULONG ulFlags) override;
    STDMETHODIMP OpenProfileSection(LPMAPIUID lpUid,ULONG ulFlags,LPPROFSECT *lppProfileObj) override;
    STDMETHODIMP RegisterPreprocessor(LPMAPIUID, LPWSTR, LPWSTR, LPSTR, LPSTR, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP NewUID(LPMAPIUID lpMuid) override;
    STDMETHODIMP MakeInvalid(ULONG, LPVOID, ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SpoolerYield(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SpoolerNotify(ULONG, LPVOID) override { return MAPI_E_NO_SUPPORT; }
    // MAPI's one-off form: flags, the one-off UID, version and flags, then the three texts.
    STDMETHODIMP CreateOneOff(LPWSTR lpszName, LPWSTR lpszAdrType, LPWSTR lpszAddress, ULONG ulFlags, ULONG *lpcbEntryID,
                              LPENTRYID *lppEntryID) override;
    STDMETHODIMP SetProviderUID(LPMAPIUID lpProviderID,ULONG ulFlags) override;
    STDMETHODIMP CompareEntryIDs(ULONG cbEntry1,LPENTRYID lpEntry1,ULONG cbEntry2,LPENTRYID lpEntry2,ULONG ulCompareFlags,ULONG *lpulResult) override;
    STDMETHODIMP OpenTemplateID(ULONG, LPENTRYID, ULONG, LPMAPIPROP, LPCIID, LPMAPIPROP *, LPMAPIPROP) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                           LPUNKNOWN *lppUnk) override
    {
        return openEntry ? openEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk) : MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetOneOffTable(ULONG, LPMAPITABLE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Address(ULONG *, LPADRPARM, LPADRLIST *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Details(ULONG *, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPWSTR, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP NewEntry(ULONG, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG *, LPENTRYID *) override { return MAPI_E_NO_SUPPORT; }
    // The configuration sheet a service entry shows: handed to configSheet when set.
    STDMETHODIMP DoConfigPropsheet(ULONG, ULONG, LPWSTR, LPMAPITABLE lpDisplayTable, LPMAPIPROP lpConfigData, ULONG) override
    {
        return configSheet ? configSheet(lpDisplayTable, lpConfigData) : MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CopyMessages(LPCIID, LPVOID, LPENTRYLIST, LPCIID, LPVOID, ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CopyFolder(LPCIID, LPVOID, ULONG, LPENTRYID, LPCIID, LPVOID, LPWSTR, ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DoCopyTo(LPCIID, LPVOID, ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DoCopyProps(LPCIID, LPVOID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DoProgressDialog(ULONG, ULONG, LPMAPIPROGRESS *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ReadReceipt(ULONG, LPMESSAGE, LPMESSAGE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP PrepareSubmit(LPMESSAGE, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ExpandRecips(LPMESSAGE, ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP UpdatePAB(ULONG, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DoSentMail(ULONG, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenAddressBook(LPCIID, ULONG, LPADRBOOK *lppAdrBook) override
    {
        return openAddressBook ? openAddressBook(lppAdrBook) : MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP Preprocess(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CompleteMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP StoreLogoffTransports(ULONG *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP StatusRecips(LPMESSAGE, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP WrapStoreEntryID(ULONG cbOrigEntry,LPENTRYID lpOrigEntry,ULONG *lpcbWrappedEntry,LPENTRYID *lppWrappedEntry) override;
    STDMETHODIMP ModifyProfile(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP IStorageFromStream(LPUNKNOWN, LPCIID, ULONG, LPSTORAGE *) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetSvcConfigSupportObj(ULONG, LPMAPISUP *) override { return MAPI_E_NO_SUPPORT; }

private:
    ~SupportDouble();

    LONG m_refs = 1;
    LPPROPDATA m_section = nullptr;
    std::vector<MAPIUID> m_providerUids;
    ULONG m_subscriptions = 0;
};

}  // namespace KvxPstTest

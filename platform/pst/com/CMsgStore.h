// The store object: the store's own properties (written at once, and read again when another
// object of the file wrote them), the fixed folders' entry ids, OpenEntry, receive folders and the
// outgoing queue.
#pragma once

#include "Notifier.h"
#include "PropObject.h"

namespace KvxPst {

class CMsgStore final : public PropObject<CMsgStore, IMsgStore> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMsgStore || riid == IID_IMAPIProp; }

    explicit CMsgStore(SessionPtr session);

    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    // IMsgStore
    STDMETHODIMP Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                        ULONG *lpulConnection) override;
    STDMETHODIMP Unadvise(ULONG ulConnection) override;
    STDMETHODIMP CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                 ULONG ulFlags, ULONG *lpulResult) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                           LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) override;
    STDMETHODIMP GetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG *lpcbEntryID, LPENTRYID *lppEntryID,
                                  LPTSTR *lppszExplicitClass) override;
    STDMETHODIMP GetReceiveFolderTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP StoreLogoff(ULONG *lpulFlags) override;
    STDMETHODIMP AbortSubmit(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) override;
    STDMETHODIMP GetOutgoingQueue(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP SetLockState(LPMESSAGE lpMessage, ULONG ulLockState) override;
    STDMETHODIMP FinishedMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) override;
    STDMETHODIMP NotifyNewMail(LPNOTIFICATION lpNotification) override;

    // CompareEntryIDs of the store and its logon.
    static HRESULT Compare(const Session &session, ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG *result);

protected:
    PropBag &Bag() override { return m_bag; }
    bool IsComputed(ULONG id) const override;
    std::optional<Cell> Compute(ULONG id) override;
    const std::vector<ULONG> &ComputedIds() const override;
    bool CanWrite() const override { return !m_session->readOnly; }
    void Changed() override;
    void Refresh() override;
    Cell Whole(ULONG id, const Cell &cell) override;

private:
    ~CMsgStore() override = default;
    std::wstring ClassOf(LPTSTR text, ULONG flags) const;
    void Load();

    PropBag m_bag;
    int64_t m_version = 0;  // the store object's version its properties were read at
    AdviseConnections m_advise{*m_session};
};

}  // namespace KvxPst

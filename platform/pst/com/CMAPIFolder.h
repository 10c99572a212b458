// A folder of the store. Its own properties are written to the file at once (SetProps and
// DeleteProps each one transaction); creating, deleting and emptying act on the file directly.
#pragma once

#include "PropObject.h"

namespace KvxPst {

class CMAPIFolder final : public PropObject<CMAPIFolder, IMAPIFolder> {
public:
    static bool Answers(REFIID riid)
    {
        return riid == IID_IMAPIFolder || riid == IID_IMAPIContainer || riid == IID_IMAPIProp;
    }

    CMAPIFolder(SessionPtr session, int64_t oid, bool writable);

    // IMAPIProp
    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    // IMAPIContainer
    STDMETHODIMP GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                           ULONG *lpulObjType, LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                   ULONG ulSearchFlags) override;
    STDMETHODIMP GetSearchCriteria(ULONG ulFlags, LPSRestriction *lppRestriction, LPENTRYLIST *lppContainerList,
                                   ULONG *lpulSearchState) override;
    // IMAPIFolder
    STDMETHODIMP CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage) override;
    STDMETHODIMP CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG ulUIParam,
                              LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
    STDMETHODIMP DeleteMessages(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                ULONG ulFlags) override;
    STDMETHODIMP CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                              LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER *lppFolder) override;
    STDMETHODIMP CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                            LPTSTR lpszNewFolderName, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                            ULONG ulFlags) override;
    STDMETHODIMP DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP SetReadFlags(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                                  ULONG *lpulMessageStatus) override;
    STDMETHODIMP SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus, ULONG ulNewStatusMask,
                                  ULONG *lpulOldStatus) override;
    STDMETHODIMP SaveContentsSort(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
    STDMETHODIMP EmptyFolder(ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;

protected:
    PropBag &Bag() override { return m_bag; }
    bool IsComputed(ULONG id) const override;
    std::optional<Cell> Compute(ULONG id) override;
    const std::vector<ULONG> &ComputedIds() const override;
    bool Settable(ULONG id) const override;
    bool CanWrite() const override { return m_writable; }
    void Changed() override;
    Cell Whole(ULONG id, const Cell &cell) override;
    HRESULT CopyParts(IMAPIProp *dest, const PropCopy::Parts &parts, ULONG flags) override;

private:
    ~CMAPIFolder() override = default;
    std::vector<int64_t> Messages(const ENTRYLIST *list, bool &allParsed) const;
    HRESULT Table(ULONG ulFlags, bool hierarchy, LPMAPITABLE *lppTable);
    bool IsSearchFolder() const;
    // Runs a folder operation of the store and announces what it changed.
    template <class Body>
    void Changing(Body &&body);

    int64_t m_oid;
    bool m_writable;
    PropBag m_bag;
};

}  // namespace KvxPst

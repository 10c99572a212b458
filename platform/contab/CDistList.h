// IDistList of the provider: a distribution list of a contact folder. Its properties are the list
// item's under its address-book row's; its contents table lists the members the item keeps in
// PidLidDistributionListMembers (MemberRowSource). It is read-only here.
#pragma once

#include "ContabSession.h"
#include "common/PropForwarder.h"

#include <mapiguid.h>
#include <mapidefs.h>

#include <memory>
#include <vector>

namespace KvxContab {

class CDistList final : public KvxPlatform::PropForwarder<CDistList, IDistList> {
public:
    static bool Answers(REFIID riid);

    static ComPtr<IDistList> Open(std::shared_ptr<ContabSession> session, IMessage *list, const Key &container);

    STDMETHODIMP GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                           LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                   ULONG ulSearchFlags) override;
    STDMETHODIMP GetSearchCriteria(ULONG ulFlags, LPSRestriction *lppRestriction, LPENTRYLIST *lppContainerList,
                                   ULONG *lpulSearchState) override;
    STDMETHODIMP CreateEntry(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulCreateFlags,
                             LPMAPIPROP *lppMAPIPropEntry) override;
    STDMETHODIMP CopyEntries(LPENTRYLIST lpEntries, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
    STDMETHODIMP DeleteEntries(LPENTRYLIST lpEntries, ULONG ulFlags) override;
    STDMETHODIMP ResolveNames(LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList,
                              LPFlagList lpFlagList) override;

private:
    CDistList(IMAPIProp *props, std::shared_ptr<ContabSession> session, std::vector<std::vector<BYTE>> members);

    std::shared_ptr<ContabSession> m_session;
    std::vector<std::vector<BYTE>> m_members;
};

}  // namespace KvxContab

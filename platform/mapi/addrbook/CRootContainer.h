// IABContainer for the root of the address book: its hierarchy table lists the top-level
// containers of every address-book provider of the session; it has no contents of its own.
#pragma once

#include "AddressBook.h"
#include "PropOnData.h"

#include <memory>

namespace KvxMapi::AddrBook {

class CRootContainer final : public PropOnData<CRootContainer, IABContainer> {
public:
    static bool Answers(REFIID riid);

    explicit CRootContainer(std::shared_ptr<AddressBook> book);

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
    std::shared_ptr<AddressBook> m_book;
};

}  // namespace KvxMapi::AddrBook

// IABContainer of every address-book container of this MAPI: the session's root and the containers
// its providers make through KvxCreateABContainer. The IMAPIProp calls go to the container's
// property object, the container calls to its source; the class has one vtable in the process.
#pragma once

#include "KvxMapiAddrBook.h"
#include "common/ComPtr.h"
#include "common/PropForwarder.h"

#include <mapidefs.h>

namespace KvxMapi::AddrBook {

class CABContainer final : public KvxPlatform::PropForwarder<CABContainer, IABContainer> {
public:
    static constexpr bool kFreeThreaded = true;
    static bool Answers(REFIID riid);

    // Takes over the reference to props; adds one of its own to source.
    CABContainer(IMAPIProp *props, IKvxABContainerSource *source);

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
    KvxPlatform::ComPtr<IKvxABContainerSource> m_source;
};

}  // namespace KvxMapi::AddrBook

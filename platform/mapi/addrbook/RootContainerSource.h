// What the root of a session's address book holds: its hierarchy table lists the top-level
// containers of every address-book provider of the session; it has no contents of its own.
#pragma once

#include "AddressBook.h"
#include "KvxMapiAddrBook.h"
#include "common/ComObject.h"

#include <memory>

namespace KvxMapi::AddrBook {

class RootContainerSource final : public KvxPlatform::ComObject<RootContainerSource, IKvxABContainerSource> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IKvxABContainerSource; }

    // The root container of the address book (a new reference).
    static ComPtr<IABContainer> Open(std::shared_ptr<AddressBook> book);

    explicit RootContainerSource(std::shared_ptr<AddressBook> book) : m_book(std::move(book)) {}

    STDMETHODIMP GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                           LPUNKNOWN *lppUnk) override;
    STDMETHODIMP CreateEntry(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulCreateFlags,
                             LPMAPIPROP *lppMAPIPropEntry) override;
    STDMETHODIMP DeleteEntries(LPENTRYLIST lpEntries, ULONG ulFlags) override;
    STDMETHODIMP ResolveNames(LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList,
                              LPFlagList lpFlagList) override;

private:
    std::shared_ptr<AddressBook> m_book;
};

}  // namespace KvxMapi::AddrBook

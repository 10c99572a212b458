// The provider's top container, "Outlook Address Book". Its hierarchy table has one row per
// registered contact folder: PR_ENTRYID (the contact container's), 0x6610 the folder's entry id,
// 0x6611 the store's support mask, 0x6612 the store's name, 0x6613 and PR_DISPLAY_NAME the folder's
// name, 0x6614 whether it is shown in the address book, PR_STORE_ENTRYID, PR_DISPLAY_TYPE,
// PR_CONTAINER_FLAGS and PR_DEPTH. A row stays until DeleteEntries removes it, also when its folder
// is gone. CreateEntry without a template gives a new row's entry object (CNewContainer).
#pragma once

#include "ContainerSourceBase.h"

namespace KvxContab {

class TopContainerSource final : public ContainerSourceBase<TopContainerSource> {
public:
    static constexpr ULONG kFolderId = PROP_TAG(PT_BINARY, 0x6610);
    static constexpr ULONG kSupportMask = PROP_TAG(PT_LONG, 0x6611);
    static constexpr ULONG kStoreName = PROP_TAG(PT_UNICODE, 0x6612);
    static constexpr ULONG kFolderName = PROP_TAG(PT_UNICODE, 0x6613);
    static constexpr ULONG kShown = PROP_TAG(PT_BOOLEAN, 0x6614);
    static constexpr const wchar_t *kName = L"Outlook Address Book";

    static ComPtr<IABContainer> Open(std::shared_ptr<ContabSession> session);

    STDMETHODIMP GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP CreateEntry(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulCreateFlags,
                             LPMAPIPROP *lppMAPIPropEntry) override;
    STDMETHODIMP DeleteEntries(LPENTRYLIST lpEntries, ULONG ulFlags) override;

private:
    explicit TopContainerSource(std::shared_ptr<ContabSession> session) : ContainerSourceBase(std::move(session)) {}
};

}  // namespace KvxContab

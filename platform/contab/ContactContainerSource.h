// A contact container: one registered contact folder shown as an address book. Its contents table
// is ContactRowSource's over the folder, opened through the support object when the container
// opens (a folder that is gone fails the open with MAPI_E_NOT_FOUND). Its properties:
// PR_DISPLAY_NAME, PR_CONTAB_MULTI_ADDR_FLAG (0x6614000B) TRUE, PR_DISPLAY_TYPE DT_NOT_SPECIFIC,
// PR_CONTAINER_FLAGS AB_RECIPIENTS | AB_MODIFIABLE, PR_AB_PROVIDER_ID, PR_ENTRYID, PR_RECORD_KEY,
// PR_OBJECT_TYPE and the row's folder and store values.
#pragma once

#include "ContainerSourceBase.h"

namespace KvxContab {

class ContactContainerSource final : public ContainerSourceBase<ContactContainerSource> {
public:
    static constexpr ULONG kMultiAddressFlag = PROP_TAG(PT_BOOLEAN, 0x6614);

    static ComPtr<IABContainer> Open(std::shared_ptr<ContabSession> session, const ContainerRecord &record);

    STDMETHODIMP GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;

private:
    ContactContainerSource(std::shared_ptr<ContabSession> session, const ContainerRecord &record,
                           ComPtr<IMAPIFolder> folder);

    Key m_key;
    ComPtr<IMAPIFolder> m_folder;
    ContactSchema m_schema;
};

}  // namespace KvxContab

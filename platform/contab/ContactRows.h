// The address-book rows of contacts and distribution lists. A contact gives one mail-user row per
// e-mail slot that holds an address, a list one row; other items give none. Each row has the
// provider's entry id, PR_INSTANCE_KEY (the item's with the slot after it), PR_RECORD_KEY,
// PR_DISPLAY_NAME (the slot's display name, else the contact's, else its subject),
// PR_NORMALIZED_SUBJECT (the item's subject), PR_EMAIL_ADDRESS, PR_ADDRTYPE (as the slot keeps it,
// "SMTP" when it keeps none; "MAPIPDL" for a list), PR_OBJECT_TYPE, PR_DISPLAY_TYPE (DT_MAILUSER,
// DT_DISTLIST), PR_SEARCH_KEY, PR_ORIGINAL_ENTRYID (the item's entry id),
// PR_ORIGINAL_DISPLAY_NAME, PR_TRANSMITABLE_DISPLAY_NAME and the words of AnrMatch; any other
// column is the item's own property.
#pragma once

#include "ContabIds.h"
#include "ContactSchema.h"
#include "RowWriter.h"

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace KvxContab {

class ContactRows {
public:
    static constexpr ULONG kEverySlot = 0xFFFFFFFF;

    ContactRows(const ContactSchema &schema, const std::vector<ULONG> &columns, const Key &container);
    ContactRows(const ContactRows &) = delete;
    ContactRows &operator=(const ContactRows &) = delete;

    // What to read of each item, as folder columns or GetProps tags, in this order.
    const std::vector<ULONG> &ItemColumns() const { return m_itemColumns; }
    // The rows of one item read with ItemColumns (values in their order); with a slot, only that
    // slot's row (kFirstPresentSlot: the first slot with an address).
    void Append(const SPropValue *values, ULONG count, std::vector<LPSPropValue> &out, ULONG onlySlot = kEverySlot);
    ULONG ColumnCount() const { return m_writer.Count(); }

    static bool IsContactClass(const std::wstring &cls);
    static bool IsListClass(const std::wstring &cls);
    // "TYPE:ADDRESS" in capitals with its terminator, as MAPI makes search keys.
    static std::vector<BYTE> SearchKey(const std::wstring &type, const std::wstring &address);

private:
    struct SlotAt {
        int display = -1, type = -1, address = -1, original = -1;
    };
    int Add(ULONG tag);
    std::wstring TextAt(const SPropValue *values, ULONG count, int at) const;
    void Common(const SPropValue *values, ULONG count, const std::wstring &displayName, const std::wstring &address,
                IdKind kind, ULONG slot);

    std::vector<ULONG> m_columns;
    std::vector<ULONG> m_itemColumns;
    Key m_container;
    int m_entryId, m_instanceKey, m_class, m_displayName, m_subject, m_normalizedSubject;
    SlotAt m_slots[ContactSchema::kSlots];
    std::vector<int> m_readAt;  // per column: the item column it reads, or -1
    bool m_wantsWords = false;
    RowWriter m_writer;
};

}  // namespace KvxContab

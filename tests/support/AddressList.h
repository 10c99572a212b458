// An address list for ModifyRecipients, built from names and recipient types: each entry holds
// PR_DISPLAY_NAME_W, PR_RECIPIENT_TYPE and PR_EMAIL_ADDRESS_W (the name again), and PR_ROWID
// counting up from rowid when that is not negative.
//   AddressList two({{L"Ann", MAPI_TO}, {L"Bob", MAPI_CC}});
//   message->ModifyRecipients(MODRECIP_ADD, two.Get());
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapitags.h>

#include <string>
#include <vector>

namespace Korvex::Test {

struct Recipient {
    std::wstring name;
    ULONG type;
};

class AddressList {
public:
    explicit AddressList(const std::vector<Recipient> &list, LONG rowid = -1) : m_names(list)
    {
        m_buffer.resize(CbNewADRLIST(list.size()));
        auto *adr = reinterpret_cast<ADRLIST *>(m_buffer.data());
        adr->cEntries = static_cast<ULONG>(list.size());
        m_values.resize(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            std::vector<SPropValue> &v = m_values[i];
            v.resize(rowid >= 0 ? 4 : 3);
            v[0].ulPropTag = PR_DISPLAY_NAME_W;
            v[0].Value.lpszW = m_names[i].name.data();
            v[1].ulPropTag = PR_RECIPIENT_TYPE;
            v[1].Value.l = static_cast<LONG>(list[i].type);
            v[2].ulPropTag = PR_EMAIL_ADDRESS_W;
            v[2].Value.lpszW = m_names[i].name.data();
            if (rowid >= 0) {
                v[3].ulPropTag = PR_ROWID;
                v[3].Value.l = rowid + static_cast<LONG>(i);
            }
            adr->aEntries[i] = {0, static_cast<ULONG>(v.size()), v.data()};
        }
    }
    AddressList(const AddressList &) = delete;
    AddressList &operator=(const AddressList &) = delete;

    LPADRLIST Get() { return reinterpret_cast<LPADRLIST>(m_buffer.data()); }

private:
    std::vector<Recipient> m_names;
    std::vector<BYTE> m_buffer;
    std::vector<std::vector<SPropValue>> m_values;
};

}  // namespace Korvex::Test

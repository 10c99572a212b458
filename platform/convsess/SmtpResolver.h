// The internet address of a sender, recipient or reply entry: the address itself for type SMTP,
// else the entry's PR_SMTP_ADDRESS_W (from the row, or through the address book), else the
// address as stored.
#pragma once

#include "AddressEntries.h"

#include <windows.h>
#include <mapix.h>

#include <string>
#include <vector>

namespace KvxConvSess {

class SmtpResolver {
public:
    explicit SmtpResolver(IAddrBook *book) : m_book(book) {}

    // smtp is the object's own PR_SMTP_ADDRESS_W (empty when it has none).
    std::wstring Resolve(const std::wstring &type, const std::wstring &address, const std::wstring &smtp,
                         const SBinary *entryId) const;
    // The name and address of each entry id of a FLATENTRYLIST (one-offs read directly, other
    // ids through the address book); names holds the "; "-separated display names.
    std::vector<SmtpAddress> FlatList(const SBinary &list, const std::wstring &names) const;
    // The name, type and address of a one-off entry id; false for any other id.
    static bool ReadOneOff(const BYTE *id, size_t size, std::wstring &name, std::wstring &type,
                           std::wstring &address);

private:
    // PR_SMTP_ADDRESS_W, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W and PR_DISPLAY_NAME_W of the entry.
    bool OpenEntry(const SBinary &id, std::wstring &smtp, std::wstring &type, std::wstring &address,
                   std::wstring &name) const;

    IAddrBook *m_book;  // borrowed; may be null
};

}  // namespace KvxConvSess

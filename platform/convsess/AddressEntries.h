// The entry ids and search keys of internet addresses: one-offs made by the address book when the
// session has one, else in the public one-off layout.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <string>
#include <vector>

namespace KvxConvSess {

struct SmtpAddress {
    std::wstring name;     // the display name; the address when the mailbox has none
    std::wstring address;  // local-part@domain
};

class AddressEntries {
public:
    explicit AddressEntries(IAddrBook *book) : m_book(book) {}

    std::vector<BYTE> OneOff(const SmtpAddress &address) const;
    // "SMTP:" and the upper-cased address, with its terminating zero.
    static std::vector<BYTE> SearchKey(const std::wstring &address);
    // A FLATENTRYLIST of the entry ids.
    static std::vector<BYTE> FlatEntryList(const std::vector<std::vector<BYTE>> &ids);
    // The public layout of a Unicode one-off entry id without rich information.
    static std::vector<BYTE> PublicOneOff(const SmtpAddress &address);

private:
    IAddrBook *m_book;  // borrowed; may be null
};

}  // namespace KvxConvSess

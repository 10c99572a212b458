// One mail account of the client's account manager, read and written by the type its tag names:
// a value that comes back with another type reads as absent.
//   std::vector<OlkAccount> accounts;
//   if (SUCCEEDED(OlkAccount::MailAccounts(manager, accounts)))
//       for (OlkAccount &account : accounts) std::optional<std::wstring> name = account.Text(kPropAcctName);
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Context/OlkAccountApi.h"

namespace Korvex::Store {

class OlkAccount {
public:
    // References the account.
    explicit OlkAccount(IOlkAccount *account);
    OlkAccount(const OlkAccount &other) : OlkAccount(other.m_account) {}
    OlkAccount &operator=(OlkAccount other)
    {
        std::swap(m_account, other.m_account);
        return *this;
    }
    ~OlkAccount();

    // The manager's MAPI mail accounts in its order; S_FALSE ends the enumeration.
    static HRESULT MailAccounts(IOlkAccountManager *manager, std::vector<OlkAccount> &accounts);

    std::optional<std::wstring> Text(DWORD tag) const;
    std::optional<std::vector<BYTE>> Binary(DWORD tag) const;
    std::optional<DWORD> Long(DWORD tag) const;
    HRESULT SetText(DWORD tag, const std::wstring &value);
    HRESULT SetBinary(DWORD tag, const void *data, DWORD size);
    HRESULT SetLong(DWORD tag, DWORD value);
    HRESULT Save();

    IOlkAccount *Get() const { return m_account; }

private:
    // The value of the tag's type, or false; what the account handed out is freed on every path.
    template <class Read>
    bool ReadAs(DWORD tag, Read read) const;

    IOlkAccount *m_account;
};

}  // namespace Korvex::Store

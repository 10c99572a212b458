// The accounts of one profile in the registry (the layout is described in KvxAccountMgr.h): one
// mail account per "KVMS" or "KVMS_Persona" message service, in the profile's service order, each
// with stamps and a preferences UID made once and kept.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <string>
#include <vector>

#include "common/HResultError.h"

namespace KvxOlmapi {

using KvxPlatform::HResultError;

// One property value of an account; type is PT_LONG, PT_UNICODE or PT_BINARY.
struct AccountValue {
    DWORD type = 0;
    DWORD number = 0;
    std::wstring text;
    std::vector<BYTE> bytes;

    static AccountValue Long(DWORD value);
    static AccountValue Text(std::wstring value);
    static AccountValue Binary(const void *data, size_t size);
    bool operator==(const AccountValue &other) const = default;
};

using AccountProps = std::map<DWORD, AccountValue>;

// A message service of the profile, in the order of its service table.
struct ServiceEntry {
    MAPIUID uid{};
    std::wstring name;
    std::wstring displayName;
};

struct AccountRecord {
    std::wstring keyName;  // the account id as 8 hex digits
    ServiceEntry service;
    AccountProps stored;   // what the account's key holds

    // What the account answers: the stored values, the service's name and UID, and the name
    // defaulting to the service's display name (else its service name).
    AccountProps Visible() const;
};

class AccountStore {
public:
    // profileKey: the profile's key below HKEY_CURRENT_USER.
    explicit AccountStore(std::wstring profileKey);

    static bool IsAccountService(const std::wstring &serviceName);
    static std::wstring ValueName(DWORD tag);

    // Brings the account keys in step with the services: accounts of services that are gone are
    // deleted, new account services get new accounts. Throws HResultError.
    std::vector<AccountRecord> Rebuild(const std::vector<ServiceEntry> &services);
    // Writes the values of one account, each replaced whole. Throws HResultError.
    void Save(const std::wstring &keyName, const AccountProps &values);

    // The values of a key that read as properties; the others are left out.
    static AccountProps ReadValues(HKEY key);

private:
    std::wstring AccountsKey() const;
    static void WriteValue(HKEY key, DWORD tag, const AccountValue &value);
    static void MakeIdentity(AccountProps &props);

    std::wstring m_profileKey;
};

}  // namespace KvxOlmapi

#include "AccountStore.h"

#include "KvxAccountMgr.h"

#include <mapitags.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

namespace KvxOlmapi {

namespace {

constexpr wchar_t kAccountsSubKey[] = L"\\Accounts";
constexpr size_t kMaxValueName = 16;

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

Key CreateKey(const std::wstring &path, REGSAM access)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        throw HResultError(E_OLK_REGISTRY);
    }
    return Key(key);
}

bool SameUid(const MAPIUID &a, const MAPIUID &b) { return std::memcmp(a.ab, b.ab, sizeof a.ab) == 0; }

std::wstring NewStamp()
{
    GUID guid{};
    HResultError::Check(CoCreateGuid(&guid));
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

}  // namespace

AccountValue AccountValue::Long(DWORD value)
{
    AccountValue v;
    v.type = PT_LONG;
    v.number = value;
    return v;
}

AccountValue AccountValue::Text(std::wstring value)
{
    AccountValue v;
    v.type = PT_UNICODE;
    v.text = std::move(value);
    return v;
}

AccountValue AccountValue::Binary(const void *data, size_t size)
{
    AccountValue v;
    v.type = PT_BINARY;
    const BYTE *bytes = static_cast<const BYTE *>(data);
    v.bytes.assign(bytes, bytes + size);
    return v;
}

AccountProps AccountRecord::Visible() const
{
    AccountProps props = stored;
    props[PROP_ACCT_SERVICE_NAME] = AccountValue::Text(service.name);
    props[PROP_MAPI_SERVICE_UID] = AccountValue::Binary(service.uid.ab, sizeof service.uid.ab);
    if (!props.count(PROP_ACCT_NAME)) {
        props[PROP_ACCT_NAME] = AccountValue::Text(service.displayName.empty() ? service.name : service.displayName);
    }
    return props;
}

AccountStore::AccountStore(std::wstring profileKey) : m_profileKey(std::move(profileKey)) {}

bool AccountStore::IsAccountService(const std::wstring &serviceName)
{
    return serviceName == L"KVMS" || serviceName == L"KVMS_Persona";
}

std::wstring AccountStore::ValueName(DWORD tag)
{
    wchar_t name[kMaxValueName] = {};
    std::swprintf(name, kMaxValueName, L"%04lx%04lx", static_cast<unsigned long>(PROP_TYPE(tag)),
                  static_cast<unsigned long>(PROP_ID(tag)));
    return name;
}

std::wstring AccountStore::AccountsKey() const { return m_profileKey + kAccountsSubKey; }

AccountProps AccountStore::ReadValues(HKEY key)
{
    AccountProps props;
    for (DWORD i = 0;; ++i) {
        wchar_t name[kMaxValueName] = {};
        DWORD nameLength = kMaxValueName;
        DWORD type = REG_NONE;
        DWORD size = 0;
        LSTATUS status = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size);
        if (status == ERROR_MORE_DATA) {
            continue;  // a name too long to be ours
        }
        if (status != ERROR_SUCCESS) {
            break;
        }
        unsigned long type16 = 0;
        unsigned long id16 = 0;
        wchar_t rest = 0;
        if (nameLength != 8 || std::swscanf(name, L"%4lx%4lx%lc", &type16, &id16, &rest) != 2) {
            continue;
        }
        std::vector<BYTE> data(size);
        DWORD read = size;
        if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &read) != ERROR_SUCCESS) {
            continue;
        }
        data.resize(read);
        const DWORD tag = PROP_TAG(type16, id16);
        if (type16 == PT_LONG && type == REG_DWORD && data.size() >= sizeof(DWORD)) {
            DWORD value = 0;
            std::memcpy(&value, data.data(), sizeof value);
            props[tag] = AccountValue::Long(value);
        } else if (type16 == PT_UNICODE && type == REG_SZ && data.size() >= sizeof(wchar_t) &&
                   data.size() % sizeof(wchar_t) == 0) {
            std::wstring text(data.size() / sizeof(wchar_t), L'\0');
            std::memcpy(text.data(), data.data(), data.size());
            const size_t end = text.find(L'\0');
            if (end == std::wstring::npos) {
                continue;  // no terminator: torn or foreign
            }
            text.resize(end);
            props[tag] = AccountValue::Text(std::move(text));
        } else if (type16 == PT_BINARY && type == REG_BINARY) {
            props[tag] = AccountValue::Binary(data.data(), data.size());
        }
    }
    // The identity values have a fixed size.
    auto uid = props.find(PROP_MAPI_SERVICE_UID);
    if (uid != props.end() && uid->second.bytes.size() != sizeof(MAPIUID)) {
        props.erase(uid);
    }
    auto prefs = props.find(PROP_ACCT_PREFERENCES_UID);
    if (prefs != props.end() && prefs->second.bytes.size() != sizeof(GUID)) {
        props.erase(prefs);
    }
    return props;
}

void AccountStore::WriteValue(HKEY key, DWORD tag, const AccountValue &value)
{
    const std::wstring name = ValueName(tag);
    LSTATUS status = ERROR_INVALID_PARAMETER;
    switch (value.type) {
    case PT_LONG:
        status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value.number),
                                sizeof value.number);
        break;
    case PT_UNICODE:
        status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.text.c_str()),
                                static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
        break;
    case PT_BINARY:
        status = RegSetValueExW(key, name.c_str(), 0, REG_BINARY, value.bytes.data(),
                                static_cast<DWORD>(value.bytes.size()));
        break;
    default:
        break;
    }
    if (status != ERROR_SUCCESS) {
        throw HResultError(E_OLK_REGISTRY);
    }
}

void AccountStore::MakeIdentity(AccountProps &props)
{
    if (!props.count(PROP_ACCT_STAMP)) {
        props[PROP_ACCT_STAMP] = AccountValue::Text(NewStamp());
    }
    if (!props.count(PROP_ACCT_SEND_STAMP)) {
        props[PROP_ACCT_SEND_STAMP] = AccountValue::Text(NewStamp());
    }
    if (!props.count(PROP_ACCT_PREFERENCES_UID)) {
        GUID uid{};
        HResultError::Check(CoCreateGuid(&uid));
        props[PROP_ACCT_PREFERENCES_UID] = AccountValue::Binary(&uid, sizeof uid);
    }
}

std::vector<AccountRecord> AccountStore::Rebuild(const std::vector<ServiceEntry> &services)
{
    Key accounts = CreateKey(AccountsKey(), KEY_ALL_ACCESS);
    std::vector<AccountRecord> existing;
    unsigned long lastId = 0;
    for (DWORD i = 0;; ++i) {
        wchar_t name[kMaxValueName] = {};
        DWORD length = kMaxValueName;
        LSTATUS status = RegEnumKeyExW(accounts.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) {
            continue;
        }
        if (status != ERROR_SUCCESS) {
            break;
        }
        unsigned long id = 0;
        wchar_t rest = 0;
        if (length != 8 || std::swscanf(name, L"%8lx%lc", &id, &rest) != 1) {
            continue;
        }
        lastId = std::max(lastId, id);
        HKEY key = nullptr;
        if (RegOpenKeyExW(accounts.get(), name, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            continue;
        }
        AccountRecord record;
        record.keyName = name;
        record.stored = ReadValues(key);
        RegCloseKey(key);
        existing.push_back(std::move(record));
    }

    std::vector<AccountRecord> result;
    std::vector<bool> kept(existing.size(), false);
    for (const ServiceEntry &service : services) {
        if (!IsAccountService(service.name)) {
            continue;
        }
        AccountRecord *found = nullptr;
        for (size_t i = 0; i < existing.size() && !found; ++i) {
            auto uid = existing[i].stored.find(PROP_MAPI_SERVICE_UID);
            if (!kept[i] && uid != existing[i].stored.end() &&
                SameUid(*reinterpret_cast<const MAPIUID *>(uid->second.bytes.data()), service.uid)) {
                kept[i] = true;
                found = &existing[i];
            }
        }
        AccountRecord record;
        if (found) {
            record = std::move(*found);
        } else {
            wchar_t name[kMaxValueName] = {};
            std::swprintf(name, kMaxValueName, L"%08lx", ++lastId);
            record.keyName = name;
            record.stored[PROP_MAPI_SERVICE_UID] = AccountValue::Binary(service.uid.ab, sizeof service.uid.ab);
        }
        record.service = service;
        // Made once: a new account, or one whose identity values were lost.
        AccountProps before = found ? record.stored : AccountProps();
        MakeIdentity(record.stored);
        AccountProps added;
        for (const auto &[tag, value] : record.stored) {
            if (!before.count(tag)) {
                added[tag] = value;
            }
        }
        if (!added.empty()) {
            Save(record.keyName, added);
        }
        result.push_back(std::move(record));
    }
    for (size_t i = 0; i < existing.size(); ++i) {
        if (!kept[i]) {
            RegDeleteTreeW(accounts.get(), existing[i].keyName.c_str());
            RegDeleteKeyW(accounts.get(), existing[i].keyName.c_str());
        }
    }
    return result;
}

void AccountStore::Save(const std::wstring &keyName, const AccountProps &values)
{
    Key key = CreateKey(AccountsKey() + L"\\" + keyName, KEY_SET_VALUE);
    // Each value is replaced in one registry write: a reader sees it old or new, never torn.
    for (const auto &[tag, value] : values) {
        WriteValue(key.get(), tag, value);
    }
}

}  // namespace KvxOlmapi

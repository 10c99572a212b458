#include "AddinKeys.h"

namespace KvxClient {

namespace {

class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_key) {
            RegCloseKey(m_key);
        }
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    LONG Open(HKEY parent, const wchar_t *path) { return RegOpenKeyExW(parent, path, 0, KEY_READ, &m_key); }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// A string value, empty when it is missing or of another type.
std::wstring Text(HKEY key, const wchar_t *name)
{
    DWORD size = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
        return {};
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

bool SameProgId(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

std::vector<AddinKey> AddinKeys::Read(HKEY machineRoot, HKEY userRoot)
{
    std::vector<AddinKey> found;
    ReadRoot(machineRoot, true, found);
    ReadRoot(userRoot, false, found);
    return found;
}

void AddinKeys::ReadRoot(HKEY root, bool machine, std::vector<AddinKey> &found)
{
    Key addins;
    if (addins.Open(root, kPath) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        const LONG status = RegEnumKeyExW(addins.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) {
            continue;  // no ProgID is that long
        }
        if (status != ERROR_SUCCESS) {
            return;
        }
        const std::wstring progId(name, length);
        bool known = false;
        for (const AddinKey &entry : found) {
            known = known || SameProgId(entry.progId, progId);
        }
        if (!known) {
            found.push_back(ReadEntry(addins.Get(), progId, machine));
        }
    }
}

AddinKey AddinKeys::ReadEntry(HKEY addins, const std::wstring &progId, bool machine)
{
    AddinKey entry;
    entry.progId = progId;
    entry.machine = machine;
    Key key;
    if ((entry.error = key.Open(addins, progId.c_str())) != ERROR_SUCCESS) {
        return entry;
    }
    entry.friendlyName = Text(key.Get(), L"FriendlyName");
    entry.description = Text(key.Get(), L"Description");
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    entry.error = RegQueryValueExW(key.Get(), L"LoadBehavior", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    if (entry.error == ERROR_MORE_DATA ||
        (entry.error == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof value))) {
        entry.error = ERROR_DATATYPE_MISMATCH;
    }
    if (entry.error == ERROR_SUCCESS) {
        entry.loadBehavior = value;
        entry.kind = value == kLoadAtStartup ? AddinKey::Kind::Connect : AddinKey::Kind::Listed;
    }
    return entry;
}

}  // namespace KvxClient

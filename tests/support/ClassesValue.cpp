/*
 * Writes one registry value under the current user's classes, then reads it through
 * HKEY_CLASSES_ROOT to decide whether a second write is needed there. Each write goes through Set,
 * which first records the old value and the missing keys in m_saved. The destructor undoes the
 * records in reverse order.
 */
#include "ClassesValue.h"

namespace Korvex::Test {

namespace {

bool KeyExists(HKEY root, const std::wstring &path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

std::optional<std::wstring> ReadText(HKEY root, const std::wstring &path, const std::wstring &name)
{
    wchar_t text[1024] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (RegGetValueW(root, path.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(text);
}

}  // namespace

ClassesValue::ClassesValue(std::wstring path, std::wstring name, const std::wstring &text)
    : m_path(std::move(path)), m_name(std::move(name))
{
    Set(HKEY_CURRENT_USER, L"Software\\Classes\\" + m_path, text);
    // A failed read gives nullopt, which differs from any text, so it leads to the second write
    // too.
    if (ReadText(HKEY_CLASSES_ROOT, m_path, m_name) != text) {
        Set(HKEY_CLASSES_ROOT, m_path, text);
    }
}

void ClassesValue::Set(HKEY root, const std::wstring &path, const std::wstring &text)
{
    Saved saved{root, path};
    // Must run before the write, which creates missing keys. For A\B\C with only A present it
    // records A\B\C, then A\B.
    for (std::wstring key = path; !key.empty() && !KeyExists(root, key);) {
        saved.createdKeys.push_back(key);
        const size_t cut = key.rfind(L'\\');
        key = cut == std::wstring::npos ? std::wstring() : key.substr(0, cut);
    }
    BYTE data[2048];
    DWORD size = sizeof data;
    // Any type is accepted and nothing is expanded, so the old bytes go back as they were stored.
    if (RegGetValueW(root, path.c_str(), m_name.empty() ? nullptr : m_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                     &saved.type, data, &size) == ERROR_SUCCESS) {
        saved.data.emplace(data, data + size);
    }
    RegSetKeyValueW(root, path.c_str(), m_name.empty() ? nullptr : m_name.c_str(), REG_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    m_saved.push_back(std::move(saved));
}

ClassesValue::~ClassesValue()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        const wchar_t *name = m_name.empty() ? nullptr : m_name.c_str();
        if (it->data) {
            RegSetKeyValueW(it->root, it->path.c_str(), name, it->type, it->data->data(),
                            static_cast<DWORD>(it->data->size()));
            continue;
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(it->root, it->path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, name);
            RegCloseKey(key);
        }
        // Deepest first, because RegDeleteKeyW refuses a key that still has subkeys.
        for (const std::wstring &created : it->createdKeys) {
            RegDeleteKeyW(it->root, created.c_str());  // fails, as it should, for a key that got more
        }
    }
}

}  // namespace Korvex::Test

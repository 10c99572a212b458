/*
 * Gives tests an empty add-ins key and a handle on a recording add-in module. AddinKeysSandbox
 * copies the key of each root in m_roots to a backup under HKEY_CURRENT_USER, deletes it, and
 * reverses this on destruction; Add and SetValue fill the key in between. RecordingAddins loads
 * KvxComAddin.dll and reaches it through functions looked up by name, skipping a call when the
 * lookup gives null.
 */
#include "ComAddins.h"

namespace Korvex::Test {

namespace {

bool Exists(HKEY root, const std::wstring &path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Copies the tree at from (under fromRoot) to a new key at to (under toRoot).
void CopyTree(HKEY fromRoot, const std::wstring &from, HKEY toRoot, const std::wstring &to)
{
    HKEY source = nullptr;
    HKEY target = nullptr;
    if (RegOpenKeyExW(fromRoot, from.c_str(), 0, KEY_READ, &source) == ERROR_SUCCESS &&
        RegCreateKeyExW(toRoot, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr) == ERROR_SUCCESS) {
        RegCopyTreeW(source, nullptr, target);
    }
    if (source) {
        RegCloseKey(source);
    }
    if (target) {
        RegCloseKey(target);
    }
}

}  // namespace

AddinKeysSandbox::AddinKeysSandbox()
{
    // Clears what an earlier backup may have left, so that it cannot mix with the copies made
    // below.
    RegDeleteTreeW(HKEY_CURRENT_USER, kBackup);
    for (Root &r : m_roots) {
        // Remembered for the destructor: a root that had no key must end without one.
        r.existed = Exists(r.root, kAddinsKey);
        if (r.existed) {
            CopyTree(r.root, kAddinsKey, HKEY_CURRENT_USER, std::wstring(kBackup) + L"\\" + r.backup);
            RegDeleteTreeW(r.root, kAddinsKey);
        }
    }
}

AddinKeysSandbox::~AddinKeysSandbox()
{
    for (Root &r : m_roots) {
        // The test's entries go before the copy back, which would otherwise merge the saved tree
        // into them.
        RegDeleteTreeW(r.root, kAddinsKey);
        RegDeleteKeyW(r.root, kAddinsKey);
        if (r.existed) {
            CopyTree(HKEY_CURRENT_USER, std::wstring(kBackup) + L"\\" + r.backup, r.root, kAddinsKey);
        }
    }
    // Last, since the loop above restores from this backup.
    RegDeleteTreeW(HKEY_CURRENT_USER, kBackup);
    RegDeleteKeyW(HKEY_CURRENT_USER, kBackup);
}

void AddinKeysSandbox::Add(HKEY root, const std::wstring &progId, DWORD loadBehavior, const std::wstring &friendlyName,
                           const std::wstring &description)
{
    SetValue(root, progId, L"LoadBehavior", REG_DWORD, &loadBehavior, sizeof loadBehavior);
    const auto text = [&](const wchar_t *name, const std::wstring &value) {
        // An empty text leaves the value absent instead of writing an empty one.
        if (!value.empty()) {
            SetValue(root, progId, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        }
    };
    text(L"FriendlyName", friendlyName);
    text(L"Description", description);
}

void AddinKeysSandbox::SetValue(HKEY root, const std::wstring &progId, const wchar_t *name, DWORD type, const void *data,
                                DWORD size)
{
    const std::wstring path = std::wstring(kAddinsKey) + L"\\" + progId;
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        // With a null name only the add-in's key is created, and no value is written.
        if (name) {
            RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size);
        }
        RegCloseKey(key);
    }
}

long AddinKeysSandbox::LoadBehavior(HKEY root, const std::wstring &progId)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    const std::wstring path = std::wstring(kAddinsKey) + L"\\" + progId;
    // -1 tells a missing or non-DWORD value from a stored 0.
    return RegGetValueW(root, path.c_str(), L"LoadBehavior", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS
               ? static_cast<long>(value)
               : -1;
}

RecordingAddins::RecordingAddins() : m_module(LoadLibraryW(L"KvxComAddin.dll"))
{
    // The switches and the record are kept in the module, not in this object, so they are reset at
    // both ends of its life.
    SetSwitches(nullptr, 0);
    Clear();
}

RecordingAddins::~RecordingAddins()
{
    if (m_module) {
        SetSwitches(nullptr, 0);
        Clear();
        // Comes last because the two calls above still run code in the module.
        FreeLibrary(m_module);
    }
}

void RecordingAddins::SetSwitches(const wchar_t *progId, DWORD switches) const
{
    if (auto set = Export<decltype(&KvxComAddinSetSwitches)>("KvxComAddinSetSwitches")) {
        set(progId, switches);
    }
}

std::vector<std::wstring> RecordingAddins::Lines() const
{
    std::vector<std::wstring> lines;
    LPWSTR text = nullptr;
    auto record = Export<decltype(&KvxComAddinRecord)>("KvxComAddinRecord");
    if (!record || FAILED(record(&text))) {
        return lines;
    }
    std::wstring all(text);
    // The caller frees the returned text, here once it has been copied into all.
    CoTaskMemFree(text);
    // Only text closed by a newline counts as a line: "a\nb\n" gives a and b, but "a\nb" gives
    // only a.
    for (size_t start = 0, end; (end = all.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        lines.push_back(all.substr(start, end - start));
    }
    return lines;
}

KvxPlatform::ComPtr<IDispatch> RecordingAddins::Instance(const wchar_t *progId) const
{
    IDispatch *instance = nullptr;
    if (auto get = Export<decltype(&KvxComAddinInstance)>("KvxComAddinInstance")) {
        get(progId, &instance);
    }
    return KvxPlatform::ComPtr<IDispatch>(instance);
}

void RecordingAddins::Clear() const
{
    if (auto clear = Export<decltype(&KvxComAddinClearRecord)>("KvxComAddinClearRecord")) {
        clear();
    }
}

}  // namespace Korvex::Test

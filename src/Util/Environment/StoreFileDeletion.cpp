#include "Environment/StoreFileDeletion.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

#include "Environment/StoreFileSet.h"
#include "Holders/RegKey.h"
#include "Logging/CLogBlock.h"
#include "Logging/TraceVarArgs.h"
#include "Settings/RegUtil.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\StoreFileDeletion.cpp";
const wchar_t kProductKey[] = L"Software\\Korvex";
const wchar_t kListValue[] = L"StoreFilesForDeletion";
// The list is per user; every process of the user's session updates it under this mutex.
const wchar_t kListMutex[] = L"Local\\Korvex.StoreFilesForDeletion";
constexpr DWORD kListWaitMs = 10000;

// The endings of the files the system keeps in a store folder: the store, the database's own
// files beside it and the id maps.
const wchar_t *const kOwnEndings[] = {L".kdb", L".kdb-wal", L".kdb-shm", L".kdb-journal", L".idm", L".idmv"};

template <typename... Args>
void Line(DWORD level, const wchar_t *function, int line, const wchar_t *format, Args... args)
{
    TraceVarArgs(true, true, 0, level, kSource, function, line, false)(format, args...);
}

bool SameText(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

bool EndsWith(const std::wstring &text, const wchar_t *ending)
{
    const size_t length = wcslen(ending);
    return text.size() >= length && SameText(text.substr(text.size() - length), ending);
}

// Serialises every read-modify-write of the list, between the threads of this process and between
// processes. Should the other process not let go in time, the update goes ahead without it rather
// than losing the entry.
class ListLock {
public:
    ListLock() : m_guard(Section())
    {
        m_taken = Mutex().GetCrossProcessLockEx(kListWaitMs);
        if (!m_taken) {
            Line(LogBits::Warning, L"Korvex::Util::ListLock", __LINE__,
                 L"The lock of %s was not free; going on without it", kListValue);
        }
    }
    ~ListLock()
    {
        if (m_taken) {
            Mutex().ReleaseCrossProcessLock();
        }
    }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    static CriticalSection &Section()
    {
        static CriticalSection section;
        return section;
    }
    static CrossProcessLock &Mutex()
    {
        static CrossProcessLock *lock = [] {
            auto *made = new CrossProcessLock(kListWaitMs);  // lives as long as the process
            made->SetNoLog(1);
            made->Init(kListMutex);
            return made;
        }();
        return *lock;
    }

    AutoCriticalSection m_guard;
    int m_taken = FALSE;
};

// The list under HKCU\Software\Korvex, whose key is made when missing so that no entry is lost for
// want of the key.
class DeletionList {
public:
    DeletionList() { m_key.Create(kProductKey, KEY_ALL_ACCESS); }

    explicit operator bool() const { return m_key.Handle() != nullptr; }

    // False when the value could not be read; exists tells whether there is one. A value of another
    // type than a multi-string holds no entries.
    bool ReadList(std::vector<std::wstring> &paths, bool &exists) const
    {
        paths.clear();
        exists = false;
        for (int attempt = 0; attempt < 8; ++attempt) {
            DWORD type = REG_NONE;
            DWORD size = 0;
            LSTATUS status = RegQueryValueExW(m_key.Handle(), kListValue, nullptr, &type, nullptr, &size);
            if (status == ERROR_FILE_NOT_FOUND) {
                return true;
            }
            if (status != ERROR_SUCCESS) {
                return false;
            }
            // Two characters more than the value holds: the list always ends in two terminators.
            std::vector<wchar_t> buffer((size + 1) / sizeof(wchar_t) + 2, L'\0');
            DWORD read = static_cast<DWORD>((buffer.size() - 2) * sizeof(wchar_t));
            BYTE *data = reinterpret_cast<BYTE *>(buffer.data());
            status = RegQueryValueExW(m_key.Handle(), kListValue, nullptr, &type, data, &read);
            if (status == ERROR_MORE_DATA) {
                continue;  // the value grew in between
            }
            if (status == ERROR_FILE_NOT_FOUND) {
                return true;
            }
            if (status != ERROR_SUCCESS) {
                return false;
            }
            exists = true;
            if (type != REG_MULTI_SZ) {
                Line(LogBits::Warning, L"Korvex::Util::ReadList", __LINE__,
                     L"%s is not a multi-string (type %d); its content is ignored", kListValue, static_cast<int>(type));
                return true;
            }
            for (const wchar_t *entry = buffer.data(); *entry; entry += wcslen(entry) + 1) {
                paths.emplace_back(entry);
            }
            return true;
        }
        return false;
    }

    void WriteList(const std::vector<std::wstring> &paths) const
    {
        std::wstring text;
        for (const std::wstring &path : paths) {
            text += path;
            text += L'\0';
        }
        text += L'\0';
        RegSetValueExW(m_key.Handle(), kListValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                       static_cast<DWORD>(text.size() * sizeof(wchar_t)));
    }

    void DeleteList() const { RegDeleteValueW(m_key.Handle(), kListValue); }

private:
    RegKey m_key{HKEY_CURRENT_USER};
};

// The path in the system's own spelling: absolute, no "." or ".." parts, backslashes.
std::wstring FullPath(const std::wstring &path)
{
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return std::wstring();
    }
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    full.resize(length < full.size() ? length : 0);
    while (full.size() > 3 && full.back() == L'\\') {
        full.pop_back();
    }
    return full;
}

// Where the system keeps store files: the user's Outlook data folder, the KorvexKDBFolder setting
// and its Microsoft\Outlook folder.
std::vector<std::wstring> StoreFolders()
{
    std::vector<std::wstring> folders;
    wchar_t appData[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, appData))) {
        folders.push_back(FullPath(std::wstring(appData) + L"\\Microsoft\\Outlook"));
    }
    RegUtil reg(L"KorvexKDBFolder", KEY_READ, 0);
    if (reg.Status() == ERROR_SUCCESS) {
        wchar_t text[RegLimits::cbTextBuffer / sizeof(wchar_t)] = {};
        DWORD size = sizeof(text);
        reg.QueryValue(reinterpret_cast<BYTE *>(text), &size);
        text[std::size(text) - 1] = L'\0';
        wchar_t expanded[MAX_PATH * 2] = {};
        DWORD length = ExpandEnvironmentStringsW(text, expanded, static_cast<DWORD>(std::size(expanded)));
        std::wstring folder = length > 0 && length <= std::size(expanded) ? expanded : L"";
        size_t first = folder.find_first_not_of(L" \t");
        if (first != std::wstring::npos) {
            // The setting's folder itself, and the one below it where the configuration puts stores.
            folders.push_back(FullPath(folder.substr(first)));
            folders.push_back(FullPath(folder.substr(first) + L"\\Microsoft\\Outlook"));
        }
    }
    return folders;
}

// A file the list may ask to delete: one of the system's own kinds, directly in a store folder,
// named by its full path, and not a folder.
bool IsOwnStoreFile(const std::wstring &path, const std::vector<std::wstring> &folders)
{
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0 || !SameText(FullPath(path), path)) {
        return false;
    }
    const size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos) {
        return false;
    }
    const std::wstring name = path.substr(slash + 1);
    bool ownKind = false;
    for (const wchar_t *ending : kOwnEndings) {
        ownKind = ownKind || (name.size() > wcslen(ending) && EndsWith(name, ending));
    }
    if (!ownKind) {
        return false;
    }
    const std::wstring folder = path.substr(0, slash);
    bool inStoreFolder = false;
    for (const std::wstring &storeFolder : folders) {
        inStoreFolder = inStoreFolder || (!storeFolder.empty() && SameText(folder, storeFolder));
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return inStoreFolder && (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace

void ScheduleStoreFileForDeletion(const wchar_t *path)
{
    // An empty entry would end the list early and hide every entry after it.
    if (!path || !*path) {
        return;
    }
    ListLock lock;
    DeletionList key;
    std::vector<std::wstring> listed;
    bool exists = false;
    if (!key || !key.ReadList(listed, exists)) {
        return;
    }
    std::vector<std::wstring> list{path};
    list.insert(list.end(), listed.begin(), listed.end());
    key.WriteList(list);
}

int DeleteStoreFile(const wchar_t *path, int schedule)
{
    static const wchar_t kFunction[] = L"Korvex::Util::DeleteStoreFile";
    const wchar_t *shown = path ? path : L"";
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, kFunction, shown);
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
        L"Attempting to delete '%s'", shown);
    if (!path || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        return 1;
    }
    if (DeleteFileW(path)) {
        TraceVarArgs(true, true, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(L"Deleted %s",
                                                                                                      path);
        return 1;
    }
    const DWORD error = GetLastError();
    Line(LogBits::Warning, kFunction, __LINE__, L"Failed to delete '%s' Error = %d", path, static_cast<int>(error));
    if (schedule) {
        ScheduleStoreFileForDeletion(path);
    }
    return 0;
}

void DeleteOldStoreFiles()
{
    static const wchar_t kFunction[] = L"Korvex::Util::DeleteOldStoreFiles";
    CLogBlock block(LogBits::AreaMAPI, LogBits::FnInternal, kFunction, L"");
    ListLock lock;
    DeletionList key;
    std::vector<std::wstring> listed;
    bool exists = false;
    if (!key || !key.ReadList(listed, exists) || !exists) {
        return;
    }
    const std::vector<std::wstring> folders = StoreFolders();
    std::vector<std::wstring> kept;
    for (const std::wstring &path : listed) {
        if (!IsOwnStoreFile(path, folders)) {
            Line(LogBits::Warning, kFunction, __LINE__,
                 L"Not deleting '%s': not a store file in a store folder; taken off the list", path.c_str());
            continue;
        }
        if (!DeleteStoreFile(path.c_str(), 0)) {
            kept.push_back(path);
        }
    }
    if (kept.empty()) {
        key.DeleteList();
    } else {
        key.WriteList(kept);
    }
}

int DeleteStoreFiles(std::wstring path, int includeGal)
{
    static const wchar_t kFunction[] = L"Korvex::Util::DeleteStoreFiles";
    CLogBlock block(LogBits::AreaMAPI, LogBits::FnInternal, kFunction, path);
    if (path.empty()) {
        Line(LogBits::Error, kFunction, __LINE__, L"Empty KDB path.");
        return 0;
    }
    if (!EndsWith(path, L".kdb")) {
        Line(LogBits::Error, kFunction, __LINE__, L"Non-KDB path %s", path.c_str());
        return 0;
    }
    for (const std::wstring &file : FindStoreFileSet(path, includeGal)) {
        DeleteStoreFile(file.c_str(), 1);
    }
    return 1;
}

}  // namespace Korvex::Util

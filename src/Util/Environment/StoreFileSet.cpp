#include "Environment/StoreFileSet.h"

#include <windows.h>

#include <cwchar>

namespace Korvex::Util {

namespace {

const wchar_t kStoreEnding[] = L".kdb";
// What the database writes beside the store file while it is open or after it was left open.
const wchar_t *const kDatabaseEndings[] = {L"", L"-wal", L"-shm", L"-journal"};

bool StartsWithNoCase(const std::wstring &text, const std::wstring &prefix)
{
    return text.size() >= prefix.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool EndsWithNoCase(const std::wstring &text, const wchar_t *ending)
{
    const size_t length = wcslen(ending);
    return text.size() >= length && _wcsicmp(text.c_str() + text.size() - length, ending) == 0;
}

bool IsFile(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The names of the files in the folder that match the pattern (no folders).
std::vector<std::wstring> FilesMatching(const std::wstring &folder, const std::wstring &pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.emplace_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

}  // namespace

bool IsStoreMapSuffix(const std::wstring &rest, bool *gal)
{
    size_t at = 0;
    if (StartsWithNoCase(rest, L"_GAL2")) {
        at = 5;
    } else if (StartsWithNoCase(rest, L"_GAL")) {
        at = 4;
    }
    size_t end = 0;
    if (EndsWithNoCase(rest, L".idmv")) {
        end = rest.size() - 5;
    } else if (EndsWithNoCase(rest, L".idm")) {
        end = rest.size() - 4;
    } else {
        return false;
    }
    if (end < at) {
        return false;
    }
    // The store's name in parentheses, which may hold parentheses of its own.
    const std::wstring name = rest.substr(at, end - at);
    if (!name.empty() && (name.size() < 2 || name.front() != L'(' || name.back() != L')')) {
        return false;
    }
    if (gal) {
        *gal = at != 0;
    }
    return true;
}

std::vector<std::wstring> FindStoreFileSet(const std::wstring &storePath, int includeGal)
{
    std::vector<std::wstring> files;
    if (!EndsWithNoCase(storePath, kStoreEnding)) {
        return files;
    }
    for (const wchar_t *ending : kDatabaseEndings) {
        if (IsFile(storePath + ending)) {
            files.push_back(storePath + ending);
        }
    }
    const size_t slash = storePath.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : storePath.substr(0, slash + 1);
    const std::wstring base = storePath.substr(folder.size(), storePath.size() - folder.size() - wcslen(kStoreEnding));
    if (base.empty()) {
        return files;
    }
    // Stores whose base begins with this one: what reads as one of their maps is theirs.
    std::vector<std::wstring> longer;
    for (const std::wstring &name : FilesMatching(folder, base + L"?*" + kStoreEnding)) {
        if (EndsWithNoCase(name, kStoreEnding) && StartsWithNoCase(name, base) &&
            name.size() > base.size() + wcslen(kStoreEnding)) {
            longer.push_back(name.substr(0, name.size() - wcslen(kStoreEnding)));
        }
    }
    for (const std::wstring &name : FilesMatching(folder, base + L"*.idm*")) {
        bool gal = false;
        if (!StartsWithNoCase(name, base) || !IsStoreMapSuffix(name.substr(base.size()), &gal) || (gal && !includeGal)) {
            continue;
        }
        bool theirs = false;
        for (const std::wstring &other : longer) {
            theirs = theirs || (StartsWithNoCase(name, other) && IsStoreMapSuffix(name.substr(other.size())));
        }
        if (!theirs) {
            files.push_back(folder + name);
        }
    }
    return files;
}

}  // namespace Korvex::Util

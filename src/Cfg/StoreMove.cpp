#include "StoreMove.h"

#include <windows.h>

#include <cwctype>

#include "CfgTrace.h"

namespace Korvex::Cfg {

namespace {

const wchar_t kSource[] = L"KorvexMS";

// The path without its last ".kdb" and what follows (the letter case counts).
std::wstring Base(const std::wstring &path)
{
    const size_t at = path.rfind(L".kdb");
    return at == std::wstring::npos ? path : path.substr(0, at);
}

std::wstring Folder(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool StartsWithNoCase(const std::wstring &text, size_t at, const wchar_t *prefix)
{
    const size_t n = wcslen(prefix);
    return text.size() - at >= n && _wcsnicmp(text.c_str() + at, prefix, n) == 0;
}

bool SameSize(const std::wstring &a, const std::wstring &b)
{
    WIN32_FILE_ATTRIBUTE_DATA x{};
    WIN32_FILE_ATTRIBUTE_DATA y{};
    return GetFileAttributesExW(a.c_str(), GetFileExInfoStandard, &x) &&
           GetFileAttributesExW(b.c_str(), GetFileExInfoStandard, &y) && x.nFileSizeHigh == y.nFileSizeHigh &&
           x.nFileSizeLow == y.nFileSizeLow;
}

// Copies one file, overwriting, and checks that the whole file arrived.
bool CopyChecked(const std::wstring &from, const std::wstring &to)
{
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        return false;
    }
    if (!SameSize(from, to)) {
        DeleteFileW(to.c_str());
        return false;
    }
    return true;
}

// Makes the target's folder and the ones above it.
bool MakeFolders(const std::wstring &folder)
{
    if (folder.empty()) {
        return true;
    }
    std::wstring path = folder;
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    const size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 0 && path[slash - 1] != L':' && !MakeFolders(path.substr(0, slash))) {
        return false;
    }
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

bool StoreMove::IsOwnMapSuffix(const std::wstring &rest)
{
    size_t at = 0;
    if (StartsWithNoCase(rest, at, L"_GAL2")) {
        at += 5;
    } else if (StartsWithNoCase(rest, at, L"_GAL")) {
        at += 4;
    }
    if (at < rest.size() && rest[at] == L'(') {
        const size_t close = rest.find(L')', at);
        if (close == std::wstring::npos) {
            return false;
        }
        at = close + 1;
    }
    const std::wstring ending = rest.substr(at);
    return _wcsicmp(ending.c_str(), L".idm") == 0 || _wcsicmp(ending.c_str(), L".idmv") == 0;
}

bool StoreMove::Copy()
{
    const wchar_t *function = L"StoreMove::Copy";
    m_copied.clear();
    if (!MakeFolders(Folder(m_to))) {
        KVX_CFG_ERROR(function)(L"Cannot create the folder of '%s': %u", m_to.c_str(),
                                static_cast<unsigned>(GetLastError()));
        return false;
    }
    if (!CopyChecked(m_from, m_to)) {
        KVX_CFG_ERROR(function)(L"Copying '%s' to '%s' failed: %u", m_from.c_str(), m_to.c_str(),
                                static_cast<unsigned>(GetLastError()));
        return false;
    }
    m_copied.emplace_back(m_from, m_to);
    const std::wstring oldBase = Base(m_from);
    const std::wstring newBase = Base(m_to);
    const std::wstring oldName = oldBase.substr(Folder(oldBase).size());
    const std::wstring pattern = oldBase + L"*.idm*";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return true;
    }
    do {
        const std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.size() <= oldName.size() ||
            _wcsnicmp(name.c_str(), oldName.c_str(), oldName.size()) != 0 ||
            !IsOwnMapSuffix(name.substr(oldName.size()))) {
            continue;
        }
        const std::wstring from = Folder(oldBase) + name;
        const std::wstring to = newBase + name.substr(oldName.size());
        if (CopyChecked(from, to)) {
            m_copied.emplace_back(from, to);
        } else {
            KVX_CFG_WARNING(function)(L"Mapping file could not be copied. '%s'", from.c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

void StoreMove::DiscardCopies()
{
    for (const auto &file : m_copied) {
        DeleteFileW(file.second.c_str());
    }
    m_copied.clear();
}

bool StoreMove::DeleteOriginals()
{
    const wchar_t *function = L"StoreMove::DeleteOriginals";
    for (size_t i = 1; i < m_copied.size(); ++i) {
        if (!DeleteFileW(m_copied[i].first.c_str())) {
            KVX_CFG_WARNING(function)(L"Mapping file could not be deleted. '%s'", m_copied[i].first.c_str());
        }
    }
    const bool deleted = DeleteFileW(m_from.c_str()) != FALSE;
    if (!deleted) {
        KVX_CFG_ERROR(function)(L"The old store file could not be deleted. '%s': %u", m_from.c_str(),
                                static_cast<unsigned>(GetLastError()));
    }
    return deleted;
}

}  // namespace Korvex::Cfg

#include "StoreMove.h"

#include <windows.h>

#include <cwctype>

#include "CfgTrace.h"
#include "Environment/StoreFileSet.h"

namespace Korvex::Cfg {

namespace {

const wchar_t kSource[] = L"KorvexMS";

std::wstring Folder(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

constexpr size_t kStoreEndingLength = 4;  // ".kdb"

bool SamePathText(const std::wstring &a, const std::wstring &b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

bool IsStorePath(const std::wstring &path)
{
    return path.size() > kStoreEndingLength && SamePathText(path.substr(path.size() - kStoreEndingLength), L".kdb");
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

bool StoreMove::Copy()
{
    const wchar_t *function = L"StoreMove::Copy";
    m_copied.clear();
    if (!MakeFolders(Folder(m_to))) {
        KVX_CFG_ERROR(function)(L"Cannot create the folder of '%s': %u", m_to.c_str(),
                                static_cast<unsigned>(GetLastError()));
        return false;
    }
    // What a store that no longer exists left under the new name would be read by the moved one.
    for (const std::wstring &stale : Util::FindStoreFileSet(m_to, TRUE)) {
        if (!SamePathText(stale, m_to) && DeleteFileW(stale.c_str())) {
            KVX_CFG_WARNING(function)(L"Removed '%s', left by a store that no longer exists", stale.c_str());
        }
    }
    if (!CopyChecked(m_from, m_to)) {
        KVX_CFG_ERROR(function)(L"Copying '%s' to '%s' failed: %u", m_from.c_str(), m_to.c_str(),
                                static_cast<unsigned>(GetLastError()));
        return false;
    }
    m_copied.emplace_back(m_from, m_to);
    if (!IsStorePath(m_from) || !IsStorePath(m_to)) {
        return true;
    }
    // The rest of the store's set: the database's files beside it and the id maps, each under the
    // new base with the same ending.
    const size_t oldBase = m_from.size() - kStoreEndingLength;
    const std::wstring newBase = m_to.substr(0, m_to.size() - kStoreEndingLength);
    for (const std::wstring &from : Util::FindStoreFileSet(m_from, TRUE)) {
        if (SamePathText(from, m_from)) {
            continue;
        }
        const std::wstring to = newBase + from.substr(oldBase);
        if (CopyChecked(from, to)) {
            m_copied.emplace_back(from, to);
        } else {
            KVX_CFG_WARNING(function)(L"Mapping file could not be copied. '%s'", from.c_str());
        }
    }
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

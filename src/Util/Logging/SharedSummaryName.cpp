/*
 * Keeps one file name in a small named mapping, so that processes with the same user and log
 * folder see the same text. Open must succeed before Read and Write touch shared memory; until
 * then, or after Close, both work on m_local. The handle and the view are set together and cleared
 * together, so a non-null m_pView alone tells that the name is shared.
 */
#include "Logging/SharedSummaryName.h"

#include <cwchar>

#include "Base/UserOnlyMapping.h"

namespace Korvex::Util {

namespace {

constexpr DWORD kMappingBytes = SharedSummaryName::cchName * sizeof(wchar_t);

// 64-bit FNV-1a of the folder without regard to case.
unsigned long long FolderHash(const std::wstring &folder)
{
    unsigned long long hash = 1469598103934665603ULL;
    for (wchar_t c : folder) {
        // Folds A to Z without any locale, so C:\Logs and c:\logs hash alike in every process.
        wchar_t lower = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        hash ^= static_cast<unsigned long long>(lower);
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace

SharedSummaryName::~SharedSummaryName()
{
    Close();
}

std::wstring SharedSummaryName::ObjectName(const std::wstring &sid, const std::wstring &logFolder)
{
    // Sixteen hex digits and a terminator.
    wchar_t hash[17];
    _snwprintf(hash, 17, L"%016llX", FolderHash(logFolder));
    hash[16] = L'\0';
    return L"Local\\KORVEX_SUMMARY_LOG_NAME-" + sid + L"-" + hash;
}

bool SharedSummaryName::Open(const std::wstring &logFolder)
{
    if (m_pView && m_folder == logFolder) {
        return true;
    }
    // Also clears m_local, so a name kept for the previous folder is not carried over to this one.
    Close();
    m_folder = logFolder;
    std::wstring sidText = CurrentUserSidText();
    if (sidText.empty()) {
        return false;
    }
    HANDLE mapping = CreateUserOnlyMapping(ObjectName(sidText, logFolder), kMappingBytes);
    if (!mapping) {
        return false;
    }
    void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kMappingBytes);
    if (!view) {
        CloseHandle(mapping);
        return false;
    }
    m_hMapping = mapping;
    m_pView = static_cast<wchar_t *>(view);
    return true;
}

void SharedSummaryName::Close()
{
    if (m_pView) {
        UnmapViewOfFile(m_pView);
        m_pView = nullptr;
    }
    if (m_hMapping) {
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
    }
    m_local.clear();
}

std::wstring SharedSummaryName::Read() const
{
    // Reads at most 260 characters, and an empty mapping, as on first use, falls back to the local
    // name.
    if (!m_pView) {
        return m_local;
    }
    // The text is kept terminated by Write; never read past the mapping.
    std::wstring shared(m_pView, wcsnlen(m_pView, cchName - 1));
    return shared.empty() ? m_local : shared;
}

void SharedSummaryName::Write(const std::wstring &name)
{
    // A name the section cannot hold whole stays with this process.
    if (!m_pView || name.size() >= cchName) {
        // With cchName at 261, a name of 260 characters still fits with its terminator; one of 261
        // lands here.
        m_local = name;
        return;
    }
    wmemcpy(m_pView, name.data(), name.size());
    m_pView[name.size()] = L'\0';
}

}  // namespace Korvex::Util

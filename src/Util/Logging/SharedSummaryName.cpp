#include "Logging/SharedSummaryName.h"

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <vector>

namespace Korvex::Util {

namespace {

constexpr DWORD kMappingBytes = SharedSummaryName::cchName * sizeof(wchar_t);

// The token's user SID, or an empty buffer.
std::vector<BYTE> CurrentUserSid()
{
    std::vector<BYTE> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return sid;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
        sid.assign(static_cast<BYTE *>(user), static_cast<BYTE *>(user) + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

std::wstring SidText(std::vector<BYTE> &sid)
{
    wchar_t *text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) {
        return std::wstring();
    }
    std::wstring result(text);
    LocalFree(text);
    return result;
}

// 64-bit FNV-1a of the folder without regard to case.
unsigned long long FolderHash(const std::wstring &folder)
{
    unsigned long long hash = 1469598103934665603ULL;
    for (wchar_t c : folder) {
        wchar_t lower = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        hash ^= static_cast<unsigned long long>(lower);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// The mapping is ours only when its owner is the current user.
bool OwnedBy(HANDLE object, std::vector<BYTE> &sid)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool same = owner && EqualSid(owner, sid.data());
    LocalFree(descriptor);
    return same;
}

}  // namespace

SharedSummaryName::~SharedSummaryName()
{
    Close();
}

std::wstring SharedSummaryName::ObjectName(const std::wstring &sid, const std::wstring &logFolder)
{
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
    Close();
    m_folder = logFolder;
    std::vector<BYTE> sid = CurrentUserSid();
    std::wstring sidText = SidText(sid);
    if (sidText.empty()) {
        return false;
    }
    // Only the current user may open the mapping.
    std::vector<BYTE> aclBuffer(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid.size());
    PACL acl = reinterpret_cast<PACL>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor{};
    if (!InitializeAcl(acl, static_cast<DWORD>(aclBuffer.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_MAP_ALL_ACCESS | READ_CONTROL, sid.data()) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorOwner(&descriptor, sid.data(), FALSE)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    std::wstring name = ObjectName(sidText, logFolder);
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, kMappingBytes, name.c_str());
    if (!mapping) {
        return false;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS && !OwnedBy(mapping, sid)) {
        CloseHandle(mapping);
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
        m_local = name;
        return;
    }
    wmemcpy(m_pView, name.data(), name.size());
    m_pView[name.size()] = L'\0';
}

}  // namespace Korvex::Util

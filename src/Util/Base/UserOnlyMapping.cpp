#include "Base/UserOnlyMapping.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace Korvex::Util {

namespace {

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

// The mapping is ours only when its owner is the current user.
bool OwnedBy(HANDLE object, std::vector<BYTE> &sid)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool same = owner && EqualSid(owner, sid.data());
    LocalFree(descriptor);
    return same;
}

}  // namespace

std::wstring CurrentUserSidText()
{
    std::vector<BYTE> sid = CurrentUserSid();
    return SidText(sid);
}

HANDLE CreateUserOnlyMapping(const std::wstring &name, DWORD bytes, bool *foreign)
{
    if (foreign) {
        *foreign = false;
    }
    std::vector<BYTE> sid = CurrentUserSid();
    if (sid.empty()) {
        return nullptr;
    }
    std::vector<BYTE> aclBuffer(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid.size());
    PACL acl = reinterpret_cast<PACL>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor{};
    if (!InitializeAcl(acl, static_cast<DWORD>(aclBuffer.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_MAP_ALL_ACCESS | READ_CONTROL, sid.data()) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorOwner(&descriptor, sid.data(), FALSE)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, bytes, name.c_str());
    if (!mapping) {
        return nullptr;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS && !OwnedBy(mapping, sid)) {
        CloseHandle(mapping);
        if (foreign) {
            *foreign = true;
        }
        return nullptr;
    }
    return mapping;
}

}  // namespace Korvex::Util

#include "Rpc/SharedCredentials.h"

#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <cwchar>
#include <vector>

namespace Korvex::Rpc {

namespace {

const wchar_t kMappingPrefix[] = L"Local\\KVX-CRED-SHARE-";
const wchar_t kMutexName[] = L"Local\\KVX-CRED-MUTEX";

// The token's user SID (TokenUser) or the owner it gives new objects (TokenOwner); empty when
// it cannot be read.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS kind)
{
    std::vector<BYTE> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return sid;
    }
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    if (size && GetTokenInformation(token, kind, buffer.data(), size, &size)) {
        PSID found = kind == TokenUser ? reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid
                                       : reinterpret_cast<TOKEN_OWNER *>(buffer.data())->Owner;
        sid.assign(static_cast<BYTE *>(found), static_cast<BYTE *>(found) + GetLengthSid(found));
    }
    CloseHandle(token);
    return sid;
}

std::vector<BYTE> CurrentUserSid()
{
    return TokenSid(TokenUser);
}

// A descriptor that lets the current user alone in; freed with LocalFree.
PSECURITY_DESCRIPTOR UserOnlyDescriptor(std::vector<BYTE> &sid)
{
    wchar_t *text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) {
        return nullptr;
    }
    const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(text) + L")";
    LocalFree(text);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    return descriptor;
}

// An object owned by another user is refused: its owner must be this user or the owner this
// user's token gives new objects; one that reports no owner is judged by its access list alone.
bool NotOwnedByAnother(HANDLE object, std::vector<BYTE> &sid)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return true;
    }
    std::vector<BYTE> tokenOwner = TokenSid(TokenOwner);
    const bool same = !owner || !IsValidSid(owner) || (!sid.empty() && EqualSid(owner, sid.data())) ||
                      (!tokenOwner.empty() && EqualSid(owner, tokenOwner.data()));
    LocalFree(descriptor);
    return same;
}

std::wstring Lowered(const std::wstring &text)
{
    std::wstring lower(text);
    if (!lower.empty()) {
        CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    }
    return lower;
}

std::wstring Sha256Hex(const std::wstring &text)
{
    std::wstring hex;
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        return hex;
    }
    HCRYPTHASH hash = 0;
    BYTE digest[32] = {};
    DWORD size = sizeof(digest);
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
        CryptHashData(hash, reinterpret_cast<const BYTE *>(text.data()), static_cast<DWORD>(text.size() * 2), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
        wchar_t pair[3];
        for (DWORD i = 0; i < size; ++i) {
            swprintf(pair, 3, L"%02x", digest[i]);
            hex += pair;
        }
    }
    if (hash) {
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return hex;
}

// A mapped view of the record, unmapped when it goes.
class RecordView {
public:
    explicit RecordView(HANDLE mapping)
        : m_view(static_cast<BYTE *>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                                   SharedCredentials::kRecordSize)))
    {
    }
    ~RecordView()
    {
        if (m_view) {
            UnmapViewOfFile(m_view);
        }
    }
    RecordView(const RecordView &) = delete;
    RecordView &operator=(const RecordView &) = delete;
    BYTE *Get() const { return m_view; }

private:
    BYTE *m_view;
};

// The record's password bytes, wiped when the copy goes.
struct PlainRecord {
    wchar_t text[SharedCredentials::kPasswordBytes / sizeof(wchar_t)] = {};
    ~PlainRecord() { SecureZeroMemory(text, sizeof(text)); }
};

bool Unprotect(PlainRecord &record)
{
    return CryptUnprotectMemory(record.text, sizeof(record.text), CRYPTPROTECTMEMORY_SAME_LOGON) != FALSE;
}

}  // namespace

SharedCredentials::SharedCredentials(const std::wstring &account, const std::wstring &server)
    : m_name(MappingName(account, server))
{
    std::vector<BYTE> sid = CurrentUserSid();
    PSECURITY_DESCRIPTOR descriptor = UserOnlyDescriptor(sid);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    // Made first here so that the record's lock opens a mutex with the user's access list.
    m_hMutex = CreateMutexW(descriptor ? &attributes : nullptr, FALSE, kMutexName);
    if (descriptor) {
        LocalFree(descriptor);
    }
}

SharedCredentials::~SharedCredentials()
{
    Close();
    if (m_hMutex) {
        CloseHandle(m_hMutex);
    }
}

std::wstring SharedCredentials::MappingName(const std::wstring &account, const std::wstring &server)
{
    return kMappingPrefix + Sha256Hex(Lowered(account) + L"\n" + Lowered(server));
}

const wchar_t *SharedCredentials::MutexName()
{
    return kMutexName;
}

void SharedCredentials::Close()
{
    if (m_hMapping) {
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
    }
}

bool SharedCredentials::Open(bool create, DWORD *error)
{
    if (m_hMapping) {
        return true;
    }
    std::vector<BYTE> sid = CurrentUserSid();
    HANDLE mapping = nullptr;
    if (create) {
        PSECURITY_DESCRIPTOR descriptor = UserOnlyDescriptor(sid);
        if (!descriptor) {
            *error = GetLastError();
            return false;
        }
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
        mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, kRecordSize,
                                     m_name.c_str());
        *error = GetLastError();
        LocalFree(descriptor);
    } else {
        mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, m_name.c_str());
        *error = GetLastError();
    }
    if (!mapping) {
        return false;
    }
    // A record that another user made under this name is not trusted.
    if (!NotOwnedByAnother(mapping, sid)) {
        CloseHandle(mapping);
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    m_hMapping = mapping;
    return true;
}

SharedCredentials::StoreResult SharedCredentials::Store(const wchar_t *password, DWORD *error)
{
    DWORD ignored = 0;
    DWORD &failure = error ? *error : ignored;
    const size_t length = password ? wcslen(password) : 0;
    if (length > kMaxPasswordChars) {
        return StoreResult::TooLong;
    }
    if (!Open(true, &failure)) {
        return StoreResult::Failed;
    }
    RecordView view(m_hMapping);
    if (!view.Get()) {
        failure = GetLastError();
        Close();
        return StoreResult::Failed;
    }
    PlainRecord stored;
    memcpy(stored.text, view.Get(), kPasswordBytes);
    bool hadPassword = false;
    bool same = false;
    if (Unprotect(stored) && wmemchr(stored.text, L'\0', _countof(stored.text))) {
        hadPassword = stored.text[0] != L'\0';
        same = wcscmp(stored.text, password ? password : L"") == 0;
    }
    if (same) {
        return StoreResult::Unchanged;
    }
    PlainRecord record;
    if (length) {
        wmemcpy(record.text, password, length);
    }
    if (!CryptProtectMemory(record.text, sizeof(record.text), CRYPTPROTECTMEMORY_SAME_LOGON)) {
        failure = GetLastError();
        return StoreResult::Failed;
    }
    memcpy(view.Get(), record.text, kPasswordBytes);
    memset(view.Get() + kPasswordBytes, 0, kRecordSize - kPasswordBytes);
    return hadPassword ? StoreResult::Updated : StoreResult::Added;
}

SharedCredentials::FetchResult SharedCredentials::Fetch(Mapi::MapiWString &password, DWORD *error)
{
    DWORD ignored = 0;
    DWORD &failure = error ? *error : ignored;
    if (!Open(false, &failure)) {
        return failure == ERROR_FILE_NOT_FOUND ? FetchResult::NoMapping : FetchResult::Failed;
    }
    PlainRecord record;
    {
        RecordView view(m_hMapping);
        if (!view.Get()) {
            failure = GetLastError();
            Close();
            return FetchResult::Failed;
        }
        memcpy(record.text, view.Get(), kPasswordBytes);
    }
    // A record without a terminator inside its 256 bytes is not a password.
    if (!Unprotect(record) || !wmemchr(record.text, L'\0', _countof(record.text))) {
        return FetchResult::Invalid;
    }
    if (!record.text[0]) {
        return FetchResult::Empty;
    }
    if (!password.empty()) {
        SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    }
    password.assign(record.text);
    return FetchResult::Fetched;
}

}  // namespace Korvex::Rpc
